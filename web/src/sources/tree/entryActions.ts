// What the tree does to workspace entries: create, rename, move, delete, take
// in dropped files and restore a kept version. Each runs the host command and
// then the bookkeeping that follows a change (the sources store, the file
// history, the file notes, link rebasing); the bookkeeping is logged when it
// fails and never undoes the change. Every call answers a value: a problem
// code or a notice for the tree to show, never a thrown error.
import { fileNotesLayer, type FileNotesLayer } from '../../shell/neighbours';
import { windowWrites, type WriteRegistry } from '../../shell/window/pendingWrites';
import * as host from '../commands';
import type { EntryProblem, EntryResult } from '../commands';
import { deleteFileVersions, keepOtherVersion, moveFileVersions } from '../fileHistory';
import { useSourcesStore, type CreateKind, type SourcesStore } from '../sourcesStore';
import { localDate } from './treeOrder';

/** The seams of the entry operations; tests pass their own. */
export interface EntryDeps {
  host: Pick<typeof host, 'createEntry' | 'renameEntry' | 'moveEntry' | 'deleteEntry' | 'importDropped' | 'readWorkspaceFile' | 'writeWorkspaceText'>;
  writes: WriteRegistry;
  store: SourcesStore;
  notes(): FileNotesLayer | null;
  history: { move: typeof moveFileVersions; remove: typeof deleteFileVersions; keepOther: typeof keepOtherVersion };
  today(): string;
  warn(message: string, error?: unknown): void;
}

export const windowDeps: EntryDeps = {
  host,
  writes: windowWrites,
  store: useSourcesStore,
  notes: fileNotesLayer,
  history: { move: moveFileVersions, remove: deleteFileVersions, keepOther: keepOtherVersion },
  today: () => localDate(),
  warn: (message, error) => console.warn(message, error),
};

/** A notice for the tree: a text key with its values. */
export interface TreeNotice {
  key: string;
  values?: Record<string, string>;
}

/** The last path component. */
export const nameOf = (path: string): string => path.slice(path.lastIndexOf('/') + 1);

/** Copies of a default name tried after "exists": "date (1)" up to "date (99)". */
export const DEFAULT_NAME_RETRIES = 99;

/**
 * Creates a note, drawing or folder in `dir`. An empty name takes today's
 * date when `allowDefault` (notes and drawings only); when that name exists,
 * "date (1)" to "date (99)" are tried in turn.
 */
export async function createTreeEntry(kind: CreateKind, dir: string, typed: string, allowDefault: boolean, deps: EntryDeps = windowDeps): Promise<EntryResult> {
  const name = typed.trim();
  if (name !== '' || !allowDefault || kind === 'folder') return deps.host.createEntry(kind, dir, name);
  const date = deps.today();
  let result = await deps.host.createEntry(kind, dir, date);
  for (let n = 1; n <= DEFAULT_NAME_RETRIES && 'problem' in result && result.problem === 'exists'; n++) {
    result = await deps.host.createEntry(kind, dir, `${date} (${n})`);
  }
  return result;
}

/**
 * Runs a rename or move with the file notes' pruning held off its path, from before the host
 * changes anything until the notes have moved: a listing of the workspace folder in between (the
 * window regaining focus) would take the old path for a deleted file and drop its notes.
 */
async function withPruneHeld<T>(path: string, deps: EntryDeps, run: () => Promise<T>): Promise<T> {
  const workspace = deps.store.getState().workspace;
  const release = workspace === null ? null : (deps.notes()?.holdPrune(workspace, path) ?? null);
  try {
    return await run();
  } finally {
    release?.();
  }
}

/** Moves the bookkeeping of a renamed or moved entry along; logs and goes on when a part fails. */
async function movedAlong(from: string, to: string, deps: EntryDeps): Promise<void> {
  const workspace = deps.store.getState().workspace;
  deps.store.getState().moved(from, to);
  if (workspace === null) return;
  await deps.history.move(workspace, from, to).catch((e) => deps.warn('[history] not moved', e));
  const notes = deps.notes();
  if (notes) await notes.moved(workspace, from, to).catch((e) => deps.warn('[notes] not moved', e));
}

export type RenameOutcome = { path: string } | { problem: EntryProblem } | { notice: TreeNotice };

/** Renames after every pending edit is saved; a rename never rewrites links. */
export async function renameTreeEntry(path: string, typed: string, deps: EntryDeps = windowDeps): Promise<RenameOutcome | null> {
  const name = typed.trim();
  if (name === '' || name === nameOf(path)) return null;
  if (!(await deps.writes.flushAllWrites())) return { notice: { key: 'desktop.sources.renameUnsaved' } };
  return withPruneHeld(path, deps, async () => {
    const result = await deps.host.renameEntry(path, name);
    if ('problem' in result) return result.problem === 'notFound' ? { notice: { key: 'desktop.sources.renameFailed' } } : result;
    await movedAlong(path, result.path, deps);
    deps.store.getState().refreshTree();
    return result;
  });
}

/** Moves an entry into `dir` after every pending edit is saved; links of moved notes are rebased. */
export async function moveTreeEntry(path: string, dir: string, isDir: boolean, deps: EntryDeps = windowDeps): Promise<{ path: string } | { notice: TreeNotice | null }> {
  const name = nameOf(path);
  if (!(await deps.writes.flushAllWrites())) return { notice: { key: 'desktop.sources.moveUnsaved' } };
  return withPruneHeld(path, deps, async () => {
    const result = await deps.host.moveEntry(path, dir);
    if ('problem' in result) {
      switch (result.problem) {
        case 'conversations':
          return { notice: { key: 'desktop.sources.dropNotHere' } };
        case 'exists':
          return { notice: { key: 'desktop.sources.moveExists', values: { name } } };
        case 'invalid':
          return { notice: null };
        default:
          return { notice: { key: 'desktop.sources.moveFailed', values: { name } } };
      }
    }
    let notice: TreeNotice | null = null;
    const notes = deps.notes();
    if (notes) {
      await notes.rebaseMovedLinks(path, result.path, isDir).catch((e) => {
        deps.warn('[notes] links not rebased', e);
        notice = { key: 'desktop.sources.linksNotUpdated', values: { name } };
      });
    }
    await movedAlong(path, result.path, deps);
    deps.store.getState().reveal(result.path);
    return notice ? { notice } : result;
  });
}

/**
 * Deletes an entry for good once the writes queued for it and below it are
 * done. An editor's save that lands after the delete would bring the file
 * back, so a write count that moved meanwhile deletes it once more.
 */
export async function deleteTreeEntry(path: string, deps: EntryDeps = windowDeps): Promise<TreeNotice | null> {
  await deps.writes.waitForFolder(path);
  const count = deps.writes.settledWriteCount(path);
  try {
    await deps.host.deleteEntry(path);
  } catch {
    return { key: 'desktop.sources.deleteFailed', values: { name: nameOf(path) } };
  }
  deps.writes.invalidatePath(path);
  const state = deps.store.getState();
  state.removed(path);
  state.refreshTree();
  await deps.writes.waitForFolder(path);
  if (deps.writes.settledWriteCount(path) !== count) {
    await deps.host.deleteEntry(path).catch((e) => deps.warn('[files] second delete failed', e));
    deps.store.getState().refreshTree();
  }
  const workspace = state.workspace;
  if (workspace !== null) {
    await deps.history.remove(workspace, path).catch((e) => deps.warn('[history] not deleted', e));
    const notes = deps.notes();
    if (notes) await notes.deleted(workspace, path).catch((e) => deps.warn('[notes] not deleted', e));
  }
  return null;
}

/** The names of skipped files as the notice lists them: the first three, then " …". */
export function skippedNames(names: readonly string[]): string {
  return names.slice(0, 3).join(', ') + (names.length > 3 ? ' …' : '');
}

/** Copies files dropped from the system into `dir`; answers the notice to show, if any. */
export async function importDroppedFiles(dir: string, paths: string[], deps: EntryDeps = windowDeps): Promise<TreeNotice | null> {
  try {
    const answer = (await deps.host.importDropped(dir, paths)) as { skipped?: unknown } | null;
    deps.store.getState().refreshTree();
    const skipped = Array.isArray(answer?.skipped) ? answer.skipped.filter((s): s is string => typeof s === 'string') : [];
    return skipped.length > 0 ? { key: 'desktop.sources.dropSkipped', values: { names: skippedNames(skipped.map((s) => nameOf(s.replace(/\\/g, '/')))) } } : null;
  } catch (error) {
    if (typeof error !== 'string') {
      // The call was cut off before the host answered (the engine's own handling of the drop can do that): the
      // copy may have happened, so the tree shows what is there instead of claiming a failure.
      deps.warn('[files] the answer to a drop was lost', error);
      deps.store.getState().refreshTree();
      return null;
    }
    return { key: error === 'conversations' ? 'desktop.sources.dropNotHere' : 'desktop.sources.dropFailed' };
  }
}

/**
 * Restores a kept text on the path's write queue: the current text is kept
 * first (so the restore can be undone from the history), then the version is
 * written. `fallback` is the text read when the dialog opened.
 */
export function restoreFileVersion(workspace: string, path: string, content: string, fallback: string, deps: EntryDeps = windowDeps): Promise<void> {
  return deps.writes
    .queueWrite(path, async () => {
      const current = await deps.host.readWorkspaceFile(path).catch(() => fallback);
      await deps.history.keepOther(workspace, path, current);
      await deps.host.writeWorkspaceText(path, content);
    })
    .then(
      () => deps.store.getState().refreshTree(),
      (e) => deps.warn('[history] restore failed', e),
    );
}
