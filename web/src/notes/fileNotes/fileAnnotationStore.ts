// The page's file notes (highlights with an optional note on workspace files),
// by workspace and path. Every write changes memory first and the repository
// after; a refused write undoes the memory change and the error reaches the
// caller. A file's notes load once per page; the file tree's renames, moves,
// deletions and listings reach the stored notes of every file, loaded or not;
// a listing's pruning leaves alone the paths of a rename or move in flight.
import { create } from 'zustand';

import type { FileAnnotation } from '../../store/desktop/rows';
import { normalizeAnnotationColor } from '../../wiki/annotationCapture';

/** A note on a file: `workspace` the workspace's absolute path, `path` workspace-relative, `note` "" when none. */
export type { FileAnnotation };

/** The repository methods the store writes through. */
export interface FileAnnotationRepository {
  listFileAnnotations(workspace: string, path: string): Promise<FileAnnotation[]>;
  putFileAnnotation(annotation: FileAnnotation): Promise<void>;
  deleteFileAnnotation(id: string): Promise<void>;
  deleteFileAnnotations(workspace: string, path: string): Promise<void>;
  annotatedFiles(workspace: string): Promise<string[]>;
  moveFileAnnotations(workspace: string, from: string, to: string): Promise<void>;
}

let repository: FileAnnotationRepository | null = null;

/** Handed over once by the desktop layer. */
export function setFileAnnotationRepository(repo: FileAnnotationRepository | null): void {
  repository = repo;
}

function repo(): FileAnnotationRepository {
  if (!repository) throw new Error('no file annotation repository');
  return repository;
}

/** The key of a file's notes. */
export const fileNotesKey = (workspace: string, path: string): string => `${workspace}|${path}`;

export type NewFileAnnotation = Pick<FileAnnotation, 'workspace' | 'path' | 'quote' | 'prefix' | 'suffix' | 'color'> & { note?: string };

export interface FileAnnotationState {
  /** File key → notes in creation order. */
  byFile: Record<string, FileAnnotation[]>;
  load(workspace: string, path: string): Promise<void>;
  add(fields: NewFileAnnotation): Promise<FileAnnotation>;
  update(id: string, changes: Partial<Pick<FileAnnotation, 'note' | 'color'>>): Promise<void>;
  remove(id: string): Promise<void>;
  moved(workspace: string, from: string, to: string): Promise<void>;
  deleted(workspace: string, path: string): Promise<void>;
  prune(workspace: string, exists: (path: string) => Promise<boolean>): Promise<void>;
  /**
   * Keeps `prune` off `path` and everything below it until the answer is
   * called: held from before a rename or move until its notes have moved, so a
   * listing in between does not take the old path for a deleted file.
   */
  holdPrune(workspace: string, path: string): () => void;
}

/** Loads in progress or done, by file key. */
const loads = new Map<string, Promise<void>>();
/** Paths of renames and moves in flight, by workspace, one entry per hold. */
const held: { workspace: string; path: string }[] = [];

const byCreation = (a: FileAnnotation, b: FileAnnotation) => (a.createdAt < b.createdAt ? -1 : a.createdAt > b.createdAt ? 1 : 0);
const under = (path: string, root: string) => path === root || path.startsWith(`${root}/`);
const pathOfKey = (key: string, workspace: string) => (key.startsWith(`${workspace}|`) ? key.slice(workspace.length + 1) : null);

export const useFileAnnotationStore = create<FileAnnotationState>()((set, get) => {
  const put = (key: string, change: (list: FileAnnotation[]) => FileAnnotation[]) =>
    set((s) => ({ byFile: { ...s.byFile, [key]: change(s.byFile[key] ?? []) } }));
  const find = (id: string): FileAnnotation | undefined => {
    for (const list of Object.values(get().byFile)) {
      const hit = list.find((a) => a.id === id);
      if (hit) return hit;
    }
    return undefined;
  };
  const keyOf = (a: FileAnnotation) => fileNotesKey(a.workspace, a.path);

  return {
    byFile: {},

    load(workspace, path) {
      const key = fileNotesKey(workspace, path);
      const known = loads.get(key);
      if (known) return known;
      const run = (async () => {
        try {
          const rows = (await repo().listFileAnnotations(workspace, path)).map((row) => ({ ...row, color: normalizeAnnotationColor(row.color) }));
          // Notes added in memory while the load ran stay, after the loaded ones.
          put(key, (list) => [...rows, ...list.filter((a) => !rows.some((r) => r.id === a.id))]);
        } catch (error) {
          loads.delete(key);
          throw error;
        }
      })();
      loads.set(key, run);
      return run;
    },

    async add(fields) {
      const now = new Date().toISOString();
      const annotation: FileAnnotation = { id: globalThis.crypto.randomUUID(), note: '', ...fields, createdAt: now, updatedAt: now };
      put(keyOf(annotation), (list) => [...list, annotation]);
      try {
        await repo().putFileAnnotation(annotation);
      } catch (error) {
        put(keyOf(annotation), (list) => list.filter((a) => a.id !== annotation.id));
        throw error;
      }
      return annotation;
    },

    async update(id, changes) {
      const before = find(id);
      if (!before) return;
      const after: FileAnnotation = { ...before, ...changes, updatedAt: new Date().toISOString() };
      put(keyOf(before), (list) => list.map((a) => (a.id === id ? after : a)));
      try {
        await repo().putFileAnnotation(after);
      } catch (error) {
        // Only while the new version is still the one shown.
        put(keyOf(before), (list) => list.map((a) => (a === after ? before : a)));
        throw error;
      }
    },

    async remove(id) {
      const before = find(id);
      if (!before) return;
      put(keyOf(before), (list) => list.filter((a) => a.id !== id));
      try {
        await repo().deleteFileAnnotation(id);
      } catch (error) {
        put(keyOf(before), (list) => (list.some((a) => a.id === id) ? list : [...list, before].sort(byCreation)));
        throw error;
      }
    },

    async moved(workspace, from, to) {
      const next: Record<string, FileAnnotation[]> = {};
      for (const [key, list] of Object.entries(get().byFile)) {
        const path = pathOfKey(key, workspace);
        if (path === null || !under(path, from)) {
          next[key] = list;
          continue;
        }
        const moved = to + path.slice(from.length);
        const newKey = fileNotesKey(workspace, moved);
        next[newKey] = [...(next[newKey] ?? []), ...list.map((a) => ({ ...a, path: moved }))];
        const load = loads.get(key);
        loads.delete(key);
        if (load) loads.set(newKey, load);
      }
      set({ byFile: next });
      await repo().moveFileAnnotations(workspace, from, to);
    },

    async deleted(workspace, path) {
      const next: Record<string, FileAnnotation[]> = {};
      for (const [key, list] of Object.entries(get().byFile)) {
        const at = pathOfKey(key, workspace);
        if (at !== null && under(at, path)) loads.delete(key);
        else next[key] = list;
      }
      set({ byFile: next });
      await repo().deleteFileAnnotations(workspace, path);
    },

    async prune(workspace, exists) {
      for (const path of await repo().annotatedFiles(workspace)) {
        // Asked after `exists`: a move may have begun while it was on its way.
        if (!(await exists(path)) && !held.some((h) => h.workspace === workspace && under(path, h.path))) await get().deleted(workspace, path);
      }
    },

    holdPrune(workspace, path) {
      const hold = { workspace, path };
      held.push(hold);
      return () => {
        const at = held.indexOf(hold);
        if (at >= 0) held.splice(at, 1);
      };
    },
  };
});

/** Forgets every loaded file (tests). */
export function resetFileAnnotations(): void {
  loads.clear();
  useFileAnnotationStore.setState({ byFile: {} });
}
