// Link clicks in the desktop program: web addresses go to the bridge (which may show
// them in a web tab) or to the system browser, never to the program's own web view;
// relative references go to the bridge, which opens the file they name. No link
// replaces the program's own page: the page is the whole program, so following a
// link to it (an empty address, "/x", "?x") would only reload the window.
import type { DesktopBridge } from '../bridge';

const XLINK = 'http://www.w3.org/1999/xlink';
const SCHEME = /^[a-z][a-z0-9+.-]*:/i;

export interface LinkDeps {
  bridge: () => DesktopBridge | null;
  openExternal: (url: string) => Promise<void>;
}

function reference(anchor: Element): string | null {
  return anchor.getAttribute('href') ?? anchor.getAttributeNS(XLINK, 'href');
}

function anchorOf(target: EventTarget | null, selector: string): Element | null {
  const element = target instanceof Element ? target : target instanceof Node ? target.parentElement : null;
  return element?.closest(selector) ?? null;
}

export function installLinkInterception(doc: Document, deps: LinkDeps): () => void {
  const view = doc.defaultView!;

  /** The address of the nearest enclosing anchor the selector takes, read against the page's; none without one. */
  const addressOf = (e: MouseEvent, selector: string): URL | null => {
    const anchor = anchorOf(e.target, selector);
    const href = anchor && reference(anchor);
    if (href == null) return null;
    try {
      return new URL(href.trim(), view.location.href);
    } catch {
      return null;
    }
  };

  const onExternal = (e: MouseEvent) => {
    if (e.defaultPrevented) return;
    const url = addressOf(e, 'a');
    if (!url) return;
    if (url.protocol !== 'http:' && url.protocol !== 'https:') return;
    if (url.origin === view.location.origin) return;
    e.preventDefault();
    // The second click of a double click opens nothing more.
    if (e.detail >= 2) return;
    if (!e.ctrlKey && !e.metaKey && !e.shiftKey && deps.bridge()?.openLink?.(url.href) === true) return;
    deps.openExternal(url.href).catch(() => {});
  };

  const onRelative = (e: MouseEvent) => {
    if (e.defaultPrevented) return;
    const anchor = anchorOf(e.target, 'a:not([download])');
    const ref = anchor && reference(anchor)?.trim();
    if (!ref || ref.startsWith('#') || ref.startsWith('/') || ref.startsWith('?') || SCHEME.test(ref)) return;
    e.preventDefault();
    if (e.detail >= 2) return;
    deps.bridge()?.openRelativeLink?.(ref);
  };

  // Last, after the page's own handlers and the relative links: what nothing took and
  // would load the program's page again is dropped; a fragment of this page scrolls.
  const onOwnPage = (e: MouseEvent) => {
    if (e.defaultPrevented) return;
    const url = addressOf(e, 'a:not([download])');
    if (!url) return;
    if (url.protocol !== view.location.protocol || url.host !== view.location.host) return;
    const hash = url.href.indexOf('#');
    if (hash >= 0 && url.href.slice(0, hash) === view.location.href.split('#')[0]) return;
    e.preventDefault();
  };

  doc.addEventListener('click', onExternal, true);
  doc.addEventListener('click', onRelative, false);
  doc.addEventListener('click', onOwnPage, false);
  return () => {
    doc.removeEventListener('click', onExternal, true);
    doc.removeEventListener('click', onRelative, false);
    doc.removeEventListener('click', onOwnPage, false);
  };
}
