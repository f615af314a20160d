// The contents page, the bookshelf, the trash and the knowledge globe in the
// real program: pages seeded through the desktop repository, the program's
// store loading them over the host's facilities, and what the screens write
// checked in zemro.db with the sqlite3 tool and in the page files.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { dragOnto } from './lib/dragDrop.mjs';
import { wikiPage } from './lib/fixtures.mjs';
import { startProgram } from './lib/harness.mjs';
import { bundledRepository, click, databaseOf, loaded, seedAndReload, sql } from './lib/pageSeed.mjs';
import { fill, go, reloadPage, shown } from './lib/ui.mjs';

const DAY = 24 * 60 * 60 * 1000;
const ago = (ms) => new Date(Date.now() - ms).toISOString();
const page = (id, categoryPath, sortOrder, extra = {}) => wikiPage({ id, title: `Title ${id.slice(-4)}`, categoryPath, sortOrder, bodyMd: `Body of ${id}.`, ...extra });

describe('contents page, bookshelf and trash in the program', () => {
  let app;
  let db;
  let wikiRoot;

  before(async () => {
    let code;
    [code, app] = await Promise.all([bundledRepository(), startProgram()]);
    const status = await app.invoke('vault_status');
    assert.ok(status.ok, JSON.stringify(status));
    wikiRoot = status.ok.wikiRoot;
    db = databaseOf(app);
    await loaded(app);
    // Seeded without reloading first, so the expired page's file exists before the load purges it.
    await app.execAsync(
      `${code}
       const repo = new ZemroRepository.DesktopRepository();
       for (const p of arguments[0]) await repo.upsertNode(p);
       return true;`,
      [
        [
          page('n_0001_alfa', 'Alpha', 1_000_000),
          page('n_0002_bravo', 'Alpha', 2_000_000),
          page('n_0003_char', 'Alpha', 3_000_000),
          page('n_0004_dlta', 'Beta', 1_000_000),
          page('n_0005_expd', 'Alpha', 4_000_000, { deletedAt: ago(30 * DAY + 60_000) }),
          page('n_0006_kept', 'Alpha', 5_000_000, { deletedAt: ago(29 * DAY + 3_600_000) }),
        ],
      ],
    );
    assert.equal(existsSync(join(wikiRoot, 't_0001', 'n_0005_expd.md')), true);
    await seedAndReload(app, code, {});
  });

  after(async () => {
    await app?.close();
  });

  it('purges a page trashed 30 days and 1 minute ago on load, and shows one trashed 29 days and 1 hour ago with a day left', async () => {
    await app.waitFor(() => sql(db, "SELECT COUNT(*) FROM nodes WHERE id = 'n_0005_expd'") === '0', { timeout: 20000 });
    await app.waitFor(() => !existsSync(join(wikiRoot, 't_0001', 'n_0005_expd.md')), { timeout: 10000 });
    // The tombstone follows the row and the file.
    await app.waitFor(() => sql(db, "SELECT kind FROM tombstones WHERE id = 'n_0005_expd'") === 'node', { timeout: 10000 });

    await go(app, '/toc');
    await shown(app, '[data-toc-page="n_0001_alfa"]', 30000);
    await click(app, '[data-open-trash]');
    await shown(app, '[data-trash-page="n_0006_kept"]');
    const row = await app.exec(
      `const el = document.querySelector('[data-trash-page="n_0006_kept"] [data-days-left]');
       return { days: el.dataset.daysLeft, text: el.textContent, soon: el.classList.contains('is-soon'), rows: document.querySelectorAll('[data-trash-page]').length };`,
    );
    assert.deepEqual(row, { days: '1', text: 'Auto-deletes in 1 day', soon: true, rows: 1 });
    await click(app, '[data-toc-dialog="trash"] .zt-icon-btn');
    await app.waitFor(() => app.exec('return !document.querySelector(\'[data-toc-dialog="trash"]\')'));
  });

  it('persists sortOrder and categoryPath of a page dragged before another and onto a chapter', async () => {
    if (!(await app.exec('return location.pathname')).startsWith('/toc')) await go(app, '/toc');
    await shown(app, '[data-toc-page="n_0003_char"] [data-drag-page]');
    assert.equal(await dragOnto(app, '[data-toc-page="n_0003_char"] [data-drag-page]', '[data-toc-page="n_0001_alfa"]', 'before'), true);
    await app.waitFor(() => sql(db, "SELECT sort_order FROM nodes WHERE id = 'n_0003_char'") === '0', { timeout: 10000 });
    assert.equal(sql(db, "SELECT category_path FROM nodes WHERE id = 'n_0003_char'"), 'Alpha');
    const order = await app.exec(`return [...document.querySelectorAll('[data-toc-chapter="Alpha"] [data-toc-page]')].map((el) => el.dataset.tocPage);`);
    assert.deepEqual(order, ['n_0003_char', 'n_0001_alfa', 'n_0002_bravo']);

    assert.equal(await dragOnto(app, '[data-toc-page="n_0001_alfa"] [data-drag-page]', '[id="cat-Beta"]'), true);
    await app.waitFor(() => sql(db, "SELECT category_path || '|' || sort_order FROM nodes WHERE id = 'n_0001_alfa'") === 'Beta|2000000', { timeout: 10000 });
  });

  it('shelves the volume under a typed name and reloads it, keeping exactly one active row', async () => {
    await click(app, '[data-shelve]');
    await shown(app, '[data-shelve-name]');
    await fill(app, '[data-shelve-name]', 'Physics');
    await click(app, '[data-shelve-confirm]');
    await app.waitFor(() => sql(db, "SELECT status || '|' || name FROM trees WHERE id = 't_0001'") === 'archived|Physics', { timeout: 10000 });
    const fresh = sql(db, "SELECT id FROM trees WHERE status = 'active'");
    assert.match(fresh, /^t_0002_[0-9a-z]{4}$/);
    await shown(app, '[data-toc-empty]');

    await click(app, '[data-shelf-toggle]');
    await click(app, '[data-volume="t_0001"] [data-reload]');
    await click(app, '[data-confirm-dialog] .zs-btn-primary');
    await app.waitFor(() => sql(db, "SELECT group_concat(id || ':' || status) FROM trees") === 't_0001:active', { timeout: 10000 });
    // The empty volume's row goes first and its tombstone in a write of its own.
    await app.waitFor(() => sql(db, `SELECT kind FROM tombstones WHERE id = '${fresh}'`) === 'tree', { timeout: 10000 });
    await shown(app, '[data-toc-page="n_0002_bravo"]');
  });
});

describe('knowledge globe in the program', () => {
  let app;
  let code;
  // 30 pages read once or more, 50 never opened: the globe shows exactly the 50.
  // Titles whose drawn width the length estimate misjudges: one that fits, one much longer.
  const LABELS = { 3: 'Photosynthesis', 4: 'Quantum entanglement and superposition' };
  const pages = Array.from({ length: 80 }, (_, i) => {
    const id = `n_${String(i + 1).padStart(4, '0')}_glob`;
    const read = i % 8 < 3;
    return wikiPage({ id, title: LABELS[i] ?? `Globe ${i + 1}`, categoryPath: 'Sky', sortOrder: (i + 1) * 1_000_000, viewCount: read ? 1 + (i % 3) : 0, lastViewedAt: read ? ago(DAY) : null });
  });
  const weakest = pages.filter((p) => p.viewCount === 0).map((p) => p.id).sort();
  // The labels that overflow their window or slide: how far each overflows and how far it slides.
  const SLIDING_LABELS = `
      return [...document.querySelectorAll('[data-globe-chip]')].map((chip) => {
        const text = chip.querySelector('.zq-txt');
        const shift = parseFloat(text.style.getPropertyValue('--zq-shift') || '0');
        return { title: text.textContent, overflow: Math.round(text.getBoundingClientRect().width - chip.querySelector('.zq-win').getBoundingClientRect().width), shift: Math.round(-shift) };
      }).filter((label) => label.overflow > 0 || label.shift > 0);`;

  before(async () => {
    [code, app] = await Promise.all([bundledRepository(), startProgram()]);
    await seedAndReload(app, code, { pages });
  });

  after(async () => {
    await app?.close();
  });

  it('shows the text fallback when the globe is switched off, and otherwise the 50 weakest pages drawn without WebGL', async () => {
    await app.exec('localStorage.setItem("zemro.globe.off", "1"); return true;');
    await go(app, '/');
    await shown(app, '[data-globe-fallback]', 30000);
    assert.equal(await app.exec('return document.querySelector("[data-globe-fallback]").textContent'), '3D graph unavailable on this device.');
    assert.equal(await app.exec('return document.querySelectorAll("[data-globe-chip]").length'), 0);

    await reloadPage(app, 'localStorage.removeItem("zemro.globe.off");');
    await loaded(app);
    // Every drawing context a canvas is asked for from here on: the globe is drawn on 2D canvases alone.
    await go(app, '/toc');
    await app.exec(`window.__contextsAsked = [];
      const ask = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = function (kind, ...rest) { window.__contextsAsked.push(kind); return ask.call(this, kind, ...rest); };
      return true;`);
    await go(app, '/');
    const outcome = await app.waitFor(
      () =>
        app.exec(`
          const chips = [...document.querySelectorAll('[data-globe-chip]')].map((el) => el.dataset.globeChip);
          return chips.length >= 50 && document.querySelector('[data-globe-lines]') ? chips : null;`),
      { timeout: 30000 },
    );
    assert.equal(await app.exec('return document.querySelector("[data-globe-fallback]")'), null);
    assert.deepEqual([...new Set(await app.exec('return window.__contextsAsked'))], ['2d']);
    assert.deepEqual([...outcome].sort(), weakest);
    // A label slides only by what overflows its window, so neither end is ever cut off.
    const labels = await app.exec(SLIDING_LABELS);
    assert.deepEqual(labels.map((label) => label.title), ['Quantum entanglement and superposition']);
    for (const label of labels) assert.equal(label.shift, label.overflow, JSON.stringify(label));

    // The font a label is drawn in may change after the first draw (a font that loads late):
    // the label is measured again in the font it now has. A much wider font stands in for one here.
    await app.exec(`const style = document.createElement('style');
      style.textContent = '.zq-txt { font-family: monospace !important; letter-spacing: 1.5px; }';
      document.head.append(style);
      return true;`);
    const refitted = await app.waitFor(async () => {
      const now = await app.exec(SLIDING_LABELS);
      return now.length > 1 && now.every((label) => Math.abs(label.shift - label.overflow) <= 1) && now;
    }, { timeout: 10000 }).catch(() => null);
    assert.ok(refitted, 'every label slides by what overflows its window in the font it is drawn in');
    assert.ok(refitted.some((label) => label.title === 'Photosynthesis'));
  });
});
