// A new page made on the contents page, in the real window: the chapter
// suggestions cover neither the title field nor the buttons and give Escape up
// before the dialog does; the new page opens with its editor focused and a
// placeholder, taking the first keys typed; and the chapters keep the order
// the user saw across reloads.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { startProgram } from './lib/harness.mjs';
import { bundledRepository, click, samplePage, seedAndReload } from './lib/pageSeed.mjs';
import { fill, go, keys, reloadPage, shown } from './lib/ui.mjs';

const ESCAPE = '\uE00C';
const typed = (text) => [...text].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]);
const dialogOpen = (app) => app.exec('return !!document.querySelector(\'[data-toc-dialog="new-page"]\')');
const chapters = (app) => app.exec('return [...document.querySelectorAll(".zt-chapter.is-top")].map((el) => el.dataset.tocChapter)');

// Pages made by the starter message before any page of the user's own: their ids sort after numbered ids.
const welcome = samplePage('n_ob_01_welcome', 'Welcome', 'Hello.', { categoryPath: 'Getting Started', createdAt: '2026-01-01T08:00:00.000Z', sortOrder: 1_000_000 });
const capture = samplePage('n_ob_02_capture', 'Capture', 'Save.', { categoryPath: 'Getting Started/First steps', createdAt: '2026-01-01T08:00:00.000Z', sortOrder: 1_000_000 });

describe('a new page from the contents page', () => {
  let app;
  before(async () => {
    let code;
    [code, app] = await Promise.all([bundledRepository(), startProgram()]);
    await seedAndReload(app, code, { pages: [welcome, capture] });
    await go(app, '/toc');
    await shown(app, '[data-toc-page="n_ob_01_welcome"]', 30000);
  });
  after(async () => {
    await app?.close();
  });

  it('shows the chapter suggestions without covering the title field or the buttons; Escape closes them first', async () => {
    await click(app, '[data-new-page]');
    await shown(app, '[data-toc-dialog="new-page"] .zt-suggest-list');
    const overlaps = await app.exec(`
      const list = document.querySelector('.zt-suggest-list').getBoundingClientRect();
      const hit = (el) => { const r = el.getBoundingClientRect(); return r.left < list.right && list.left < r.right && r.top < list.bottom && list.top < r.bottom; };
      const dialog = document.querySelector('[data-toc-dialog="new-page"]');
      return [...dialog.querySelectorAll('[data-new-page-title], .zs-dialog-actions button')].filter(hit).map((el) => el.outerHTML.slice(0, 60));`);
    assert.deepEqual(overlaps, []);
    await keys(app, typed('Cook'));
    await keys(app, typed('ing'));
    await app.waitFor(() => app.exec('return !document.querySelector(".zt-suggest-list")'));
    assert.equal(await app.exec('return document.querySelector("[data-new-page-category]").value'), 'Cooking');

    // Typing a known chapter's letters brings the list back; the first Escape closes only the list.
    await fill(app, '[data-new-page-category]', 'Start');
    await shown(app, '.zt-suggest-list');
    await keys(app, [{ type: 'keyDown', value: ESCAPE }, { type: 'keyUp', value: ESCAPE }]);
    await app.waitFor(() => app.exec('return !document.querySelector(".zt-suggest-list")'));
    assert.equal(await dialogOpen(app), true, 'the first Escape keeps the dialog');
    assert.equal(await app.exec('return document.querySelector("[data-new-page-category]").value'), 'Start');
    await keys(app, [{ type: 'keyDown', value: ESCAPE }, { type: 'keyUp', value: ESCAPE }]);
    await app.waitFor(async () => !(await dialogOpen(app)));
  });

  it('opens the new page with its editor focused, a placeholder, and the first keys in the body', async () => {
    await click(app, '[data-new-page]');
    await shown(app, '[data-new-page-category]');
    await keys(app, typed('Cooking'));
    await click(app, '[data-new-page-title]');
    await keys(app, typed('Sourdough'));
    await click(app, '[data-new-page-create]');
    await app.waitFor(() => app.exec('return !!document.querySelector(\'[data-mode="edit"] [data-page-editor][data-ready]\')'), { timeout: 30000 });
    const state = await app.waitFor(() =>
      app.exec(`const content = document.querySelector('[data-page-editor] .cm-content');
        const hint = document.querySelector('[data-page-editor] .cm-placeholder');
        return content && content.contains(document.activeElement) && { hint: hint?.textContent ?? null, shown: !!hint && hint.getBoundingClientRect().width > 0 };`),
    );
    assert.deepEqual(state, { hint: 'Start writing this page…', shown: true });
    await keys(app, typed('Feed the starter.'));
    const text = await app.waitFor(() => app.exec('return document.querySelector("[data-page-editor] .cm-content")?.textContent || null'));
    assert.equal(text, 'Feed the starter.');
  });

  it('keeps the chapter order it showed across two reloads', async () => {
    await go(app, '/toc');
    await shown(app, '[data-toc-chapter="Cooking"]', 30000);
    const seen = await chapters(app);
    assert.deepEqual(seen, ['Getting Started', 'Cooking']);
    for (const round of [1, 2]) {
      await reloadPage(app);
      await go(app, '/toc');
      await shown(app, '[data-toc-chapter="Cooking"]', 30000);
      assert.deepEqual(await chapters(app), seen, `after reload ${round}`);
    }
  });
});
