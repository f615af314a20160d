// The file tree of every window follows the changes made in any of them. A
// window lists its tree again after a change of its own (a note created, an
// entry moved, a pasted image's "Attachments" folder made); it tells the other
// windows so ("workspace-tree-changed"), and they list theirs again without
// telling anyone in turn, so no tell comes back. The tell keeps a window out
// of focus current: by itself a window lists its tree again only when it gains
// focus (sources/tree/useTreeListing.ts).
import { hostWindowLink, type WindowLink } from '../shell/window/link';

export const TREE_CHANGED_EVENT = 'workspace-tree-changed';

interface TreeState {
  treeVersion: number;
  refreshTree(): void;
}

/** The sources store, as far as the tree's version goes. */
export interface TreeStore {
  getState(): TreeState;
  subscribe(listener: (state: TreeState, previous: TreeState) => void): () => void;
}

/** Connects the window's tree to the others'; resolves once it hears them, with the function that stops both ways. */
export async function connectTreeChanges(store: TreeStore, link: Pick<WindowLink, 'label' | 'emit' | 'listen'> = hostWindowLink): Promise<() => void> {
  let hearing = false;
  const stopTelling = store.subscribe((state, previous) => {
    if (hearing || state.treeVersion === previous.treeVersion) return;
    link.emit(TREE_CHANGED_EVENT, { from: link.label() }).catch((error: unknown) => console.warn('[sources] tree change not told to other windows', error));
  });
  let stopHearing: () => void;
  try {
    stopHearing = await link.listen<{ from?: unknown } | null>(TREE_CHANGED_EVENT, (payload) => {
      if (payload?.from === link.label()) return;
      hearing = true;
      try {
        store.getState().refreshTree();
      } finally {
        hearing = false;
      }
    });
  } catch (error) {
    stopTelling();
    throw error;
  }
  return () => {
    stopTelling();
    stopHearing();
  };
}
