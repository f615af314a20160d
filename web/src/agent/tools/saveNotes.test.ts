import { describe, expect, it } from 'vitest';
import type { FigureFiles } from './figures';
import { existingChapters, findChapter, refileDrafts, remapDrafts } from './saveFiling';
import { readDrafts, saveNotes, saveReceipt, titleList, withSourceTrace } from './saveNotes';
import type { OutlineEntry } from './snapshot';
import { CONTEXT, page, textOf, toolEnv, type FakeInbox, type WikiFixture } from './testing/toolEnv';

const noFiles: FigureFiles = {
  read: async () => {
    throw 'notFound';
  },
  workspaceFolder: async () => null,
  drawingToSvg: async () => ({ problem: 'notDrawing' }),
};

const wiki: WikiFixture = {
  pages: [
    page('Attention', { categoryPath: 'Machine Learning' }),
    page('Dropout', { categoryPath: 'Machine Learning/Regularization' }),
    page('Entropy', { categoryPath: 'Physics' }),
    page('Enthalpy', { categoryPath: 'Physics/Thermo' }),
  ],
};

async function save(args: Record<string, unknown>, fixture: WikiFixture = wiki) {
  const env = toolEnv(fixture);
  const result = await saveNotes(args, CONTEXT, env, noFiles);
  return { result, text: textOf(result), inbox: env.inbox() as FakeInbox };
}

const draft = (title: string, category_path: string, extra: Record<string, unknown> = {}) => ({
  title,
  category_path,
  summary: `About ${title}`,
  body_md: `${title} explained.`,
  ...extra,
});

const queuedNodes = (inbox: FakeInbox) => (inbox.rows.at(-1)?.payload as { nodes: Record<string, unknown>[] }).nodes;

describe('reading the drafts sent', () => {
  it.each([
    ['an array', [draft('A', 'X'), { title: 'No body', body_md: '  ' }, { body_md: 'no title' }], ['A']],
    ['a JSON string of one object', JSON.stringify(draft('One', 'X')), ['One']],
    ['a JSON string of a list', JSON.stringify([draft('One', 'X'), draft('Two', 'X')]), ['One', 'Two']],
    ['reply text with a fenced block', `Here you go:\n\n\`\`\`json\n${JSON.stringify({ nodes: [draft('Fenced', 'X')] })}\n\`\`\`\nDone.`, ['Fenced']],
    ['a number', 42, []],
  ])('reads %s', (_name, nodes, titles) => {
    expect(readDrafts(nodes).map((d) => d.title)).toEqual(titles);
  });
});

describe('saving notes', () => {
  it.each([
    ['no nodes', {}],
    ['an empty list', { nodes: [] }],
    ['a blank string', { nodes: '  ' }],
    ['a number, read as absent', { nodes: 5 }],
  ])('answers that nothing was sent for %s, queueing nothing', async (_name, args) => {
    const { result, text, inbox } = await save(args);
    expect(text).toMatch(/^No pages to save — nothing in this conversation was worth keeping\./);
    expect(result.structuredContent).toEqual({ nothing: true });
    expect(inbox.rows).toEqual([]);
  });

  it('answers that nothing is usable when no draft has a body', async () => {
    const { result, text } = await save({ nodes: [{ title: 'Empty', body_md: '' }] });
    expect(text).toMatch(/^Nothing usable to queue: each page needs a title AND a real body_md\./);
    expect(result.structuredContent).toEqual({ saved: false });
  });

  it('queues one ingest message with the source and answers the receipt', async () => {
    const { result, text, inbox } = await save({
      nodes: JSON.stringify(draft('Layer norm', 'Machine Learning')),
      conversation: { title: 'Chat about norms', date: '', summary: 'Norms' },
    });
    expect(inbox.rows).toHaveLength(1);
    expect(inbox.rows[0]).toMatchObject({ source: 'claude', status: 'pending' });
    expect(inbox.rows[0].payload).toEqual({
      nodes: [expect.objectContaining({ title: 'Layer norm', category_path: 'Machine Learning', body_md: 'Layer norm explained.' })],
      conversation: { title: 'Chat about norms', summary: 'Norms' },
    });
    const lines = text.split('\n');
    expect(lines.slice(0, 7)).toEqual([
      '**Saved to your Zemro inbox · 1 page**',
      '',
      'New pages (1)',
      '- Layer norm  ·  Machine Learning',
      '',
      'Open the Ingest inbox in the Zemro app on this computer to confirm each.',
      '',
    ]);
    expect(lines.slice(7)).toEqual([expect.stringMatching(/^Show the list above to the user exactly as written/)]);
    expect(result.structuredContent).toEqual({ saved: true, placement: [{ kind: 'new', title: 'Layer norm', path: ['Machine Learning'] }], remaining: 0, skipped: [] });
  });

  it.each([
    ['a one-letter-off title in the same chapter takes the page', draft('Atention', 'machine learning'), 'Attention', 'Machine Learning', 'update'],
    ['the same title in another chapter stays new', draft('Atention', 'Biology'), 'Atention', 'Biology', 'new'],
    ['a draft without chapter finds its page anywhere', draft('Entropy', ''), 'Entropy', 'Physics', 'update'],
    ['a subchapter differing in case files under the existing text', draft('Batch norm', 'machine learning/Normalization'), 'Batch norm', 'Machine Learning/Normalization', 'new'],
    ['a three-segment chapter is cut before matching', draft('L2', 'Machine learning/regularization/Weights'), 'L2', 'Machine Learning/Regularization', 'new'],
    ['a top chapter above an existing subchapter takes its letters', draft('Heat', 'physics'), 'Heat', 'Physics', 'new'],
  ])('%s', async (_name, sent, title, chapter, kind) => {
    const { result } = await save({ nodes: [sent] });
    expect(result.structuredContent?.placement).toEqual([{ kind, title, path: chapter.split('/').filter(Boolean) }]);
  });

  it('files by the links vote, except for drafts opening a new chapter tree of this call', async () => {
    const links = ['Entropy', 'Enthalpy', 'Entropy', 'Attention'];
    const voted = await save({ nodes: [draft('Free energy', '', { links: ['Entropy', 'Enthalpy'] })] }, {
      pages: [...wiki.pages!, page('Enthalpy', { categoryPath: 'Physics' })],
    });
    // "Enthalpy" lives in two chapters there and casts no vote: one vote is too few.
    expect(voted.result.structuredContent?.placement).toEqual([{ kind: 'new', title: 'Free energy', path: [] }]);

    const twoVotes = await save({ nodes: [draft('Free energy', '', { links: ['Entropy', 'Entropy Notes'] })] }, {
      pages: [...wiki.pages!, page('Entropy Notes', { categoryPath: 'Physics' })],
    });
    expect(twoVotes.result.structuredContent?.placement).toEqual([{ kind: 'new', title: 'Free energy', path: ['Physics'] }]);

    const tree = await save({
      nodes: [draft('Qubits', 'Quantum/Basics', { links }), draft('Gates', 'Quantum/Circuits', { links: ['Entropy', 'Entropy Notes'] })],
    }, { pages: [...wiki.pages!, page('Entropy Notes', { categoryPath: 'Physics' })] });
    expect(tree.result.structuredContent?.placement).toEqual([
      { kind: 'new', title: 'Qubits', path: ['Quantum', 'Basics'] },
      { kind: 'new', title: 'Gates', path: ['Quantum', 'Circuits'] },
    ]);
  });

  it('drops a draft identical to a waiting one and answers "already queued" when none is left', async () => {
    const first = await save({ nodes: [draft('Layer norm', 'Machine Learning'), draft('Batch norm', 'Machine Learning')] });
    const again = await save({ nodes: [draft('Layer norm', 'Machine Learning'), draft('Batch norm', 'Machine Learning')] }, { ...wiki, inbox: first.inbox.rows.map((r) => r.payload) });
    expect(again.text).toMatch(/^This content is already queued for your review in Zemro/);
    expect(again.result.structuredContent).toEqual({ saved: true, savedCount: 2, remaining: 0 });
    expect(again.inbox.rows).toHaveLength(1);

    const partly = await save({ nodes: [draft('Layer norm', 'Machine Learning'), draft('Group norm', 'Machine Learning')] }, { ...wiki, inbox: first.inbox.rows.map((r) => r.payload) });
    expect(partly.text).toContain('\n\nAlready in your inbox (not saved again): Layer norm.\n');
    expect(partly.result.structuredContent).toMatchObject({ saved: true, skipped: ['Layer norm'] });
  });

  it('queues a changed version, retires the older one, and carries its lacking quizzes along', async () => {
    const older = {
      nodes: [
        draft('Layer norm', 'Machine Learning', {
          quizzes: [
            { kind: 'truefalse', prompt: 'Layer norm rescales activations?', answer: true },
            { kind: 'truefalse', prompt: 'Layer norm needs batches?', answer: false },
          ],
        }),
        draft('Batch norm', 'Machine Learning'),
      ],
    };
    const changed = draft('Layer norm', 'Machine Learning', {
      body_md: 'Layer norm, now explained better.',
      quizzes: [{ kind: 'truefalse', prompt: 'Does layer norm rescale activations?', answer: true }],
    });
    const { text, inbox } = await save({ nodes: [changed] }, { ...wiki, inbox: [older] });
    expect(inbox.rows).toHaveLength(2);
    expect((inbox.rows[0].payload as { nodes: { title: string }[] }).nodes.map((n) => n.title)).toEqual(['Batch norm']);
    expect(inbox.rows[0].status).toBe('pending');
    const quizzes = queuedNodes(inbox)[0].quizzes as { prompt: string }[];
    expect(quizzes.map((q) => q.prompt)).toEqual(['Does layer norm rescale activations?', 'Layer norm needs batches?']);
    expect(text).toMatch(/\n\nThe earlier pending version of "Layer norm" in the review inbox was replaced by this save, so the user reviews one card per page\.$/);

    const last = await save({ nodes: [draft('Batch norm', 'Machine Learning', { body_md: 'New.' })] }, { ...wiki, inbox: [{ nodes: [draft('Batch norm', 'Machine Learning')] }] });
    expect(last.inbox.rows[0].status).toBe('superseded');
  });

  it('keeps a waiting draft\'s own place and takes the title of a close waiting draft', async () => {
    const waiting = { nodes: [draft('Atention heads', 'Machine Learning'), draft('Transformers overview', 'Models')] };
    const { inbox } = await save(
      { nodes: [draft('Atention heads', 'Machine Learning', { body_md: 'Changed.' }), draft('Transformer overview', 'Models', { links: ['Transformer overview'] })] },
      { pages: [...wiki.pages!, page('Attention heads', { categoryPath: 'Machine Learning' })], inbox: [waiting] },
    );
    expect(queuedNodes(inbox).map((n) => [n.title, n.category_path, n.links])).toEqual([
      ['Atention heads', 'Machine Learning', []],
      ['Transformers overview', 'Models', ['Transformers overview']],
    ]);
  });

  it('renames to a close waiting title only in the same chapter and never across a number, carrying quizzes after the rename', async () => {
    const quiz = (prompt: string) => ({ kind: 'truefalse', prompt, answer: true });
    const waiting = {
      nodes: [
        draft('Windows 10', 'Systems', { body_md: 'Windows 10 came in 2015.', quizzes: [quiz('Windows 10 came in 2015?')] }),
        draft('Backpropagation', 'Machine Learning', { quizzes: [quiz('Backpropagation uses the chain rule?')] }),
      ],
    };
    const { inbox } = await save(
      {
        nodes: [
          draft('Windows 11', 'Systems', { body_md: 'Windows 11 came in 2021.' }),
          draft('Backpropagaton', 'Machine Learning', { body_md: 'Backpropagation, explained better.' }),
          draft('Backpropagaton', 'Biology', { body_md: 'Something else.' }),
        ],
      },
      { ...wiki, inbox: [waiting] },
    );
    expect(queuedNodes(inbox).map((n) => [n.title, n.category_path, n.body_md, (n.quizzes as { prompt: string }[]).map((q) => q.prompt)])).toEqual([
      ['Windows 11', 'Systems', 'Windows 11 came in 2021.', []],
      ['Backpropagation', 'Machine Learning', 'Backpropagation, explained better.', ['Backpropagation uses the chain rule?']],
      ['Backpropagaton', 'Biology', 'Something else.', []],
    ]);
    // Only the mistyped re-save retired its waiting version; "Windows 10" waits on with its quiz.
    expect((inbox.rows[0].payload as { nodes: { title: string; quizzes: unknown[] }[] }).nodes).toEqual([
      expect.objectContaining({ title: 'Windows 10', quizzes: [expect.objectContaining({ prompt: 'Windows 10 came in 2015?' })] }),
    ]);

    // Against accepted pages too: "Short 32" is no near "Short 2".
    const numbered = await save({ nodes: [draft('Short 32', 'Lists')] }, { pages: [page('Short 2', { categoryPath: 'Lists' }), page('Short 3', { categoryPath: 'Lists' })] });
    expect(numbered.result.structuredContent?.placement).toEqual([{ kind: 'new', title: 'Short 32', path: ['Lists'] }]);
  });

  it('drops a re-save that only lacks the waiting version\'s quizzes or mistypes its title as already queued', async () => {
    const older = draft('Backpropagation', 'Machine Learning', { quizzes: [{ kind: 'truefalse', prompt: 'Uses the chain rule?', answer: true }] });
    const first = await save({ nodes: [older] });
    const again = await save(
      { nodes: [draft('Backpropagation', 'Machine Learning'), { ...older, title: 'Backpropagaton' }] },
      { ...wiki, inbox: first.inbox.rows.map((r) => r.payload) },
    );
    expect(again.result.structuredContent).toEqual({ saved: true, savedCount: 2, remaining: 0 });
    expect(again.inbox.rows).toHaveLength(1);
  });

  it('saves what fits and counts the rest; a body over the limit alone is refused', async () => {
    const big = 'x'.repeat(150_000);
    const fits = await save({ nodes: [draft('One', 'X', { body_md: big }), draft('Two', 'X', { body_md: big }), draft('Three', 'X', { body_md: big })] });
    expect(fits.result.structuredContent).toMatchObject({ remaining: 2 });
    expect(fits.text).toContain('\n\n2 more pages did not fit this batch. Call zemro_save_notes again with the remaining pages to save them.\n');

    const huge = await save({ nodes: [draft('Huge', 'X', { body_md: 'y'.repeat(300_000) })] });
    expect(huge.result).toEqual({
      content: [{ type: 'text', text: 'Could not queue: a single page exceeds 256KB and cannot be saved on its own' }],
      isError: true,
    });
    expect(huge.inbox.rows).toEqual([]);
  });

  it('refuses a body with a linked bitmap, queueing nothing', async () => {
    const { result, inbox } = await save({ nodes: [draft('Shot', 'X', { body_md: '![s](shot.png)' })] });
    expect(result.isError).toBe(true);
    expect(result.structuredContent).toEqual({ saved: false, problem: expect.stringContaining('shot.png') });
    expect(inbox.rows).toEqual([]);
  });
});

describe('the receipt and the source trace', () => {
  it('groups new pages before updates and names one remaining page', () => {
    const text = saveReceipt(
      [
        { kind: 'update', title: 'Old', path: ['A'] },
        { kind: 'new', title: 'Fresh', path: [] },
      ],
      1,
      [],
      [],
    );
    expect(text.split('\n').slice(0, 9)).toEqual([
      '**Saved to your Zemro inbox · 2 pages**',
      '',
      'New pages (1)',
      '- Fresh  ·  (uncategorized)',
      '',
      'Update existing (1)',
      '- Old  ·  A',
      '',
      '1 more page did not fit this batch. Call zemro_save_notes again with the remaining page to save it.',
    ]);
  });

  it('lists at most five titles', () => {
    expect(titleList(['a', 'b', 'c', 'd', 'e', 'f', 'g'])).toBe('"a", "b", "c", "d", "e" and 2 more');
  });

  it('attaches the trace with its files when they fit, else only the chat, else none', () => {
    const small = { nodes: [] };
    const trace = { chatId: 'c1', files: [{ path: 'Notes/a.pdf', pages: [1] }] };
    expect(withSourceTrace(small, trace)).toEqual({ nodes: [], trace });
    const full = { nodes: ['x'.repeat(262_100)] };
    expect(withSourceTrace(full, trace)).toEqual({ ...full, trace: { chatId: 'c1' } });
    expect(withSourceTrace(full, { files: trace.files })).toEqual(full);
    expect(withSourceTrace(small, { files: [{ path: '/etc/passwd' }] })).toEqual(small);
  });
});

describe('filing into existing chapters', () => {
  const outline: OutlineEntry[] = [
    { id: '1', title: 'Attention', categoryPath: 'Machine Learning' },
    { id: '2', title: 'Dropout', categoryPath: 'Machine Learning/Regularization' },
    { id: '3', title: 'Entropy', categoryPath: 'Physics/Thermo' },
  ];
  const chapters = existingChapters(outline);

  it.each([
    ['machine learning', 'Machine Learning'],
    ['physics', 'Physics'],
    ['Physics/Quantum', 'Physics/Quantum'],
    ['machine learning/Optimizers', 'Machine Learning/Optimizers'],
    ['Physics/Thermo/Gases', 'Physics/Thermo'],
    ['Biology', undefined],
  ])('%s files as %s', (proposed, expected) => {
    expect(findChapter(proposed, chapters)).toBe(expected);
  });

  it('keeps the chapter when a page of that title already lives in the found one', () => {
    const [kept] = refileDrafts(readDrafts([draft('Attention', 'Machine Learning/Attention stuff')]), [
      ...outline,
      { id: '4', title: 'Attention', categoryPath: 'Machine Learning/Attention stuff' },
    ]);
    expect(kept.category_path).toBe('Machine Learning/Attention stuff');
  });

  it('rewrites links to remapped titles', () => {
    const drafts = remapDrafts(readDrafts([draft('Atention', 'Machine Learning'), draft('Heads', 'Machine Learning', { links: ['atention'] })]), outline);
    expect(drafts.map((d) => [d.title, d.links])).toEqual([
      ['Attention', []],
      ['Heads', ['Attention']],
    ]);
  });
});
