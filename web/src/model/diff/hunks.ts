// The review units of a body diff: equal runs and the hunks of changes the
// reviewer accepts or rejects one by one.

import { blockEntries, hunkSplice, normalizeLineEnds } from './blocks';
import type { DiffEntry, Range } from './lcs';
import { bestMatch, lineEdits } from './lineEdits';
import { canInline, inlineChangeRanges, isPlainProse, isProseBlock, type Tokenized } from './words';

// Hunks and decision units

export interface WordEdit {
  id: string;
  /** Range in the proposed body. */
  start: number;
  end: number;
  oldText: string;
  del: Range[];
  ins: Range[];
}

export interface EqualUnit {
  kind: 'equal';
  text: string;
  newSpan: Range;
}
export interface PairUnit {
  kind: 'pair';
  id: string;
  hunk: number;
  ord: number;
  old: string;
  new: string;
  inline: boolean;
  newSpan: Range;
  edits?: WordEdit[];
}
export interface RemoveUnit {
  kind: 'remove';
  id: string;
  hunk: number;
  ord: number;
  text: string;
  anchor: number;
  moved: boolean;
}
export interface AddUnit {
  kind: 'add';
  id: string;
  hunk: number;
  text: string;
  newSpan: Range;
  moved: boolean;
}
export type ChangeUnit = PairUnit | RemoveUnit | AddUnit;
export type DiffUnit = EqualUnit | ChangeUnit;

export interface Hunk {
  index: number;
  span: Range | null;
  anchor: number;
  oldBlocks: string[];
}

interface InnerHunk {
  index: number;
  removes: { text: string; opIndex: number }[];
  adds: { text: string; span: Range; opIndex: number }[];
  anchor: number;
}

export function groupHunks(diff: readonly DiffEntry[], spans: readonly (Range | null)[]): InnerHunk[] {
  const hunks: InnerHunk[] = [];
  let k = 0;
  while (k < diff.length) {
    if (diff[k].type === 'equal') {
      k++;
      continue;
    }
    const start = k;
    const h: InnerHunk = { index: hunks.length, removes: [], adds: [], anchor: 0 };
    while (k < diff.length && diff[k].type !== 'equal') {
      if (diff[k].type === 'remove') h.removes.push({ text: diff[k].text, opIndex: k });
      else h.adds.push({ text: diff[k].text, span: spans[k]!, opIndex: k });
      k++;
    }
    if (h.adds.length) h.anchor = h.adds[0].span[0];
    else if (start > 0) h.anchor = spans[start - 1]![1];
    else if (k < diff.length) h.anchor = spans[k]![0];
    hunks.push(h);
  }
  return hunks;
}

interface Analysis {
  body: string;
  units: DiffUnit[];
  hunks: InnerHunk[];
}

function wordEditsFor(pair: PairUnit): WordEdit[] | undefined {
  if (!pair.inline || !isProseBlock(pair.old) || !isProseBlock(pair.new)) return undefined;
  if (!inlineChangeRanges(pair.old, pair.new, isPlainProse)) return undefined;
  const le = lineEdits(pair.old, pair.new);
  if (!le || le.edits.length < 2) return undefined;
  const base = pair.newSpan[0];
  return le.edits.map((e, m) => ({
    id: `${pair.id}e${m}`,
    start: base + e.start,
    end: base + e.end,
    oldText: e.oldText,
    del: e.del,
    ins: e.ins,
  }));
}

function markRuns(units: ChangeUnit[], hunk: number): void {
  let i = 0;
  while (i < units.length) {
    const u = units[i];
    const plain = (x: ChangeUnit) => (x.kind === 'add' || x.kind === 'remove') && !x.moved;
    if (!plain(u)) {
      i++;
      continue;
    }
    let j = i + 1;
    while (j < units.length && plain(units[j]) && units[j].kind === u.kind) j++;
    if (j - i >= 2) for (let k = i; k < j; k++) units[k].id = `h${hunk}w${i}`;
    i = j;
  }
}

export function analyse(oldBody: string, proposedBody: string): Analysis {
  const body = normalizeLineEnds(proposedBody);
  const entries = blockEntries(oldBody, body);
  const spans = hunkSplice(entries, body);
  const hunks = groupHunks(entries, spans);

  // Moves: a removed block whose text reappears, added, in another hunk: the first such add in body
  // order not yet claimed. The adds are listed by their text, so a remove looks only at its own.
  const moveOfRemove = new Map<number, string>();
  const moveOfAdd = new Map<number, string>();
  const addsByText = new Map<string, { adds: { hunk: number; opIndex: number }[]; unclaimed: number }>();
  for (const g of hunks) {
    for (const a of g.adds) {
      const key = a.text.trim();
      const same = addsByText.get(key) ?? addsByText.set(key, { adds: [], unclaimed: 0 }).get(key)!;
      same.adds.push({ hunk: g.index, opIndex: a.opIndex });
    }
  }
  for (const h of hunks) {
    for (const r of h.removes) {
      const same = addsByText.get(r.text.trim());
      if (!same) continue;
      while (same.unclaimed < same.adds.length && moveOfAdd.has(same.adds[same.unclaimed].opIndex)) same.unclaimed++;
      for (let k = same.unclaimed; k < same.adds.length; k++) {
        const a = same.adds[k];
        if (a.hunk === h.index || moveOfAdd.has(a.opIndex)) continue;
        const id = `m${r.opIndex}`;
        moveOfRemove.set(r.opIndex, id);
        moveOfAdd.set(a.opIndex, id);
        break;
      }
    }
  }

  const hunkUnits = (h: InnerHunk): ChangeUnit[] => {
    const units: ChangeUnit[] = [];
    const paired = new Set<number>();
    const free = h.adds.map((_, k) => k).filter((k) => !moveOfAdd.has(h.adds[k].opIndex));
    const addTokens = new Map<number, Tokenized>();
    h.removes.forEach((r, ord) => {
      const moved = moveOfRemove.get(r.opIndex);
      if (moved) {
        units.push({ kind: 'remove', id: moved, hunk: h.index, ord, text: r.text, anchor: h.anchor, moved: true });
        return;
      }
      const best = bestMatch(r.text, free, (k) => h.adds[k].text, paired, addTokens);
      const id = `h${h.index}u${units.length}`;
      if (best >= 0) {
        paired.add(best);
        const a = h.adds[best];
        const pair: PairUnit = {
          kind: 'pair',
          id,
          hunk: h.index,
          ord,
          old: r.text,
          new: a.text,
          inline: canInline(r.text, a.text),
          newSpan: a.span,
        };
        units.push(pair);
      } else {
        units.push({ kind: 'remove', id, hunk: h.index, ord, text: r.text, anchor: h.anchor, moved: false });
      }
    });
    h.adds.forEach((a, k) => {
      const moved = moveOfAdd.get(a.opIndex);
      if (moved) units.push({ kind: 'add', id: moved, hunk: h.index, text: a.text, newSpan: a.span, moved: true });
      else if (!paired.has(k))
        units.push({ kind: 'add', id: `h${h.index}u${units.length}`, hunk: h.index, text: a.text, newSpan: a.span, moved: false });
    });
    markRuns(units, h.index);
    for (const u of units) {
      if (u.kind !== 'pair') continue;
      const edits = wordEditsFor(u);
      if (edits) u.edits = edits;
    }
    return units;
  };

  const units: DiffUnit[] = [];
  let hi = 0;
  for (let k = 0; k < entries.length; k++) {
    const e = entries[k];
    if (e.type === 'equal') {
      units.push({ kind: 'equal', text: e.text, newSpan: spans[k]! });
    } else if (k === 0 || entries[k - 1].type === 'equal') {
      units.push(...hunkUnits(hunks[hi++]));
    }
  }
  return { body, units, hunks };
}

export interface DiffBlocksResult {
  units: DiffUnit[];
  hunks: Hunk[];
}

export function diffBlocks(oldBody: string, proposedBody: string): DiffBlocksResult {
  const { units, hunks } = analyse(oldBody, proposedBody);
  return {
    units,
    hunks: hunks.map((h) => ({
      index: h.index,
      span: h.adds.length ? [h.adds[0].span[0], h.adds[h.adds.length - 1].span[1]] : null,
      anchor: h.anchor,
      oldBlocks: h.removes.map((r) => r.text),
    })),
  };
}

export function unitDecisionIds(u: ChangeUnit): string[] {
  return u.kind === 'pair' && u.edits ? u.edits.map((e) => e.id) : [u.id];
}

/** The ids the reviewer decides on, each once, in order. */
export function decisionIds(units: readonly DiffUnit[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const u of units) {
    if (u.kind === 'equal') continue;
    for (const id of unitDecisionIds(u)) {
      if (!seen.has(id)) {
        seen.add(id);
        out.push(id);
      }
    }
  }
  return out;
}

export const changeUnitIds = decisionIds;
