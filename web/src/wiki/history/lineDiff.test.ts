import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { diffCounts, lineDiff, sideBySide, type LineEntry } from './lineDiff';

const text = (...lines: string[]) => lines.join('\n');

/** Both sides put back together from the entries: a diff that loses or invents a line fails here. */
function sides(entries: readonly LineEntry[]): { old: string; now: string } {
  const old: string[] = [];
  const now: string[] = [];
  for (const e of entries) {
    if (e.type !== 'add') old.push(e.text);
    if (e.type !== 'del') now.push(e.text);
  }
  return { old: old.join('\n'), now: now.join('\n') };
}

describe('lineDiff', () => {
  it.each([
    ['a changed middle line', text('a', 'b', 'c'), text('a', 'x', 'c'), ['same a', 'del b', 'add x', 'same c']],
    ['equal texts', text('a', 'b'), text('a', 'b'), ['same a', 'same b']],
    ['a removal listed before an addition on a tie', text('p', 'q'), text('q', 'p'), ['del p', 'same q', 'add p']],
    ['empty old text', '', text('a'), ['del ', 'add a']],
  ])('%s', (_name, old, now, expected) => {
    expect(lineDiff(old, now).map((e) => `${e.type} ${e.text}`)).toEqual(expected);
  });

  it('lays out side-by-side rows pairing removed and added lines, numbering each side', () => {
    expect(sideBySide(lineDiff(text('a', 'b', 'c'), text('a', 'x', 'c')))).toEqual([
      { left: { text: 'a', line: 1, changed: false }, right: { text: 'a', line: 1, changed: false } },
      { left: { text: 'b', line: 2, changed: true }, right: { text: 'x', line: 2, changed: true } },
      { left: { text: 'c', line: 3, changed: false }, right: { text: 'c', line: 3, changed: false } },
    ]);
    // Two removed lines against one added: the second row has an empty right cell.
    expect(sideBySide(lineDiff(text('a', 'b', 'c', 'z'), text('a', 'x', 'z')))).toEqual([
      { left: { text: 'a', line: 1, changed: false }, right: { text: 'a', line: 1, changed: false } },
      { left: { text: 'b', line: 2, changed: true }, right: { text: 'x', line: 2, changed: true } },
      { left: { text: 'c', line: 3, changed: true }, right: null },
      { left: { text: 'z', line: 4, changed: false }, right: { text: 'z', line: 3, changed: false } },
    ]);
  });

  it('keeps both texts whole when the search budget runs out on a long page', () => {
    const old = Array.from({ length: 3000 }, (_, i) => `line ${i % 7} ${i % 11}`);
    const now = Array.from({ length: 3000 }, (_, i) => `line ${i % 5} ${i % 13}`);
    const entries = lineDiff(old.join('\n'), now.join('\n'), 1000);
    expect(sides(entries)).toEqual({ old: old.join('\n'), now: now.join('\n') });
  });
});

// ---- Against GNU diff --minimal ----

function random(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let x = s;
    x = Math.imul(x ^ (x >>> 15), x | 1);
    x ^= x + Math.imul(x ^ (x >>> 7), x | 61);
    return ((x ^ (x >>> 14)) >>> 0) / 4294967296;
  };
}

/** A page of lines drawn from a small vocabulary, so repeated lines make the alignment hard. */
function page(draw: () => number, lines: number, vocabulary: number): string[] {
  return Array.from({ length: lines }, () => (draw() < 0.1 ? '' : `w${Math.floor(draw() * vocabulary)}`));
}

/** The page after random edits: lines removed, inserted, replaced and blocks moved. */
function edited(draw: () => number, lines: readonly string[], edits: number, vocabulary: number): string[] {
  const out = [...lines];
  for (let e = 0; e < edits; e++) {
    const at = Math.floor(draw() * (out.length + 1));
    const kind = draw();
    if (kind < 0.3 && out.length > 0) out.splice(at, 1 + Math.floor(draw() * 3));
    else if (kind < 0.6) out.splice(at, 0, ...page(draw, 1 + Math.floor(draw() * 4), vocabulary));
    else if (kind < 0.85 && at < out.length) out[at] = `w${Math.floor(draw() * vocabulary)}`;
    else if (out.length > 10) {
      const block = out.splice(at, 1 + Math.floor(draw() * 8));
      out.splice(Math.floor(draw() * (out.length + 1)), 0, ...block);
    }
  }
  return out;
}

describe('line diff counts against diff --minimal', () => {
  const dir = mkdtempSync(join(tmpdir(), 'zemro-history-'));
  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  function gnuCounts(old: readonly string[], now: readonly string[]): { added: number; removed: number } {
    const a = join(dir, 'old.txt');
    const b = join(dir, 'new.txt');
    writeFileSync(a, old.map((l) => `${l}\n`).join(''));
    writeFileSync(b, now.map((l) => `${l}\n`).join(''));
    let out = '';
    try {
      out = execFileSync('diff', ['--minimal', a, b], { encoding: 'utf8', maxBuffer: 64 << 20 });
    } catch (error) {
      // Exit status 1: the files differ.
      out = (error as { stdout: string }).stdout;
    }
    let added = 0;
    let removed = 0;
    for (const line of out.split('\n')) {
      if (line.startsWith('> ')) added++;
      else if (line.startsWith('< ')) removed++;
    }
    return { added, removed };
  }

  const cases: [string, number, number, number, number][] = [
    // name, seed, lines, edits, vocabulary
    ['a short page, few edits', 1, 40, 5, 12],
    ['a short page rewritten', 2, 60, 80, 6],
    ['a middle-sized page', 3, 900, 60, 40],
    ['past the table cap, repeated lines', 4, 2500, 200, 15],
    ['past the table cap, mostly rewritten', 5, 1800, 1200, 30],
    ['a 20,000-line page', 6, 20_000, 400, 300],
    ['a 20,000-line page of few distinct lines, heavily edited', 7, 20_000, 1500, 20],
  ];

  it.each(cases)('%s', (_name, seed, lines, edits, vocabulary) => {
    const draw = random(seed);
    const old = page(draw, lines, vocabulary);
    const now = edited(draw, old, edits, vocabulary);
    const entries = lineDiff(old.join('\n'), now.join('\n'));
    expect(diffCounts(entries)).toEqual(gnuCounts(old, now));
    expect(sides(entries)).toEqual({ old: old.join('\n'), now: now.join('\n') });
  });
});
