import { describe, expect, it } from 'vitest';
import { autoClose, removeTrailingCommas } from './jsonRepair';
import { normalizeConversation, parseIngestReply, toIngestCandidate, toIngestCandidates, type IngestCandidate } from './replyParser';

const MCQ = {
  kind: 'mcq',
  prompt: 'Which signal trains the reward model?',
  options: ['Human preference pairs', 'Token frequency counts', 'Gradient norm traces'],
  answer: 'Human preference pairs',
};

function pageJson(title: string, extra = ''): string {
  return `{"title": "${title}", "category_path": "AI", "summary": "About ${title}."${extra}}`;
}

function reply(titles: string[], conversationTitle = 'Chat'): string {
  return `{"conversation": {"title": "${conversationTitle}", "summary": "S."}, "nodes": [${titles.map((t) => pageJson(t)).join(', ')}]}`;
}

function fenced(json: string): string {
  return '```json\n' + json + '\n```';
}

interface Fixture {
  name: string;
  reply: string;
  titles: string[];
  /** Fields of the candidates, in order, that must hold these values. */
  fields?: Partial<IngestCandidate>[];
  /** The title of the chosen document's conversation; null when no document came through. */
  conversation?: string | null;
}

const fixtures: Fixture[] = [
  { name: 'bare JSON without a fence', reply: reply(['Raft', 'Paxos']), titles: ['Raft', 'Paxos'], conversation: 'Chat' },
  {
    name: 'text around the fence, with braces of its own',
    reply: 'Sure {here} it is:\n\n```JSON\n' + reply(['Raft']) + '\n```\n\nWant more? {"nodes": [' + pageJson('Stray') + ']}',
    titles: ['Raft'],
  },
  {
    name: '"{" and "}" inside strings do not end the object',
    reply: fenced(
      `{"nodes": [${pageJson('Templates', ', "body_md": "Write {{name}} or a lone } and {, even \\"}\\" quoted."')}, ${pageJson('Second')}]}`,
    ) + '\ntrailing } text',
    titles: ['Templates', 'Second'],
    fields: [{ body_md: 'Write {{name}} or a lone } and {, even "}" quoted.' }],
  },
  {
    name: 'trailing commas outside strings are dropped',
    reply: fenced(`{"nodes": [{"title": "Raft", "tags": ["consensus", ], "links": ["Paxos",],}, ], }`),
    titles: ['Raft'],
    fields: [{ tags: ['consensus'], links: ['Paxos'] }],
  },
  {
    name: 'commas before a bracket inside strings stay while the ones outside go',
    reply: fenced(`{"nodes": [{"title": "Object literals", "body_md": "const o = {a: 1,};\\nf(x,]\\n", "tags": ["js",],}]}`),
    titles: ['Object literals'],
    fields: [{ body_md: 'const o = {a: 1,};\nf(x,]', tags: ['js'] }],
  },
  {
    name: 'cut in the middle of a string in the third page: the first two survive',
    reply: fenced(reply(['One', 'Two']).slice(0, -2) + ', {"title": "Three", "body_md": "half a sent'),
    titles: ['One', 'Two'],
    conversation: 'Chat',
  },
  {
    name: 'cut in a string with no closing brace yet: the string and brackets are closed',
    reply: '```json\n{"nodes": [{"title": "Lonely", "category_path": "AI", "body_md": "Cut mid-word, wit',
    titles: ['Lonely'],
    fields: [{ body_md: 'Cut mid-word, wit' }],
  },
  {
    name: 'cut after a dangling comma before any object closed',
    reply: '{"nodes": [{"title": "B", "tags": ["x", \n',
    titles: ['B'],
    fields: [{ tags: ['x'] }],
  },
  {
    name: 'salvage keeps the whole pages when the document is broken further on',
    reply: fenced(`{"conversation": {"title": "Lost"}, "nodes": [${pageJson('One')}, {"title": "Two", "tags": ["x",],}, {"title": "Bad", "summary": oops}, ${pageJson('Four')}]}`),
    titles: ['One', 'Two', 'Four'],
    conversation: null,
  },
  {
    name: 'two fenced blocks: the larger wins even when it comes first',
    reply: fenced(reply(['A', 'B', 'C', 'D', 'E'], 'Five')) + '\nand a correction:\n' + fenced(reply(['F', 'G'], 'Two')),
    titles: ['A', 'B', 'C', 'D', 'E'],
    conversation: 'Five',
  },
  {
    name: 'two fenced blocks of 2 and 5 pages',
    reply: fenced(reply(['A', 'B'], 'Two')) + '\n' + fenced(reply(['C', 'D', 'E', 'F', 'G'], 'Five')),
    titles: ['C', 'D', 'E', 'F', 'G'],
    conversation: 'Five',
  },
  {
    name: 'two fenced blocks of equal size: the later one and its conversation',
    reply: fenced(reply(['A', 'B', 'C'], 'First')) + '\n' + fenced(reply(['D', 'E', 'F'], 'Second')),
    titles: ['D', 'E', 'F'],
    conversation: 'Second',
  },
  {
    name: 'a chapter ending in the title loses that segment; a one-segment chapter stays',
    reply: JSON.stringify({
      nodes: [
        { title: 'Reward model', category_path: ' Alignment / RLHF /reward MODEL ' },
        { title: 'Reward model', category_path: 'Reward model' },
        { title: 'Policy', category: 'RL//Methods/' },
      ],
    }),
    titles: ['Reward model', 'Reward model', 'Policy'],
    fields: [{ category_path: 'Alignment/RLHF' }, { category_path: 'Reward model' }, { category_path: 'RL/Methods' }],
  },
  {
    name: '"name" stands in for a missing title; a page with neither is dropped',
    reply: JSON.stringify({ nodes: [{ name: '  Named  ' }, { summary: 'no title' }, { title: 42, name: 'Numeric title' }, { title: '  ', name: 'Blank title' }, 'text'] }),
    titles: ['Named', 'Numeric title', 'Blank title'],
  },
  {
    name: 'citation artefacts leave summaries tidy and bodies with their white space',
    reply: JSON.stringify({
      nodes: [
        {
          title: 'Attention',
          summary: 'Weights  tokens by relevance [oaicite:2] .',
          body_md: 'Lead  text:contentReference[oaicite:0]{index=0}.\n\n## Details\n\nMore 【3†source】 here [ref 1, 2].',
        },
      ],
    }),
    titles: ['Attention'],
    fields: [{ summary: 'Weights tokens by relevance.', body_md: 'Lead  text.\n\n## Details\n\nMore here.' }],
  },
  { name: 'no JSON at all', reply: 'I could not find anything worth filing.', titles: [], conversation: null },
  { name: 'a fence without any object after it', reply: 'Here:\n```json\n```', titles: [], conversation: null },
  { name: 'a document without nodes', reply: '{"conversation": {"title": "Only"}}', titles: [], conversation: 'Only' },
];

describe('parseIngestReply', () => {
  it.each(fixtures)('$name', ({ reply: text, titles, fields, conversation }) => {
    const result = parseIngestReply(text);
    expect(result.candidates.map((c) => c.title)).toEqual(titles);
    fields?.forEach((expected, i) => expect(result.candidates[i]).toMatchObject(expected));
    if (conversation !== undefined) {
      const doc = result.doc as { conversation?: { title?: string } } | null;
      expect(doc === null ? null : (doc.conversation?.title ?? null)).toBe(conversation);
    }
  });

  it('keeps every page finished before the cut, wherever the reply is cut', () => {
    const full = fenced(
      JSON.stringify(
        {
          conversation: { title: 'Chat', summary: 'S.' },
          nodes: ['One', 'Two', 'Three'].map((title) => ({
            title,
            category_path: 'AI/Basics',
            body_md: `Body of ${title} with {braces}, "quotes" and a \\ backslash.\n\n## More`,
            quizzes: [MCQ],
          })),
        },
        null,
        2,
      ),
    );
    const ends = ['One', 'Two', 'Three'].map((title) => {
      const at = full.indexOf(`"title": "${title}"`);
      return full.indexOf('\n    }', at) + 6;
    });
    for (let cut = 0; cut <= full.length; cut++) {
      const { candidates } = parseIngestReply(full.slice(0, cut));
      const finished = ends.filter((end) => end <= cut).length;
      expect(candidates.length, `cut at ${cut}`).toBeGreaterThanOrEqual(finished);
      expect(candidates.length).toBeLessThanOrEqual(3);
      expect(candidates.map((c) => c.title)).toEqual(['One', 'Two', 'Three'].slice(0, candidates.length));
    }
  });

  it('never throws on odd input', () => {
    for (const text of ['', '{', '}', '```json', '```json {', '"', '{"nodes": [', '{"nodes": [{"title": "\\', '{"nodes": 5}', '[1, 2]', '{"a":1}{"b":2}']) {
      expect(() => parseIngestReply(text)).not.toThrow();
    }
  });
});

describe('toIngestCandidate', () => {
  it('maps every field with its fallbacks and defaults', () => {
    expect(
      toIngestCandidate({
        title: ' Raft ',
        category_path: 'Distributed/Consensus',
        summary: 'Leader-based consensus.',
        body: 'From "body".',
        content: 'ignored',
        links: ['Paxos', 3, null, 'Leader election'],
        tags: 'not a list',
        disposition: 'update',
        target_id: 'n_0001_abcd',
        source_ref: 'turns 3-5',
        quizzes: [MCQ, { kind: 'mcq', prompt: 'Too few options', options: ['a', 'b'], answer: 'a' }],
      }),
    ).toEqual({
      title: 'Raft',
      category_path: 'Distributed/Consensus',
      summary: 'Leader-based consensus.',
      body_md: 'From "body".',
      links: ['Paxos', 'Leader election'],
      tags: [],
      disposition: 'update',
      target_id: 'n_0001_abcd',
      source_ref: 'turns 3-5',
      quizzes: [MCQ],
    });

    const bare = toIngestCandidate({ title: 'Bare', content: 'From "content".', disposition: 'UPDATE', target_id: 7, source_ref: 7 });
    expect(bare).toEqual({
      title: 'Bare',
      category_path: '',
      summary: '',
      body_md: 'From "content".',
      links: [],
      tags: [],
      disposition: 'new',
      target_id: null,
      quizzes: [],
    });
    expect(bare).not.toHaveProperty('source_ref');
  });

  it('prefers body_md and category_path, falling through only when they are missing or not text', () => {
    expect(toIngestCandidate({ title: 'T', body_md: 'md', body: 'b', category_path: 'A', category: 'B' })).toMatchObject({ body_md: 'md', category_path: 'A' });
    expect(toIngestCandidate({ title: 'T', body_md: 5, body: 'b', category_path: ['A'], category: 'B' })).toMatchObject({ body_md: 'b', category_path: 'B' });
  });

  it.each([[null], [42], ['Raft'], [[{ title: 'in a list' }]], [{}], [{ title: '' }]])('drops %j', (value) => {
    expect(toIngestCandidate(value)).toBeNull();
  });

  it('maps lists and treats anything else as an empty list', () => {
    expect(toIngestCandidates([{ title: 'A' }, 5, { name: 'B' }, { nope: 1 }]).map((c) => c.title)).toEqual(['A', 'B']);
    expect(toIngestCandidates({ 0: { title: 'A' } })).toEqual([]);
  });
});

describe('normalizeConversation', () => {
  it.each([
    [{ title: ' Chat [ref 1] ', date: ' 2025-03-14 ', summary: 'Two  sentences [oaicite:1] .' }, { title: 'Chat', date: '2025-03-14', summary: 'Two sentences.' }],
    [{ summary: 'Only a summary.', date: '  ' }, { summary: 'Only a summary.' }],
    [{ title: 'Only a title', date: 20250314, summary: 5 }, { title: 'Only a title', summary: '' }],
    [{ title: '[oaicite:0]', summary: '  ', date: '2025-01-01' }, null],
    [{}, null],
    ['a text', null],
    [null, null],
    [['list'], null],
  ])('%j → %j', (value, expected) => {
    expect(normalizeConversation(value)).toEqual(expected);
  });

  it('keeps the key order title, date, summary', () => {
    expect(Object.keys(normalizeConversation({ summary: 's', date: 'd', title: 't' })!)).toEqual(['title', 'date', 'summary']);
  });
});

describe('JSON repairs', () => {
  it.each([
    ['[1, 2, ]', '[1, 2 ]'],
    ['{"a": 1,\n\t}', '{"a": 1\n\t}'],
    ['{"code": "f(a,)", "x": [",]", ",}"],}', '{"code": "f(a,)", "x": [",]", ",}"]}'],
    ['{"esc": "quote \\" ,}", "y": 1,}', '{"esc": "quote \\" ,}", "y": 1}'],
    ['{"a": [1,2], "b": 3}', '{"a": [1,2], "b": 3}'],
  ])('trailing commas of %j', (input, expected) => {
    expect(removeTrailingCommas(input)).toBe(expected);
  });

  it.each([
    ['{"nodes": [{"title": "A", "body": "cut', '{"nodes": [{"title": "A", "body": "cut"}]}'],
    ['{"nodes": [{"title": "A"},  ', '{"nodes": [{"title": "A"}]}'],
    ['{"a": {"b":\n', '{"a": {"b"}}'],
    ['{"a": "x}]"', '{"a": "x}]"}'],
    ['{"a": [1, {"b": 2}]}', '{"a": [1, {"b": 2}]}'],
  ])('auto-close of %j', (input, expected) => {
    expect(autoClose(input)).toBe(expected);
  });
});
