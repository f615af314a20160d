// The workspace's linkable files (every kind but "other"), one list per page,
// for wiki links and the link picker. A load during a running one shares it
// and loads once more afterwards; a list loaded for a workspace that has since
// been left is dropped. A failed listing leaves the list empty.
import { create } from 'zustand';

import { listWorkspaceNotes } from '../../sources/commands';
import { fileKind } from '../../sources/fileKinds';
import { useSourcesStore } from '../../sources/sourcesStore';

export interface NoteListState {
  /** Workspace paths, or null while not loaded. */
  notes: readonly string[] | null;
  load(): Promise<void>;
}

/** What the list reads from outside; tests pass their own. */
export interface NoteListSource {
  list(): Promise<string[]>;
  workspace(): string | null;
}

let source: NoteListSource = {
  list: () => listWorkspaceNotes(true),
  workspace: () => useSourcesStore.getState().workspace,
};

let running: Promise<void> | null = null;
let again = false;

async function loadOnce(): Promise<void> {
  const workspace = source.workspace();
  let files: string[];
  try {
    files = await source.list();
  } catch (error) {
    console.warn('[links] notes not listed', error);
    files = [];
  }
  if (source.workspace() !== workspace) return;
  useNoteListStore.setState({ notes: files.filter((path) => fileKind(path) !== 'other') });
}

export const useNoteListStore = create<NoteListState>()(() => ({
  notes: null,
  load() {
    if (running) {
      again = true;
      return running;
    }
    const run = (async () => {
      try {
        do {
          again = false;
          await loadOnce();
        } while (again);
      } finally {
        running = null;
      }
    })();
    running = run;
    return run;
  },
}));

let following: (() => void) | null = null;

/** From the first use on, a workspace change empties the list and a change of workspace or tree reloads it. */
function follow(): void {
  if (following) return;
  following = useSourcesStore.subscribe((state, previous) => {
    if (state.workspace !== previous.workspace) useNoteListStore.setState({ notes: null });
    if (state.workspace !== previous.workspace || state.treeVersion !== previous.treeVersion) void useNoteListStore.getState().load();
  });
}

/** The list and its load. */
export function noteList(): NoteListState {
  follow();
  return useNoteListStore.getState();
}

/** The list, loaded on demand; re-renders when it changes. */
export function useNoteList(): NoteListState {
  follow();
  return useNoteListStore();
}

/** The loaded list, loading it first when it is not. */
export async function loadedNotes(): Promise<readonly string[]> {
  const list = noteList();
  if (list.notes === null) await list.load();
  return useNoteListStore.getState().notes ?? [];
}

/** Replaces what the list reads, and forgets the list (tests). */
export function setNoteListSource(next: NoteListSource): void {
  source = next;
  again = false;
  useNoteListStore.setState({ notes: null });
}
