// The sync cycle in the real program: two instances, each with its own home,
// tray and local storage, signed in to one account of the real cloud service
// through the account page. Nothing calls a sync round by hand: signing in
// backs up the device's base, closing a window to the tray hides it and
// pushes, showing it again checks the cloud and pulls.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { makeAccount, nothingToPush, signInOnAccountPage, startCloud } from './lib/cloud.mjs';
import { closeMainWindows, mainWindowStates, startDesktop, trayOf } from './lib/desktop.mjs';
import { wikiPage } from './lib/fixtures.mjs';
import { startProgram, waitUntil } from './lib/harness.mjs';
import { bundledRepository, databaseOf, sql } from './lib/pageSeed.mjs';
import { firstScreen, reloadPage } from './lib/ui.mjs';

const EMAIL = 'cycle-e2e@example.com';
const PASSWORD = 'correct horse battery';
// English tray texts, and no accessibility bus started on the private session bus.
const LOCALE = { LANG: 'en_US.UTF-8', LANGUAGE: undefined, LC_ALL: undefined, LC_MESSAGES: undefined, NO_AT_BRIDGE: '1' };

/** Writes a page (or a new text of it) through the page's desktop repository, stamped now. */
const WRITE = `
  const repo = new ZemroRepository.DesktopRepository();
  await repo.upsertNode({ ...arguments[0], updatedAt: new Date().toISOString() });
  return true;`;

describe('the sync cycle between two instances of the program', () => {
  let cloud;
  let code;
  const side = {};

  const start = async (name) => {
    const desktop = await startDesktop();
    const app = await startProgram({ env: { ...cloud.env, ...LOCALE, DBUS_SESSION_BUS_ADDRESS: desktop.address } });
    await firstScreen(app);
    await reloadPage(app, 'localStorage.setItem("zemro.tourDone", "1");');
    await firstScreen(app);
    side[name] = { app, desktop };
  };
  const write = async (app, page) => assert.equal(await app.execAsync(`${code}${WRITE}`, [page]), true);
  const titleIn = (app, id) => sql(databaseOf(app), `SELECT title FROM nodes WHERE id = '${id}'`);
  const visibility = (app) => app.exec('return document.visibilityState');
  const pageHidden = (app) => app.exec('return document.hidden');
  const hide = async (name) => {
    await closeMainWindows(side[name].desktop);
    await waitUntil(async () => (await visibility(side[name].app)) === 'hidden', { what: `${name}'s page hidden`, timeout: 20000 });
  };
  const show = async (name) => {
    await (await trayOf(side[name].desktop)).click('Open Zemro');
    await waitUntil(async () => (await visibility(side[name].app)) === 'visible', { what: `${name}'s page shown`, timeout: 20000 });
  };
  const page = (id, title) => wikiPage({ id, title, bodyMd: `${title}.`, categoryPath: 'Cycle', treeId: 't_0001' });

  before(async () => {
    cloud = await startCloud();
    await makeAccount(cloud, EMAIL, PASSWORD);
    [code] = await Promise.all([bundledRepository(), start('a'), start('b')]);
  });
  after(async () => {
    for (const { app, desktop } of Object.values(side)) {
      await app?.close();
      await desktop?.stop();
    }
    await cloud?.stop();
  });

  it('hiding a window to the tray hides its page, and showing it makes it visible again', async () => {
    const { app } = side.a;
    assert.equal(await visibility(app), 'visible');
    await app.exec('window.__visibilityEvents = []; document.addEventListener("visibilitychange", () => window.__visibilityEvents.push(document.visibilityState)); return true;');
    await hide('a');
    assert.equal(await pageHidden(app), true);
    // Both programs' windows share the display and were both asked to close; B's may unmap a moment after A's.
    let states = [];
    await waitUntil(
      async () => {
        states = [...new Set(await mainWindowStates(side.a.desktop))];
        return states.length === 1 && states[0] === 'unmapped';
      },
      { timeout: 20000 },
    ).catch(() => {});
    assert.deepEqual(states, ['unmapped']);
    await show('a');
    assert.deepEqual(await app.exec('return window.__visibilityEvents'), ['hidden', 'visible']);
    await show('b');
  });

  const headVersion = async (app, account) => JSON.parse((await app.exec(`return localStorage.getItem("zemro.kbHead.${account}")`)) ?? '{}').version ?? 0;

  it('backs up the pages of a device that signs in, with nothing edited, within one cycle period', async () => {
    const { a, b } = { a: side.a.app, b: side.b.app };
    await write(a, page('n_0000_cyc0', 'Before signing in'));
    await signInOnAccountPage(a, EMAIL, PASSWORD);
    const account = await waitUntil(() => a.exec('return localStorage.getItem("zemro.kbOwner")'), { what: "A's owner recorded", timeout: 30000 });
    // The cycle checks every three minutes; the adopted base must not wait for an edit or a hide.
    await waitUntil(async () => (await cloud.query('SELECT version FROM kb_head WHERE user_id = $1', [account])).length === 1, {
      what: "the account's head",
      timeout: 170000,
    });
    await signInOnAccountPage(b, EMAIL, PASSWORD);
    await waitUntil(() => titleIn(b, 'n_0000_cyc0') === 'Before signing in', { what: "A's page on B", timeout: 60000 });
  });

  it('converges after edits on both, through hiding one window and showing the other', async () => {
    const { a, b } = { a: side.a.app, b: side.b.app };
    const account = await a.exec('return localStorage.getItem("zemro.kbOwner")');
    await waitUntil(async () => (await headVersion(b, account)) > 0, { what: "B's first round", timeout: 60000 });
    await write(a, page('n_0001_cyca', 'Written in A'));
    // Hiding pushes; both windows share the display, so both hide. The other is shown only once the edits are in the
    // cloud: shown before, it would find nothing new and look again only at its next check, minutes later.
    await hide('a');
    await waitUntil(() => nothingToPush(a, account), { what: "A's push", timeout: 60000 });

    await show('b');
    await waitUntil(() => titleIn(b, 'n_0001_cyca') === 'Written in A', { what: "A's page on B", timeout: 60000 });

    await write(b, page('n_0002_cycb', 'Written in B'));
    await write(b, page('n_0001_cyca', 'Changed in B'));
    await hide('b');
    await waitUntil(() => nothingToPush(b, account), { what: "B's push", timeout: 60000 });
    await show('a');
    await waitUntil(() => titleIn(a, 'n_0002_cycb') === 'Written in B' && titleIn(a, 'n_0001_cyca') === 'Changed in B', {
      what: "B's edits on A",
      timeout: 60000,
    });
    const titles = (app) => sql(databaseOf(app), "SELECT id || '=' || title FROM nodes WHERE id LIKE 'n_%_cyc%' ORDER BY id");
    assert.equal(titles(a), titles(b));
  });
});
