import { describe, expect, it } from 'vitest';

import type { Quiz, Translation, Volume } from '../model/types';
import { testNode as node } from '../model/testing/node';
import { buildVolumeSnapshot, removeChatbotCitations, snapshotOutline, volumeSlug } from './volumeSnapshot';

describe('removeChatbotCitations', () => {
  it.each([
    {
      name: 'a footnote citing a conversation goes with its references; others stay',
      body: 'Cells divide.[^1] Energy flows.[^2]\n\n[^1]: [chat](https://chatgpt.com/c/abc)\n[^2]: [paper](https://example.org/p)',
      want: 'Cells divide. Energy flows.[^2]\n\n[^2]: [paper](https://example.org/p)',
    },
    {
      name: 'subdomains and case count, a trailing dot too',
      body: 'A[^a] B[^b]\n[^a]: see <https://WWW.Claude.AI./chat/1>\n[^b]: https://Gemini.Google.com/app',
      want: 'A B',
    },
    {
      name: 'a bare address without a link is searched in the whole line',
      body: 'X[^n]\n[^n]: chat.deepseek.com/a/chat/s/1',
      want: 'X',
    },
    {
      name: 'link targets are searched, not the link text',
      body: 'Y[^k]\n[^k]: [chatgpt.com notes](https://example.org/notes)',
      want: 'Y[^k]\n[^k]: [chatgpt.com notes](https://example.org/notes)',
    },
    {
      name: 'a look-alike domain is not a chat service',
      body: 'Z[^q]\n[^q]: https://notclaude.ai/x and https://chat.openai.com.evil.org/',
      want: 'Z[^q]\n[^q]: https://notclaude.ai/x and https://chat.openai.com.evil.org/',
    },
    {
      name: 'labels with regex characters are removed literally',
      body: 'W[^a.b] V[^axb]\n[^a.b]: https://chat.openai.com/share/1',
      want: 'W V[^axb]',
    },
    { name: 'a body without footnotes is unchanged', body: 'Plain text with [link](https://claude.ai/x).', want: 'Plain text with [link](https://claude.ai/x).' },
  ])('$name', ({ body, want }) => {
    expect(removeChatbotCitations(body)).toBe(want);
  });
});

describe('volumeSlug', () => {
  it.each([
    ['Linear Algebra, Part 1', 'linear-algebra-part-1-abcd1234'],
    ['?!… — ??', 'volume-abcd1234'],
    ['  Über   Café Physik ', 'uber-cafe-physik-abcd1234'],
    ['线性代数 入门', '线性代数-入门-abcd1234'],
    ['Ｆｕｌｌ Width', 'full-width-abcd1234'],
    [`${'a'.repeat(59)} b`, `${'a'.repeat(59)}-abcd1234`],
  ])('%s', (title, want) => {
    expect(volumeSlug(title, 'abcd1234')).toBe(want);
  });

  it('ends in eight random characters by default', () => {
    expect(volumeSlug('Linear Algebra, Part 1')).toMatch(/^linear-algebra-part-1-[0-9a-f]{8}$/);
  });
});

describe('buildVolumeSnapshot', () => {
  const volume: Volume = {
    id: 't_0002_abcd',
    name: 'Bio',
    status: 'archived',
    createdAt: '2026-01-01T00:00:00.000Z',
    archivedAt: null,
    emptyCategories: ['Later', 'Cells'],
    categoryOrder: { Cells: 2000, Later: 1000 },
  };
  const pages = [
    node({ id: 'n_0002_abcd', title: 'Mitosis', categoryPath: 'Cells', sortOrder: 5, bodyMd: 'Split.[^1]\n[^1]: https://chatgpt.com/c/1', tags: ['bio'], links: ['Meiosis'] }),
    node({ id: 'n_0001_abcd', title: 'Loose', categoryPath: '', sortOrder: null, bodyMd: 'Body', summary: 'S' }),
  ];
  const quiz = (over: Partial<Quiz>): Quiz => ({ id: 'n_0002_abcd_q1', nodeId: 'n_0002_abcd', kind: 'mcq', prompt: 'P', answer: 'A', ...over });
  const translation = (over: Partial<Translation>): Translation => ({
    id: 'n_0002_abcd:de',
    nodeId: 'n_0002_abcd',
    lang: 'de',
    summary: ' Zs ',
    bodyMd: ' Teilung ',
    createdAt: '',
    updatedAt: '',
    ...over,
  });

  const snapshot = buildVolumeSnapshot(
    volume,
    pages,
    new Map([
      [
        'n_0002_abcd',
        [
          quiz({ options: ['A', 'B', 'C'], explanation: 'E' }),
          quiz({ id: 'q2', kind: 'cloze', options: [], explanation: '', source: { categoryPath: 'Cells', title: 'Mitosis' } } as Partial<Quiz>),
        ],
      ],
    ]),
    { title: 'Cell biology', description: 'D', language: 'English', tags: ['bio'] },
    new Map([['n_0002_abcd', [translation({}), translation({ id: 'x', lang: 'fr', bodyMd: '[^9]\n[^9]: https://claude.ai/c/1' })]]]),
  );

  it('lists chapters of the pages first, then empty ones, each once, with their order', () => {
    expect(snapshot.categories).toEqual([
      { path: 'Cells', order: 2000 },
      { path: 'Later', order: 1000 },
    ]);
  });

  it('writes pages in the order given with cleaned bodies, orders and optional fields left out', () => {
    expect(snapshot.schema).toBe(1);
    expect(snapshot.nodes.map((n) => [n.title, n.order])).toEqual([
      ['Mitosis', 5],
      ['Loose', 1],
    ]);
    expect(snapshot.nodes[0].bodyMd).toBe('Split.');
    expect(snapshot.nodes[0].quizzes).toEqual([
      { kind: 'mcq', prompt: 'P', answer: 'A', options: ['A', 'B', 'C'], explanation: 'E' },
      { kind: 'cloze', prompt: 'P', answer: 'A', source: { categoryPath: 'Cells', title: 'Mitosis' } },
    ]);
    expect(snapshot.nodes[1]).not.toHaveProperty('translations');
  });

  it('publishes only translations whose cleaned body is not empty, trimmed', () => {
    expect(snapshot.nodes[0].translations).toEqual([{ lang: 'de', summary: 'Zs', bodyMd: 'Teilung' }]);
  });

  it('outlines titles, summaries and chapters only', () => {
    expect(snapshotOutline(snapshot)).toEqual({
      categories: snapshot.categories,
      nodes: [
        { title: 'Mitosis', summary: pages[0].summary, categoryPath: 'Cells' },
        { title: 'Loose', summary: 'S', categoryPath: '' },
      ],
    });
  });
});
