import { describe, expect, it } from 'vitest';
import { pageNotFoundText, resolvePages } from './resolvePages';
import { projectSnapshot } from './snapshot';
import { page, textOf, toolEnv, VOLUME } from './testing/toolEnv';

const wiki = () => [
  page('Attention', { categoryPath: 'Machine learning', summary: 'Weighting inputs', aliases: ['Attention mechanism'] }),
  page('Self-attention', { categoryPath: 'Machine learning/Transformers' }),
  page('Entropy', { categoryPath: 'Physics' }),
];

describe('resolving drafts', () => {
  it('asks for drafts when none has a title', async () => {
    for (const drafts of [undefined, [], [{ summary: 'x' }], [{ title: '  ' }], 7]) {
      const result = await resolvePages({ drafts }, toolEnv({ pages: wiki() }));
      expect(textOf(result)).toBe('Send the pages you drafted as `drafts`, each with at least a title.');
      expect(result.structuredContent).toEqual({ chapters: ['Machine learning', 'Machine learning/Transformers', 'Physics'], resolved: [] });
    }
  });

  it('names the pages each draft may duplicate, the same title first, and the chapters of candidates first', async () => {
    const result = await resolvePages(
      { drafts: [{ title: 'attention mechanism', summary: 'x' }, 'Thermodynamics', { title: 'Heat', aka: ['Entropy'] }] },
      toolEnv({ pages: wiki() }),
    );
    const facts = result.structuredContent as { resolved: { draft: string; candidates: { title: string; same_title: boolean }[] }[]; chapters: string[] };
    expect(facts.resolved.map((r) => [r.draft, r.candidates.map((c) => `${c.title}${c.same_title ? '=' : ''}`)])).toEqual([
      ['attention mechanism', ['Attention=', 'Self-attention']],
      ['Thermodynamics', []],
      ['Heat', ['Entropy=']],
    ]);
    expect(facts.chapters).toEqual(['Machine learning', 'Machine learning/Transformers', 'Physics']);
    const text = textOf(result);
    expect(text).toContain(
      'Draft 1: "attention mechanism"\n  · "Attention"  [category: Machine learning]  (SAME TITLE - saving under this title AND this exact category_path replaces this page; under any other category_path it creates a duplicate)\n      Weighting inputs\n',
    );
    expect(text).toContain('Draft 2: "Thermodynamics"\n  no page in your SAVED wiki resembles this.');
    expect(text).toMatch(/it is a new page - file it under one of the chapters below\.\n\nChapters in this wiki: Machine learning, Machine learning\/Transformers, Physics$/);
  });

  it('says which drafts already wait in the inbox, from saves and from added pages', async () => {
    const inbox = [
      { nodes: [{ title: 'Layer norm', category_path: 'Machine learning' }] },
      { type: 'changeset', ops: [{ kind: 'add_page', node: { title: 'Attention', category_path: 'Reading' } }] },
    ];
    const result = await resolvePages({ drafts: ['Layer Norm', 'Attention'] }, toolEnv({ pages: wiki(), inbox }));
    const text = textOf(result);
    expect(text).toContain(
      'Draft 1: "Layer Norm"\n  no ACCEPTED page resembles this, but "Layer norm"  [category: Machine learning] is waiting in the user\'s review inbox, not accepted yet. It is the SAME page:',
    );
    expect(text).toContain('\n  also pending (not accepted yet): "Attention"  [category: Reading] is waiting in the user\'s review inbox.\n');
    expect(text).toContain('it is a new page unless it is waiting in the review inbox (see above) - file it');
    expect((result.structuredContent as { pending: string }).pending.split('\n\n')).toHaveLength(2);
  });

  it('cuts the chapter list at 40 and says from how many', async () => {
    const pages = Array.from({ length: 45 }, (_, i) => page(`Page ${i}`, { categoryPath: `Chapter ${i}` }));
    const result = await resolvePages({ drafts: ['Unrelated'] }, toolEnv({ pages }));
    expect(result.structuredContent).toMatchObject({ chaptersTruncatedFrom: 45 });
    expect((result.structuredContent as { chapters: string[] }).chapters).toHaveLength(40);
    expect(textOf(result)).toMatch(/\(showing 40 of 45 chapters; call zemro_browse_wiki if none of these fits\.\)$/);
  });
});

describe('the page-not-found text', () => {
  const outline = (titles: string[]) =>
    projectSnapshot({ nodes: titles.map((t) => page(t, { categoryPath: 'C' })), trees: [VOLUME], quizzes: [], reviewLog: [], sources: [] }).outline;
  const closing = 'Call this again with the title spelled EXACTLY as the wiki has it, or ask the user which page they meant.';

  it.each([
    ['a page the title names', ['Attention', 'Entropy'], 'Attention head', ` Did you mean: "Attention" [chapter: C]? ${closing}`],
    ['a near spelling', ['Backpropagation', 'Entropy'], 'Backpropogation', ` Did you mean: "Backpropagation" [chapter: C]? ${closing}`],
    ['an empty wiki', [], 'Attention', ' The wiki has no pages yet, so there is nothing to translate. Tell the user that.'],
    ['nothing close', ['b', 'a', 'b'], 'Zebra', ` Nothing in it ranks close either. Pages in the wiki: "a", "b". ${closing}`],
  ])('%s', (_name, titles, title, tail) => {
    expect(pageNotFoundText(title, outline(titles))).toBe(`No page in the user's Zemro wiki is titled "${title}".${tail}`);
  });

  it('lists ten titles in code-unit order and counts the rest', () => {
    const titles = Array.from({ length: 12 }, (_, i) => `Q${String.fromCharCode(97 + i)}`);
    expect(pageNotFoundText('Zzz', outline(titles.reverse()))).toContain(
      '"Qa", "Qb", "Qc", "Qd", "Qe", "Qf", "Qg", "Qh", "Qi", "Qj", and 2 more (call zemro_browse_wiki for the full list). Call',
    );
  });
});
