// Rebuilding a body from the reviewer's decisions, and the guarded entry
// points a review screen calls so one bad page never takes the review down.

import { hunkSplice } from './blocks';
import { analyse, type ChangeUnit, diffBlocks, type DiffBlocksResult, type PairUnit, unitDecisionIds, type WordEdit } from './hunks';
import type { DiffEntry, Range } from './lcs';
import { errorText } from '../values';

// Merge

export type Decisions = Readonly<Record<string, string | undefined>>;

interface Splice {
  start: number;
  end: number;
  text: string;
}

/**
 * The length of the line breaks and blank lines that end body[0, at), from its first line break
 * on: 0 when it does not end with a line break. A scan back, not an end-anchored pattern, which
 * would try every line break of the body before it.
 */
function blankLinesBefore(body: string, at: number): number {
  if (body[at - 1] !== '\n') return 0;
  let from = at - 1;
  for (let k = at - 1; k >= 0 && (body[k] === '\n' || body[k] === ' ' || body[k] === '\t'); k--) {
    if (body[k] === '\n') from = k;
  }
  return at - from;
}

/** Cuts a block out together with its blank lines. */
function removalSplice(body: string, start: number, end: number): Splice {
  const rest = body.slice(end);
  const endsBody = /^\s*$/.test(rest);
  const after = /^\n(?:[ \t]*\n)+/.exec(rest);
  if (after && !endsBody) return { start, end: end + after[0].length, text: '' };
  const before = blankLinesBefore(body, start);
  if (before) return { start: start - before, end, text: '' };
  // First block of the body: take the white space after it instead.
  return { start, end: end + /^\s*/.exec(rest)![0].length, text: '' };
}

/**
 * Applies all splices at once; overlapping ones are combined, insertions join a touching range.
 * Linear in the body plus the splices: the pieces are joined once instead of cutting the body at
 * every splice, and an insertion finds its range by a binary search.
 */
export function applySplices(body: string, splices: readonly Splice[]): string {
  const indexed = splices.map((s, order) => ({ ...s, order }));
  const ranges = indexed.filter((s) => s.end > s.start).sort((a, b) => a.start - b.start || a.order - b.order);
  const merged: { start: number; end: number; head: string; text: string; tail: string }[] = [];
  for (const r of ranges) {
    const last = merged[merged.length - 1];
    if (last && r.start < last.end) {
      last.end = Math.max(last.end, r.end);
      last.text += r.text;
    } else {
      merged.push({ start: r.start, end: r.end, head: '', text: r.text, tail: '' });
    }
  }
  // The ranges neither overlap nor share a start, so their ends rise with them: the first range
  // ending at or after an insertion is the only one that can hold it.
  const hostOf = (at: number) => {
    let lo = 0;
    let hi = merged.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (merged[mid].end < at) lo = mid + 1;
      else hi = mid;
    }
    return lo < merged.length && merged[lo].start <= at ? merged[lo] : undefined;
  };
  const loose = new Map<number, string>();
  for (const ins of indexed) {
    if (ins.end !== ins.start) continue;
    const host = hostOf(ins.start);
    if (host && ins.start === host.start) host.head += ins.text;
    else if (host) host.tail += ins.text;
    else loose.set(ins.start, (loose.get(ins.start) ?? '') + ins.text);
  }
  const all = [
    ...merged.map((m) => ({ start: m.start, end: m.end, text: m.head + m.text + m.tail })),
    ...[...loose].map(([at, text]) => ({ start: at, end: at, text })),
  ].sort((a, b) => a.start - b.start);
  const pieces: string[] = [];
  let at = 0;
  for (const s of all) {
    pieces.push(body.slice(at, s.start), s.text);
    at = s.end;
  }
  pieces.push(body.slice(at));
  return pieces.join('');
}

function revertEdits(text: string, base: number, edits: readonly WordEdit[]): string {
  let out = text;
  for (const e of [...edits].sort((a, b) => b.start - a.start)) {
    out = out.slice(0, e.start - base) + e.oldText + out.slice(e.end - base);
  }
  return out;
}

/**
 * Rebuilds the body from the decisions: starts from the proposal and reverts
 * every unit that was not accepted. Only the value "accept" counts as accepted.
 */
export function mergeHunks(oldBody: string, proposedBody: string, decisions: Decisions): string {
  const { body, units, hunks } = analyse(oldBody, proposedBody);
  const accepted = (id: string) => decisions[id] === 'accept';
  const partlyRejected = (u: ChangeUnit) => unitDecisionIds(u).some((id) => !accepted(id));
  const splices: Splice[] = [];
  const byHunk = new Map<number, ChangeUnit[]>();
  for (const u of units) {
    if (u.kind === 'equal') continue;
    if (!byHunk.has(u.hunk)) byHunk.set(u.hunk, []);
    byHunk.get(u.hunk)!.push(u);
  }
  for (const h of hunks) {
    const hu = byHunk.get(h.index) ?? [];
    if (!hu.some(partlyRejected)) continue;
    const pairs = hu.filter((u): u is PairUnit => u.kind === 'pair');
    const inOrder = pairs.every((p, k) => k === 0 || pairs[k - 1].newSpan[0] < p.newSpan[0]);
    if (!hu.some((u) => u.kind === 'remove' && partlyRejected(u)) && inOrder) {
      // Mend in place.
      const cuts: Range[] = [];
      for (const u of hu) {
        if (u.kind === 'pair') {
          if (u.edits) {
            for (const e of u.edits) if (!accepted(e.id)) splices.push({ start: e.start, end: e.end, text: e.oldText });
          } else if (!accepted(u.id)) {
            splices.push({ start: u.newSpan[0], end: u.newSpan[1], text: u.old });
          }
        } else if (u.kind === 'add' && !accepted(u.id)) {
          cuts.push([u.newSpan[0], u.newSpan[1]]);
        }
      }
      // Neighbouring rejected blocks go as one cut, so their blank lines are not cut twice.
      cuts.sort((a, b) => a[0] - b[0]);
      const joined: Range[] = [];
      for (const c of cuts) {
        const last = joined[joined.length - 1];
        if (last && /^\s*$/.test(body.slice(last[1], c[0]))) last[1] = c[1];
        else joined.push([c[0], c[1]]);
      }
      for (const c of joined) splices.push(removalSplice(body, c[0], c[1]));
      continue;
    }
    // Rebuild the hunk from its units.
    const pieces: string[] = [];
    for (const u of hu) {
      if (u.kind === 'pair') {
        if (u.edits) pieces.push(revertEdits(u.new, u.newSpan[0], u.edits.filter((e) => !accepted(e.id))));
        else pieces.push(accepted(u.id) ? u.new : u.old);
      } else if (u.kind === 'add') {
        if (accepted(u.id)) pieces.push(u.text);
      } else if (!accepted(u.id)) {
        pieces.push(u.text);
      }
    }
    const text = pieces.join('\n\n');
    if (h.adds.length) {
      const start = h.adds[0].span[0];
      const end = h.adds[h.adds.length - 1].span[1];
      splices.push(text ? { start, end, text } : removalSplice(body, start, end));
    } else if (text) {
      const at = h.anchor;
      if (body.length === 0) {
        splices.push({ start: 0, end: 0, text });
      } else {
        const rest = body.slice(at);
        const before = at === 0 || body[at - 1] === '\n' ? '' : '\n\n';
        const after = /^\s*$/.test(rest) || /^\n[ \t]*\n/.test(rest) ? '' : '\n\n';
        splices.push({ start: at, end: at, text: before + text + after });
      }
    }
  }
  return applySplices(body, splices);
}

// ---------------------------------------------------------------------------
// Guarded entry points for review screens: one page whose diff cannot be
// built must not take the whole review down.

export type ReviewResult<T> = { ok: true; value: T } | { ok: false; message: string };

function guarded<T>(run: () => T): ReviewResult<T> {
  try {
    return { ok: true, value: run() };
  } catch (err) {
    const message = errorText(err);
    return { ok: false, message: message || 'the change to this page could not be compared' };
  }
}

export function tryDiffBlocks(oldBody: string, proposedBody: string): ReviewResult<DiffBlocksResult> {
  return guarded(() => diffBlocks(oldBody, proposedBody));
}

export function tryMergeHunks(oldBody: string, proposedBody: string, decisions: Decisions): ReviewResult<string> {
  return guarded(() => mergeHunks(oldBody, proposedBody, decisions));
}

export function tryHunkSplice(diff: readonly DiffEntry[], proposedBody: string): ReviewResult<(Range | null)[]> {
  return guarded(() => hunkSplice(diff, proposedBody));
}
