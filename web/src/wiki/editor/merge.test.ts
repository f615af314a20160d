import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { applyLineEdits, diffRange, lineEdits, merge3, mergeText } from './merge';
import { rng } from './testing/rng';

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

  function gitMerge(base: string, ours: string, theirs: string, options: string[] = []): { text: string; conflicts: number } {
    const [o, b, t] = ['ours', 'base', 'theirs'].map((n) => join(dir, n));
    writeFileSync(o, ours);
    writeFileSync(b, base);
    writeFileSync(t, theirs);
    const run = spawnSync('git', ['merge-file', '-p', ...options, o, b, t], { encoding: 'utf8' });
    if (run.status === null || run.status < 0) throw new Error(run.stderr);
    return { text: run.stdout, conflicts: run.status };
  }

  // Each row is also merged by git: where git merges cleanly the result must match. Git also
  // refuses changes that only touch, which the editor merges.
  it.each([
    [
      'the same paragraph added on both sides is taken once',
      '# Notes\n\nFirst.\n\nSecond.\n\nThird.\n',
      '# My notes\n\nFirst.\n\nAdded.\n\nSecond.\n\nThird.\n',
      '# Notes\n\nFirst.\n\nAdded.\n\nSecond.\n\nThird, changed.\n',
      '# My notes\n\nFirst.\n\nAdded.\n\nSecond.\n\nThird, changed.\n',
      [],
    ],
    [
      'the same stray brace removed on both sides is removed once',
      '# Code\n\n```js\nif (a) {\n  run();\n}\n}\n```\n',
      '# Code sample\n\n```js\nif (a) {\n  run();\n}\n```\n',
      '# Code\n\n```js\nif (a) {\n  run();\n}\n```\n\nTheir note.\n',
      '# Code sample\n\n```js\nif (a) {\n  run();\n}\n```\n\nTheir note.\n',
      [],
    ],
    [
      'a list item and a paragraph after the list both stay',
      '# List\n\n- one\n- two\n\nEnd.\n',
      '# List\n\n- one\n- two\n- three\n\nEnd.\n',
      '# Their list\n\n- one\n- two\n\nA new paragraph.\n\nEnd.\n',
      '# Their list\n\n- one\n- two\n- three\n\nA new paragraph.\n\nEnd.\n',
      [],
    ],
    [
      'a blank line and a brace after the same repeated brace both stay',
      'function a() {\n  run();\n}\n\nfunction b() {\n  stop();\n}\n',
      'function first() {\n  run();\n}\n\n\nfunction b() {\n  stop();\n}\n',
      'function a() {\n  run();\n}\n}\n\nfunction b() {\n  stop();\n}\n',
      'function first() {\n  run();\n}\n}\n\n\nfunction b() {\n  stop();\n}\n',
      [],
    ],
    ['the same paragraph added where theirs also changed the next line', 'a\n\nb\n', 'a\n\nNew.\n\nb\n', 'a\n\nNew.\n\nB\n', 'a\n\nNew.\n\nb\n', [{ theirs: 'New.\n\nB', base: 'b' }]],
    ['CRLF lines merge and keep their ends', 'a\r\nb\r\nc\r\n', 'a\r\nB\r\nc\r\n', 'a\r\nb\r\nC\r\n', 'a\r\nB\r\nC\r\n', []],
    ['a CRLF conflict reports its lines without the break', 'a\r\nb\r\nc\r\n', 'a\r\nB\r\nc\r\n', 'a\r\nX\r\nc\r\n', 'a\r\nB\r\nc\r\n', [{ theirs: 'X', base: 'b' }]],
    ['a last line without a break', 'a\nb\nc', 'A\nb\nc', 'a\nb\nc\nd', 'A\nb\nc\nd', []],
    ['an empty base with two different texts', '', 'ours\n', 'theirs\n', 'ours\n', [{ theirs: 'theirs', base: '' }]],
    ['ours deleted everything while theirs edited', 'a\nb\nc\n', '', 'a\nB\nc\n', '', [{ theirs: 'B', base: 'b' }]],
    ['theirs deleted everything while ours edited', 'a\nb\nc\n', 'a\nb\nC\n', '', 'a\nb\nC\n', [{ theirs: '', base: 'a\nb\nc' }]],
    ['both deleted everything', 'a\nb\n', '', '', '', []],
  ])('%s', (_name, base, ours, theirs, text, conflicts) => {
    expect(merge3(base, ours, theirs)).toEqual({ text, conflicts });
    const git = gitMerge(base, ours, theirs);
    if (git.conflicts === 0) expect({ text, conflicts }).toEqual({ text: git.text, conflicts: [] });
  });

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

  it('keeps the large-text behaviour: past the cell cap a side\'s whole middle is one change', () => {
    const text = (n: number, edit: (lines: string[]) => void) => {
      const lines = Array.from({ length: n }, (_, k) => (k % 2 ? '\n' : `line ${k}\n`));
      edit(lines);
      return lines.join('');
    };
    const sides = (n: number) => [
      text(n, () => {}),
      text(n, (l) => {
        l[0] = 'ours first\n';
        l[n - 2] = 'ours last\n';
      }),
      text(n, (l) => {
        l[n / 2] = 'theirs middle\n';
      }),
    ];
    // 1,000 lines a side: the edits are found line by line and merge.
    const [b1, o1, t1] = sides(1000);
    expect(merge3(b1, o1, t1)).toEqual({ text: o1.replace('line 500\n', 'theirs middle\n'), conflicts: [] });
    // 3,000 lines: ours is one change over nearly all of base, so theirs conflicts with it.
    const [b3, o3, t3] = sides(3000);
    expect(merge3(b3, o3, t3)).toEqual({ text: o3, conflicts: [{ theirs: 'theirs middle', base: 'line 1500' }] });
  });

  it('merges a note of 300,000 lines edited at both ends', () => {
    const base = Array.from({ length: 300_000 }, (_, k) => `line ${k}\n`);
    const ours = ['ours\n', ...base.slice(1)];
    const theirs = [...base.slice(0, -1), 'theirs\n'];
    expect(merge3(base.join(''), ours.join(''), theirs.join(''))).toEqual({
      text: ['ours\n', ...base.slice(1, -1), 'theirs\n'].join(''),
      conflicts: [],
    });
  });

  /** Markdown with tagged lines (each holds a unique #n) among repeated untagged ones. */
  function markdownEdits(seed: number) {
    const r = rng(seed);
    let tag = 0;
    const repeated = ['\n', '\n', '\n', '```\n', '}\n', '---\n', '  return x;\n'];
    const block = (): string[] => {
      tag++;
      switch (r(6)) {
        case 0:
          return [`# Heading #${seed}.${tag}\n`, '\n'];
        case 1:
          return [`Paragraph #${seed}.${tag}.\n`, '\n'];
        case 2:
          return [`- item #${seed}.${tag}\n`];
        case 3:
          return ['```js\n', `f#${seed}.${tag}() {\n`, '  return x;\n', '}\n', '```\n', '\n'];
        default:
          return [repeated[r(repeated.length)]];
      }
    };
    const edit = (lines: string[], count: number): string[] => {
      const out = [...lines];
      for (let e = 0; e < count; e++) {
        const at = r(out.length + 1);
        const op = r(4);
        if (op === 1) out.splice(at, 1 + r(2));
        else if (op === 2 && at < out.length) out[at] = `Changed #${seed}.${++tag}\n`;
        else out.splice(at, 0, ...block());
      }
      return out;
    };
    const base: string[] = [];
    const size = 4 + r(24);
    while (base.length < size) base.push(...block());
    // Half the time both sides start from one shared change, as when a write from outside already holds ours.
    const start = r(2) ? edit(base, 1) : base;
    const ours = edit(start, 1 + r(3));
    const theirs = edit(start, 1 + r(3));
    const crlf = r(5) === 0;
    const text = (lines: string[]) => {
      const joined = lines.join('');
      const ends = crlf ? joined.replace(/\n/g, '\r\n') : joined;
      return r(6) === 0 ? ends.replace(/\r?\n$/, '') : ends;
    };
    return { base: text(base), ours: text(ours), theirs: text(theirs) };
  }

  it('agrees with git merge-file on random Markdown and never loses or doubles a tagged line unreported', () => {
    const tags = (text: string) => text.match(/#\d+\.\d+/g) ?? [];
    const count = (text: string, tag: string) => tags(text).filter((t) => t === tag).length;
    let clean = 0;
    const rounds = 300;
    for (let seed = 1; seed <= rounds; seed++) {
      const { base, ours, theirs } = markdownEdits(seed);
      const result = merge3(base, ours, theirs);
      const git = gitMerge(base, ours, theirs);
      if (git.conflicts === 0) {
        // Git's clean merge is the reference, even where its alignment keeps a line both sides added twice.
        clean++;
        expect(result, `seed ${seed}`).toEqual({ text: git.text, conflicts: [] });
        continue;
      }
      // Outside the conflicts git's alignment holds too: a line it doubles or drops there, so does its ours-wins merge.
      const reported = result.conflicts.map((c) => c.theirs + '\n' + c.base).join('\n');
      let gitOurs: string | null = null;
      for (const tag of new Set([...tags(base), ...tags(ours), ...tags(theirs)])) {
        const [b, o, t] = [base, ours, theirs].map((x) => count(x, tag));
        const got = count(result.text, tag);
        if (got === (o === b ? t : o) || reported.includes(tag)) continue;
        gitOurs ??= gitMerge(base, ours, theirs, ['--ours']).text;
        expect(got, `seed ${seed}, ${tag}`).toBe(count(gitOurs, tag));
      }
      for (const c of result.conflicts) {
        expect(base, `seed ${seed}`).toContain(c.base);
        expect(theirs, `seed ${seed}`).toContain(c.theirs);
      }
    }
    // The cases must exercise both outcomes.
    expect(clean).toBeGreaterThan(rounds / 3);
    expect(clean).toBeLessThan(rounds);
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
