// A volume's chapters merged three-way against the copy both devices last
// agreed on: a chapter's name and its place are told apart, so that one device
// moving a chapter and the other renaming a chapter (the same or another) both
// hold. A chapter is known by its path in the base; a rename is a path that
// went and one that came on the same side, under the same parent, in the same
// place. Names merge a segment at a time, so a section renamed on one side
// stays in its chapter renamed on the other. Where both sides renamed one
// chapter, or both moved chapters among the same siblings, the side that won
// the volume record decides.

import { underChapter } from '../model/chapterPath';

/** A volume's chapters: the order of chapter paths and the chapters without pages. */
export interface Chapters {
  order: Readonly<Record<string, number>>;
  empty: readonly string[];
}

export type ChapterSide = 'local' | 'remote';

interface Slot {
  order: number | undefined;
  empty: boolean;
}

const segments = (path: string) => path.split('/');
const parentOf = (path: string) => segments(path).slice(0, -1).join('/');

function pathsOf(chapters: Chapters): Set<string> {
  return new Set([...Object.keys(chapters.order), ...chapters.empty]);
}

function slotOf(chapters: Chapters, path: string): Slot {
  return { order: Object.hasOwn(chapters.order, path) ? chapters.order[path] : undefined, empty: chapters.empty.includes(path) };
}

const sameSlot = (a: Slot, b: Slot) => a.order === b.order && a.empty === b.empty;

/**
 * The renames a side made: base path → its path there. Parents are matched
 * first, so a renamed chapter's sub-chapters follow it; a path that came could
 * be the rename of two paths that went, and then it is none.
 */
function renamesOn(base: Chapters, side: Chapters, seen?: ReadonlyMap<string, string>): Map<string, string> {
  const before = pathsOf(base);
  const after = pathsOf(side);
  const went = [...before].filter((path) => !after.has(path)).sort((a, b) => segments(a).length - segments(b).length);
  const came = new Set([...after].filter((path) => !before.has(path)));
  const renames = new Map<string, string>();
  for (const path of went) {
    const parent = parentOf(path);
    const parentNow = renames.get(parent) ?? (seen ? renamedBy(seen, parent) : parent);
    const slot = slotOf(base, path);
    const candidates = [...came].filter(
      (other) => segments(other).length === segments(path).length && parentOf(other) === parentNow && sameSlot(slotOf(side, other), slot),
    );
    if (candidates.length !== 1) continue;
    renames.set(path, candidates[0]);
    came.delete(candidates[0]);
  }
  return renames;
}

/** The renames of both sides: those the lists show, then those `seen` adds for paths the lists do not rename. */
export function chapterRenames(base: Chapters, local: Chapters, remote: Chapters, seen?: ChapterRenames): ChapterRenames {
  const withSeen = (listed: Map<string, string>, side: ChapterSide) => {
    for (const [from, to] of seen?.[side] ?? []) if (!listed.has(from)) listed.set(from, to);
    return listed;
  };
  return { local: withSeen(renamesOn(base, local, seen?.local), 'local'), remote: withSeen(renamesOn(base, remote, seen?.remote), 'remote') };
}

/** Three-way: the side that changed the value, the winner's when both did. */
export function pick<T>(base: T, local: T, remote: T, winner: ChapterSide): T {
  if (local === remote || remote === base) return local;
  if (local === base) return remote;
  return winner === 'local' ? local : remote;
}

/** Renames each side made: base path → its path there. */
export type ChapterRenames = Record<ChapterSide, ReadonlyMap<string, string>>;

/** The path with its longest prefix that `names` holds replaced. */
function renamedBy(names: ReadonlyMap<string, string>, path: string): string {
  const parts = segments(path);
  for (let n = parts.length; n > 0; n--) {
    const to = names.get(parts.slice(0, n).join('/'));
    if (to !== undefined) return [to, ...parts.slice(n)].join('/');
  }
  return path;
}

/**
 * The merged name of each path either side renamed, a segment at a time: its
 * parent's merged name, then its own last segment from the side that changed
 * that (the winner's where both did). So a chapter renamed on one side and a
 * section of it renamed on the other both hold, and the section stays in the
 * chapter under its new name.
 */
function mergedNames(renames: ChapterRenames, winner: ChapterSide): Map<string, string> {
  const merged = new Map<string, string>();
  const last = (path: string) => segments(path).at(-1) ?? path;
  const froms = [...new Set([...renames.local.keys(), ...renames.remote.keys()])].sort((a, b) => segments(a).length - segments(b).length);
  for (const from of froms) {
    const parent = parentOf(from);
    const name = pick(last(from), last(renames.local.get(from) ?? from), last(renames.remote.get(from) ?? from), winner);
    merged.set(from, parent === '' ? name : `${renamedBy(merged, parent)}/${name}`);
  }
  return merged;
}

/**
 * Where a chapter path one side holds ends up once both sides' renames are
 * merged: back to the name both agreed on through that side's own renames,
 * then forward to the merged name (the winner's where both renamed it). So a
 * page or a chapter one side put under a chapter the other renamed follows it.
 */
export function chapterPlacer(renames: ChapterRenames, winner: ChapterSide): ChapterPlacer {
  const agreedNames = {
    local: new Map([...renames.local].map(([from, to]) => [to, from])),
    remote: new Map([...renames.remote].map(([from, to]) => [to, from])),
  };
  const merged = mergedNames(renames, winner);
  const back = (side: ChapterSide, path: string) => renamedBy(agreedNames[side], path);
  const forward = (path: string) => renamedBy(merged, path);
  const stays = (side: ChapterSide, path: string) => [...renames[side].keys()].some((from) => underChapter(path, from));
  return { back, forward, stays, place: (side, path) => (stays(side, path) ? path : forward(back(side, path))) };
}

export interface ChapterPlacer {
  /** A side's path under the names both sides agreed on. */
  back(side: ChapterSide, path: string): string;
  /** An agreed path under the merged names. */
  forward(path: string): string;
  /**
   * Whether a side's path lies under a chapter that side renamed away: put there after its rename, under the
   * old name on purpose, so no rename moves it.
   */
  stays(side: ChapterSide, path: string): boolean;
  /** A side's path under the merged names, but one that `stays`. */
  place(side: ChapterSide, path: string): string;
}

/**
 * Merges the chapters of one volume; `winner` is the side whose volume record
 * won. `seen` adds renames told by the pages (of chapters that have no place
 * in the lists).
 */
export function mergeChapters(base: Chapters, local: Chapters, remote: Chapters, winner: ChapterSide, seen?: ChapterRenames): Chapters {
  const sides = { local, remote };
  const renames = chapterRenames(base, local, remote, seen);
  const { place, forward } = chapterPlacer(renames, winner);
  const pathOn = (side: ChapterSide, path: string): string | undefined =>
    renames[side].get(path) ?? (pathsOf(sides[side]).has(path) ? path : undefined);

  interface Merged {
    name: string;
    slot: Slot;
    /** The base parent whose children it is among, for places moved on both sides. */
    group: string;
    /** Its slot on each side, where it has one. */
    on: Partial<Record<ChapterSide, Slot>>;
  }
  const merged: Merged[] = [];
  const moved = { local: new Set<string>(), remote: new Set<string>() };

  for (const path of pathsOf(base)) {
    const at = { local: pathOn('local', path), remote: pathOn('remote', path) };
    const was = slotOf(base, path);
    const on: Partial<Record<ChapterSide, Slot>> = {};
    for (const side of ['local', 'remote'] as const) {
      const now = at[side];
      if (now === undefined) continue;
      on[side] = slotOf(sides[side], now);
      if (on[side].order !== was.order) moved[side].add(parentOf(path));
    }
    const changed = (side: ChapterSide) => at[side] !== undefined && (at[side] !== path || !sameSlot(on[side] as Slot, was));
    // A chapter one side removed goes, unless the other side renamed or moved it.
    if (at.local === undefined && (at.remote === undefined || !changed('remote'))) continue;
    if (at.remote === undefined && !changed('local')) continue;
    const local = on.local ?? on.remote!;
    const remote = on.remote ?? on.local!;
    merged.push({
      name: forward(path),
      slot: { order: pick(was.order, local.order, remote.order, winner), empty: pick(was.empty, local.empty, remote.empty, winner) },
      group: parentOf(path),
      on,
    });
  }

  // Where both sides moved chapters among the same siblings, the winner's places hold for all of them.
  for (const entry of merged) {
    const place = entry.on[winner];
    if (moved.local.has(entry.group) && moved.remote.has(entry.group) && place) entry.slot = { ...entry.slot, order: place.order };
  }

  // Chapters a side made.
  const taken = new Set(merged.map((entry) => entry.name));
  const targets = { local: new Set(renames.local.values()), remote: new Set(renames.remote.values()) };
  for (const side of winner === 'local' ? (['local', 'remote'] as const) : (['remote', 'local'] as const)) {
    for (const path of pathsOf(sides[side])) {
      if (pathsOf(base).has(path) || targets[side].has(path)) continue;
      // Made under a chapter the other side renamed: under its new name.
      const name = place(side, path);
      if (taken.has(name)) continue;
      taken.add(name);
      merged.push({ name, slot: slotOf(sides[side], path), group: parentOf(name), on: {} });
    }
  }

  const order: Record<string, number> = {};
  for (const { name, slot } of merged) if (slot.order !== undefined) order[name] = slot.order;
  // Empty chapters in the winner's order, then the others as met.
  const emptyNames = new Set(merged.filter((entry) => entry.slot.empty).map((entry) => entry.name));
  const first = sides[winner].empty.filter((path) => emptyNames.has(path));
  return { order, empty: [...first, ...[...emptyNames].filter((path) => !first.includes(path))] };
}
