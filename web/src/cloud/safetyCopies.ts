// Safety copies: the whole knowledge base as text, kept in the browser's
// storage before every restore so that a wrong restore can be undone. Only
// the two newest are kept, and no two copies share a name.

import Dexie, { type Table } from 'dexie';
import { conflictStamp } from '../store/pageFile';

export const SAFETY_COPY_DATABASE = 'zemro_restore_snapshots';
const KEEP = 2;

export interface SafetyCopy {
  /** ISO time the copy was taken. */
  id: string;
  fileName: string;
  /** Length of the text in UTF-16 code units. */
  bytes: number;
  json: string;
}

class SafetyCopyDatabase extends Dexie {
  snapshots!: Table<SafetyCopy, string>;

  constructor() {
    super(SAFETY_COPY_DATABASE);
    this.version(1).stores({ snapshots: 'id' });
  }
}

let database: SafetyCopyDatabase | null = null;

function openDatabase(): SafetyCopyDatabase {
  database ??= new SafetyCopyDatabase();
  return database;
}

/** "zemro-before-restore-" + local date and time as YYYYMMDD-HHMMSS + ".json". */
export function safetyCopyFileName(at: Date): string {
  return `zemro-before-restore-${conflictStamp(at)}.json`;
}

/**
 * Stores the text as a copy, drops all but the two newest, and returns the
 * copy's file name. A copy taken in the same second as a kept one gets "-2",
 * "-3", ... before ".json", and one in the same millisecond the next free
 * millisecond as its id, so it never replaces an earlier copy.
 */
export async function saveSafetyCopy(json: string, at: Date = new Date()): Promise<string> {
  const db = openDatabase();
  return db.transaction('rw', db.snapshots, async () => {
    const kept = await db.snapshots.toArray();
    const ids = new Set(kept.map((copy) => copy.id));
    const names = new Set(kept.map((copy) => copy.fileName));
    let time = at.getTime();
    while (ids.has(new Date(time).toISOString())) time++;
    const plain = safetyCopyFileName(at);
    let fileName = plain;
    for (let n = 2; names.has(fileName); n++) fileName = plain.replace(/\.json$/, `-${n}.json`);
    const copy: SafetyCopy = { id: new Date(time).toISOString(), fileName, bytes: json.length, json };
    await db.snapshots.put(copy);
    const all = [...ids, copy.id].sort();
    const stale = all.slice(0, Math.max(0, all.length - KEEP));
    if (stale.length > 0) await db.snapshots.bulkDelete(stale);
    return copy.fileName;
  });
}

/** The kept copies, oldest first. */
export async function listSafetyCopies(): Promise<SafetyCopy[]> {
  return openDatabase().snapshots.orderBy('id').toArray();
}
