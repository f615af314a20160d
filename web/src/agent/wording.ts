// The tool texts are written once for this server and the cloud's, naming the
// web application; before they leave this computer's server they say "the Zemro
// app on this computer" instead.
import { webServiceOrigin } from '../shell/widgets/webSite';

/** The web application's address, as the shared tool texts name it. */
export function webAppAddress(origin: string = webServiceOrigin()): string {
  return `${origin}/app`;
}

/** The product web site's address (guides and the download). */
export function productSiteAddress(origin: string = webServiceOrigin()): string {
  return origin;
}

const escape = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** The three replacements, in order, each applied to every occurrence. */
export function localWording(text: string, origin: string = webServiceOrigin()): string {
  const app = escape(webAppAddress(origin));
  const site = escape(productSiteAddress(origin));
  return text
    .replace(new RegExp(`${app}/ingest`, 'g'), 'the Ingest view of the Zemro app on this computer')
    .replace(
      new RegExp(`in the Zemro app: ${app} or the Android app\\. Guides and the download: ${site}\\.`, 'g'),
      'in the Zemro app on this computer.',
    )
    .replace(new RegExp(` in (?:the )?Zemro(?: app)? at ${app}`, 'g'), ' in the Zemro app on this computer');
}
