import { describe, expect, it } from 'vitest';
import { searchWiki } from './searchWiki';
import { page, textOf, toolEnv } from './testing/toolEnv';

const wiki = () => [
  page('Attention', { categoryPath: 'Machine learning', summary: 'Weighting inputs by relevance' }),
  page('Dropout', { categoryPath: 'Machine learning/Regularization' }),
  page('Entropy', { categoryPath: 'Physics' }),
];

describe('searching the wiki', () => {
  it('lists the matching pages with chapter and summary, then the chapters', async () => {
    const result = await searchWiki({ query: 'attention' }, toolEnv({ pages: wiki() }));
    expect(textOf(result)).toBe(
      [
        'Existing pages matching "attention". Reuse a page TITLE and its category EXACTLY to update that page; if none is the same concept, treat it as a NEW page.',
        '  · "Attention"  [category: Machine learning] (Weighting inputs by relevance)',
        '',
        'Chapters in this wiki: Machine learning, Machine learning/Regularization, Physics. File a new page under one of these when it fits.',
      ].join('\n'),
    );
    expect(result.structuredContent).toEqual({ hits: [{ title: 'Attention', category_path: 'Machine learning', summary: 'Weighting inputs by relevance' }] });
  });

  it('scopes without letter case, where browsing would not find the chapter', async () => {
    const env = toolEnv({ pages: wiki() });
    expect((await searchWiki({ query: 'dropout', category_path: 'machine learning' }, env)).structuredContent).toMatchObject({
      hits: [{ title: 'Dropout' }],
    });
    expect(textOf(await searchWiki({ query: 'dropout', category_path: 'Physics' }, env))).toMatch(
      /^No existing page matches "dropout" in "Physics"\. Treat these concepts as NEW pages\./,
    );
  });

  it('shows a waiting draft in place of the miss, and tells the agent to change it rather than save a new page', async () => {
    const inbox = [{ nodes: [{ title: 'Layer norm', category_path: 'Machine learning', summary: 'Normalising activations' }] }];
    const result = await searchWiki({ query: 'layer norm' }, toolEnv({ pages: wiki(), inbox }));
    const text = textOf(result);
    expect(text).toMatch(/^No accepted page matches "layer norm", but this page is waiting in the user's Zemro review inbox \(saved, not accepted yet\):\n/);
    expect(text).toContain('  · "Layer norm"  [category: Machine learning] (Normalising activations)\nRead it with zemro_read_page');
    expect(text).not.toContain('No existing page matches');
    expect(result.structuredContent).toEqual({
      hits: [{ title: 'Layer norm', category_path: 'Machine learning', summary: '(waiting for review, not accepted yet) Normalising activations' }],
    });
  });

  it('adds the waiting drafts after the accepted hits, and names an accepted hit with a newer version waiting', async () => {
    const inbox = [
      { nodes: [{ title: 'Attention', category_path: 'machine learning', body_md: 'New body' }, { title: 'Attention heads' }] },
    ];
    const text = textOf(await searchWiki({ query: 'attention' }, toolEnv({ pages: wiki(), inbox })));
    const blocks = text.split('\n\n');
    expect(blocks[0]).toMatch(/^Existing pages matching "attention"/);
    expect(blocks[1]).toMatch(/^Also waiting in the user's Zemro review inbox \(saved, not accepted yet\):\n {2}· "Attention heads" {2}\[category: none; leave category_path empty\]\n/);
    expect(blocks[2]).toBe('A newer version of "Attention" is waiting for review; zemro_read_page shows it.');
  });
});
