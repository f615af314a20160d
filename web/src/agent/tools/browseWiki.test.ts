import { describe, expect, it } from 'vitest';
import { browseWiki } from './browseWiki';
import { page, textOf, toolEnv } from './testing/toolEnv';

const wiki = () => [
  page('Attention', { categoryPath: 'Machine learning', summary: 'Weighting inputs' }),
  page('Dropout', { categoryPath: 'Machine learning/Regularization' }),
  page('Weight decay', { categoryPath: 'Machine learning/Regularization' }),
  page('Loose note'),
];

describe('browsing the wiki', () => {
  it('lists every chapter with numbered pages, pages without chapter last', async () => {
    const text = textOf(await browseWiki({}, toolEnv({ pages: wiki() })));
    expect(text).toMatch(/^Your existing wiki\. Reuse a category_path EXACTLY/);
    expect(text).toContain(
      [
        'CATEGORY "Machine learning":',
        '  1. "Attention" (Weighting inputs)',
        '',
        'CATEGORY "Machine learning/Regularization":',
        '  1. "Dropout"',
        '  2. "Weight decay"',
        '',
        'CATEGORY "(uncategorized)":',
        '  1. "Loose note"',
      ].join('\n'),
    );
  });

  it('drills into a chapter with its pages and subchapters, matching letter case exactly', async () => {
    const env = toolEnv({ pages: wiki() });
    const result = await browseWiki({ category_path: ' Machine learning/ ' }, env);
    expect(textOf(result)).toBe(
      [
        'Inside CATEGORY "Machine learning":',
        'Pages at this level, numbered in the order they appear (reuse a title EXACTLY to update it):',
        '  1. "Attention" (Weighting inputs)',
        'Subcategories (call zemro_browse_wiki again with the deeper category_path to drill in):',
        '  > "Machine learning/Regularization" (2 pages)',
      ].join('\n'),
    );
    expect(result.structuredContent).toEqual({ formatted: textOf(result) });
    expect(textOf(await browseWiki({ category_path: 'machine learning' }, env))).toBe(
      'No category "machine learning" in the wiki. Call zemro_browse_wiki with no argument to see the top-level categories.',
    );
  });

  it('says an empty wiki is empty', async () => {
    expect(textOf(await browseWiki({}, toolEnv()))).toBe('(your wiki is empty — every page will be new)');
  });

  it('gives a wiki of 101 pages as an overview of its top-level chapters', async () => {
    const pages = Array.from({ length: 101 }, (_, i) =>
      page(`Page ${i}`, { categoryPath: i < 60 ? (i % 2 ? 'Maths/Algebra' : 'Maths') : 'Physics' }),
    );
    const text = textOf(await browseWiki({}, toolEnv({ pages })));
    expect(text).toMatch(/^Your wiki is large \(101 pages across 2 top-level categories\), so this is a TIERED overview/);
    expect(text).toContain('CATEGORY "Maths" — 60 page(s)\n  subcategories: Algebra (30)');
    expect(text).toContain('CATEGORY "Physics" — 41 page(s)');
    expect(text).not.toContain('Page 7');
    expect(textOf(await browseWiki({}, toolEnv({ pages: pages.slice(1) })))).toMatch(/^Your existing wiki/);
  });

  it('ends with the drafts waiting in the inbox, within the chapter asked for', async () => {
    const inbox = [
      { nodes: [{ title: 'Batch norm', category_path: 'Machine learning/Regularization', body_md: 'x' }, { title: 'Attention', category_path: 'Machine learning' }] },
      { nodes: [{ title: 'Entropy', category_path: 'Physics' }, { title: 'Loose idea' }] },
    ];
    const env = toolEnv({ pages: wiki(), inbox });
    expect(textOf(await browseWiki({}, env))).toMatch(
      /\n\nWaiting in the review inbox \(saved, not accepted yet\): "Entropy" \[category: Physics\]; "Loose idea" \[category: none\]; "Batch norm" \[category: Machine learning\/Regularization\]\. Read one with zemro_read_page before changing it\.$/,
    );
    expect(textOf(await browseWiki({ category_path: 'Machine learning' }, env))).toMatch(
      /Waiting in the review inbox \(saved, not accepted yet\): "Batch norm" \[category: Machine learning\/Regularization\]\. Read one/,
    );
  });
});
