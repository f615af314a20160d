import { describe, expect, it } from 'vitest';
import type { IngestCandidate } from '../model/replyParser';
import { animationReachesOutside, prepareCandidates, resultDestination, sentenceDiff, sourceDisplay, sourceLabel, toggleChip } from './review';

const candidate = (title: string, chapter: string, extra: Partial<IngestCandidate> = {}): IngestCandidate => ({
  title,
  category_path: chapter,
  summary: '',
  body_md: '',
  links: [],
  tags: [],
  disposition: 'new',
  target_id: null,
  quizzes: [],
  ...extra,
});

describe('prepareCandidates', () => {
  it('applies the file-under chapter, the user chapter, merge targets, "don\'t merge" and discards', () => {
    const list = [
      candidate('A', 'Physics/Waves'),
      candidate('B', 'Chemistry'),
      candidate('C', 'Physics', { disposition: 'update', target_id: 'n_1' }),
      candidate('D', 'x'),
      candidate('E', 'Physics'),
    ];
    const prepared = prepareCandidates(list, 'Physics', { 1: { chapter: 'Own / Deep / Deeper' }, 2: { noMerge: true }, 4: { mergeInto: 'n_9' } }, new Set([3]));
    expect(prepared.map(({ index, candidate: c }) => [index, c.category_path, c.disposition, c.target_id, c.force_new ?? false])).toEqual([
      [0, 'Physics/Waves', 'new', null, false],
      [1, 'Own/Deep', 'new', null, false],
      [2, 'Physics', 'new', null, true],
      [4, 'Physics', 'update', 'n_9', false],
    ]);
  });
});

describe('sentenceDiff', () => {
  it('pairs each run of removed and added sentences and hides equal ones', () => {
    const cases: [string, string, { removed: string; added: string }[]][] = [
      ['One. Two. Three.', 'One. Two. Three.', []],
      ['One. Two! Three?', 'One. Deux. Trois? Three?', [{ removed: 'Two!', added: 'Deux. Trois?' }]],
      ['First line\nSecond line', 'First line', [{ removed: 'Second line', added: '' }]],
      ['', 'New text. More.', [{ removed: '', added: 'New text. More.' }]],
      ['A. B. C. D.', 'X. B. C. Y.', [{ removed: 'A.', added: 'X.' }, { removed: 'D.', added: 'Y.' }]],
      ['Version 1.5 is out.', 'Version 1.5 is out.', []],
    ];
    for (const [before, after, expected] of cases) expect(sentenceDiff(before, after), `${before} → ${after}`).toEqual(expected);
  });
});

describe('animationReachesOutside', () => {
  const block = (code: string) => `Text.\n\n\`\`\`animation\n${code}\n\`\`\`\n`;
  it('flags outside addresses inside animation blocks only', () => {
    const cases: [string, boolean][] = [
      [block('<img src="https://example.com/a.png">'), true],
      [block("<script src='//cdn.example.com/x.js'></script>"), true],
      [block('<a href=http://example.com>x</a>'), true],
      [block('<div style="background:url(https://example.com/bg.png)"></div>'), true],
      [block('fetch("https://api.example.com/data")'), true],
      [block("import('https://esm.sh/lib')"), true],
      [block("new Worker('https://example.com/w.js')"), true],
      [block("xhr.open('GET', 'https://example.com/data')"), true],
      [block("window.open('https://example.com')"), true],
      [block("xhr.open('GET', 'local.json')"), false],
      [block('<img src="data:image/png;base64,AAAA">'), false],
      [block('<img src="picture.png"> url(./bg.png) fetch("/api")'), false],
      ['<img src="https://example.com/a.png"> outside any block', false],
      ['```js\nfetch("https://example.com")\n```', false],
    ];
    for (const [body, expected] of cases) expect(animationReachesOutside(body), body).toBe(expected);
  });
});

describe('labels and destinations', () => {
  it('names the chat sites and shows other sources capitalised', () => {
    expect([sourceLabel('chatgpt'), sourceLabel('claude'), sourceLabel('gemini'), sourceLabel('assistant'), sourceLabel('codex')]).toEqual([
      'ChatGPT',
      'Claude',
      'Gemini',
      'Assistant',
      null,
    ]);
    expect(sourceDisplay('codex')).toBe('Codex');
  });

  it('opens one page, or the contents flagged-only when a page is new, updated or flagged', () => {
    const pages = [
      { id: 'a', flag: 'none' as const },
      { id: 'b', flag: 'none' as const },
      { id: 'c', flag: 'unclassified' as const },
    ];
    expect(resultDestination(['a', 'a'], pages, [], [])).toEqual({ path: '/node/a', state: { from: 'toc' } });
    expect(resultDestination(['gone'], pages, [], [])).toBeNull();
    expect(resultDestination(['a', 'b'], pages, [], [])).toEqual({ path: '/toc', state: { flaggedOnly: false } });
    expect(resultDestination(['a', 'b'], pages, ['b'], [])).toEqual({ path: '/toc', state: { flaggedOnly: true } });
    expect(resultDestination(['a', 'c'], pages, [], [])).toEqual({ path: '/toc', state: { flaggedOnly: true } });
  });

  it('adds a chip on its own line and removes every line equal to it', () => {
    expect(toggleChip('', 'Chip.')).toBe('Chip.');
    expect(toggleChip('Mine.', 'Chip.')).toBe('Mine.\nChip.');
    expect(toggleChip('Mine.\nChip.\n\n\n\nMore.\nChip.', 'Chip.')).toBe('Mine.\n\nMore.');
  });
});
