import { describe, expect, it } from 'vitest';
import { agentSystemPrompt, composeAgentMessage, describeDrawingSelection, fenced, type MessageContext } from './prompt';

const WIKI_ON =
  "The user's Zemro wiki is context: consult it with the zemro tools when it helps answer. To answer a question, including one about their notes, look in the wiki first as usual.";
const PDF =
  "Only when the text is not enough (a figure, a table, a scanned page), see the PDF page itself: call zemro_read_file with the file's path, the page and image: true; your own file reader may not be able to draw PDF pages on this computer. A question about the words themselves needs no image.";
const block = (...lines: string[]) => `<zemro-context>\n${lines.join('\n')}\n</zemro-context>\n\nQ?`;

describe('composeAgentMessage', () => {
  it.each<[string, MessageContext | null, string]>([
    ['no context', null, block(WIKI_ON)],
    [
      'a shelved page and a quote of it',
      { kind: 'page', id: 'n1', title: 'Old', shelved: true, quotes: [{ source: 'page', pageId: 'n1', title: 'Old', text: 'line\n' }] },
      block(
        WIKI_ON,
        'The user is looking at their Zemro wiki page "Old" [id: n1], in a shelved volume: read-only. zemro_read_page cannot read it; zemro_search_shelf with include_body does.',
        'The user quotes their wiki page "Old" [id: n1]:\n```\nline\n```',
      ),
    ],
    [
      'a quote with five backticks, mentions and a web page',
      { kind: 'web', url: 'https://e.org/a', title: 'A', mentions: ['x.md', 'y/z.md'], quotes: [{ source: 'web', url: 'https://e.org/a', title: 'A', text: 'a `````b', locator: { line: 4 } }] },
      block(
        WIKI_ON,
        'The user is reading the web page "A" at https://e.org/a. It is not in the workspace; fetch that address when you need its text.',
        'They also point you to these workspace files: "x.md", "y/z.md".',
        'The user quotes the web page "A" at https://e.org/a, line 4:\n``````\na `````b\n``````',
      ),
    ],
    [
      'a drawing selection',
      { kind: 'file', path: 'd.excalidraw', quotes: [{ source: 'file', path: 'd.excalidraw', text: '- rectangle r1' }] },
      block(
        WIKI_ON,
        'The user has the workspace file "d.excalidraw" open.',
        'In the drawing "d.excalidraw" the user has selected these shapes ("this" or "these" means them; zemro_draw\'s update, delete and arrows\' from/to take their ids):\n```\n- rectangle r1\n```',
      ),
    ],
    [
      'a quote from a PDF page',
      { kind: 'none', quotes: [{ source: 'file', path: 'Papers/P.PDF', text: 'words', locator: { page: 3, line: 9 } }] },
      block(WIKI_ON, 'The user quotes "Papers/P.PDF", page 3:\n```\nwords\n```', PDF),
    ],
  ])('%s', (_name, context, expected) => {
    expect(composeAgentMessage('Q?', context, true)).toBe(expected);
  });

  it('with the wiki off, names the workspace tools instead', () => {
    expect(composeAgentMessage('Q?', { kind: 'file', path: 'a.pdf' }, false)).toMatch(/^<zemro-context>\nThe user's Zemro wiki is not context for answering: .*知识库\)\.\nThe user has the workspace file "a\.pdf" open\.\nOnly when/);
  });

  it('fences keep at least three backticks and drop one trailing line end', () => {
    expect(fenced('a\n\n')).toBe('```\na\n\n```');
    expect(fenced('``x')).toBe('```\n``x\n```');
  });

  it('the system prompt is ten paragraphs', () => {
    expect(agentSystemPrompt.split('\n\n')).toHaveLength(10);
  });
});

describe('describeDrawingSelection', () => {
  const elements = [
    { id: 'r1', type: 'rectangle', boundElements: [{ id: 't1', type: 'text' }] },
    { id: 't1', type: 'text', text: 'Box\n  label', containerId: 'r1' },
    { id: 'gone', type: 'ellipse', isDeleted: true },
    { id: 'a1', type: 'arrow' },
    { id: 't2', type: 'text', text: 'x'.repeat(100) },
  ];

  it('lists each selected shape once in drawing order, a label counting as its container', () => {
    expect(describeDrawingSelection(elements, { t2: true, t1: true, r1: true, gone: true, a1: true })).toBe(
      ['- rectangle r1: "Box label"', '- arrow a1', `- text t2: "${'x'.repeat(80)}"`].join('\n'),
    );
    expect(describeDrawingSelection(elements, ['t1'])).toBe('- rectangle r1: "Box label"');
  });
});
