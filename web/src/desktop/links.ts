// Links followed inside the program: an external address shown beside the file
// it was clicked in, and a relative link of a file opening the file it names.
import { currentPath } from '../shell/navigation';
import { sourcesTabStore } from '../shell/neighbours';
import { invoke } from './ipc';

const isWebTab = (path: string) => path.startsWith('web:');

/** The shown file tab of the sources view, when the view is on screen and shows one. */
function shownFile(): string | null {
  if (currentPath() !== '/sources') return null;
  const path = sourcesTabStore()?.getState().openPath;
  return path && !isWebTab(path) ? path : null;
}

/** Opens an external address in a web tab of the sources view; false where that cannot be. */
export function openLink(url: string): boolean {
  const tabs = sourcesTabStore();
  if (currentPath() !== '/sources' || !tabs?.getState().workspace) return false;
  const state = tabs.getState();
  const fileShown = !!state.openPath && !isWebTab(state.openPath);
  state.openWeb(url);
  // The file and the page side by side.
  if (fileShown && state.layout === 'single') state.setLayout('row');
  return true;
}

/** The workspace path a relative reference names from a file, or null when it climbs out or names nothing. */
export function resolveRelativeLink(reference: string, fromFile: string): string | null {
  const cut = reference.split(/[#?]/, 1)[0];
  let decoded = cut;
  try {
    decoded = decodeURIComponent(cut);
  } catch {
    // Not percent-encoded text; taken as written.
  }
  const slash = fromFile.lastIndexOf('/');
  const segments = slash > 0 ? fromFile.slice(0, slash).split('/') : [];
  for (const segment of decoded.replace(/\\/g, '/').split('/')) {
    if (segment === '' || segment === '.') continue;
    if (segment === '..') {
      if (segments.length === 0) return null;
      segments.pop();
    } else {
      segments.push(segment);
    }
  }
  return segments.length > 0 ? segments.join('/') : null;
}

/** Where to look for a resolved link: as written when it has an extension, else with ".md" first. */
export function linkCandidates(resolved: string): string[] {
  const last = resolved.slice(resolved.lastIndexOf('/') + 1);
  return last.lastIndexOf('.') > 0 ? [resolved] : [`${resolved}.md`, resolved];
}

export type StampFile = (path: string) => Promise<unknown>;

const hostStamp: StampFile = (path) => invoke('workspace_file_stamp', { path });

/** Opens the first existing file a relative link of the shown file names; nothing when none exists. */
export async function openRelativeLink(reference: string, stamp: StampFile = hostStamp): Promise<void> {
  const from = shownFile();
  if (!from) return;
  const resolved = resolveRelativeLink(reference, from);
  if (!resolved) return;
  for (const candidate of linkCandidates(resolved)) {
    try {
      await stamp(candidate);
    } catch {
      continue;
    }
    sourcesTabStore()?.getState().open(candidate);
    return;
  }
}
