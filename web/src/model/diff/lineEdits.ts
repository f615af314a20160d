// The line-by-line edits inside a changed block: which old line became which
// new line, with the word changes of each pair.

import { HEADING_LINE } from './blocks';
import { lcsAlign, type Range } from './lcs';
import { CLAUSE_MARKS, CLOSING_PUNCT, isCjkChar, similarityOf, type Tokenized, tokenized, wordDiffOf, wordTokens } from './words';

// Line edits

export interface LineEdit {
  /** Range in the new block. */
  start: number;
  end: number;
  /** Text that replaces the range to undo the edit. */
  oldText: string;
  /** Ranges in the merged text. */
  del: Range[];
  ins: Range[];
}

export interface LineEditsResult {
  merged: string;
  del: Range[];
  ins: Range[];
  edits: LineEdit[];
}

interface MergedWords {
  text: string;
  del: Range[];
  ins: Range[];
  edits: { start: number; end: number; oldText: string; del: Range[]; ins: Range[] }[];
}

/** Word-by-word merge of two lines (prefixes already removed). */
export function mergedWordDiff(oldLine: string, newLine: string): MergedWords {
  const ot = wordTokens(oldLine);
  const nt = wordTokens(newLine);
  const ops = wordDiffOf(ot, nt);
  let text = '';
  const del: Range[] = [];
  const ins: Range[] = [];
  const shown: Range[] = [];
  for (const op of ops) {
    const tok = op.text;
    const last = text[text.length - 1];
    const needSpace =
      text.length > 0 &&
      !/\s/.test(last) &&
      !/^\s/.test(tok) &&
      !isCjkChar(last) &&
      !isCjkChar(tok[0]) &&
      !CLOSING_PUNCT.test(tok[0]);
    if (needSpace) text += ' ';
    const r: Range = [text.length, text.length + tok.length];
    text += tok;
    shown.push(r);
    if (op.type === 'del') del.push(r);
    if (op.type === 'ins') ins.push(r);
  }
  interface Raw {
    ns: number;
    ne: number;
    os: number;
    oe: number;
    del: Range[];
    ins: Range[];
  }
  const raw: Raw[] = [];
  let a = 0;
  while (a < ops.length) {
    if (ops[a].type === 'keep') {
      a++;
      continue;
    }
    let b = a;
    while (b < ops.length && ops[b].type !== 'keep') b++;
    const run = ops.slice(a, b);
    const ins_ = run.filter((o) => o.type === 'ins');
    const del_ = run.filter((o) => o.type === 'del');
    const prev = a > 0 ? ops[a - 1] : null;
    const next = b < ops.length ? ops[b] : null;
    let ns: number, ne: number, os: number, oe: number;
    if (prev) {
      ns = prev.new![1];
      ne = ins_.length ? ins_[ins_.length - 1].new![1] : ns;
      os = prev.old![1];
      oe = del_.length ? del_[del_.length - 1].old![1] : os;
    } else {
      ne = next ? next.new![0] : newLine.length;
      ns = ins_.length ? ins_[0].new![0] : ne;
      oe = next ? next.old![0] : oldLine.length;
      os = del_.length ? del_[0].old![0] : oe;
    }
    const runShown: Range[] = [];
    const runDel: Range[] = [];
    const runIns: Range[] = [];
    for (let k = a; k < b; k++) {
      runShown.push(shown[k]);
      if (ops[k].type === 'del') runDel.push(shown[k]);
      else runIns.push(shown[k]);
    }
    const cur: Raw = { ns, ne, os, oe, del: runDel, ins: runIns };
    const before = raw[raw.length - 1];
    // Changes inside one clause are decided together.
    if (before && !CLAUSE_MARKS.test(newLine.slice(before.ne, cur.ns))) {
      before.ne = cur.ne;
      before.oe = cur.oe;
      before.del.push(...cur.del);
      before.ins.push(...cur.ins);
    } else {
      raw.push(cur);
    }
    a = b;
  }
  return {
    text,
    del,
    ins,
    edits: raw.map((r) => ({ start: r.ns, end: r.ne, oldText: oldLine.slice(r.os, r.oe), del: r.del, ins: r.ins })),
  };
}

const LINE_PREFIX = /^(?:[ \t]*>)*[ \t]*(?:(?:[-+*]|\d{1,9}[.)])(?:[ \t]+|$))?/;

function linePrefix(line: string): string {
  return LINE_PREFIX.exec(line)![0];
}

function isTableDelimiterRow(line: string): boolean {
  const t = line.trim();
  if (!t.includes('|') || !t.includes('-')) return false;
  let cells = t.split('|');
  if (cells[0].trim() === '') cells = cells.slice(1);
  if (cells.length && cells[cells.length - 1].trim() === '') cells = cells.slice(0, -1);
  return cells.length > 0 && cells.every((c) => /^\s*:?-+:?\s*$/.test(c));
}

export function bestMatch(
  text: string,
  candidates: readonly number[],
  textOf: (k: number) => string,
  taken: Set<number>,
  cache?: Map<number, Tokenized>,
): number {
  let best = -1;
  let bestSim = 0;
  const o = tokenized(text);
  for (const k of candidates) {
    if (taken.has(k)) continue;
    let n = cache?.get(k);
    if (!n) {
      n = tokenized(textOf(k));
      cache?.set(k, n);
    }
    // Kept characters never exceed the shorter side: skip what cannot win.
    if (Math.min(o.chars, n.chars) / Math.max(o.chars, n.chars, 1) <= bestSim) continue;
    const s = similarityOf(o, n);
    if (s > bestSim) {
      best = k;
      bestSim = s;
      if (s >= 1) break;
    }
  }
  return best;
}

/** Line-by-line, then word-by-word edits that turn one block into another. */
export function lineEdits(oldBlock: string, newBlock: string): LineEditsResult | null {
  const ol = oldBlock.split('\n');
  const nl = newBlock.split('\n');
  if (ol.some(isTableDelimiterRow) || nl.some(isTableDelimiterRow)) return null;
  if ((HEADING_LINE.test(ol[0]) || HEADING_LINE.test(nl[0])) && ol[0].trimEnd() !== nl[0].trimEnd()) return null;
  const nOff: number[] = [];
  let off = 0;
  for (const l of nl) {
    nOff.push(off);
    off += l.length + 1;
  }
  let merged = '';
  const del: Range[] = [];
  const ins: Range[] = [];
  const edits: LineEdit[] = [];
  let badPrefix = false;
  let changed = false;
  let mergedLines = 0;
  const appendLine = (text: string, d: Range[], i: Range[]): number => {
    if (mergedLines++ > 0) merged += '\n';
    const at = merged.length;
    merged += text;
    const sd = d.map((r): Range => [r[0] + at, r[1] + at]);
    const si = i.map((r): Range => [r[0] + at, r[1] + at]);
    del.push(...sd);
    ins.push(...si);
    return at;
  };
  const flushRun = (R: number[], A: number[], nextNew: number) => {
    if (R.length === 0 && A.length === 0) return;
    changed = true;
    const taken = new Set<number>();
    const pairOf = new Map<number, number>();
    for (const r of R) {
      const a = bestMatch(ol[r], A, (k) => nl[k], taken);
      if (a >= 0) {
        taken.add(a);
        pairOf.set(r, a);
      }
    }
    const pairedAll = R.length === A.length && pairOf.size === R.length;
    let ordered = true;
    let lastA = -1;
    for (const r of R) {
      const a = pairOf.get(r);
      if (a === undefined) continue;
      if (a < lastA) ordered = false;
      lastA = a;
    }
    const mergePair = (r: number, a: number) => {
      const po = linePrefix(ol[r]);
      const pn = linePrefix(nl[a]);
      if (po !== pn) badPrefix = true;
      const mw = mergedWordDiff(ol[r].slice(po.length), nl[a].slice(pn.length));
      const shift = (rs: Range[]): Range[] => rs.map((x): Range => [x[0] + pn.length, x[1] + pn.length]);
      const at = appendLine(pn + mw.text, shift(mw.del), shift(mw.ins));
      return { mw, at: at + pn.length, base: nOff[a] + pn.length };
    };
    if (pairedAll && ordered) {
      for (const r of R) {
        const { mw, at, base } = mergePair(r, pairOf.get(r)!);
        for (const e of mw.edits) {
          edits.push({
            start: base + e.start,
            end: base + e.end,
            oldText: e.oldText,
            del: e.del.map((x): Range => [x[0] + at, x[1] + at]),
            ins: e.ins.map((x): Range => [x[0] + at, x[1] + at]),
          });
        }
      }
      return;
    }
    const delBefore = del.length;
    const insBefore = ins.length;
    for (const r of R) {
      if (!pairOf.has(r)) appendLine(ol[r], [[0, ol[r].length]], []);
    }
    const pairedByNew = new Map<number, number>();
    for (const [r, a] of pairOf) pairedByNew.set(a, r);
    for (const a of A) {
      const r = pairedByNew.get(a);
      if (r !== undefined) mergePair(r, a);
      else appendLine(nl[a], [], [[0, nl[a].length]]);
    }
    const removedText = R.map((r) => ol[r]).join('\n');
    let start: number;
    let end: number;
    let oldText: string;
    if (A.length) {
      const last = A[A.length - 1];
      start = nOff[A[0]];
      end = nOff[last] + nl[last].length;
      oldText = removedText;
      if (R.length === 0) {
        if (last < nl.length - 1) end += 1;
        else start -= 1;
      }
    } else if (nextNew < nl.length) {
      start = end = nOff[nextNew];
      oldText = removedText + '\n';
    } else {
      start = end = newBlock.length;
      oldText = '\n' + removedText;
    }
    edits.push({ start, end, oldText, del: del.slice(delBefore), ins: ins.slice(insBefore) });
  };
  let R: number[] = [];
  let A: number[] = [];
  for (const op of lcsAlign(
    ol.map((l) => l.trimEnd()),
    nl.map((l) => l.trimEnd()),
  )) {
    if (op.type === 'equal') {
      flushRun(R, A, op.j);
      R = [];
      A = [];
      appendLine(nl[op.j], [], []);
    } else if (op.type === 'remove') {
      R.push(op.i);
    } else {
      A.push(op.j);
    }
  }
  flushRun(R, A, nl.length);
  if (!changed || badPrefix) return null;
  edits.sort((x, y) => x.start - y.start || x.end - y.end);
  return { merged, del, ins, edits };
}

/** The merged view of two blocks with deleted and inserted ranges, or null. */
export function mergedWordView(oldBlock: string, newBlock: string): { merged: string; del: Range[]; ins: Range[] } | null {
  const le = lineEdits(oldBlock, newBlock);
  return le ? { merged: le.merged, del: le.del, ins: le.ins } : null;
}
