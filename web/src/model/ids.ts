// Ids of records the system makes: a prefix, a counter one above the highest in
// use, and random characters so that two devices creating a page at the same
// time do not collide.

import type { Volume } from './types';

export const DEFAULT_VOLUME_ID = 't_0001';

const ID_ALPHABET = '0123456789abcdefghijklmnopqrstuvwxyz';

/** Random characters from 0-9 and a-z, one secure random byte each. */
export function randomIdSuffix(length = 4): string {
  const bytes = new Uint8Array(Math.max(0, length));
  globalThis.crypto.getRandomValues(bytes);
  let out = '';
  for (const byte of bytes) out += ID_ALPHABET[byte % 36];
  return out;
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

/** The highest counter among ids of the form prefix_<digits>…; 0 when none. */
export function highestIdCounter(ids: Iterable<string>, prefix: string): number {
  const pattern = new RegExp(`^${escapeRegExp(prefix)}_(\\d+)`);
  let highest = 0;
  for (const id of ids) {
    const match = typeof id === 'string' ? pattern.exec(id) : null;
    if (match) highest = Math.max(highest, Number.parseInt(match[1], 10));
  }
  return highest;
}

export function makeId(
  idsInUse: Iterable<string>,
  prefix: string,
  random: (length: number) => string = randomIdSuffix,
): string {
  const counter = String(highestIdCounter(idsInUse, prefix) + 1).padStart(4, '0');
  return `${prefix}_${counter}_${random(4)}`;
}

function idsOf(records: Iterable<{ id: string }>): string[] {
  return Array.from(records, (record) => record.id);
}

export function newPageId(pages: Iterable<{ id: string }>): string {
  return makeId(idsOf(pages), 'n');
}

export function newSourceId(sources: Iterable<{ id: string }>): string {
  return makeId(idsOf(sources), 's');
}

export function newVolumeId(volumes: Iterable<{ id: string }>): string {
  return makeId(idsOf(volumes), 't');
}

/**
 * The first active volume that passes the test (at load: that holds live
 * pages), else the first active one, else the default volume.
 */
export function pickActiveVolume(
  volumes: readonly Pick<Volume, 'id' | 'status'>[],
  test?: (volumeId: string) => boolean,
): string {
  const active = volumes.filter((volume) => volume.status === 'active');
  if (test) {
    const passing = active.find((volume) => test(volume.id));
    if (passing) return passing.id;
  }
  return active[0]?.id ?? DEFAULT_VOLUME_ID;
}

const compareIds = (a: { id: string }, b: { id: string }) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);

/**
 * The records of several lists as one list ordered by id, each id once: on a
 * repeated id the earlier list's record is kept (within a list, its first).
 * Lists that come sorted, as reads in stored order mostly do, are merged
 * without a sort, which at ten thousand pages was a good part of a load.
 */
export function mergeById<T extends { id: string }>(lists: readonly (readonly T[])[]): T[] {
  const sorted = lists.map((list) => {
    for (let i = 1; i < list.length; i++) {
      // A stable sort keeps a list's first record of an id first.
      if (list[i - 1].id > list[i].id) return [...list].sort(compareIds);
    }
    return list;
  });
  const out: T[] = [];
  const at = sorted.map(() => 0);
  for (;;) {
    let pick = -1;
    for (let k = 0; k < sorted.length; k++) {
      if (at[k] < sorted[k].length && (pick < 0 || sorted[k][at[k]].id < sorted[pick][at[pick]].id)) pick = k;
    }
    if (pick < 0) return out;
    const next = sorted[pick][at[pick]++];
    if (out.length === 0 || out[out.length - 1].id !== next.id) out.push(next);
  }
}
