// The desktop layer in the real program: the start on the sources view, the
// settings overlay with its Escape rules, and the zoom keys with the window's
// minimum size.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, describe, it } from 'node:test';

import { programPid, startProgram } from './lib/harness.mjs';
import { click, firstScreen, go, press, waitForPath, waitForValue } from './lib/ui.mjs';

const CONTROL = '\uE009';
const ESCAPE = '\uE00C';

const path = (app) => app.exec('return location.pathname');

const overlayTitle = (app) =>
  app.exec(`const d = document.querySelector('[data-settings-overlay] [role="dialog"]');
    return d && document.getElementById(d.getAttribute('aria-labelledby'))?.textContent;`);

const pageHeading = (app) => app.exec('return document.querySelector("[data-page-scroll] h1")?.textContent ?? null');

// The minimum size the main window asks of the window system (its WM_NORMAL_HINTS).
// xdotool walks every window, and one destroyed during the walk fails it (BadWindow),
// so the walk is tried again.
function minimumSize(pid) {
  for (let attempt = 0; ; attempt++) {
    try {
      const ids = execFileSync('xdotool', ['search', '--pid', String(pid), '--name', '^Zemro$'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] })
        .split('\n')
        .filter(Boolean);
      for (const id of ids) {
        const hints = execFileSync('xprop', ['-id', id, 'WM_NORMAL_HINTS'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
        const m = hints.match(/program specified minimum size: (\d+) by (\d+)/);
        if (m) return `${m[1]} × ${m[2]}`;
      }
      return null;
    } catch (error) {
      if (attempt >= 4 || !/BadWindow/.test(String(error.stderr ?? error.message))) throw error;
    }
  }
}

// The largest zoom the base size 880 × 600 fits at, 100 to 150.
function capFor(width, height) {
  const side = (length, base) => Math.floor((length / base) * 10 + 1e-9) * 10;
  return Math.max(100, Math.min(150, side(width, 880), side(height, 600)));
}

describe('the desktop layer', () => {
  let app;
  before(async () => {
    app = await startProgram();
    await firstScreen(app);
  });
  after(async () => {
    await app?.close();
  });

  it('starts at "/" on the sources view, with the desktop tour and the window buttons', async () => {
    assert.equal(await path(app), '/sources');
    assert.equal(await waitForValue(app, () => pageHeading(app), 'Choose a workspace to start'), 'Choose a workspace to start');
    const buttons = await app.exec(
      `return [...document.querySelectorAll('.zs-topbar .zs-winbtn')].map((b) => b.getAttribute('aria-label'))`,
    );
    assert.deepEqual(buttons, ['Minimize', 'Maximize', 'Close']);
    const step = await app.waitFor(() => app.exec('return document.querySelector("[data-tour-overlay]")?.dataset.tourStep'));
    assert.equal(step, 'welcome');
    // Skipping the tour leaves the user on the account view, over the page it was on.
    await app.waitFor(() =>
      app.exec(`const card = document.querySelector('[data-tour-overlay] .zs-tour-card');
        return card && getComputedStyle(card).visibility === 'visible';`),
    );
    await click(app, '[data-tour-overlay] .zs-tour-welcome .zs-btn-ghost');
    assert.equal(await waitForPath(app, '/account'), '/account');
    assert.equal(await waitForValue(app, () => overlayTitle(app), 'Account'), 'Account');
    // The account view opens over the page it was opened from; Escape closes it.
    await app.request('POST', '/back', {});
    assert.equal(await waitForPath(app, '/sources'), '/sources');
    await go(app, '/account');
    assert.equal(await waitForPath(app, '/account'), '/account');
    assert.equal(await waitForValue(app, () => overlayTitle(app), 'Account'), 'Account');
    assert.equal(await waitForValue(app, () => pageHeading(app), 'Choose a workspace to start'), 'Choose a workspace to start');
    await press(app, ESCAPE);
    assert.equal(await waitForPath(app, '/sources'), '/sources');
    assert.equal(await waitForValue(app, () => overlayTitle(app), null), null);
  });

  it('Settings, then Account, Escape back to Settings, Escape back to the page', async () => {
    await click(app, 'nav.zs-rail [aria-label="Wiki"]');
    assert.equal(await waitForPath(app, '/toc'), '/toc');
    assert.equal(await waitForValue(app, () => pageHeading(app), 'Wiki Contents'), 'Wiki Contents');
    await click(app, 'nav.zs-rail [aria-label="Settings"]');
    assert.equal(await waitForPath(app, '/settings'), '/settings');
    assert.equal(await waitForValue(app, () => overlayTitle(app), 'Settings'), 'Settings');
    assert.equal(await waitForValue(app, () => pageHeading(app), 'Wiki Contents'), 'Wiki Contents');

    // The account page is reached from inside the settings, as a new history entry.
    await app.exec(`const idx = history.state.idx;
      history.pushState({ usr: null, key: 'e2e-account', idx: idx + 1 }, '', '/account');
      window.dispatchEvent(new PopStateEvent('popstate', { state: history.state }));`);
    assert.equal(await waitForPath(app, '/account'), '/account');
    assert.equal(await waitForValue(app, () => overlayTitle(app), 'Account'), 'Account');

    await press(app, ESCAPE);
    assert.equal(await waitForPath(app, '/settings'), '/settings');
    assert.equal(await waitForValue(app, () => overlayTitle(app), 'Settings'), 'Settings');
    await press(app, ESCAPE);
    assert.equal(await waitForPath(app, '/toc'), '/toc');
    assert.equal(await waitForValue(app, () => overlayTitle(app), null), null);
    assert.equal(await waitForValue(app, () => pageHeading(app), 'Wiki Contents'), 'Wiki Contents');
  });

  it('opens an application window on its chapter, and closes it as soon as it has saved', async () => {
    const main = await app.request('GET', '/window');
    const known = await app.request('GET', '/window/handles');
    const got = await app.invoke('open_app_window', { route: '/toc?chapter=Cloud%2FBasics' });
    assert.match(got.ok, /^win-\d+$/);
    const handle = await app.waitFor(async () => (await app.request('GET', '/window/handles')).find((h) => !known.includes(h)));
    await app.request('POST', '/window', { handle });
    try {
      await firstScreen(app);
      assert.equal(await app.exec('return window.__ZEMRO_WINDOW__.label'), got.ok);
      assert.equal(await app.exec('return location.pathname + location.search'), '/toc');
      assert.deepEqual(await app.exec('return history.state.usr'), { focusCategory: 'Cloud/Basics' });
      // An application window starts no tour.
      assert.equal(await app.exec('return document.querySelector("[data-tour-overlay]")'), null);
      const asked = Date.now();
      await app.request('DELETE', '/window');
      await app.request('POST', '/window', { handle: main });
      // Well before the host's 3 s fallback: the page answered once its writes were saved.
      await app.waitFor(async () => !(await app.invoke('app_window_labels')).ok.includes(got.ok), { timeout: 2500, interval: 50 });
      assert.ok(Date.now() - asked < 2500, `closed after ${Date.now() - asked} ms`);
    } finally {
      await app.request('POST', '/window', { handle: main });
    }
  });

  it('zooms the page by keys and scales the window minimum size with it', async () => {
    const pid = programPid(app);
    assert.equal(minimumSize(pid), '880 × 600');
    const start = await app.exec('return [innerWidth, innerHeight]');
    const cap = capFor(...start);
    assert.ok(cap >= 110, `a window of ${start} allows only ${cap} %`);

    await press(app, CONTROL, '=');
    await app.waitFor(() => app.exec('return localStorage.getItem("zemro.desktop.uiZoom") === "110"'));
    // The page's own pixels shrink by the zoom.
    const zoomed = await app.waitFor(async () => {
      const width = await app.exec('return innerWidth');
      return Math.abs(width - start[0] / 1.1) <= 2 ? width : null;
    });
    assert.ok(zoomed < start[0]);
    assert.equal(minimumSize(pid), '968 × 660');

    // Up to the cap this window's size allows, and no further.
    for (let i = 0; i < 6; i++) await press(app, CONTROL, '=');
    await app.waitFor(() => app.exec('return localStorage.getItem("zemro.desktop.uiZoom") === arguments[0]', [String(cap)]));
    const w = Math.floor((880 * cap) / 100 + 0.5);
    const h = Math.floor((600 * cap) / 100 + 0.5);
    await app.waitFor(() => minimumSize(pid) === `${w} × ${h}`);

    await press(app, CONTROL, '0');
    await app.waitFor(() => app.exec('return localStorage.getItem("zemro.desktop.uiZoom") === null'));
    await app.waitFor(async () => Math.abs((await app.exec('return innerWidth')) - start[0]) <= 1);
    assert.equal(minimumSize(pid), '880 × 600');
  });
});
