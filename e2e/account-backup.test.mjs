// The account page of the real program against the real cloud service: a
// manual backup, a change, and a restore that brings the backed-up base back
// after keeping a safety copy of what was there; then deleting the account,
// which leaves the service with nothing of it and the page signed out.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { makeAccount, signInOnAccountPage, startCloud } from './lib/cloud.mjs';
import { wikiPage } from './lib/fixtures.mjs';
import { startProgram, waitUntil } from './lib/harness.mjs';
import { bundledRepository, databaseOf, sql } from './lib/pageSeed.mjs';
import { click, clickButton, fill, firstScreen, go, shown, skipTour } from './lib/ui.mjs';

const EMAIL = 'backup-e2e@example.com';
const PASSWORD = 'correct horse battery';

/** Writes a page through the page's desktop repository, stamped now. */
const WRITE = `
  const repo = new ZemroRepository.DesktopRepository();
  await repo.upsertNode({ ...arguments[0], updatedAt: new Date().toISOString() });
  return true;`;

/** The kept safety copies in the web view's IndexedDB. */
const SAFETY_COPIES = `
  const db = await new Promise((resolve, reject) => {
    const open = indexedDB.open('zemro_restore_snapshots');
    open.onsuccess = () => resolve(open.result);
    open.onerror = () => reject(open.error);
  });
  if (!db.objectStoreNames.contains('snapshots')) return [];
  return new Promise((resolve) => {
    const all = db.transaction('snapshots').objectStore('snapshots').getAll();
    all.onsuccess = () => resolve(all.result.map((copy) => copy.json));
  });`;

describe('the account page with the cloud service', () => {
  let cloud;
  let app;
  let code;
  let account;

  const page = (id, title) => wikiPage({ id, title, bodyMd: `${title}.`, categoryPath: 'Backup', treeId: 't_0001' });
  const write = async (p) => assert.equal(await app.execAsync(`${code}${WRITE}`, [p]), true);
  const titles = () => sql(databaseOf(app), "SELECT id || '=' || title FROM nodes WHERE id LIKE 'n_%_bk%' ORDER BY id");
  const asService = (path, init = {}) =>
    fetch(`${cloud.url}${path}`, {
      ...init,
      headers: { apikey: cloud.serviceRoleKey, authorization: `Bearer ${cloud.serviceRoleKey}`, 'content-type': 'application/json', ...init.headers },
    });
  const lastBackup = () => app.exec('return document.querySelector("[data-last-backup]")?.getAttribute("data-last-backup") ?? ""');

  before(async () => {
    cloud = await startCloud();
    account = await makeAccount(cloud, EMAIL, PASSWORD);
    app = await startProgram({ env: cloud.env });
    await firstScreen(app);
    await skipTour(app);
    code = await bundledRepository();
  });
  after(async () => {
    await app?.close();
    await cloud?.stop();
  });

  it('backs up, and a restore after a change brings the backup back and keeps a safety copy', async () => {
    await signInOnAccountPage(app, EMAIL, PASSWORD);
    await waitUntil(() => app.exec('return localStorage.getItem("zemro.kbOwner")'), { what: 'the owner recorded', timeout: 30000 });
    await write(page('n_0001_bka1', 'Kept'));
    await go(app, '/account');
    await shown(app, '[data-cloud-backup]');
    assert.equal(await lastBackup(), '');
    await clickButton(app, 'Back up to cloud');
    await waitUntil(async () => (await lastBackup()) !== '', { what: 'the backup time', timeout: 60000 });
    const backedUp = titles();

    await write(page('n_0001_bka1', 'Changed after the backup'));
    await write(page('n_0002_bkb2', 'Written after the backup'));
    assert.notEqual(titles(), backedUp);

    await clickButton(app, 'Restore from cloud');
    await shown(app, '[data-confirm-dialog]');
    await click(app, '[data-confirm-dialog] .zs-btn-danger');
    await waitUntil(async () => (await app.exec('return document.querySelector("[data-cloud-backup] [role=status]")?.textContent ?? ""')).startsWith('Restored'), {
      what: 'the restore notice',
      timeout: 60000,
    });
    assert.equal(titles(), backedUp);
    const copies = await app.execAsync(SAFETY_COPIES);
    assert.equal(copies.length, 1);
    assert.match(copies[0], /Written after the backup/);
  });

  it('deleting the account leaves nothing of it in the service and the page signed out', async () => {
    const objects = async () => (await (await asService('/storage/v1/object/list/backups', { method: 'POST', body: JSON.stringify({ prefix: account, limit: 100 }) })).json()).length;
    assert.ok((await objects()) > 0, 'the backup left objects');
    await clickButton(app, 'Delete account');
    await fill(app, '[data-danger-zone] input', ' DELETE ');
    await clickButton(app, 'Delete my account');
    await shown(app, '.zs-account-form input[type="password"]', 30000);
    assert.equal(await app.exec('return document.querySelector(".zs-account h1")?.textContent'), 'Sign in or create account');
    assert.equal((await asService(`/auth/v1/admin/users/${account}`)).status, 404);
    assert.equal(await objects(), 0);
    for (const table of ['kb_head', 'profiles', 'client_seen']) {
      assert.deepEqual(await (await asService(`/rest/v1/${table}?user_id=eq.${account}`)).json(), [], table);
    }
  });
});
