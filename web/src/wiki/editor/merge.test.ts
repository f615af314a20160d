import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { applyLineEdits, diffRange, lineEdits, merge3, mergeText } from './merge';

/** Small deterministic generator so failures can be replayed. */
function rng(seed: number) {
  let s = seed >>> 0;
  return (n: number) => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s % n;
  };
}

describe('lineEdits', () => {
  it('round-trips random edits, with and without a final line break', () => {
    const r = rng(7);
    const alphabet = ['a', 'b', 'c', 'd', '', 'a b'];
    for (let round = 0; round < 400; round++) {
      const make = () => {
        const n = r(12);
        const lines = Array.from({ length: n }, () => alphabet[r(alphabet.length)]);
        return lines.join('\n') + (r(2) ? '\n' : '');
      };
      const a = make();
      const b = r(3) === 0 ? a : make();
      const edits = lineEdits(a, b);
      expect(applyLineEdits(a, edits)).toBe(b);
      for (const e of edits) {
        expect(e.from === 0 || a[e.from - 1] === '\n').toBe(true);
        expect(e.to === 0 || e.to === a.length || a[e.to - 1] === '\n').toBe(true);
      }
      if (a === b) expect(edits).toEqual([]);
    }
  });

  it('pairs equal lines up to the cap and replaces the whole middle above it', () => {
    const texts = (n: number) => {
      const a: string[] = [];
      const b: string[] = [];
      for (let k = 0; k < n; k++) {
        a.push(`same ${k}\n`, `old ${k}\n`);
        b.push(`same ${k}\n`, `new ${k}\n`);
      }
      // Different first and last lines keep the middles as long as the texts.
      return ['A\n' + a.join('') + 'Z', 'B\n' + b.join('') + 'Y'];
    };
    const [a1, b1] = texts(500); // 1,002 lines each: 1,004,004 cells
    const small = lineEdits(a1, b1);
    expect(small.length).toBeGreaterThan(500);
    expect(applyLineEdits(a1, small)).toBe(b1);

    const [a3, b3] = texts(1500); // 3,002 lines each: above 4,000,000
    const big = lineEdits(a3, b3);
    expect(big).toEqual([{ from: 0, to: a3.length, insert: b3 }]);
  });

  it('keeps a missing final line break as a difference of the last line', () => {
    expect(lineEdits('a\nb\n', 'a\nb')).toEqual([{ from: 2, to: 4, insert: 'b' }]);
    expect(lineEdits('a\n', 'a\nb\n')).toEqual([{ from: 2, to: 2, insert: 'b\n' }]);
    expect(lineEdits('x\ny\n', 'y\n')).toEqual([{ from: 0, to: 2, insert: '' }]);
  });
});

describe('merge3', () => {
  it.each([
    ['ours unchanged takes theirs', 'a\nb\n', 'a\nb\n', 'a\nX\n', 'a\nX\n', []],
    ['theirs unchanged keeps ours', 'a\nb\n', 'a\nB\n', 'a\nb\n', 'a\nB\n', []],
    ['same change on both sides', 'a\nb\n', 'a\nB\n', 'a\nB\n', 'a\nB\n', []],
    ['neighbouring lines merge', 'a\nb\nc\n', 'a\nB\nc\n', 'a\nb\nC\n', 'a\nB\nC\n', []],
    ['same line: ours wins', 'a\nb\nc\n', 'a\nB\nc\n', 'a\nX\nc\n', 'a\nB\nc\n', [{ theirs: 'X', base: 'b' }]],
    ['insertions at one point', 'a\nb\n', 'a\nO\nb\n', 'a\nT\nb\n', 'a\nO\nb\n', [{ theirs: 'T', base: '' }]],
    ['insertion inside our range', 'a\nb\nc\nd\n', 'a\nd\n', 'a\nb\nT\nc\nd\n', 'a\nd\n', [{ theirs: 'T', base: '' }]],
    ['insertion at the edge of our range', 'a\nb\nc\n', 'a\nB\nc\n', 'a\nT\nb\nc\n', 'a\nT\nB\nc\n', []],
    ['their deletion kept apart from ours', 'a\nb\nc\nd\n', 'A\nb\nc\nd\n', 'a\nb\nc\n', 'A\nb\nc\n', []],
  ])('%s', (_name, base, ours, theirs, text, conflicts) => {
    expect(merge3(base, ours, theirs)).toEqual({ text, conflicts });
    expect(mergeText(base, ours, theirs)).toBe(text);
  });

  const dir = mkdtempSync(join(tmpdir(), 'zemro-merge-'));
  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  function gitMerge(base: string, ours: string, theirs: string): { text: string; conflicts: number } {
    const [o, b, t] = ['ours', 'base', 'theirs'].map((n) => join(dir, n));
    writeFileSync(o, ours);
    writeFileSync(b, base);
    writeFileSync(t, theirs);
    const run = spawnSync('git', ['merge-file', '-p', o, b, t], { encoding: 'utf8' });
    if (run.status === null || run.status < 0) throw new Error(run.stderr);
    return { text: run.stdout, conflicts: run.status };
  }

  type Edit = { start: number; end: number; lines: string[] };

  function applyEdits(base: string[], edits: Edit[]): string {
    const out: string[] = [];
    let at = 0;
    for (const e of [...edits].sort((x, y) => x.start - y.start)) {
      out.push(...base.slice(at, e.start), ...e.lines);
      at = e.end;
    }
    out.push(...base.slice(at));
    return out.join('');
  }

  /** Edits on base lines, each separated from the others by at least one untouched line. */
  function generate(seed: number) {
    const r = rng(seed);
    const n = 3 + r(25);
    const base = Array.from({ length: n }, (_, k) => `base ${k}\n`);
    const taken: [number, number][] = [];
    const sides: Edit[][] = [[], []];
    let fresh = 0;
    for (let tries = 0; tries < 8; tries++) {
      const start = r(n + 1);
      const end = Math.min(n, start + r(4));
      const lines = Array.from({ length: r(4) }, () => `new ${seed}.${fresh++}\n`);
      if (start === end && lines.length === 0) continue;
      if (taken.some(([s, e]) => !(end < s || e < start))) continue;
      taken.push([start, end]);
      sides[r(2)].push({ start, end, lines });
    }
    return { base: base.join(''), ours: applyEdits(base, sides[0]), theirs: applyEdits(base, sides[1]) };
  }

  it('agrees with git merge-file on separated changes', () => {
    let compared = 0;
    for (let seed = 1; seed <= 200; seed++) {
      const { base, ours, theirs } = generate(seed);
      const git = gitMerge(base, ours, theirs);
      expect(git.conflicts, `seed ${seed}`).toBe(0);
      const ourResult = merge3(base, ours, theirs);
      expect(ourResult.conflicts, `seed ${seed}`).toEqual([]);
      expect(ourResult.text, `seed ${seed}`).toBe(git.text);
      compared++;
    }
    expect(compared).toBe(200);
  }, 60_000);

  it('keeps all of ours and reports every dropped change of theirs on overlapping edits', () => {
    const r = rng(99);
    for (let round = 0; round < 150; round++) {
      const n = 2 + r(10);
      const base = Array.from({ length: n }, (_, k) => `base ${k}\n`);
      const edit = (tag: string): Edit => {
        const start = r(n);
        const end = Math.min(n, start + 1 + r(3));
        return { start, end, lines: Array.from({ length: r(3) }, (_, k) => `${tag} ${round}.${k}\n`) };
      };
      const ours = applyEdits(base, [edit('ours')]);
      const theirs = applyEdits(base, [edit('theirs')]);
      const result = merge3(base.join(''), ours, theirs);
      const git = gitMerge(base.join(''), ours, theirs);
      if (git.conflicts === 0) continue;
      // Ours survives whole: every line ours added is in the result.
      for (const line of ours.split('\n')) if (line.startsWith('ours')) expect(result.text).toContain(line);
      // Every added line of theirs is merged or reported.
      const reported = result.conflicts.map((c) => c.theirs).join('\n');
      for (const line of theirs.split('\n')) {
        if (line.startsWith('theirs')) expect(result.text.includes(line) || reported.includes(line)).toBe(true);
      }
      for (const c of result.conflicts) {
        expect(c.theirs.endsWith('\n')).toBe(false);
        expect(base.join('')).toContain(c.base);
      }
    }
  }, 60_000);
});

describe('diffRange', () => {
  it.each([
    ['abc', 'abc', null],
    ['abc', 'abXc', { from: 2, to: 2, insert: 'X' }],
    ['aaa', 'aa', { from: 2, to: 3, insert: '' }],
    ['hello world', 'hello there', { from: 6, to: 11, insert: 'there' }],
    ['a😀b', 'a😃b', { from: 1, to: 3, insert: '😃' }],
  ])('%s → %s', (a, b, want) => {
    const got = diffRange(a, b);
    expect(got).toEqual(want);
    if (got) expect(a.slice(0, got.from) + got.insert + a.slice(got.to)).toBe(b);
  });
});
