// Where the user was in each file, and the last chosen mode, kept in local
// storage. Broken stored values read as empty; failed writes are ignored.

export const MODE_KEY = 'zemro.desktop.markdownMode';
export const RESUME_KEY = 'zemro.desktop.noteResume';
export const RESUME_LIMIT = 300;

export type NoteMode = 'read' | 'edit';

export interface NoteAnchor {
  offset: number;
  dy: number;
  caret?: number;
}

type Store = Pick<Storage, 'getItem' | 'setItem'>;

function readJson(storage: Store, key: string): unknown {
  try {
    const raw = storage.getItem(key);
    return raw === null ? null : JSON.parse(raw);
  } catch {
    return null;
  }
}

function writeJson(storage: Store, key: string, value: unknown): void {
  try {
    storage.setItem(key, JSON.stringify(value));
  } catch {
    // A full or refused storage only forgets the position.
  }
}

export function storedMode(storage: Store = localStorage): NoteMode | null {
  const mode = readJson(storage, MODE_KEY);
  return mode === 'read' || mode === 'edit' ? mode : null;
}

export const storeMode = (mode: NoteMode, storage: Store = localStorage): void => writeJson(storage, MODE_KEY, mode);

const isAnchor = (value: unknown): value is NoteAnchor =>
  typeof value === 'object' &&
  value !== null &&
  Number.isFinite((value as NoteAnchor).offset) &&
  Number.isFinite((value as NoteAnchor).dy) &&
  ((value as NoteAnchor).caret === undefined || Number.isFinite((value as NoteAnchor).caret));

function allAnchors(storage: Store): Record<string, unknown> {
  const all = readJson(storage, RESUME_KEY);
  return typeof all === 'object' && all !== null && !Array.isArray(all) ? (all as Record<string, unknown>) : {};
}

export function storedAnchor(fileKey: string, storage: Store = localStorage): NoteAnchor | null {
  const anchor = allAnchors(storage)[fileKey];
  return isAnchor(anchor) ? anchor : null;
}

/** Stores the anchor as the newest entry (whole pixels and offsets), or removes it when null; the oldest entries beyond 300 go. */
export function storeAnchor(fileKey: string, anchor: NoteAnchor | null, storage: Store = localStorage): void {
  const all = allAnchors(storage);
  delete all[fileKey];
  if (anchor) {
    all[fileKey] = {
      offset: Math.round(anchor.offset),
      dy: Math.round(anchor.dy),
      ...(anchor.caret !== undefined ? { caret: anchor.caret } : {}),
    };
  }
  const keys = Object.keys(all);
  for (const key of keys.slice(0, Math.max(0, keys.length - RESUME_LIMIT))) delete all[key];
  writeJson(storage, RESUME_KEY, all);
}

/** The file key: the workspace's absolute path, "|", the relative path. */
export const noteFileKey = (workspace: string | null, path: string): string => `${workspace ?? ''}|${path}`;
