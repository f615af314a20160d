// Writes announced between two real windows: each window runs its own store
// over the desktop repository (built from the front end's sources into a test
// bundle), connected through the host's event facility. Pages renamed in the
// main window reach the application window as one "wiki-changed", and the
// other window shows the new title by reloading just those rows.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { startProgram } from './lib/harness.mjs';
import { wikiPage } from './lib/fixtures.mjs';
import { buildTestBundle } from './lib/bundles.mjs';

const buildWindowBundle = () => buildTestBundle('src/desktop/testing/wikiChangesWindow.ts', 'ZemroWikiChangesTest', { react: false });

const PAGES = ['n_0001_aaaa', 'n_0002_bbbb', 'n_0003_cccc'];

// In chapter order already, so that loading them writes nothing back.
const page = (id, i) => wikiPage({ id, title: `Page ${i + 1}`, sortOrder: i + 1, bodyMd: `Body ${i + 1}.` });

describe('writes announced between windows', () => {
  let app;
  let bundle;
  let mainHandle;

  before(async () => {
    const [code, started] = await Promise.all([buildWindowBundle(), startProgram()]);
    bundle = code;
    app = started;
    mainHandle = await app.request('GET', '/window');
  });

  after(async () => {
    await app?.close();
  });

  /** Loads the bundle into the current window and starts its store on the first page. */
  async function startWindow() {
    const got = await app.execAsync(`${bundle}
      await ZemroWikiChangesTest.start(arguments[0]);
      const t = window.__zemroWikiChanges;
      return { title: document.getElementById('e2e-title').textContent, fullLoads: t.fullLoads, label: window.__ZEMRO_WINDOW__?.label };`,
    [PAGES[0]]);
    assert.equal(got.__thrown, undefined, got.__thrown);
    return got;
  }

  it('three quick writes send one "wiki-changed" with the three ids, and the other window shows the new title without a full load', async () => {
    // The pages, written by a repository of their own before either window loads.
    const seeded = await app.execAsync(`${bundle}
      const repo = new ZemroWikiChangesTest.DesktopRepository();
      for (const p of arguments[0]) await repo.upsertNode(p);
      return (await repo.loadNodeIndex()).length;`,
    [PAGES.map(page)]);
    assert.equal(seeded, 3);
    assert.deepEqual(await startWindow(), { title: 'Page 1', fullLoads: 1, label: 'main' });

    const known = await app.request('GET', '/window/handles');
    const opened = await app.invoke('open_app_window', { route: '/e2e-wiki-changes' });
    assert.deepEqual(opened, { ok: 'win-1' });
    const other = await app.waitFor(async () => (await app.request('GET', '/window/handles')).find((h) => !known.includes(h)));
    await app.request('POST', '/window', { handle: other });
    await app.waitFor(async () => (await app.exec('return document.readyState')) === 'complete');
    assert.deepEqual(await startWindow(), { title: 'Page 1', fullLoads: 1, label: 'win-1' });
    await app.exec("window.e2eMarker = 'not reloaded'");

    // Three renames at once. Their writes end within 50 ms of each other on all but a busy
    // machine; an attempt whose writes spread wider (which the gathering rule sends as two
    // notices) is measured and made again.
    let attempt = 0;
    let renamed;
    let heardBefore = 0;
    for (; attempt < 20; attempt++) {
      await app.request('POST', '/window', { handle: other });
      heardBefore = await app.exec('return window.__zemroWikiChanges.heard.length');
      await app.request('POST', '/window', { handle: mainHandle });
      renamed = await app.execAsync(`const t = window.__zemroWikiChanges;
        const send = t.repo.onWrite;
        const noted = [];
        t.repo.onWrite = (notice) => { noted.push(performance.now()); send(notice); };
        const before = t.heard.length;
        await Promise.all(arguments[0].map((id, i) => t.store.getState().renameNode(id, 'Renamed ' + arguments[1] + '.' + (i + 1))));
        await t.repo.idle();
        await new Promise((r) => setTimeout(r, 300));
        t.repo.onWrite = send;
        return { spread: Math.max(...noted) - Math.min(...noted), writes: noted.length, titles: t.store.getState().nodes.map((p) => p.title), heard: t.heard.slice(before) };`,
      [PAGES, attempt]);
      assert.equal(renamed.__thrown, undefined, renamed.__thrown);
      assert.equal(renamed.writes, 3);
      assert.deepEqual(renamed.titles, [1, 2, 3].map((n) => `Renamed ${attempt}.${n}`));
      if (renamed.spread < 45) break;
    }
    assert.ok(attempt < 20, 'the three writes never ended within 50 ms of each other');

    await app.request('POST', '/window', { handle: other });
    await app.waitFor(async () => (await app.exec("return document.getElementById('e2e-title').textContent")) === `Renamed ${attempt}.1`);
    const seen = await app.exec(`const t = window.__zemroWikiChanges;
      return { heard: t.heard.slice(arguments[0]), fullLoads: t.fullLoads, marker: window.e2eMarker, titles: t.store.getState().nodes.map((p) => p.title) };`,
    [heardBefore]);
    // Exactly one notice, from the main window, naming the three pages; the main window heard the same.
    assert.equal(seen.heard.length, 1, JSON.stringify(seen.heard));
    assert.equal(seen.heard[0].from, 'main');
    assert.deepEqual([...seen.heard[0].nodes].sort(), PAGES);
    assert.deepEqual(renamed.heard, seen.heard);
    assert.deepEqual(seen.titles, [1, 2, 3].map((n) => `Renamed ${attempt}.${n}`));
    // Only the named rows were read again: no full load, and the page was not reloaded.
    assert.equal(seen.fullLoads, 1);
    assert.equal(seen.marker, 'not reloaded');
  });

  it("reaches the program's own page screen in another window, connected by the desktop layer", async () => {
    await app.request('POST', '/window', { handle: mainHandle });
    const before = await app.exec("return window.__zemroWikiChanges.store.getState().nodes.find((p) => p.id === arguments[0]).title", [PAGES[1]]);
    const known = await app.request('GET', '/window/handles');
    assert.deepEqual(await app.invoke('open_app_window', { route: `/node/${PAGES[1]}` }), { ok: 'win-2' });
    const screen = await app.waitFor(async () => (await app.request('GET', '/window/handles')).find((h) => !known.includes(h)));
    await app.request('POST', '/window', { handle: screen });
    const title = () => app.exec("return document.querySelector('[data-page-title]')?.textContent ?? null");
    await app.waitFor(async () => (await title()) === before, { timeout: 20000 });
    await app.exec("window.e2eMarker = 'not reloaded'");

    await app.request('POST', '/window', { handle: mainHandle });
    const renamed = await app.execAsync(`const t = window.__zemroWikiChanges;
      await t.store.getState().renameNode(arguments[0], 'Seen in the page screen');
      await t.repo.idle();
      return t.store.getState().nodes.find((p) => p.id === arguments[0]).title;`,
    [PAGES[1]]);
    assert.equal(renamed, 'Seen in the page screen');

    await app.request('POST', '/window', { handle: screen });
    await app.waitFor(async () => (await title()) === 'Seen in the page screen');
    assert.equal(await app.exec('return window.e2eMarker'), 'not reloaded');
  });
});
