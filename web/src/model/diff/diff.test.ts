import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createHash } from 'node:crypto';
import { afterAll, describe, expect, it } from 'vitest';
import { longPagePair } from '../testing/pagePairs';
import {
  applySplices,
  blockDiff,
  blockKey,
  decisionIds,
  diffBlocks,
  hunkSplice,
  inlineChangeRanges,
  isPlainProse,
  isProseBlock,
  lcsDiff,
  lineEdits,
  mergeHunks,
  splitBlocks,
  splitSentences,
  tryDiffBlocks,
  tryHunkSplice,
  tryMergeHunks,
  wordTokens,
  type ChangeUnit,
  type DiffUnit,
  type PairUnit,
} from '.';

const acceptAll = (units: DiffUnit[]) => Object.fromEntries(decisionIds(units).map((id) => [id, 'accept']));
const changes = (units: DiffUnit[]) => units.filter((u): u is ChangeUnit => u.kind !== 'equal');

// Small deterministic generator (mulberry32).
function rng(seed: number) {
  let s = seed >>> 0;
  const next = () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (n: number) => Math.floor(next() * n);
  const pick = <T,>(xs: readonly T[]): T => xs[int(xs.length)];
  return { next, int, pick };
}

const WORDS = 'alpha beta gamma delta river stone cloud memory graph index paper light tree field node value'.split(' ');

function sentence(r: ReturnType<typeof rng>): string {
  const n = 3 + r.int(6);
  const ws = Array.from({ length: n }, () => r.pick(WORDS));
  ws[0] = ws[0][0].toUpperCase() + ws[0].slice(1);
  return ws.join(' ') + r.pick(['.', '.', '!', '?']);
}

function block(r: ReturnType<typeof rng>): string {
  switch (r.int(7)) {
    case 0:
      return `## ${r.pick(WORDS)} ${r.pick(WORDS)}\n${sentence(r)}`;
    case 1:
      return Array.from({ length: 2 + r.int(3) }, () => `- ${sentence(r)}`).join('\n');
    case 2:
      return '```\n' + `${r.pick(WORDS)}(${r.pick(WORDS)})` + '\n```';
    case 3:
      return `$$\n${r.pick(WORDS)} + ${r.pick(WORDS)}\n$$`;
    case 4:
      return `${sentence(r)}\n${sentence(r)}`;
    default:
      return Array.from({ length: 1 + r.int(3) }, () => sentence(r)).join(' ');
  }
}

function editBlock(r: ReturnType<typeof rng>, b: string): string {
  const lines = b.split('\n');
  // Fenced blocks change only inside, so every generated block stays one block.
  const fenced = /^(```|\$\$)/.test(b);
  const li = fenced ? 1 : r.int(lines.length);
  const words = lines[li].split(' ');
  const wi = r.int(words.length);
  switch (r.int(4)) {
    case 0:
      words[wi] = r.pick(WORDS);
      break;
    case 1:
      words.splice(wi, 0, r.pick(WORDS));
      break;
    case 2:
      if (words.length > 2) words.splice(wi, 1);
      break;
    default:
      lines.splice(li + 1, 0, lines[li].startsWith('- ') ? `- ${sentence(r)}` : sentence(r));
  }
  lines[li] = words.join(' ');
  return lines.join('\n');
}

/** A random body and a proposal made of it by up to `size.edits` edits of whole blocks. */
function editScript(seed: number, size = { blocks: 7, edits: 4 }) {
  const r = rng(seed);
  const original = Array.from({ length: 1 + r.int(size.blocks) }, () => block(r));
  const proposal = [...original];
  for (let k = 1 + r.int(size.edits); k > 0; k--) {
    const at = r.int(proposal.length + 1);
    switch (r.int(5)) {
      case 0:
        if (proposal.length) proposal.splice(r.int(proposal.length), 1);
        break;
      case 1:
        proposal.splice(at, 0, block(r));
        break;
      case 2: {
        if (!proposal.length) break;
        const [moved] = proposal.splice(r.int(proposal.length), 1);
        proposal.splice(r.int(proposal.length + 1), 0, moved);
        break;
      }
      default:
        if (proposal.length) {
          const i = r.int(proposal.length);
          for (let n = 1 + r.int(3); n > 0; n--) proposal[i] = editBlock(r, proposal[i]);
        }
    }
  }
  let proposed = proposal.join('\n\n');
  if (r.int(3) === 0) proposed = proposed.replace(/\n/g, '\r\n');
  return { old: original.join('\n\n'), proposed, r };
}

describe('lcsDiff', () => {
  it('keeps the common entries and removes before it adds on ties', () => {
    expect(lcsDiff(['a', 'b', 'c'], ['a', 'x', 'c'])).toEqual([
      { type: 'equal', text: 'a' },
      { type: 'remove', text: 'b' },
      { type: 'add', text: 'x' },
      { type: 'equal', text: 'c' },
    ]);
  });

  it('degrades to remove-all-then-add-all just past 1,500,000 cells', () => {
    const a = (n: number) => Array.from({ length: n }, (_, i) => `x${i % 7}`);
    // 1,500 x 1,000 cells: still compared.
    const within = lcsDiff(a(1499), a(999));
    expect(within.filter((e) => e.type === 'equal')).toHaveLength(999);
    // 1,501 x 1,000 cells: degraded.
    const beyond = lcsDiff(a(1500), a(999));
    expect(beyond.filter((e) => e.type === 'equal')).toHaveLength(0);
    expect(beyond.slice(0, 1500).every((e) => e.type === 'remove')).toBe(true);
    expect(beyond.slice(1500).every((e) => e.type === 'add')).toBe(true);
  });
});

describe('splitBlocks', () => {
  it.each([
    ['heading with its text', '# Title\nText under it.\n\nNext.', ['# Title\nText under it.', 'Next.']],
    ['list with nesting, blank lines and lazy lines', '- a\n  - b\n\n  more of a\n- c\nlazy\n\nAfter.', ['- a\n  - b\n\n  more of a\n- c\nlazy', 'After.']],
    ['list ends at an unindented line after a blank', '1. one\n2. two\n\nText.', ['1. one\n2. two', 'Text.']],
    ['fence keeps its blank lines and ends a paragraph', 'Intro\n```js\na\n\nb\n```\nAfter', ['Intro', '```js\na\n\nb\n```', 'After']],
    ['a backtick fence with a backtick in its rest is text', '``` a`b\nmore', ['``` a`b\nmore']],
    ['unclosed fence runs to the end', '```\ncode\n\n', ['```\ncode']],
    ['display mathematics', 'Text\n$$\nx\n\ny\n$$\nAfter', ['Text', '$$\nx\n\ny\n$$', 'After']],
    ['bracket mathematics across a blank line', 'See \\[ a\n\nb \\] here\n\nNext', ['See \\[ a\n\nb \\] here', 'Next']],
    ['indented code across blank lines', '    a\n\n    b\n\nText', ['    a\n\n    b', 'Text']],
    ['carriage returns', 'A\r\n\r\nB\r\nC', ['A', 'B\nC']],
  ])('%s', (_name, body, blocks) => {
    expect(splitBlocks(body)).toEqual(blocks);
  });

  it('block keys drop trailing white space but keep hard breaks', () => {
    expect(blockKey('a   \nb \t\nc  ')).toBe('a  \nb\nc');
  });
});

describe('blockDiff', () => {
  it('slides a gap up so the later duplicate stays matched', () => {
    expect(blockDiff('A\n\nX\n\nA', 'A')).toEqual([
      { type: 'remove', text: 'A' },
      { type: 'remove', text: 'X' },
      { type: 'equal', text: 'A' },
    ]);
  });

  it('pairs equal blocks by key and takes the new text', () => {
    expect(blockDiff('Line one  \nline two', 'Line one   \nline two  ')).toEqual([
      { type: 'equal', text: 'Line one   \nline two  ' },
    ]);
  });
});

describe('hunkSplice', () => {
  it('finds the blocks in a proposal with CRLF line ends', () => {
    const proposed = 'One.\r\n\r\nTwo\r\nlines.';
    expect(hunkSplice(blockDiff('One.', proposed), proposed)).toEqual([
      [0, 4],
      [6, 16],
    ]);
  });

  it('names the block it cannot find', () => {
    const diff = [{ type: 'add' as const, text: 'x'.repeat(80) }];
    expect(() => hunkSplice(diff, 'other')).toThrow(
      'hunkSplice: block not found in the proposed body: ' + JSON.stringify('x'.repeat(60)),
    );
  });
});

describe('words and sentences', () => {
  it('splits CJK characters and trailing closing punctuation', () => {
    expect(wordTokens('Hello, 世界。 (x) ...').map((t) => t.text)).toEqual(['Hello', ',', '世', '界', '。', '(x', ')', '...']);
  });

  it('ends sentences only before white space or the line end', () => {
    expect(splitSentences('One. "Two?" Three.x\nFour').map((s) => s.text)).toEqual(['One.', '"Two?"', 'Three.x', 'Four']);
  });

  it('reports changed words of prose, and none when too little is kept', () => {
    const old = 'The quick fox jumps. It rests.';
    const neu = 'The slow fox jumps. It rests.';
    const r = inlineChangeRanges(old, neu)!;
    expect(r.removed.map(([s, e]) => old.slice(s, e))).toEqual(['quick']);
    expect(r.added.map(([s, e]) => neu.slice(s, e))).toEqual(['slow']);
    expect(inlineChangeRanges('Entirely different words here.', 'Nothing alike at all now.')).toBeNull();
    expect(inlineChangeRanges('Cost is $x$ here.', 'Cost is $y$ here.')).toBeNull();
  });

  it('knows prose and plain prose', () => {
    expect(isProseBlock('Plain text.')).toBe(true);
    expect(isProseBlock('```\ncode\n```')).toBe(false);
    expect(isProseBlock('    code')).toBe(false);
    expect(isProseBlock('Has \\(x\\) math')).toBe(false);
    expect(isPlainProse('Text.\n[1]: http://x')).toBe(true); // directly under a paragraph line
    expect(isPlainProse('[1]: http://x\nText.')).toBe(false);
    expect(isPlainProse('Text[^1].\n\n[^1]: note')).toBe(false);
    expect(isPlainProse('Text\n```\nopen')).toBe(false);
  });
});

describe('lineEdits', () => {
  it('merges changed lines word by word and undoes to the old block', () => {
    const old = '- a b c\n- d e f\nline';
    const neu = '- a X c\n- d e f\n- new\nline';
    const le = lineEdits(old, neu)!;
    let back = neu;
    for (const e of [...le.edits].reverse()) back = back.slice(0, e.start) + e.oldText + back.slice(e.end);
    expect(back).toBe(old);
    expect(le.merged).toBe('- a b X c\n- d e f\n- new\nline');
  });

  it.each([
    ['a table', '| a | b |\n|---|---|\n| 1 | 2 |', '| a | b |\n|---|---|\n| 1 | 3 |'],
    ['a changed heading', '## Old\ntext', '## New\ntext'],
    ['a changed list marker', '- item text here', '1. item text here'],
  ])('gives no edits for %s', (_n, old, neu) => {
    expect(lineEdits(old, neu)).toBeNull();
  });

  it('keeps edits of one clause together', () => {
    // A comma does not end a clause; a semicolon does.
    const le = lineEdits('one two three four, five six; seven eight', 'one TWO three FOUR, five six; seven EIGHT')!;
    expect(le.edits.map((e) => e.oldText)).toEqual([' two three four', ' eight']);
  });
});

describe('diffBlocks units and ids', () => {
  it('one changed word gives one pair decided whole', () => {
    const r = diffBlocks('Alpha beta gamma delta.\n\nSecond.', 'Alpha beta GAMMA delta.\n\nSecond.');
    expect(r.hunks).toHaveLength(1);
    const [pair] = changes(r.units) as PairUnit[];
    expect(pair).toMatchObject({ kind: 'pair', id: 'h0u0', inline: true });
    expect(pair.edits).toBeUndefined();
    expect(decisionIds(r.units)).toEqual(['h0u0']);
  });

  it('two changed clauses give word edits with their own ids', () => {
    const r = diffBlocks(
      'The cat sat on the mat. The dog ran in the park today.',
      'The cat slept on the mat. The dog walked in the park today.',
    );
    expect(decisionIds(r.units)).toEqual(['h0u0e0', 'h0u0e1']);
    const merged = mergeHunks(
      'The cat sat on the mat. The dog ran in the park today.',
      'The cat slept on the mat. The dog walked in the park today.',
      { h0u0e0: 'accept' },
    );
    expect(merged).toBe('The cat slept on the mat. The dog ran in the park today.');
  });

  it('swapped paragraphs in different hunks are moves', () => {
    const r = diffBlocks('One para.\n\nTwo para.\n\nThree para.', 'Three para.\n\nTwo para.\n\nOne para.');
    const ids = changes(r.units).map((u) => [u.kind, u.id, (u as { moved?: boolean }).moved]);
    expect(ids).toEqual([
      ['remove', 'm0', true],
      ['remove', 'm1', true],
      ['add', 'm1', true],
      ['add', 'm0', true],
    ]);
  });

  it('three new paragraphs share the run id h0w0', () => {
    const r = diffBlocks('X.', 'New one.\n\nNew two.\n\nNew three.\n\nX.');
    expect(changes(r.units).map((u) => u.id)).toEqual(['h0w0', 'h0w0', 'h0w0']);
    expect(decisionIds(r.units)).toEqual(['h0w0']);
    expect(mergeHunks('X.', 'New one.\n\nNew two.\n\nNew three.\n\nX.', {})).toBe('X.');
  });

  it('a list item edit keeps the list as one block', () => {
    const r = diffBlocks('- first item\n- second item', '- first item\n- second thing');
    expect(r.units).toHaveLength(1);
    expect(r.units[0].kind).toBe('pair');
  });

  it('unit ids stay put when a later, unrelated block changes', () => {
    for (let seed = 1; seed <= 100; seed++) {
      const { old, proposed } = editScript(seed);
      const tailOld = `${old}\n\nTail one stays.\n\nTail two here.`;
      const a = diffBlocks(tailOld, `${proposed}\n\nTail one stays.\n\nTail two here.`);
      const b = diffBlocks(tailOld, `${proposed}\n\nTail one stays.\n\nTail two changed completely.`);
      const idsOf = (units: DiffUnit[]) => changes(units).map((u) => [u.id, ...(u.kind === 'pair' && u.edits ? u.edits.map((e) => e.id) : [])]);
      const before = idsOf(a.units);
      expect(idsOf(b.units).slice(0, before.length)).toEqual(before);
    }
  });

  it('compares two bodies of 1,300 blocks each as all removed, then all added', () => {
    const body = (tag: string) => Array.from({ length: 1300 }, (_, i) => `${tag} block ${i}.`).join('\n\n');
    const old = body('old');
    const neu = body('new');
    const entries = blockDiff(old, neu);
    expect(entries.slice(0, 1300).every((e) => e.type === 'remove')).toBe(true);
    expect(entries.slice(1300).every((e) => e.type === 'add')).toBe(true);
    const r = diffBlocks(old, neu);
    expect(r.hunks).toHaveLength(1);
    expect(mergeHunks(old, neu, {})).toBe(old);
  });
});

describe('long bodies past the table limit', () => {
  const para = (i: number) => `Paragraph ${i} holds ${WORDS[i % WORDS.length]} and ${WORDS[(i * 7) % WORDS.length]}.`;
  const longBody = (n: number) => Array.from({ length: n }, (_, i) => para(i));
  type Edit = (blocks: string[]) => void;
  const cases: [string, number, Edit, ChangeUnit['kind'][]][] = [
    ['one word changed in the middle of 1,300 blocks', 1300, (b) => void (b[650] = b[650].replace('holds', 'keeps')), ['pair']],
    ['one paragraph appended to 2,600 blocks', 2600, (b) => void b.push('A new closing paragraph.'), ['add']],
    [
      'an insertion, an edit and a removal far apart in 5,200 blocks',
      5200,
      (b) => {
        b.splice(4000, 1);
        b[2500] = b[2500].replace('holds', 'keeps');
        b.splice(100, 0, 'An inserted paragraph.');
      },
      ['add', 'pair', 'remove'],
    ],
  ];

  it.each(cases)('%s: only the changed blocks form hunks', (_name, n, edit, kinds) => {
    const original = longBody(n);
    const proposal = [...original];
    edit(proposal);
    const old = original.join('\n\n');
    const neu = proposal.join('\n\n');
    const { units, hunks } = diffBlocks(old, neu);
    expect(changes(units).map((u) => u.kind)).toEqual(kinds);
    expect(hunks).toHaveLength(kinds.length);
    expect(mergeHunks(old, neu, acceptAll(units))).toBe(neu);
    expect(mergeHunks(old, neu, {})).toBe(old);
  });

  it('slides a gap up past the limit as below it', () => {
    const tail = (head: string[]) => blockDiff([...head, 'Same.', 'Same.'].join('\n\n'), [...head, 'Same.'].join('\n\n')).slice(-2);
    expect(tail(longBody(1300))).toEqual(tail(longBody(3)));
    expect(tail(longBody(3)).map((e) => e.type)).toEqual(['remove', 'equal']);
  });

  describe('block counts against diff --minimal', () => {
    const dir = mkdtempSync(join(tmpdir(), 'zemro-blocks-'));
    afterAll(() => rmSync(dir, { recursive: true, force: true }));

    // Each block key as one line, so diff compares the same units.
    function gnuCounts(old: string, neu: string): { added: number; removed: number } {
      const a = join(dir, 'old.txt');
      const b = join(dir, 'new.txt');
      writeFileSync(a, splitBlocks(old).map((k) => `${JSON.stringify(blockKey(k))}\n`).join(''));
      writeFileSync(b, splitBlocks(neu).map((k) => `${JSON.stringify(blockKey(k))}\n`).join(''));
      let out = '';
      try {
        out = execFileSync('diff', ['--minimal', a, b], { encoding: 'utf8', maxBuffer: 64 << 20 });
      } catch (error) {
        // Exit status 1: the files differ.
        out = (error as { stdout: string }).stdout;
      }
      const lines = out.split('\n');
      return { added: lines.filter((l) => l.startsWith('> ')).length, removed: lines.filter((l) => l.startsWith('< ')).length };
    }

    it.each([
      // name, seed, blocks, edits
      ['few edits, many repeated blocks', 11, 1400, 20],
      ['many edits and moves', 12, 2000, 300],
      ['mostly rewritten', 13, 1300, 1500],
    ])('%s', (_name, seed, n, edits) => {
      const r = rng(seed);
      const original = Array.from({ length: n }, () => block(r));
      const proposal = [...original];
      for (let k = 0; k < edits; k++) {
        const at = r.int(proposal.length);
        const kind = r.int(4);
        if (kind === 0) proposal.splice(at, 1);
        else if (kind === 1) proposal.splice(at, 0, block(r));
        else if (kind === 2) proposal[at] = editBlock(r, proposal[at]);
        else proposal.splice(r.int(proposal.length), 0, ...proposal.splice(at, 1 + r.int(5)));
      }
      const old = original.join('\n\n');
      const neu = proposal.join('\n\n');
      const entries = blockDiff(old, neu);
      const count = (type: string) => entries.filter((e) => e.type === type).length;
      expect({ added: count('add'), removed: count('remove') }).toEqual(gnuCounts(old, neu));
      expect(entries.filter((e) => e.type !== 'add').map((e) => blockKey(e.text))).toEqual(splitBlocks(old).map(blockKey));
      expect(entries.filter((e) => e.type !== 'remove').map((e) => e.text)).toEqual(splitBlocks(neu));
    });
  });
});

describe('mergeHunks', () => {
  it('rejecting an appended paragraph removes it with the line breaks before it', () => {
    expect(mergeHunks('First.\n\nSecond.', 'First.\n\nSecond.\n\nThird.', {})).toBe('First.\n\nSecond.');
    // Two neighbouring rejected blocks at the end go as one cut, leaving no stray blank line.
    expect(mergeHunks('X.', 'X.\n\nA.\n\nB.', {})).toBe('X.');
    // Blank lines holding spaces and tabs go with it.
    expect(mergeHunks('X.', 'X.\n \t\n\nA.', {})).toBe('X.');
    expect(mergeHunks('', 'A.\n\nB.\n', {})).toBe('');
  });

  it('rejecting a hunk that only removed blocks puts them back with blank lines around', () => {
    const old = 'A.\n\nGone one.\n\nGone two.\n\nB.';
    const r = diffBlocks(old, 'A.\n\nB.');
    expect(r.hunks[0]).toMatchObject({ span: null, anchor: 2, oldBlocks: ['Gone one.', 'Gone two.'] });
    expect(mergeHunks(old, 'A.\n\nB.', {})).toBe(old);
    expect(mergeHunks('Gone.\n\nB.', 'B.', {})).toBe('Gone.\n\nB.');
    expect(mergeHunks('A.\n\nGone.', 'A.\n', {})).toBe('A.\n\nGone.\n');
    expect(mergeHunks('Gone.', '', {})).toBe('Gone.');
  });

  it('mixes decisions across hunks', () => {
    const old = 'Keep.\n\nOld middle.\n\nStay.\n\nOld end.';
    const neu = 'Keep.\n\nStay.\n\nNew end paragraph.\n\nExtra.';
    const ids = decisionIds(diffBlocks(old, neu).units);
    expect(ids).toEqual(['h0u0', 'h1u0', 'h1u1']);
    expect(changes(diffBlocks(old, neu).units).map((u) => u.kind)).toEqual(['remove', 'pair', 'add']);
    const merged = mergeHunks(old, neu, { h0u0: 'accept' });
    expect(merged).toBe('Keep.\n\nStay.\n\nOld end.');
  });

  it('ignores line-end style of the proposal', () => {
    expect(mergeHunks('A.\n\nB b.', 'A.\r\n\r\nB c.', {})).toBe('A.\n\nB b.');
    expect(mergeHunks('A.\n\nB b.', 'A.\r\n\r\nB c.', { h0u0: 'accept' })).toBe('A.\n\nB c.');
  });

  it('over 500 random edit scripts: accept all gives the proposal, reject all the original', () => {
    for (let seed = 1; seed <= 600; seed++) {
      const { old, proposed, r } = editScript(seed);
      const { units } = diffBlocks(old, proposed);
      const normalized = proposed.replace(/\r\n/g, '\n');
      expect(mergeHunks(old, proposed, acceptAll(units)), `seed ${seed} accept`).toBe(normalized);
      expect(mergeHunks(old, proposed, {}), `seed ${seed} reject`).toBe(old);
      // Any mix of decisions gives a body, never an error.
      const mixed = Object.fromEntries(decisionIds(units).map((id) => [id, r.int(2) ? 'accept' : 'reject']));
      expect(typeof mergeHunks(old, proposed, mixed)).toBe('string');
    }
  });
});

describe('mergeHunks over seeded pairs and decision sets', () => {
  // SHA-256 of every result of a row, as the merge gave them when it applied its splices one by
  // one over the whole body: a faster merge must give the same bytes.
  const pairs = {
    'long pages': () => [1, 2, 3].map((seed) => longPagePair(150 + 60 * seed, seed)),
    'small random edits': () => Array.from({ length: 150 }, (_, k) => editScript(1000 + k)),
    'many random edits': () => Array.from({ length: 40 }, (_, k) => editScript(2000 + k, { blocks: 90, edits: 40 })),
  };
  const decisionSets = {
    'accept all': (ids: string[]) => Object.fromEntries(ids.map((id) => [id, 'accept'])),
    'reject all': (ids: string[]) => Object.fromEntries(ids.map((id) => [id, 'reject'])),
    alternating: (ids: string[]) => Object.fromEntries(ids.map((id, k) => [id, k % 2 ? 'reject' : 'accept'])),
    random: (ids: string[], seed: number) => {
      const r = rng(seed);
      return Object.fromEntries(ids.map((id) => [id, r.pick(['accept', 'reject', 'undecided'])]));
    },
  };
  const rows: [keyof typeof pairs, keyof typeof decisionSets | 'units', string][] = [
    ['long pages', 'units', 'cac65eff057fcf619e1885cd2bd84eda78f9d2602f9c98e4dea1899941167e71'],
    ['long pages', 'accept all', '5a412959026aaaa589a696f81477b9ecc0d477d1f546147c0bb83c9e41c9ebaf'],
    ['long pages', 'reject all', 'ef848106b3bdd1bcfa5f655b1b92eaf7e421a436f72b608545d90f776cda0761'],
    ['long pages', 'alternating', 'b9a1446cac4d0b9553663e67ec34d90bcf81c20ad972ed2b5060c0185f6e3963'],
    ['long pages', 'random', '0033864744ea403020e3c4c91a55c76609361ebaece61fc2b29c8274d8d5f80f'],
    ['small random edits', 'units', '25de1f1719eb05c2306e25d6c113ff41e03f71c9a96a997b3ee613205609365b'],
    ['small random edits', 'accept all', '421a05ec5305b53b6a65f0aa822e1cac8b9538b6f51bf836384725c0a76186c6'],
    ['small random edits', 'reject all', 'd977d6269bfe5304a34b6b7d88117337707c3a50c9015fd6a732fa0e1c3a9294'],
    ['small random edits', 'alternating', '71b7d91a8d13b44d9b0bbb3afe1e54470d66958a0109602ce1f8bcae33655898'],
    ['small random edits', 'random', '0b6a1a0c32aaf78432be6c374187c91d5b54bdd0b00191d4994114dc9b0de437'],
    ['many random edits', 'units', '7f4585617ae771bb80d44251350491db963d86cc590611e7e26f6d8ccb80e3ec'],
    ['many random edits', 'accept all', 'cca860fcc13a3d034b08d576ecbc9b758e111b3e777194a542935c7a5ee198e9'],
    ['many random edits', 'reject all', 'a8ff51c7063d108f156ca4499518a34242899ae02ebdbae43eade19892d96453'],
    ['many random edits', 'alternating', '5aeef31f35941f3479d6ef7077817bf6acd0fb9b2c403d6d9278f5a1d2742893'],
    ['many random edits', 'random', 'd785e4bb4c4dc037ab557174c731c8795db1140d15f92d9dbced82086fbc30f7'],
  ];
  const digest = (texts: string[]) => createHash('sha256').update(JSON.stringify(texts)).digest('hex');

  it.each(rows)('%s, %s', (pairKind, decisionKind, expected) => {
    const results = pairs[pairKind]().map(({ old, proposed }, k) => {
      const result = diffBlocks(old, proposed);
      if (decisionKind === 'units') return JSON.stringify(result);
      return mergeHunks(old, proposed, decisionSets[decisionKind](decisionIds(result.units), k + 1));
    });
    expect(digest(results)).toBe(expected);
  });

  it('applySplices: random splices, overlapping, touching, empty and backwards', () => {
    const r = rng(97);
    const results = Array.from({ length: 3000 }, () => {
      const body = Array.from({ length: r.int(40) }, () => r.pick(['a', 'b', '\n', ' '])).join('');
      const splices = Array.from({ length: r.int(12) }, () => {
        const start = r.int(body.length + 1);
        const end = r.pick([start, start, start + 1 + r.int(6), start - 1]);
        return { start, end: Math.min(end, body.length), text: r.pick(['', 'X', 'YY', '<', '>']) + r.int(10) };
      });
      return applySplices(body, splices);
    });
    expect(digest(results)).toBe('afd2f16bfa73835266e51090bd48917b52c6c3d3c4d915a957577903b92d6b8f');
  });
});

describe('guarded review calls', () => {
  it('turn a failure into a message for that page instead of throwing', () => {
    const bad = tryHunkSplice([{ type: 'equal', text: 'missing block' }], 'other body');
    expect(bad).toEqual({ ok: false, message: 'hunkSplice: block not found in the proposed body: "missing block"' });
    // A page whose body was never loaded.
    const unloaded = tryDiffBlocks(undefined as unknown as string, 'x');
    expect(unloaded.ok).toBe(false);
    expect(tryMergeHunks('a', null as unknown as string, {}).ok).toBe(false);
    const good = tryMergeHunks('A b.', 'A c.', { h0u0: 'accept' });
    expect(good).toEqual({ ok: true, value: 'A c.' });
  });
});
