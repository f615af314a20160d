// Web tabs in the sources view of the real program, against pages a loopback
// server of the test's own serves: an address typed into a new tab shows its
// page exactly over the tab's slot, a dialog hides it and closing the dialog
// shows it at the same place, a display size of 150 % still covers the slot,
// a page saved into "Websites" opens again as a saved page, a link that asks
// for a new window becomes a new web tab that survives a reload, and a switch
// to another workspace leaves no page on the screen.
import assert from 'node:assert/strict';
import { existsSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { invokeOk, startProgram } from './lib/harness.mjs';
import { chooseWorkspaceMenu, openAddressFromMenu, shownText, sourcesPageKind as pageKind, tabKeys } from './lib/sources.mjs';
import { click, CTRL, firstScreen, press, reloadPage, shown } from './lib/ui.mjs';
import { newHandle, screenBoxOf, switchTo, waitForColourGone, waitForColourOver, windowHandles } from './lib/webTabs.mjs';

const GREEN = [0x12, 0xab, 0x34];
const RED = [0xcc, 0x22, 0x22];
const BLUE = [0x12, 0x34, 0xcd];
const SLOT = '[data-web-slot]';

const solid = (title, colour, body = '') =>
  `<!doctype html><html><head><meta charset="utf-8"><title>${title}</title>` +
  `<style>html,body{margin:0;height:100%;background:${colour}}</style></head><body>${body}</body></html>`;

const hex = ([r, g, b]) => `#${[r, g, b].map((v) => v.toString(16).padStart(2, '0')).join('')}`;

describe('web tabs in the sources view', () => {
  let app;
  let server;
  let base;
  let workspace;
  const served = {};

  const address = () => app.exec('return document.querySelector("[data-web-address]").value');

  before(async () => {
    served['/solid'] = solid('Solid', hex(GREEN));
    served['/links'] = solid('Links', hex(RED), '<a id="target" href="/blue" target="_blank" style="position:fixed;inset:0"></a>');
    served['/blue'] = solid('Blue', hex(BLUE));
    server = createServer((req, res) => {
      const body = served[req.url.split('?')[0]];
      if (!body) {
        res.writeHead(404, { 'content-type': 'text/plain' });
        res.end('not found');
        return;
      }
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
      res.end(body);
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    base = `http://127.0.0.1:${server.address().port}`;

    app = await startProgram();
    await firstScreen(app);
    await reloadPage(app, 'localStorage.setItem("zemro.tourDone", "1");');
    await firstScreen(app);
    await app.waitFor(async () => (await pageKind(app)) === 'welcome', { timeout: 20000 });
    await click(app, '[data-welcome-new]');
    await click(app, '[data-new-workspace-create]');
    await app.waitFor(async () => (await pageKind(app).catch(() => null)) === 'workspace', { timeout: 30000 });
    workspace = (await invokeOk(app, 'vault_status', {})).workspacePath;
  });

  after(async () => {
    await app?.close();
    server?.close();
  });

  it('shows a typed address over the slot; a dialog hides it and closing the dialog shows it at the same place', async () => {
    await openAddressFromMenu(app, `${base}/solid`);
    await shown(app, SLOT);
    assert.equal(await address(), `${base}/solid`);
    // The slot is measured at each look: the agent panel below it may still be arriving.
    const box = await waitForColourOver(app, () => screenBoxOf(app, SLOT), GREEN, 'the typed address over the slot');
    assert.equal(await shownText(app, '[data-web-save]'), 'Save to workspace');

    await chooseWorkspaceMenu(app, 'New workspace…');
    await shown(app, '[data-new-workspace-name]');
    await waitForColourGone(app, box, GREEN, 'the page hidden under the dialog');
    await press(app, '\uE00C');
    await app.waitFor(async () => !(await app.exec('return !!document.querySelector("[data-new-workspace]")')));
    assert.deepEqual(await screenBoxOf(app, SLOT), box);
    await waitForColourOver(app, box, GREEN, 'the page back at the same place');
  });

  it('covers exactly the slot at a display size of 150 %', async () => {
    for (let i = 0; i < 5; i++) await press(app, CTRL, '=');
    await app.waitFor(async () => (await app.exec('return localStorage.getItem("zemro.desktop.uiZoom")')) === '150');
    await waitForColourOver(app, () => screenBoxOf(app, SLOT, 1.5), GREEN, 'the page over the zoomed slot');

    await press(app, CTRL, '0');
    await app.waitFor(async () => (await app.exec('return localStorage.getItem("zemro.desktop.uiZoom")')) === null);
    await waitForColourOver(app, () => screenBoxOf(app, SLOT), GREEN, 'the page over the slot at 100 %');
  });

  it('saves the page into "Websites", and the button then opens the saved page', async () => {
    await click(app, '[data-web-save]');
    const saved = await app.waitFor(() =>
      app.exec('const b = document.querySelector("[data-web-save=saved]"); return b ? [b.textContent, b.title] : null'),
    );
    const file = join(workspace, 'Websites', 'Solid.mhtml');
    assert.ok(existsSync(file));
    const kib = Math.max(1, Math.round(statSync(file).size / 1024));
    assert.deepEqual(saved, [`Saved · ${kib} KB`, 'Saved to Websites/Solid.mhtml']);
    await app.waitFor(() => app.exec('return !!document.querySelector(\'[data-tree-path="Websites/Solid.mhtml"].is-revealed\')'), { what: 'the saved file revealed in the tree' });

    await click(app, '[data-web-save]');
    await app.waitFor(async () => (await tabKeys(app)).at(-1) === 'Websites/Solid.mhtml');
    await shown(app, '[data-saved-page="Websites/Solid.mhtml"]');
    assert.equal(await address(), 'Websites/Solid.mhtml');
    await waitForColourOver(app, () => screenBoxOf(app, SLOT), GREEN, 'the saved page over the slot');
    // Its address is the file's now; still no save and no browser button.
    await app.waitFor(async () => (await app.exec('return document.querySelector("[data-web-loading]") === null')));
    assert.equal(await address(), 'Websites/Solid.mhtml');
    assert.deepEqual(
      await app.exec('const bar = document.querySelector("[data-web-bar]"); return [!!bar.querySelector("[data-web-save]"), !!bar.querySelector("[data-web-go=browser]")]'),
      [false, false],
    );
  });

  it('opens a link that asks for a new window as a new, active web tab whose address survives a reload', async () => {
    const known = await windowHandles(app);
    await openAddressFromMenu(app, `${base}/links`);
    await waitForColourOver(app, () => screenBoxOf(app, SLOT), RED, 'the page of links');
    const main = await app.request('GET', '/window');
    const tab = await newHandle(app, known);
    const before = await tabKeys(app);
    await switchTo(app, tab);
    try {
      await app.request('POST', `/element/${await app.find('#target')}/click`, {});
    } finally {
      await switchTo(app, main);
    }
    await app.waitFor(async () => (await tabKeys(app)).length === before.length + 1, { what: 'a new tab' });
    const keys = await tabKeys(app);
    const added = keys.find((k) => !before.includes(k));
    assert.match(added, /^web:[0-9a-z]{8}$/);
    await app.waitFor(async () => (await address()) === `${base}/blue`);
    await waitForColourOver(app, () => screenBoxOf(app, SLOT), BLUE, 'the new tab active over the slot');

    await reloadPage(app);
    await firstScreen(app);
    await app.waitFor(async () => (await tabKeys(app)).includes(added), { timeout: 30000, what: 'the tab back after a reload' });
    await shown(app, `[data-web-pane="${added.slice(4)}"]`);
    assert.equal(await address(), `${base}/blue`);
    await waitForColourOver(app, () => screenBoxOf(app, SLOT), BLUE, 'the page again after the reload');
  });

  it('takes the pages off the screen when the window switches to another workspace', async () => {
    const box = await screenBoxOf(app, SLOT);
    // Marks this page: the host switches workspaces before the page reloads, and until then the old page still
    // shows the last workspace's tabs.
    await app.exec('window.__lastWorkspacePage = true');
    await chooseWorkspaceMenu(app, 'New workspace…');
    await click(app, '[data-new-workspace-create]');
    // The page reloads meanwhile; a call cut off by the reload answers nothing.
    await app.waitFor(async () => ![undefined, workspace].includes((await app.invoke('vault_status')).ok?.workspacePath), { timeout: 30000 });
    await app.waitFor(async () => (await app.exec('return window.__lastWorkspacePage === undefined').catch(() => false)) === true, {
      timeout: 30000,
      what: 'the page reloaded on the new workspace',
    });
    await app.waitFor(async () => (await pageKind(app).catch(() => null)) === 'workspace', { timeout: 30000 });
    assert.deepEqual(await tabKeys(app), []);
    await waitForColourGone(app, box, BLUE, 'the last workspace\'s page gone');
  });
});
