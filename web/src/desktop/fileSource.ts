// Addresses for workspace files that the page hands to the web view itself, as a
// media element's source. The path (workspace-relative or an "ext:" key) is one
// percent-encoded component.

declare global {
  interface Window {
    // The media listener's base ("http://127.0.0.1:<port>/<token>/"), given by the
    // host to the program's own pages only.
    __ZEMRO_MEDIA__?: { base: string };
  }
}

export type FileSourceScheme = 'workspace-media';

// WebKitGTK's player cannot load from the custom scheme, so media goes through the
// host's loopback listener; the scheme's own address is what is left when the host
// gave no listener (a page outside the program).
export function fileSourceUrl(path: string, scheme: FileSourceScheme = 'workspace-media'): string {
  const encoded = encodeURIComponent(path);
  const media = typeof window !== 'undefined' ? window.__ZEMRO_MEDIA__ : undefined;
  const base = media && typeof media.base === 'string' ? media.base : '';
  if (scheme === 'workspace-media' && base.startsWith('http://127.0.0.1:') && base.endsWith('/')) return base + encoded;
  return `${scheme}://localhost/${encoded}`;
}
