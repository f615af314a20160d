import { describe, expect, it } from 'vitest';
import { autoClose, escapeStrayBackslashes, hasBareValue, removeTrailingCommas } from './jsonRepair';
import { buildIngestPrompt } from '../ingest/prompt';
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
    ['"$\\Delta T$ \\sum \\underline{x}"', '"$\\\\Delta T$ \\\\sum \\\\underline{x}"'],
    ['"\\frac \\theta \\n \\" \\\\ \\/ \\u00e9"', '"\\frac \\theta \\n \\" \\\\ \\/ \\u00e9"'],
    ['\\Omega at the start and a lone \\', '\\\\Omega at the start and a lone \\\\'],
  ])('stray backslashes of %s', (input, expected) => {
    expect(escapeStrayBackslashes(input)).toBe(expected);
  });

  it.each([
    ['{"summary": oops}', true],
    ['{"a": 1, "b": [x], "answer": False, "c": null} // note: words', false],
    ['{“summary”: “text: words”, "body": "He said "hi" to me"}', false],
    ['{"a": /* b: c */ "d", "e": "f" // g: h\n}', false],
    ['{"a": "x\\": oops"}', false],
  ])('bare value in %s: %s', (input, expected) => {
    expect(hasBareValue(input)).toBe(expected);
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

// Replies as chatbots write them: LaTeX backslashes left single, typographic
// quotes as delimiters, the schema's "//" comments copied, a comma missing
// between pages, a reply cut off. Each must keep every page, its formulas
// byte for byte and the conversation, and name the pages it still loses.
const CONVERSATION = '"conversation": {"title": "Heat engines", "summary": "We talked about heat and engines."}';
const CONVERSATION_COMMENTED = `"conversation": {
    "title": "Heat engines", // a clear, complete name
    "date": "2025-03-14", // YYYY-MM-DD; omit when it cannot be told
    "summary": "We talked about heat and engines." // 2-4 sentences
  }`;
const HEAT_ENGINES = { title: 'Heat engines', date: undefined, summary: 'We talked about heat and engines.' };

const ENTROPY = '{"title": "Entropy", "category_path": "Physics", "summary": "Disorder.", "body_md": "Entropy counts microstates."}';
const ENTROPY_BODY = 'Entropy counts microstates.';

// \eta, \Delta and \geq are no JSON escapes; \frac, \theta, \beta, \rho and \nu are, and parse into control characters.
const CARNOT = String.raw`{"title": "Carnot efficiency", "category_path": "Physics/Engines", "summary": "The bound $\eta$ of an engine.", "body_md": "A reversible engine reaches $\eta = 1 - \frac{T_c}{T_h}$, entropy grows by $\Delta S \geq 0$ and the fluid moves at $\nu$.\n\n$$\n\theta = \frac{\beta}{\rho}\n$$\n\n\tKept tab"}`;
const CARNOT_BODY = 'A reversible engine reaches $\\eta = 1 - \\frac{T_c}{T_h}$, entropy grows by $\\Delta S \\geq 0$ and the fluid moves at $\\nu$.\n\n$$\n\\theta = \\frac{\\beta}{\\rho}\n$$\n\n\tKept tab';
// Only JSON escapes: the reply parses strictly, the formulas come out with control characters.
const CLAUSIUS = String.raw`{"title": "Clausius inequality", "category_path": "Physics", "body_md": "For a cycle $\oint \frac{\delta Q}{T} \leq 0$, with $\theta$ and $\nu$ as before."}`.replace(/\\o|\\d|\\l/g, (m) => '\\' + m);
const CLAUSIUS_BODY = 'For a cycle $\\oint \\frac{\\delta Q}{T} \\leq 0$, with $\\theta$ and $\\nu$ as before.';

const HEAT_FLOW = '{"title": "Heat flow", "category_path": "Physics", "body_md": "Heat flows from hot to cold.", "quizzes": [{“kind”: “truefalse”, “prompt”: “Heat flows from cold to hot on its own.”, “answer”: false}]}';
const HEAT_FLOW_BODY = 'Heat flows from hot to cold.';
const HEAT_FLOW_QUIZ = { kind: 'truefalse', prompt: 'Heat flows from cold to hot on its own.', answer: 'false' };

const OTTO = `{
      "title": "Otto cycle", // an entity noun phrase
      "category_path": "Physics/Engines", // reuse an existing path when it fits
      "body_md": "Two adiabats and two isochores; see https://example.com/otto // not a comment.",
      "links": ["Carnot efficiency"] // related concept titles
    }`;
const OTTO_PLAIN = '{"title": "Otto cycle", "category_path": "Physics/Engines", "body_md": "Two adiabats and two isochores; see https://example.com/otto // not a comment."}';
const OTTO_BODY = 'Two adiabats and two isochores; see https://example.com/otto // not a comment.';

const CUT_FRIDGE = '{"title": "Refrigerator", "category_path": "Physics/Engines", "body_md": "A heat pump run to move heat out of a co';

interface ChatbotReply {
  name: string;
  reply: string;
  /** Title and body of every candidate, in order. */
  pages: [string, string][];
  conversation: object | null;
  /** The titles of the pages the reply still loses; null for one whose title cannot be read. */
  unreadable: (string | null)[];
}

const doc = (conversation: string, pages: string[], separator = ',\n    ') => `{\n  ${conversation},\n  "nodes": [\n    ${pages.join(separator)}\n  ]\n}`;

const chatbotReplies: ChatbotReply[] = [
  {
    name: 'LaTeX with single backslashes, some of them JSON escapes',
    reply: fenced(doc(CONVERSATION, [ENTROPY, CARNOT])),
    pages: [['Entropy', ENTROPY_BODY], ['Carnot efficiency', CARNOT_BODY]],
    conversation: HEAT_ENGINES,
    unreadable: [],
  },
  {
    name: 'LaTeX made only of JSON escapes, which parses strictly',
    reply: fenced(doc(CONVERSATION, [CLAUSIUS])),
    pages: [['Clausius inequality', CLAUSIUS_BODY]],
    conversation: HEAT_ENGINES,
    unreadable: [],
  },
  {
    name: 'typographic quotes as delimiters of a quiz',
    reply: fenced(doc(CONVERSATION, [HEAT_FLOW, ENTROPY])),
    pages: [['Heat flow', HEAT_FLOW_BODY], ['Entropy', ENTROPY_BODY]],
    conversation: HEAT_ENGINES,
    unreadable: [],
  },
  {
    name: 'the schema\'s "//" comments copied into the reply',
    reply: fenced(doc(CONVERSATION_COMMENTED, [OTTO, ENTROPY])),
    pages: [['Otto cycle', OTTO_BODY], ['Entropy', ENTROPY_BODY]],
    conversation: { ...HEAT_ENGINES, date: '2025-03-14' },
    unreadable: [],
  },
  {
    name: 'a comma missing between two pages',
    reply: fenced(doc(CONVERSATION, [ENTROPY, OTTO_PLAIN, CLAUSIUS], '\n    ')),
    pages: [['Entropy', ENTROPY_BODY], ['Otto cycle', OTTO_BODY], ['Clausius inequality', CLAUSIUS_BODY]],
    conversation: HEAT_ENGINES,
    unreadable: [],
  },
  {
    name: 'cut off in the middle of the third page',
    reply: '```json\n' + doc(CONVERSATION, [ENTROPY, CLAUSIUS, CUT_FRIDGE]).replace(/\s*\]\s*\}$/, ''),
    pages: [['Entropy', ENTROPY_BODY], ['Clausius inequality', CLAUSIUS_BODY]],
    conversation: HEAT_ENGINES,
    unreadable: ['Refrigerator'],
  },
  {
    name: 'every fault together, cut off in the last page',
    reply: 'Here is the filing:\n\n```json\n' + doc(CONVERSATION_COMMENTED, [CARNOT, HEAT_FLOW, OTTO + '\n    ' + ENTROPY, CUT_FRIDGE]).replace(/\s*\]\s*\}$/, ''),
    pages: [['Carnot efficiency', CARNOT_BODY], ['Heat flow', HEAT_FLOW_BODY], ['Otto cycle', OTTO_BODY], ['Entropy', ENTROPY_BODY]],
    conversation: { ...HEAT_ENGINES, date: '2025-03-14' },
    unreadable: ['Refrigerator'],
  },
  {
    name: 'every fault together in a reply that is cut before the next title',
    reply: fenced(doc(CONVERSATION, [CARNOT, HEAT_FLOW + ' ' + ENTROPY, '{"ti']).replace(/\s*\]\s*\}$/, '')).replace(/\n```$/, ''),
    pages: [['Carnot efficiency', CARNOT_BODY], ['Heat flow', HEAT_FLOW_BODY], ['Entropy', ENTROPY_BODY]],
    conversation: HEAT_ENGINES,
    unreadable: [null],
  },
  {
    name: 'a page no repair can read is named; the conversation is read on its own',
    reply: fenced(doc(CONVERSATION, [CARNOT, '{"title": "Heat pump", "summary": see above, "body_md": "Moves heat."}', '{"summary": unsure}', ENTROPY])),
    pages: [['Carnot efficiency', CARNOT_BODY], ['Entropy', ENTROPY_BODY]],
    conversation: HEAT_ENGINES,
    unreadable: ['Heat pump', null],
  },
];

describe('parseIngestReply on replies as chatbots write them', () => {
  it.each(chatbotReplies)('$name', ({ reply: text, pages, conversation, unreadable }) => {
    const result = parseIngestReply(text);
    expect(result.candidates.map((c) => [c.title, c.body_md])).toEqual(pages);
    expect(normalizeConversation(result.conversation)).toEqual(conversation && JSON.parse(JSON.stringify(conversation)));
    expect(result.unreadablePages.map((p) => p.title)).toEqual(unreadable);
  });

  it('keeps the rest of a page around its faults', () => {
    const { candidates } = parseIngestReply(fenced(doc(CONVERSATION_COMMENTED, [CARNOT, HEAT_FLOW + ' ' + OTTO])));
    expect(candidates).toEqual([
      expect.objectContaining({ title: 'Carnot efficiency', category_path: 'Physics/Engines', summary: 'The bound $\\eta$ of an engine.' }),
      expect.objectContaining({ title: 'Heat flow', quizzes: [HEAT_FLOW_QUIZ] }),
      expect.objectContaining({ title: 'Otto cycle', links: ['Carnot efficiency'] }),
    ]);
  });

  it('never reads the filing prompt\'s own example as a reply, alone or pasted with the chat', () => {
    const prompt = buildIngestPrompt([], '', 'English', '');
    const empty = fenced(`{${CONVERSATION}, "nodes": []}`);
    expect([prompt, prompt + '\n\n' + empty, prompt + '\n\n' + fenced(doc(CONVERSATION, [ENTROPY]))].map((text) => {
      const result = parseIngestReply(text);
      return [result.candidates.map((c) => c.title), normalizeConversation(result.conversation)?.title ?? null, result.unreadablePages.length];
    })).toEqual([
      [[], null, 0],
      [[], 'Heat engines', 0],
      [['Entropy'], 'Heat engines', 0],
    ]);
  });

  it('names the page a reply was cut in only when it is missing', () => {
    const full = fenced(doc(CONVERSATION, [ENTROPY, '{"title": "Heat flow", "body_md": "Hot to cold.", "quizzes": [{"kind": "truefalse", "prompt": "Cold to hot?", "answer": false}, {"kind": "truefalse", "prompt": "Hot']));
    // Cut inside its second quiz, the page still comes through with its first one.
    const inQuiz = parseIngestReply(full.replace(/\n```$/, ''));
    expect(inQuiz.candidates.map((c) => [c.title, c.quizzes.length])).toEqual([['Entropy', 0], ['Heat flow', 1]]);
    expect(inQuiz.unreadablePages).toEqual([]);
    // A whole reply loses nothing.
    expect(parseIngestReply(fenced(doc(CONVERSATION, [ENTROPY, CLAUSIUS]))).unreadablePages).toEqual([]);
  });
});
