// The settings page in the real program: a PDF export of the starter wiki with
// the sample knowledge, printed to a file (read back with pdftotext); restores
// from a file that is not a backup and from one that is, asked first and
// reported after, handed to the file field as WebDriver uploads files;
// feedback that reaches the cloud service trimmed; and the page's layout in a
// narrow window with German section names.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { bundledModule } from './lib/bundles.mjs';
import { makeAccount, signInOnAccountPage, startCloud } from './lib/cloud.mjs';
import { startProgram } from './lib/harness.mjs';
import { databaseOf, sql } from './lib/pageSeed.mjs';
import { chooseFile, click, clickButton, fill, firstScreen, go, reloadPage, reveal, shown } from './lib/ui.mjs';

const EMAIL = 'reader@example.com';
const PASSWORD = 'a long enough password';

describe('the settings page in the program', () => {
  let cloud;
  let app;
  let code;
  let accountId;
  const home = mkdtempSync(join(tmpdir(), 'zemro-e2e-settings-'));
  const printed = join(home, 'printed.pdf');

  before(async () => {
    cloud = await startCloud();
    accountId = await makeAccount(cloud, EMAIL, PASSWORD);
    [code, app] = await Promise.all([
      bundledModule('src/settings/testing/settingsInPage.ts', 'ZemroSettings'),
      startProgram({ home, env: { ...cloud.env, ZEMRO_PRINT_TO_FILE: printed } }),
    ]);
    await firstScreen(app);
  });
  after(async () => {
    await app?.close();
    await cloud?.stop();
  });

  const liveTitles = () =>
    app.execAsync(
      `${code}
       const store = ZemroSettings.createAppStore({ repository: () => new ZemroSettings.DesktopRepository() });
       await store.getState().hydrate();
       const s = store.getState();
       const volume = s.trees.find((t) => t.id === s.activeTreeId);
       return ZemroSettings.volumeContentsOrder(s.activeNodes(), volume).map((p) => p.title);`,
    );

  it('prints the starter wiki with the sample knowledge: title, contents in contents order, every page', async () => {
    await app.execAsync(
      `${code}
       const store = ZemroSettings.createAppStore({ repository: () => new ZemroSettings.DesktopRepository() });
       await store.getState().hydrate();
       await store.getState().importDemoSeed();
       return true;`,
    );
    const titles = await liveTitles();
    assert.ok(Array.isArray(titles) && titles.length > 5, JSON.stringify(titles));
    await reloadPage(app, 'localStorage.setItem("zemro.tourDone", "1"); localStorage.setItem("zq.theme", "dark");');
    await firstScreen(app);

    await go(app, '/settings');
    await shown(app, '[data-export-button]');
    await reveal(app, '[data-export-button]');
    await click(app, '[data-export-button]');
    await shown(app, '[data-export="pdf"]');
    await reveal(app, '[data-export="pdf"]');
    await click(app, '[data-export="pdf"]');
    await shown(app, '[data-pdf-title-dialog] input');
    await fill(app, '[data-pdf-title-dialog] input', 'Field Notes Export');
    await click(app, '[data-pdf-title-dialog] button[type="submit"]');

    // The file is whole once its size stops changing and the page took its document away.
    let size = -1;
    await app.waitFor(
      async () => {
        if (!existsSync(printed)) return false;
        const now = statSync(printed).size;
        const settled = now > 0 && now === size;
        size = now;
        return settled && (await app.exec('return !document.getElementById("print-root")'));
      },
      { timeout: 90000, interval: 500 },
    );
    const text = execFileSync('pdftotext', [printed, '-'], { encoding: 'utf8' }).replace(/\s+/g, ' ');
    assert.match(text, /Field Notes Export/);
    assert.match(text, new RegExp(`Exported .* · ${titles.length} pages`));
    // Lines break anywhere in a title (after a hyphen too) and the PDF keeps ligatures ("ﬁ"),
    // so titles are looked for in compatibility form without white space.
    const bare = (s) => s.normalize('NFKC').replace(/\s+/g, '');
    const flat = bare(text);
    const contents = flat.indexOf('Contents');
    assert.ok(contents >= 0, 'no contents heading');
    // Each title after the one before it, first in the contents, then again as its section's heading.
    let at = contents;
    for (const title of [...titles, ...titles]) {
      const next = flat.indexOf(bare(title), at + 1);
      assert.ok(next > at, `"${title}" not after position ${at}`);
      at = next;
    }
    // Printed in the light theme, then back to the dark one the person chose.
    assert.equal(await app.exec('return document.documentElement.classList.contains("dark")'), true);
  });

  const safetyCopies = () =>
    app.execAsync(
      `const db = await new Promise((ok, fail) => { const r = indexedDB.open('zemro_restore_snapshots'); r.onsuccess = () => ok(r.result); r.onerror = () => fail(r.error); });
       const names = db.objectStoreNames.contains('snapshots')
         ? await new Promise((ok, fail) => { const r = db.transaction('snapshots').objectStore('snapshots').getAll(); r.onsuccess = () => ok(r.result.map((c) => c.fileName)); r.onerror = () => fail(r.error); })
         : [];
       db.close();
       return names;`,
    );

  it('restores nothing from a file that is not a backup and shows why, without using up a safety copy', async () => {
    const db = databaseOf(app);
    const pagesBefore = sql(db, 'select count(*) from nodes');
    const titlesBefore = await liveTitles();
    const copiesBefore = await safetyCopies();
    const file = join(home, 'notes.json');
    writeFileSync(file, JSON.stringify({ notes: ['not a knowledge base'] }));

    await go(app, '/settings');
    await shown(app, '[data-restore-file]');
    await chooseFile(app, '[data-restore-file]', file);

    const shownError = await app.waitFor(() => app.exec('return document.querySelector(".zs-set-error")?.textContent || null'), { timeout: 20000 });
    assert.ok(shownError && !/safety copy/.test(shownError), `error shown: ${shownError}`);
    assert.equal(await app.exec('return document.querySelector("[data-restore-file]").value'), '');
    assert.equal(await app.exec('return !!document.querySelector("[data-confirm-dialog]")'), false);
    assert.equal(sql(db, 'select count(*) from nodes'), pagesBefore);
    assert.deepEqual(await liveTitles(), titlesBefore);
    assert.deepEqual(await safetyCopies(), copiesBefore);
  });

  it('asks before restoring a backup file, with its counts against the current ones, and reports after where the safety copy is', async () => {
    const db = databaseOf(app);
    const pagesBefore = Number(sql(db, 'select count(*) from nodes where deleted_at is null'));
    const volumesBefore = Number(sql(db, 'select count(*) from trees'));
    const at = '2025-04-01T08:00:00.000Z';
    const file = join(home, 'two-pages.json');
    writeFileSync(
      file,
      JSON.stringify({
        version: 2,
        nodes: ['n_0001_file', 'n_0002_file'].map((id, i) => ({ id, title: `From the file ${i}`, categoryPath: 'Restored', summary: '', tags: [], links: [], aliases: [], sourceIds: [], treeId: 't_0001', provenance: 'user', locked: false, flag: 'none', R: 0, S: 1, D: 5, viewCount: 0, lastReviewedAt: null, lastViewedAt: null, lastVerifiedAt: null, prevBodyMd: null, createdAt: at, updatedAt: at, bodyMd: `Body ${i}.` })),
        sources: [],
        trees: [{ id: 't_0001', name: 'From the file', status: 'active', createdAt: at, archivedAt: null, updatedAt: at }],
        quizzes: [],
        reviewLog: [],
        tombstones: [],
      }),
    );

    await go(app, '/settings');
    await shown(app, '[data-restore-file]');
    await chooseFile(app, '[data-restore-file]', file);
    const question = await app.waitFor(() => app.exec('return document.querySelector("[data-confirm-dialog]")?.textContent || null'), { timeout: 20000 });
    const volumes = (n) => `${n} volume${n === 1 ? '' : 's'}`;
    assert.ok(question.includes(`two-pages.json holds 2 pages in 1 volume. It replaces everything here now: ${pagesBefore} pages in ${volumes(volumesBefore)}.`), question);
    assert.ok(question.includes('A safety copy of what is here now is kept first'), question);
    assert.equal(sql(db, "select count(*) from nodes where id like 'n_000%_file'"), '0', 'nothing is restored before the answer');

    const copiesBefore = await safetyCopies();
    await clickButton(app, 'Restore');
    const done = await app.waitFor(() => app.exec('return document.querySelector("[data-restore-done]")?.textContent || null'), { timeout: 60000 });
    const copies = await safetyCopies();
    assert.equal(copies.length, Math.min(2, copiesBefore.length + 1));
    assert.equal(done, `Restored from two-pages.json. What was here before is kept as the safety copy ${copies.at(-1)} in Zemro's storage on this device.`);
    assert.equal(sql(db, 'select group_concat(id) from (select id from nodes order by id)'), 'n_0001_file,n_0002_file');
  });

  it('sends feedback to the cloud service trimmed, with the account and its email prefilled', async () => {
    await signInOnAccountPage(app, EMAIL, PASSWORD);
    await go(app, '/settings');
    await shown(app, '[data-settings-section="feedback"] button');
    await reveal(app, '[data-settings-section="feedback"] button');
    await clickButton(app, 'Send feedback');
    await shown(app, '[data-feedback-form] textarea');
    assert.equal(await app.exec('return document.querySelector("[data-feedback-form] input[type=email]").value'), EMAIL);
    assert.equal(await app.exec('return document.querySelector("[data-feedback-form] button[type=submit]").disabled'), true);
    await fill(app, '[data-feedback-form] textarea', '   The export button is lovely.  \n\n');
    await reveal(app, '[data-feedback-form] button[type="submit"]');
    await click(app, '[data-feedback-form] button[type="submit"]');
    await shown(app, '[data-feedback-sent]');
    const rows = await cloud.query('select user_id, message, email from zemro_private.feedback');
    assert.deepEqual(rows, [{ user_id: accountId, message: 'The export button is lovely.', email: EMAIL }]);
  });

  it('keeps its cards clear of the sections list in a narrow window, and its section icons whole beside names that wrap', async () => {
    await app.request('POST', '/window/rect', { width: 560, height: 800 });
    await go(app, '/settings');
    await shown(app, '[data-settings-page] select');
    await app.exec(
      `const s = document.querySelector('[data-settings-page] select');
       Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, 'de');
       s.dispatchEvent(new Event('change', { bubbles: true }));
       return true;`,
    );
    await app.waitFor(() => app.exec('return document.querySelector(".zs-settings-sections-title")?.textContent === "Einstellungen"'));
    const layout = await app.exec(
      `const list = document.querySelector('.zs-settings-sections').getBoundingClientRect();
       const card = document.querySelector('[data-settings-page] .zs-set-card').getBoundingClientRect();
       const icons = [...document.querySelectorAll('.zs-settings-section')].map((b) => {
         const r = b.querySelector('svg').getBoundingClientRect();
         return { name: b.textContent, lines: Math.round(b.querySelector('span').getBoundingClientRect().height / 16), width: r.width, height: r.height };
       });
       return { gap: card.left - list.right, icons };`,
    );
    assert.ok(layout.gap >= 12, `the cards start ${layout.gap} px from the sections list`);
    assert.ok(layout.icons.some((i) => i.lines > 1), 'a section name wraps');
    for (const icon of layout.icons) assert.deepEqual([icon.name, icon.width, icon.height], [icon.name, 16, 16]);
  });
});
