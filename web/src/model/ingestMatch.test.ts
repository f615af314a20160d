import { describe, expect, it } from 'vitest';
import type { IngestCandidate } from './replyParser';
import {
  adoptQuizzes,
  adoptReviewEntries,
  appendAddedSection,
  chapterKey,
  decideIngest,
  followMergeRedirect,
  forceAllNew,
  importCapError,
  ingestCapError,
  matchKey,
  planIngest,
  relatedEdges,
  summaryFromBody,
  targetChapterKey,
  titleKey,
  wordJaccard,
} from './ingestMatch';
import type { Quiz, WikiNode } from './types';
import { testNode } from './testing/node';

const NOW = '2024-05-06T07:08:09.000Z';

function cand(over: Partial<IngestCandidate> = {}): IngestCandidate {
  return {
    title: 'Gradient descent',
    category_path: 'Optimisation',
    summary: '',
    body_md: 'Gradient descent walks downhill along the negative gradient.',
    links: [],
    tags: [],
    disposition: 'new',
    target_id: null,
    quizzes: [],
    ...over,
  };
}

const page = (over: Partial<WikiNode> = {}): WikiNode =>
  testNode({
    id: 'n_0001_aaaa',
    title: 'Gradient descent',
    categoryPath: 'Optimisation',
    summary: 'Old summary.',
    R: 0.05,
    S: 1.5,
    sortOrder: 1_000_000,
    bodyMd: 'Gradient descent walks downhill along the negative gradient.',
    ...over,
  });

describe('keys', () => {
  it.each([
    ['Gradient  Descent!', 'gradientdescent'],
    ['C++ (language)', 'clanguage'],
    ['梯度 下降。', '梯度下降'],
  ])('matchKey(%j) = %j', (text, key) => {
    expect(matchKey(text)).toBe(key);
  });

  it('title key falls back to the trimmed text; chapter keys ignore case and empty segments', () => {
    expect(titleKey(' ?!  ')).toBe('?!');
    expect(chapterKey(' Cloud / /Storage ')).toBe('cloud/storage');
    expect(targetChapterKey('(Uncategorized)')).toBe('');
    expect(targetChapterKey('Uncategorized')).toBe('');
  });

  it('word similarity treats a CJK run as one word and two empty texts as equal', () => {
    expect(wordJaccard('', '')).toBe(1);
    expect(wordJaccard('a b c d', 'a b c e')).toBeCloseTo(3 / 5);
    expect(wordJaccard('梯度下降 works', '梯度下降 works')).toBe(1);
  });
});

describe('ingest fixture table', () => {
  const alike = 'one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen seventeen eighteen nineteen twenty';

  it('decides each case of a batch', () => {
    const pages = [page({ id: 'n_0001_aaaa', title: 'Backprop', categoryPath: 'Networks' })];
    const decisions = decideIngest(
      [
        cand({ title: 'Attention', body_md: 'First text about attention.' }),
        cand({ title: 'attention!', body_md: 'Other words entirely here.' }),
        cand({ title: 'Dropout', body_md: alike }),
        cand({ title: 'DROPOUT', body_md: alike + ' twenty' }),
        cand({ title: 'Backprop', category_path: 'Optimisation' }),
        cand({ title: 'Orphan', category_path: ' / ' }),
      ],
      pages,
    );
    expect(decisions.map((d) => [d.action, d.targetId, d.flag])).toEqual([
      ['new', undefined, undefined],
      ['update', 'stub_attention', undefined], // same title, same chapter, against the stub
      ['new', undefined, undefined],
      ['skip', 'stub_dropout', undefined], // 95% alike
      ['new', undefined, undefined], // same title in another chapter
      ['flag-new', undefined, 'unclassified'], // no chapter
    ]);
  });

  it('matches an alias, and a given target id first', () => {
    const pages = [page({ aliases: ['GD'] }), page({ id: 'n_0002_bbbb', title: 'Other', categoryPath: 'Elsewhere' })];
    const [byAlias, byTarget] = decideIngest(
      [
        cand({ title: 'gd', body_md: 'New words.' }),
        cand({ title: 'Anything', disposition: 'update', target_id: 'n_0002_bbbb', body_md: 'More.' }),
      ],
      pages,
    );
    expect([byAlias.action, byAlias.targetId]).toEqual(['update', 'n_0001_aaaa']);
    expect([byTarget.action, byTarget.targetId, byTarget.targetProtected]).toEqual(['update', 'n_0002_bbbb', false]);
    expect(forceAllNew([cand({ disposition: 'update', target_id: 'x' })])[0]).toMatchObject({
      disposition: 'new',
      target_id: null,
      force_new: true,
    });
  });

  it('persists nothing for text the page already contains, and then creates no source', () => {
    const plan = planIngest(
      [cand({ body_md: 'walks DOWNHILL, along the negative gradient' })],
      [page()],
      NOW,
      { title: 'Chat', summary: 'S' },
      [],
    );
    expect(plan.persisted).toEqual([]);
    expect(plan.source).toBeNull();
    expect(plan.sources).toEqual([]);
  });

  it('reports a locked page and leaves it alone', () => {
    const plan = planIngest([cand({ body_md: 'Entirely new material.' })], [page({ locked: true })], NOW, null, []);
    expect(plan.lockedPages).toEqual(['Gradient descent']);
    expect(plan.persisted).toEqual([]);
  });

  it('appends an "Added" section citing the new source, and keeps the flag: a second source is no sign of a duplicate', () => {
    const plan = planIngest(
      [cand({ body_md: 'Momentum adds velocity.', source_ref: 'chat 3' })],
      [page({ sourceIds: ['s_0001_aaaa'] })],
      NOW,
      { title: 'Chat', date: '2024-05-01', summary: 'About momentum.' },
      [{ id: 's_0001_aaaa', importedAt: NOW, summaryMd: '' }],
    );
    const [entry] = plan.persisted;
    expect(entry.isNew).toBe(false);
    expect(entry.node.bodyMd).toBe(
      'Gradient descent walks downhill along the negative gradient.\n\n## Added (2024-05, chat 3)\n\nMomentum adds velocity.',
    );
    expect(entry.node.sourceIds).toEqual(['s_0001_aaaa', plan.source!.id]);
    expect(entry.node.flag).toBe('none');
    expect(plan.source).toMatchObject({ importedAt: '2024-05-01', updatedAt: NOW, title: 'Chat', summaryMd: 'About momentum.' });
    expect(plan.source!.id).toMatch(/^s_0002_[0-9a-z]{4}$/);
    expect(plan.sources).toHaveLength(2);
  });

  it('overwrites in inbox mode, keeping own summary, tags and links when the candidate has none', () => {
    const plan = planIngest(
      [cand({ body_md: '  New body \\(x\\).  ', summary: ' ', tags: ['t'] }), cand({ title: 'Blank', body_md: ' ' })],
      [page({ links: ['L'], tags: ['old'] }), page({ id: 'n_0002_bbbb', title: 'Blank' })],
      NOW,
      null,
      [],
      't_0001',
      undefined,
      { overwriteUpdates: true },
    );
    expect(plan.persisted).toHaveLength(1);
    expect(plan.persisted[0]).toMatchObject({ overwrite: true, isNew: false });
    expect(plan.persisted[0].node).toMatchObject({ bodyMd: 'New body $x$.', summary: 'Old summary.', tags: ['t'], links: ['L'], updatedAt: NOW });
  });

  it('creates new pages with fresh ids, ordered after their chapter, never reusing a deleted pinned id', () => {
    const deleted = page({ id: 'n_ob_welcome', deletedAt: NOW, categoryPath: 'Gone' });
    const plan = planIngest(
      [
        cand({ title: 'Welcome', category_path: 'Start', pinned_id: 'n_ob_welcome', pinned_at: '2024-02-02T00:00:00.000Z' }),
        cand({ title: 'Second', category_path: 'Optimisation' }),
        cand({ title: 'Third', category_path: 'Optimisation', summary: '' }),
      ],
      [page({ id: 'n_0007_aaaa', title: 'Existing', sortOrder: 5_000_000 })],
      NOW,
      null,
      [],
      't_0001',
      [page({ id: 'n_0007_aaaa' }), deleted],
    );
    const nodes = plan.persisted.map((p) => p.node);
    expect(nodes[0].id).toMatch(/^n_0008_/);
    expect(nodes[0].updatedAt).toBe('2024-02-02T00:00:00.000Z');
    expect(nodes[1].id).toMatch(/^n_0009_/);
    expect(nodes.map((n) => n.sortOrder)).toEqual([1_000_000, 6_000_000, 7_000_000]);
    expect(nodes[2]).toMatchObject({
      summary: 'Gradient descent walks downhill along the negative gradient.',
      provenance: 'llm_unverified',
      locked: false,
      flag: 'none',
      R: 0.05,
      S: 1.5,
      D: 5,
      viewCount: 0,
      createdAt: NOW,
    });
    expect(plan.pool).toHaveLength(4);
  });

  it('keeps a free pinned id', () => {
    const plan = planIngest([cand({ title: 'Welcome', pinned_id: 'n_ob_welcome' })], [], NOW, null, []);
    expect(plan.persisted[0].node.id).toBe('n_ob_welcome');
  });
});

describe('summaryFromBody', () => {
  const words40 = 'Backpropagation computes every gradient by'; // 42 characters
  it.each([
    ['first sentence', '## Title\n\n**Bold** first one. Second one.', 'Title'],
    ['first paragraph only', 'Line *one*\nline two. More\n\nNext para.', 'Line one line two.'],
    ['cut at a comma after the 40th character', `${words40}, ${'x'.repeat(200)}.`, words40],
    ['cut at a spaced dash', `${words40} - ${'y'.repeat(200)}.`, words40],
    ['cut at a space with an ellipsis', `${words40} ${'word '.repeat(50)}end.`, `${words40} ${'word '.repeat(22)}word\u2026`],
    ['empty', '   \n\n', ''],
  ])('%s', (_name, body, summary) => {
    const out = summaryFromBody(body);
    expect(out).toBe(summary);
    expect(Array.from(out).length).toBeLessThanOrEqual(161);
  });
});

describe('appendAddedSection', () => {
  it('skips blank and contained text', () => {
    expect(appendAddedSection('Body.', '  ', '2024-05')).toEqual({ body: 'Body.', skipped: true });
    expect(appendAddedSection('A b, c.', 'b c', '2024-05').skipped).toBe(true);
    expect(appendAddedSection('Body.  \n', ' New. ', '2024-05')).toEqual({ body: 'Body.\n\n## Added (2024-05)\n\nNew.', skipped: false });
  });
});

describe('relatedEdges', () => {
  it('gives one edge per linked pair, titles winning over aliases', () => {
    const a = page({ id: 'a', title: 'Alpha', links: ['Beta', 'alpha', 'Nowhere'] });
    const b = page({ id: 'b', title: 'Beta', links: ['ALPHA'] });
    const c = page({ id: 'c', title: 'Gamma', aliases: ['Beta'], links: ['beta'] });
    const other = page({ id: 'd', title: 'Delta', treeId: 't_0002', links: ['Alpha'] });
    expect(relatedEdges([a, b, c, other])).toEqual([
      { srcId: 'a', dstId: 'b', type: 'related' },
      { srcId: 'c', dstId: 'b', type: 'related' },
    ]);
  });
});

describe('volume cap', () => {
  it.each([
    [499, 1, null],
    [499, 2, 'active_volume_cap_exceeded'],
    [0, 501, 'ingest_batch_too_large'],
  ])('%i pages plus %i new gives %s', (current, added, code) => {
    expect(ingestCapError(current, added)).toBe(code);
  });

  it('refuses importing a volume of more than 500 pages', () => {
    expect(importCapError(500)).toBeNull();
    expect(importCapError(501)).toBe('import_too_large');
  });
});

describe('merging', () => {
  const quiz = (id: string, nodeId: string): Quiz => ({ id, nodeId, kind: 'truefalse', prompt: id, answer: 'true' });

  it('renumbers adopted quizzes and moves their answers', () => {
    const { quizzes, idMap } = adoptQuizzes('s', [quiz('s_q0', 's'), quiz('s_q4', 's')], [quiz('a_q0', 'a'), quiz('a_q1', 'a')]);
    expect(quizzes.map((q) => [q.id, q.nodeId])).toEqual([
      ['s_q0', 's'],
      ['s_q4', 's'],
      ['s_q5', 's'],
      ['s_q6', 's'],
    ]);
    const entries = adoptReviewEntries(
      [
        { nodeId: 'a', quizId: 'a_q1', reviewedAt: NOW, correct: true },
        { nodeId: 'a', quizId: '', reviewedAt: NOW, correct: false },
        { nodeId: 'a', quizId: '__node_a', reviewedAt: NOW, correct: true },
        { nodeId: 'a', quizId: 'a_q9', reviewedAt: NOW, correct: true },
      ],
      's',
      idMap,
    );
    expect(entries.map((e) => [e.nodeId, e.quizId])).toEqual([
      ['s', 's_q6'],
      ['s', '__node_s'],
      ['s', '__node_s'],
    ]);
  });

  it('follows merge redirects to a live page, and gives up on loops and dead ends', () => {
    const live = new Set(['c']);
    expect(followMergeRedirect('a', live, { a: 'b', b: 'c' })).toBe('c');
    expect(followMergeRedirect('c', live, { c: 'x' })).toBeNull();
    expect(followMergeRedirect('a', live, { a: 'b', b: 'a' })).toBeNull();
    expect(followMergeRedirect('a', live, { a: 'b' })).toBeNull();
  });
});
