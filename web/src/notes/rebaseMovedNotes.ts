// After the file tree moved a note or a folder: the moved notes' relative
// links rewritten for their new place. Each write is a job of the path's
// write queue, so it never runs amid another save of the same note.
import { listWorkspace, readWorkspaceFile, writeWorkspaceText, type WorkspaceEntry } from '../sources/commands';
import { queueWrite } from '../shell/window/pendingWrites';
import { rebaseLinks } from './noteLinks';

export interface RebaseDeps {
  list(dir: string): Promise<WorkspaceEntry[]>;
  read(path: string): Promise<string>;
  write(path: string, text: string): Promise<unknown>;
  queue<T>(path: string, job: () => Promise<T>): Promise<T>;
}

const windowDeps: RebaseDeps = { list: listWorkspace, read: readWorkspaceFile, write: writeWorkspaceText, queue: queueWrite };

export const isMarkdownPath = (path: string): boolean => /\.(md|markdown)$/i.test(path);

async function notesUnder(dir: string, deps: RebaseDeps): Promise<string[]> {
  const out: string[] = [];
  for (const entry of await deps.list(dir)) {
    if (entry.isDir) out.push(...(await notesUnder(entry.path, deps)));
    else if (isMarkdownPath(entry.path)) out.push(entry.path);
  }
  return out;
}

async function rebaseOne(oldPath: string, newPath: string, moved: { from: string; to: string } | undefined, deps: RebaseDeps): Promise<void> {
  await deps.queue(newPath, async () => {
    const text = await deps.read(newPath);
    const next = rebaseLinks(text, oldPath, newPath, moved);
    if (next !== text) await deps.write(newPath, next);
  });
}

/**
 * Rewrites the moved note, or every note under the moved folder (listed at
 * its new place), from its old path to its new one. Rejects with the first
 * failure after trying every note.
 */
export async function rebaseMovedNotes(from: string, to: string, isFolder: boolean, deps: RebaseDeps = windowDeps): Promise<void> {
  if (!isFolder) {
    if (isMarkdownPath(to)) await rebaseOne(from, to, undefined, deps);
    return;
  }
  const notes = await notesUnder(to, deps);
  const outcomes = await Promise.allSettled(notes.map((path) => rebaseOne(from + path.slice(to.length), path, { from, to }, deps)));
  const failed = outcomes.find((o): o is PromiseRejectedResult => o.status === 'rejected');
  if (failed) throw failed.reason;
}
