// What a link on a drawing's element opens: another element of the drawing, a
// note named in double brackets, a web address, or else the note of that name.
// The link picker's answer becomes the text kept on the element.
import { normalizeAddress } from '../../sources/addresses';
import type { PickResult } from '../links/pickerRows';

export type DrawingLink = { kind: 'element' } | { kind: 'note'; target: string } | { kind: 'web'; url: string } | null;

/** The note a wiki link names: the part before any "|" or "#", without ".md" and surrounding spaces. */
export function wikiLinkTarget(inner: string): string {
  return inner
    .split(/[|#]/, 1)[0]
    .trim()
    .replace(/\.md$/i, '')
    .trim();
}

const WIKI_LINK = /^\[\[([^[\]]*)\]\]$/;

/** Classifies an element's link; `isElementLink` is the drawing library's test of its own element links. */
export function drawingLink(link: string, isElementLink: (link: string) => boolean): DrawingLink {
  const text = link.trim();
  if (text === '') return null;
  if (isElementLink(text)) return { kind: 'element' };
  const wiki = WIKI_LINK.exec(text);
  if (wiki) {
    const target = wikiLinkTarget(wiki[1]);
    return target === '' ? null : { kind: 'note', target };
  }
  const noteName = /\.md$/i.test(text) && !text.includes(':');
  const url = noteName ? null : normalizeAddress(text);
  if (url !== null) return { kind: 'web', url };
  const target = text.replace(/\.md$/i, '').trim();
  return target === '' ? null : { kind: 'note', target };
}

/** The picker's initial text for an element's link: a note link's target, or the link as written. */
export function pickerInitial(link: string | null | undefined): string {
  const text = (link ?? '').trim();
  const wiki = WIKI_LINK.exec(text);
  return wiki ? wiki[1].trim() : text;
}

/** The link kept on the element for a pick. */
export const linkOfPick = (pick: PickResult): string => (pick.kind === 'note' ? `[[${pick.target}]]` : pick.url);

/** What opening a link uses; the tab passes the program's own. */
export interface LinkOpeners {
  isElementLink(link: string): boolean;
  /** Scrolls to the linked element of this drawing. */
  scrollTo(link: string): void;
  openWikiLink(target: string, from: string, newTab: boolean): Promise<string | null>;
  /** Shows an address inside the program; false where it cannot. */
  openLink(url: string): boolean;
  openBrowser(url: string): Promise<void>;
}

/** Opens an element's link from the drawing at `from`; `modified` when Ctrl or Cmd was held. Problems are only logged. */
export function openDrawingLink(link: string, from: string, modified: boolean, openers: LinkOpeners): void {
  const target = drawingLink(link, openers.isElementLink);
  if (!target) return;
  if (target.kind === 'element') {
    openers.scrollTo(link.trim());
  } else if (target.kind === 'note') {
    void openers.openWikiLink(target.target, from, true).then(
      (problem) => problem !== null && console.warn('[sources] linked note not opened', problem),
      (error) => console.warn('[sources] linked note not opened', error),
    );
  } else if (modified || !openers.openLink(target.url)) {
    void openers.openBrowser(target.url).catch((error) => console.warn('[sources] link not opened', error));
  }
}
