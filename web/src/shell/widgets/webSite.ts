// Links to the program's web site and opening addresses outside the program.
import { invoke, isDesktop } from '../../desktop/ipc';

const DEFAULT_WEB_ORIGIN = 'https://zemro.app';

/** The web service's origin; a build may set VITE_ZEMRO_WEB_ORIGIN. */
export function webServiceOrigin(): string {
  const configured = (import.meta.env?.VITE_ZEMRO_WEB_ORIGIN as string | undefined)?.trim();
  return (configured || DEFAULT_WEB_ORIGIN).replace(/\/+$/, '');
}

/** The address of a page of the web site in the given language ("/zh" and "/de" get their own prefix). */
export function webSiteUrl(path: string, language: string, origin: string = webServiceOrigin()): string {
  const code = (language ?? '').slice(0, 2).toLowerCase();
  const prefix = code === 'zh' || code === 'de' ? `/${code}` : '';
  return `${origin}${prefix}${path.startsWith('/') ? path : `/${path}`}`;
}

/** Opens an address in the system browser (a new tab on the web); whether the shell took it. */
export async function tryOpenExternal(url: string): Promise<boolean> {
  try {
    if (isDesktop()) {
      await invoke('plugin:opener|open_url', { url });
    } else {
      window.open(url, '_blank', 'noopener,noreferrer');
    }
    return true;
  } catch {
    return false;
  }
}

/** Opens an address in the system browser (a new tab on the web); errors are ignored. */
export async function openExternal(url: string): Promise<void> {
  // Nothing useful to show: the click simply has no further effect.
  await tryOpenExternal(url);
}
