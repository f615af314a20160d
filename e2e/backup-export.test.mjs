// The export file and the safety copies in the real program: a download the
// main window starts is answered in the desktop's own save dialog (the page
// hears how it ended), and a
// safety copy lands in the web view's IndexedDB under its fixed names.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startProgram } from './lib/harness.mjs';
import { T0, wikiPage } from './lib/fixtures.mjs';
import { bundledModule } from './lib/bundles.mjs';
import { answerSaveDialog, dialogsClosed, newDialog, visibleWindows } from './lib/dialogs.mjs';

describe('backup export and safety copies', () => {
  let app;
  let code;

  before(async () => {
    [code, app] = await Promise.all([bundledModule('src/cloud/testing/backupInPage.ts', 'ZemroBackup'), startProgram()]);
    const seeded = await app.execAsync(
      `${code}
       await new ZemroBackup.DesktopRepository().upsertNode(arguments[0]);
       return true;`,
      [wikiPage({ id: 'n_0001_expo', title: 'Exported', bodyMd: 'A page to export.', updatedAt: T0, sortOrder: 1_000_000 })],
    );
    assert.equal(seeded, true, JSON.stringify(seeded));
  });
  after(async () => {
    await app?.close();
  });

  /** How the page heard the last download end, once it has. */
  const downloadEnd = () => app.waitFor(() => app.exec('return window.__zemroDownloadEnd'), { timeout: 20000 });

  /** A file's text, or null while it is missing. */
  function textAt(path) {
    try {
      return readFileSync(path, 'utf8');
    } catch (error) {
      if (error.code === 'ENOENT') return null;
      throw error;
    }
  }

  /** Exports through the store and offers the text as the download; answers the exported text. */
  async function startExport() {
    const text = await app.execAsync(
      `${code}
       const store = ZemroBackup.createAppStore({ repository: () => new ZemroBackup.DesktopRepository() });
       const text = await store.getState().exportKnowledgeBase();
       window.__zemroDownloadEnd = null;
       ZemroBackup.offerDownload(text).then((end) => (window.__zemroDownloadEnd = end));
       return text;`,
    );
    assert.equal(typeof text, 'string', JSON.stringify(text));
    return text;
  }

  it('saves the export under its suggested name where the save dialog says', async () => {
    const before = visibleWindows();
    const text = await startExport();
    assert.match(text, /^\{\n {2}"version": 2,\n {2}"nodes": \[/);
    assert.match(text, /A page to export\./);
    await answerSaveDialog(app, before);
    const saved = join(app.home, 'zemro-backup.json');
    await app.waitFor(() => textAt(saved) === text, { timeout: 20000 });
    // The page hears that the file was saved, so the settings can say so.
    assert.deepEqual(await downloadEnd(), { ok: true, cancelled: false, name: 'zemro-backup.json' });
  });

  it('writes nothing when the dialog is cancelled, and saves to a typed path', async () => {
    const folder = join(app.home, 'Chosen');
    mkdirSync(folder);
    let before = visibleWindows();
    await startExport();
    await answerSaveDialog(app, before, null);
    await dialogsClosed(app, before);
    await app.holdsFor(() => readdirSync(folder).length === 0);
    assert.deepEqual({ ...(await downloadEnd()), name: '' }, { ok: false, cancelled: true, name: '' });

    before = visibleWindows();
    const text = await startExport();
    await answerSaveDialog(app, before, join(folder, 'kb.json'));
    await app.waitFor(() => textAt(join(folder, 'kb.json')) === text, { timeout: 20000 });
    assert.deepEqual(readdirSync(folder), ['kb.json']);
    assert.deepEqual(await downloadEnd(), { ok: true, cancelled: false, name: 'kb.json' });
  });

  it('replaces an existing file only after the dialog asked', async () => {
    const target = join(app.home, 'Chosen', 'kb.json');
    const old = readFileSync(target, 'utf8');
    await app.execAsync(
      `${code} await new ZemroBackup.DesktopRepository().upsertNode(arguments[0]); return true;`,
      [wikiPage({ id: 'n_0002_more', title: 'Added later', bodyMd: 'Second page.', updatedAt: T0, sortOrder: 2_000_000 })],
    );
    const before = visibleWindows();
    const text = await startExport();
    assert.notEqual(text, old);
    await answerSaveDialog(app, before, target);
    const asking = visibleWindows();
    const confirm = await newDialog(app, asking);
    assert.equal(readFileSync(target, 'utf8'), old);
    execFileSync('xdotool', ['windowfocus', '--sync', confirm]);
    execFileSync('xdotool', ['key', 'Return']);
    // WebKit lets go of the old file before the new one lands, so it may be missing a moment.
    await app.waitFor(() => textAt(target) === text, { timeout: 20000 });
    await dialogsClosed(app, before);
  });

  it('keeps a safety copy in the web view\'s IndexedDB', async () => {
    const name = await app.execAsync(`${code} return await ZemroBackup.saveSafetyCopy('{"version":2}');`);
    assert.match(name, /^zemro-before-restore-\d{8}-\d{6}\.json$/);
    const stored = await app.execAsync(
      `const db = await new Promise((ok, fail) => { const r = indexedDB.open('zemro_restore_snapshots'); r.onsuccess = () => ok(r.result); r.onerror = () => fail(r.error); });
       const rows = await new Promise((ok, fail) => { const r = db.transaction('snapshots').objectStore('snapshots').getAll(); r.onsuccess = () => ok(r.result); r.onerror = () => fail(r.error); });
       db.close();
       return rows;`,
    );
    assert.equal(stored.length, 1, JSON.stringify(stored));
    assert.deepEqual(Object.keys(stored[0]).sort(), ['bytes', 'fileName', 'id', 'json']);
    assert.equal(stored[0].fileName, name);
    assert.equal(stored[0].json, '{"version":2}');
    assert.equal(stored[0].bytes, 13);
  });
});
