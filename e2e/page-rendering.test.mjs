// What the page screen draws, in the real window with the program's own styles:
// a Markdown table in the wiki's table style, clear of the heading after it, and
// wiki links in lists, nested lists and task items drawn as links without their
// brackets, labelled or not.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { startProgram } from './lib/harness.mjs';
import { bundledRepository, openPage, samplePage, seedAndReload } from './lib/pageSeed.mjs';

const PAGE = 'n_0001_render';
const BODY = [
  'Starters need feeding.',
  '',
  '| Flour | Water |',
  '| --- | --- |',
  '| 100 g | 100 g |',
  '',
  '## Feeding',
  '',
  '- Feed it like [[Yeast]] every day',
  '- With a label: [[Yeast|the yeast page]]',
  '  - Nested: [[Bread]]',
  '    - Deeper: [[Bread|loaves]]',
  '1. Numbered: [[Yeast]]',
  '- [ ] Task: [[Bread]]',
  '- [x] Done task: [[Yeast|done yeast]]',
  '',
  '> A quote with [[Bread]]',
].join('\n');

describe('page rendering in the program', () => {
  let app;
  before(async () => {
    let code;
    [code, app] = await Promise.all([bundledRepository(), startProgram()]);
    await seedAndReload(app, code, {
      pages: [
        samplePage(PAGE, 'Sourdough', BODY, { sortOrder: 1_000_000 }),
        samplePage('n_0002_yeast', 'Yeast', 'Yeast is a fungus.', { sortOrder: 2_000_000 }),
        samplePage('n_0003_bread', 'Bread', 'Bread is baked.', { sortOrder: 3_000_000 }),
      ],
    });
    await openPage(app, PAGE);
  });
  after(async () => {
    await app?.close();
  });

  it('draws a table with borders in the theme’s border colour and padding, clear of the next heading', async () => {
    const table = await app.waitFor(() =>
      app.exec(`const root = document.querySelector('[data-node-page="${PAGE}"] .zp-measure');
        const table = root?.querySelector('table');
        if (!table) return null;
        const cell = getComputedStyle(table.querySelector('td'));
        const border = getComputedStyle(document.documentElement).getPropertyValue('--color-border-strong').trim();
        const probe = document.createElement('span');
        probe.style.color = border;
        document.body.append(probe);
        const want = getComputedStyle(probe).color;
        probe.remove();
        const heading = [...root.querySelectorAll('h2')].find((h) => h.textContent.includes('Feeding'));
        return {
          width: cell.borderTopWidth,
          colour: cell.borderTopColor === want,
          padded: parseFloat(cell.paddingLeft) >= 6 && parseFloat(cell.paddingTop) >= 4,
          gap: Math.round(heading.getBoundingClientRect().top - table.getBoundingClientRect().bottom),
        };`),
    );
    assert.equal(table.width, '1px');
    assert.equal(table.colour, true);
    assert.equal(table.padded, true);
    assert.ok(table.gap >= 12, `the heading stands ${table.gap}px below the table`);
  });

  it('draws every wiki link in a list as a link, without brackets', async () => {
    const drawn = await app.exec(`const root = document.querySelector('[data-node-page="${PAGE}"] .zp-measure');
      return {
        brackets: root.textContent.includes('[[') || root.textContent.includes(']]'),
        links: [...root.querySelectorAll('li a, blockquote a')].map((a) => a.textContent),
      };`);
    assert.equal(drawn.brackets, false);
    assert.deepEqual(drawn.links, ['Yeast', 'the yeast page', 'Bread', 'loaves', 'Yeast', 'Bread', 'done yeast', 'Bread']);
  });
});
