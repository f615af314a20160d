import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { lineHunks } from './alignment';
import { rng } from './testing/rng';

const lines = (text: string) => text.match(/[^\n]*\n|[^\n]+$/g) ?? [];
const hunks = (a: string, b: string, cap = Infinity) =>
  lineHunks(lines(a), lines(b), cap).map((h) => [h.start, h.end, h.sideStart, h.sideEnd]);

describe('lineHunks', () => {
  it.each([
    ['equal texts', 'a\nb\n', 'a\nb\n', []],
    ['an empty side', '', 'a\nb\n', [[0, 0, 0, 2]]],
    ['everything removed', 'a\nb\n', '', [[0, 2, 0, 0]]],
    ['a line added among repeated ones slides to the last place', 'x\n}\n}\ny\n', 'x\n}\n}\n}\ny\n', [[3, 3, 3, 4]]],
    ['a paragraph added after a blank line keeps its own blank below it', 'a\n\nb\n', 'a\n\nn\n\nb\n', [[2, 2, 2, 4]]],
    ['a last line that lost its break is a changed line', 'a\nb\n', 'a\nb', [[1, 2, 1, 2]]],
    ['CRLF and LF lines differ', 'a\r\nb\r\n', 'a\r\nb\n', [[1, 2, 1, 2]]],
  ])('%s', (_name, a, b, want) => {
    expect(hunks(a, b)).toEqual(want);
  });

  it('makes the whole differing middle one change past the cell cap', () => {
    const a = 'head\n' + Array.from({ length: 30 }, (_, k) => `a${k}\n`).join('') + 'tail\n';
    const b = 'head\n' + Array.from({ length: 30 }, (_, k) => (k % 3 ? `a${k}\n` : `b${k}\n`)).join('') + 'tail\n';
    // The middles run from b0 to b27: 28 lines a side.
    expect(hunks(a, b, 28 * 28 - 1)).toEqual([[1, 29, 1, 29]]);
    expect(hunks(a, b, 28 * 28)).toHaveLength(10);
  });

  const dir = mkdtempSync(join(tmpdir(), 'zemro-align-'));
  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  /** The hunks of `git diff -U0` as [start, end, sideStart, sideEnd], 0-based. */
  function gitHunks(a: string, b: string): number[][] {
    const [fa, fb] = ['a', 'b'].map((n) => join(dir, n));
    writeFileSync(fa, a);
    writeFileSync(fb, b);
    const run = spawnSync('git', ['diff', '--no-index', '--no-indent-heuristic', '--no-color', '-U0', fa, fb], {
      encoding: 'utf8',
      maxBuffer: 1 << 28,
    });
    if (run.status !== 0 && run.status !== 1) throw new Error(run.stderr);
    return [...run.stdout.matchAll(/^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@/gm)].map((m) => {
      const n1 = m[2] === undefined ? 1 : Number(m[2]);
      const n2 = m[4] === undefined ? 1 : Number(m[4]);
      const s1 = n1 === 0 ? Number(m[1]) : Number(m[1]) - 1;
      const s2 = n2 === 0 ? Number(m[3]) : Number(m[3]) - 1;
      return [s1, s1 + n1, s2, s2 + n2];
    });
  }

  /** Markdown full of repeated lines, and a copy with `edits` random edits. */
  function pair(seed: number, size: number, edits: number) {
    const r = rng(seed);
    const repeated = ['\n', '\n', '```\n', '}\n', '  return x;\n', '---\n'];
    let fresh = 0;
    const block = () => (r(2) ? [repeated[r(repeated.length)]] : [`Paragraph ${seed}.${fresh++}\n`, '\n']);
    const a: string[] = [];
    while (a.length < size) a.push(...block());
    const b = [...a];
    for (let e = 0; e < edits; e++) {
      const at = r(b.length + 1);
      if (r(3) === 0) b.splice(at, 1 + r(3));
      else b.splice(at, 0, ...block());
    }
    return [a.join(''), b.join('')];
  }

  it.each([
    ['short notes with a few edits', 200, 30, 4],
    // Long enough that git stops searching for the shortest edit and takes its shortcuts.
    ['long notes with many edits', 6, 4000, 1500],
  ])('cuts %s exactly as git diff does', (_name, rounds, size, edits) => {
    for (let seed = 1; seed <= rounds; seed++) {
      const [a, b] = pair(seed, size, edits);
      expect(hunks(a, b), `seed ${seed}`).toEqual(gitHunks(a, b));
    }
  }, 60_000);
});
