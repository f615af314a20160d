import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, beforeEach, describe, it } from 'node:test';

import { sleep, startProgram } from './lib/harness.mjs';


const handles = (app) => app.request('GET', '/window/handles');

async function labels(app) {
  const got = await app.invoke('app_window_labels');
  return [...got.ok].sort();
}

// The address the window was opened at (the front end may move on from it).
const openedAt = (app) => app.exec("return performance.getEntriesByType('navigation')[0].name");

// A page of the program's own origin without the front end (any unknown path would
// get the front end's index.html): it answers no event unless the test makes it.
const BARE_PAGE = 'zemro://localhost/zemro-logo.svg';

describe('application windows', () => {
  let app;
  let mainHandle;
  const windows = new Map(); // label → WebDriver handle

  // Opens a window from the current page and learns its handle.
  async function open(route) {
    const known = await handles(app);
    const got = await app.invoke('open_app_window', { route });
    if (got.ok && got.ok !== 'main' && !windows.has(got.ok)) {
      const handle = await app.waitFor(async () => (await handles(app)).find((h) => !known.includes(h)));
      windows.set(got.ok, handle);
    }
    return got;
  }
  const switchTo = (label) => app.request('POST', '/window', { handle: label === 'main' ? mainHandle : windows.get(label) });

  before(async () => {
    app = await startProgram();
    mainHandle = await app.request('GET', '/window');
  });
  after(async () => {
    await app?.close();
  });
  beforeEach(async () => {
    if (mainHandle) await switchTo('main');
  });

  it('opens a page once and focuses the window that shows it', async () => {
    const known = await handles(app);
    // In one go, before the new window's page can report a route of its own.
    const got = await app.execAsync(`const ipc = window.__ZEMRO_IPC__;
      const first = await ipc.invoke('open_app_window', { route: '/node/e2e-page' });
      await ipc.invoke('focus_app_window', { label: 'main' });
      const second = await ipc.invoke('open_app_window', { route: '/node/e2e-page?edit=1' });
      return [first, second];`);
    assert.deepEqual(got, ['win-1', 'win-1']);
    const added = (await handles(app)).filter((h) => !known.includes(h));
    assert.equal(added.length, 1);
    windows.set('win-1', added[0]);
    assert.deepEqual(await labels(app), ['main', 'win-1']);
    // The window that shows the page has the focus again.
    await switchTo('win-1');
    await app.waitFor(() => app.exec('return document.hasFocus()'));
    await switchTo('main');
    assert.equal(await app.exec('return document.hasFocus()'), false);
    // The focusing call used a number: the next window is the third.
    assert.deepEqual(await open('/toc?chapter=A%2FB'), { ok: 'win-3' });
    assert.deepEqual(await labels(app), ['main', 'win-1', 'win-3']);
  });

  it('refuses bad routes without using a number', async () => {
    for (const route of ['', 'node/x', '//evil.example/x', '/a\\b', '/a\tb', '/a\u0085', `/${'a'.repeat(4096)}`]) {
      assert.deepEqual(await app.invoke('open_app_window', { route }), { err: 'badRoute' }, route.slice(0, 20));
    }
    assert.deepEqual(await open('/http:evil.example'), { ok: 'win-4' });
  });

  it('keeps every window on the program origin, sharing storage and commands', async () => {
    const id = (await app.invoke('app_instance_id')).ok;
    await app.exec("localStorage.setItem('e2e-shared', 'from main')");
    await switchTo('win-1');
    assert.equal(await openedAt(app), 'zemro://localhost/node/e2e-page');
    // Storage reaches the other window's process shortly after.
    await app.waitFor(() => app.exec("return localStorage.getItem('e2e-shared') === 'from main'"));
    assert.deepEqual(await app.invoke('app_instance_id'), { ok: id });
    await switchTo('win-3');
    assert.equal(await openedAt(app), 'zemro://localhost/toc?chapter=A%2FB');
    await switchTo('win-4');
    assert.equal(await openedAt(app), 'zemro://localhost/http:evil.example');
  });

  it('places a new window 32 pixels right of and below the calling one', async () => {
    const main = await app.request('GET', '/window/rect');
    await switchTo('win-1');
    const win = await app.request('GET', '/window/rect');
    assert.deepEqual([win.x - main.x, win.y - main.y], [32, 32]);
  });

  it('focuses program windows only and finds pages by the routes windows report', async () => {
    for (const [label, found] of [
      ['win-1', true],
      ['main', true],
      ['win-', false],
      ['win-99', false],
      ['web-tab', false],
      ['Main', false],
    ]) {
      assert.deepEqual(await app.invoke('focus_app_window', { label }), { ok: found }, label);
    }
    assert.deepEqual(await app.invoke('set_window_route', { route: '/node/main-page' }), { ok: null });
    assert.deepEqual(await open('/node/main-page'), { ok: 'main' });
  });

  // The page counts each "window-closing" it hears in the shared storage, where the
  // main window can read it: the driver no longer talks to a window it asked to close.
  async function hearClosing(label, answer) {
    await switchTo(label);
    await app.navigate(BARE_PAGE);
    await app.exec(
      `const key = 'e2e-closing-' + arguments[0];
      localStorage.setItem(key, '0');
      window.__ZEMRO_IPC__.listen('window-closing', () => {
        localStorage.setItem(key, String(Number(localStorage.getItem(key)) + 1));
        if (arguments[1]) window.__ZEMRO_IPC__.invoke(arguments[1]);
      });`,
      [label, answer],
    );
  }
  const heard = (label) => app.exec('return localStorage.getItem(arguments[0])', [`e2e-closing-${label}`]);

  it('keeps a window open when its page asks, after "window-closing"', async () => {
    await hearClosing('main', null);
    await hearClosing('win-1', 'keep_app_window_open');
    await app.request('DELETE', '/window');
    await switchTo('main');
    await app.waitFor(async () => (await heard('win-1')) === '1');
    await sleep(3500);
    assert.deepEqual(await labels(app), ['main', 'win-1', 'win-3', 'win-4']);
    assert.equal(await heard('win-1'), '1');
    assert.equal(await heard('main'), '0');
  });

  it('destroys a window whose page does not answer 3 s after the close request', async () => {
    await hearClosing('win-3', null);
    const asked = Date.now();
    await app.request('DELETE', '/window');
    await switchTo('main');
    await app.waitFor(async () => (await heard('win-3')) === '1');
    await sleep(1500);
    assert.deepEqual(await labels(app), ['main', 'win-1', 'win-3', 'win-4']);
    await app.waitFor(async () => !(await labels(app)).includes('win-3'), { timeout: 6000 });
    assert.ok(Date.now() - asked >= 2900, `gone after ${Date.now() - asked} ms`);
  });

  it('closes at once when the page answers, and never closes the main window', async () => {
    assert.deepEqual(await app.invoke('close_app_window'), { ok: null });
    assert.deepEqual(await app.invoke('keep_app_window_open'), { ok: null });
    await switchTo('win-4');
    // The window goes with the page that asked, so nothing waits for the answer.
    await app.exec("setTimeout(() => window.__ZEMRO_IPC__.invoke('close_app_window'), 50)");
    await switchTo('main');
    await app.waitFor(async () => !(await labels(app)).includes('win-4'), { timeout: 1500 });
    assert.deepEqual(await labels(app), ['main', 'win-1']);
    // A destroyed window's page opens a new window again.
    assert.deepEqual(await open('/http:evil.example'), { ok: 'win-6' });
  });
});

describe('files opened with the program', () => {
  let dir;
  before(() => {
    dir = mkdtempSync(join(tmpdir(), 'zemro-opened-'));
    mkdirSync(join(dir, 'notes'));
    writeFileSync(join(dir, 'notes', 'plan.md'), '# Plan\n');
    symlinkSync(join(dir, 'notes', 'plan.md'), join(dir, 'link.md'));
  });
  after(() => rmSync(dir, { recursive: true, force: true }));

  it('hands the launch argument over once, by the key of its resolved path', async () => {
    const app = await startProgram({ launch: join(dir, 'link.md') });
    try {
      const key = `ext:${join(dir, 'notes', 'plan.md')}`;
      // The main window's front end takes it as it starts, unless this call comes first.
      const first = (await app.invoke('take_opened_files')).ok;
      assert.ok(first.length === 0 || JSON.stringify(first) === JSON.stringify([{ key }]), JSON.stringify(first));
      assert.deepEqual(await app.invoke('take_opened_files'), { ok: [] });
      // Either way the key names the resolved file.
      const opened = await app.invoke('open_opened_folder', { key });
      assert.equal(opened.ok?.rel, 'plan.md', JSON.stringify(opened));
      assert.equal(opened.ok.status.workspacePath, join(dir, 'notes'));
    } finally {
      await app.close();
    }
  });

  it('queues nothing for a folder', async () => {
    const app = await startProgram({ launch: join(dir, 'notes') });
    try {
      assert.deepEqual(await app.invoke('take_opened_files'), { ok: [] });
    } finally {
      await app.close();
    }
  });
});
