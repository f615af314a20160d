// The outline a commit carries: which volume, which pages, in contents order.
import { describe, expect, it } from 'vitest';

import { wikiOutline } from './outline';
import { page, T0, volume } from './testing/syncBase';

describe('wiki outline', () => {
  const volumes = [volume('t_0001', { status: 'active', categoryOrder: { Later: 1, Sooner: 0 } }), volume('t_0002_beta', { status: 'active' })];

  it('lists the live pages of the active volume in contents order, trimmed, without starter pages', () => {
    const pages = [
      page('n_0005_aaaa', 't_0001', { title: 'No chapter', categoryPath: '' }),
      page('n_0004_aaaa', 't_0001', { title: 'Later one', categoryPath: 'Later', sortOrder: 2 }),
      page('n_0003_aaaa', 't_0001', { title: 'Later zero', categoryPath: 'Later', sortOrder: 1, summary: '  Short.  ', aliases: [' LZ ', ' '] }),
      page('n_0002_aaaa', 't_0001', { title: 'Deeper', categoryPath: 'Sooner/Deep' }),
      page('n_0001_aaaa', 't_0001', { title: 'Sooner page', categoryPath: 'Sooner' }),
      page('n_ob_0001_aaaa', 't_0001', { title: 'Starter', categoryPath: 'Sooner' }),
      page('n_0006_aaaa', 't_0001', { title: 'Trashed', categoryPath: 'Sooner', deletedAt: T0 }),
      page('n_0007_aaaa', 't_0002_beta', { title: 'Other volume' }),
    ];
    expect(wikiOutline(pages, volumes)).toEqual([
      { title: 'Sooner page', categoryPath: 'Sooner' },
      { title: 'Deeper', categoryPath: 'Sooner/Deep' },
      { title: 'Later zero', categoryPath: 'Later', summary: 'Short.', aliases: ['LZ'] },
      { title: 'Later one', categoryPath: 'Later' },
      { title: 'No chapter', categoryPath: '' },
    ]);
  });

  it.each<[string, string[], string]>([
    ['the first active volume with live pages', ['t_0002_beta'], 'Other volume'],
    ['else the first active volume, empty', [], ''],
  ])('takes %s', (_case, withPages, title) => {
    const pages = withPages.map((treeId) => page('n_0009_aaaa', treeId, { title: 'Other volume', summary: '' }));
    expect(wikiOutline(pages, volumes).map((entry) => entry.title).join()).toBe(title);
  });
});
