import { describe, expect, it } from 'vitest';
import { BEGIN_LINE, END_LINE } from './pending';
import { readPage } from './readPage';
import { page, textOf, toolEnv } from './testing/toolEnv';

const attention = () =>
  page('Attention', { id: 'n_0001_attn', categoryPath: 'ML', summary: 'Weighting inputs', bodyMd: 'Lead.\n\n## How', tags: ['core'], aliases: ['Attention mechanism'] });

const quiz = (n: number) => ({ kind: 'mcq', prompt: `Q${n}?`, options: ['a', 'b', 'c', 'd'], answer: 'a' });

describe('reading a page', () => {
  it('gives the body, summary, quizzes and the chapters, by title or alias', async () => {
    const quizzes = [{ id: 'n_0001_attn_q1', nodeId: 'n_0001_attn', kind: 'truefalse' as const, prompt: 'It weighs?', answer: 'true' }];
    const env = toolEnv({ pages: [attention()], quizzes });
    const result = await readPage({ title: 'attention-mechanism' }, env);
    expect(textOf(result)).toBe(
      [
        '# Attention  (category: ML)',
        'id: n_0001_attn',
        'summary: Weighting inputs',
        'quizzes on this page (id — prompt):',
        '  n_0001_attn_q1 — It weighs?',
        '',
        'Lead.',
        '',
        '## How',
        '',
        'Chapters in this wiki: ML. File a new page under one of these when it fits.',
      ].join('\n'),
    );
    expect(result.structuredContent).toEqual({
      found: true,
      id: 'n_0001_attn',
      title: 'Attention',
      category_path: 'ML',
      summary: 'Weighting inputs',
      body_md: 'Lead.\n\n## How',
      tags: ['core'],
      quiz_count: 1,
      quizzes: [{ id: 'n_0001_attn_q1', prompt: 'It weighs?' }],
    });
  });

  it.each([
    ['no title and no chapter', {}, 'Give a page `title` to read one page, or a `category_path` (with no title) to read a whole chapter.'],
    ['a title nothing has', { title: 'Convolution' }, 'No existing Zemro page matches "Convolution". Treat this concept as a NEW page (do not merge).'],
    ['a title in another chapter', { title: 'Attention', category_path: 'Physics' }, 'No existing Zemro page matches "Attention" under "Physics". Treat this concept'],
    ['an empty chapter', { category_path: 'Physics' }, 'No pages found directly in chapter "Physics". Check the category_path against zemro_browse_wiki'],
  ])('answers %s with found false', async (_name, args, start) => {
    const result = await readPage(args, toolEnv({ pages: [attention()] }));
    expect(textOf(result).startsWith(start)).toBe(true);
    expect(result.structuredContent).toMatchObject({ found: false });
  });

  it('reads a title known only as a waiting draft as that draft, quizzes included', async () => {
    const inbox = [{ nodes: [{ title: 'Layer norm', category_path: 'ML', summary: 'Normalising', body_md: 'Draft body', quizzes: [quiz(1)] }] }];
    const result = await readPage({ title: 'layer norm' }, toolEnv({ pages: [attention()], inbox }));
    const text = textOf(result);
    expect(text).toMatch(/^No accepted Zemro page matches this title yet, but a draft of it is waiting .* It is the same page, not a new concept:\n\n# Layer norm {2}\(category: ML, pending review\)\nsummary: Normalising\n\n/);
    expect(text).toContain(`${BEGIN_LINE}\nDraft body\n${END_LINE}\n\nQuizzes in this pending draft (NOT YET ACCEPTED;`);
    expect(text).toContain('{"kind":"mcq","prompt":"Q1?","options":["a","b","c","d"],"answer":"a"}');
    expect(text).toContain('To change this page, send the complete revised page, including its quizzes, with zemro_save_notes');
    expect(result.structuredContent).toMatchObject({ found: false, pending: expect.stringContaining(BEGIN_LINE) });
  });

  it('shows the newest of two pending versions, says one older waits, and lists the other pending changes', async () => {
    const inbox = [
      { nodes: [{ title: 'Attention', category_path: 'ML', body_md: 'First pending body' }] },
      {
        type: 'changeset',
        ops: [
          { kind: 'update_page', target: { id: 'n_0001_attn' }, body_md: 'Second pending body', summary: 'New summary' },
          { kind: 'edit_quizzes', target: 'Attention', add: [quiz(1), quiz(2)], remove: ['n_0001_attn_q1'] },
          { kind: 'move', target: { title: 'Attention', category_path: 'ML' }, to_category_path: 'Deep learning' },
          { kind: 'merge', from: 'Self-attention', into: { title: 'attention' } },
          { kind: 'delete', target: { title: 'Entropy' } },
        ],
      },
    ];
    const text = textOf(await readPage({ title: 'Attention' }, toolEnv({ pages: [attention()], inbox })));
    const view = text.slice(text.indexOf('PENDING, NOT YET ACCEPTED'));
    expect(view).toContain('Newest pending version of this page (summary: New summary):\n\n' + `${BEGIN_LINE}\nSecond pending body\n${END_LINE}\n`);
    expect(view).not.toContain('First pending body');
    expect(view).toContain('(1 older pending version is also waiting; the newest is shown.)');
    expect(view).toContain(
      'Other pending changes to this page: quiz changes (2 added, 1 removed); move to chapter "Deep learning"; merge "Self-attention" into this page.',
    );
    expect(view).toMatch(/An edit to this page made now should start from the newest pending version .*kept\.\n\nChapters in this wiki: ML\./);
  });

  it('caps more than twenty pending quizzes and counts the rest', async () => {
    const inbox = [{ nodes: [{ title: 'Attention', category_path: 'ML', body_md: 'Body', quizzes: Array.from({ length: 22 }, (_, i) => quiz(i)) }] }];
    const text = textOf(await readPage({ title: 'Attention' }, toolEnv({ pages: [attention()], inbox })));
    expect(text.match(/^\{"kind":"mcq"/gm)).toHaveLength(20);
    expect(text).toContain('(2 more pending quizzes are not shown.)\n');
  });

  it('reads a chapter of 31 short pages as its first 30 and says so', async () => {
    const pages = Array.from({ length: 31 }, (_, i) => page(`Page ${i}`, { categoryPath: 'Big', sortOrder: i, summary: `S${i}` }));
    const result = await readPage({ category_path: 'big', brief: 'Yes' }, toolEnv({ pages }));
    const text = textOf(result);
    expect(text).toMatch(/^Chapter big has 31 pages; showing 30 — fetch specific titles for the rest\.\n\n# Page 0 \[id: n_\d+_test\]\nsummary: S0\n\n# Page 1 /);
    expect(text).toContain('\n\nBodies omitted (brief).\n\nChapters in this wiki: Big.');
    expect(text).not.toContain('Body of');
    expect(result.structuredContent).toMatchObject({ found: true, total: 31, truncated: true });
    expect((result.structuredContent as { pages: object[] }).pages[0]).toEqual({ id: pages[0].id, title: 'Page 0', category_path: 'Big', summary: 'S0' });
  });

  it('stops a chapter at 120,000 characters of content but always gives its first page', async () => {
    const pages = [page('Huge', { categoryPath: 'C', bodyMd: 'x'.repeat(130_000) }), page('Small', { categoryPath: 'C' })];
    const result = await readPage({ category_path: 'C' }, toolEnv({ pages }));
    expect(result.structuredContent).toMatchObject({ total: 2, truncated: true, pages: [{ title: 'Huge' }] });
  });

  it('reads "(uncategorized)" as the pages without chapter', async () => {
    const result = await readPage({ category_path: '(uncategorized)' }, toolEnv({ pages: [attention(), page('Loose')] }));
    expect(textOf(result)).toMatch(/^Chapter "\(uncategorized\)" — 1 page\.\n\n# Loose/);
  });
});
