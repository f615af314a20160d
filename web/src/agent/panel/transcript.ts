// The transcript's derived rows: which files each turn changed, and where
// the list of them is drawn. Pure.
import type { FileAction, TranscriptItem } from '../adapters';

export interface ChangedFile {
  path: string;
  action: FileAction;
}

const CHANGING: ReadonlySet<FileAction> = new Set(['edit', 'write', 'create', 'overwrite']);
const pathKey = (path: string) => path.replace(/\\/g, '/').toLowerCase();

/**
 * The changed-file lists by the index of the item they follow: each finished
 * turn (a user item up to the next) that changed two files or more gets its
 * list after its last item. The running turn gets none.
 */
export function changedFilesByTurn(items: readonly TranscriptItem[], busy: boolean): Map<number, ChangedFile[]> {
  const lists = new Map<number, ChangedFile[]>();
  let files = new Map<string, ChangedFile>();
  const close = (last: number) => {
    if (files.size >= 2) lists.set(last, [...files.values()]);
    files = new Map();
  };
  items.forEach((item, index) => {
    if (item.kind === 'user' && index > 0) close(index - 1);
    if (item.kind !== 'step' || item.status !== 'done' || !item.file || !CHANGING.has(item.file.action)) return;
    const key = pathKey(item.file.path);
    const seen = files.get(key);
    files.set(key, { path: seen?.path ?? item.file.path, action: seen?.action === 'create' ? 'create' : item.file.action });
  });
  if (!busy && items.length > 0) close(items.length - 1);
  return lists;
}

/** Whole seconds of a turn, at least 1: "12s" under a minute, else "3m 4s". */
export function turnTime(ms: number): string {
  const seconds = Math.max(1, Math.round(ms / 1000));
  return seconds < 60 ? `${seconds}s` : `${Math.floor(seconds / 60)}m ${seconds % 60}s`;
}

/** The first pending approval or pending question of a transcript. */
export function firstPendingApproval(items: readonly TranscriptItem[]): TranscriptItem | null {
  return items.find((i) => (i.kind === 'approval' && i.status === 'pending') || (i.kind === 'step' && i.ask?.status === 'pending')) ?? null;
}
