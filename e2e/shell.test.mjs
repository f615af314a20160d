import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startProgram } from './lib/harness.mjs';
import { click, firstScreen, waitForPath } from './lib/ui.mjs';
import { tourCard } from './lib/tour.mjs';

const ORIGIN = 'zemro://localhost';
const SHOTS = process.env.ZEMRO_SHOTS_DIR ?? mkdtempSync(join(tmpdir(), 'zemro-shell-shots-'));
mkdirSync(SHOTS, { recursive: true });

// The visible text of an element, once it has faded in.
async function shownText(app, css) {
  return app.waitFor(async () => {
    try {
      return (await app.text(css)) || null;
    } catch {
      return null;
    }
  });
}

const path = (app) => app.exec('return location.pathname + location.search');

async function open(app, address) {
  await app.navigate(`${ORIGIN}${address}`);
  await firstScreen(app);
}

// The desktop program starts on the sources view; the home screen is a click away.
async function openHome(app, query = '') {
  await open(app, `/${query}`);
  assert.equal(await waitForPath(app, `/sources${query}`), `/sources${query}`);
  await click(app, 'nav.zs-rail a[href="/"]');
  await waitForPath(app, '/');
}

const railLabels = (app) =>
  app.exec(`return [...document.querySelectorAll('nav.zs-rail .zs-rail-btn')].map((b) => b.getAttribute('aria-label'))`);

describe('the application shell', () => {
  let app;
  before(async () => {
    app = await startProgram();
    await firstScreen(app);
  });
  after(async () => {
    await app?.close();
  });

  it('greets a first start with the tour; skipping it lands on the home screen for good', async () => {
    const card = await tourCard(app);
    assert.equal(card.step, 'welcome');
    assert.match(card.text, /Welcome to Zemro/);
    await app.screenshot(join(SHOTS, 'tour-welcome.png'));
    assert.equal(await path(app), '/sources');
    // The desktop steps: the sources view and its workspace first.
    for (const step of ['sources', 'conversation']) {
      await click(app, '[data-tour-overlay] .zs-btn-primary');
      const shown = await app.waitFor(async () => {
        const card = await tourCard(app);
        return card.step === step && card;
      });
      assert.equal(shown.step, step);
      assert.equal(await path(app), '/sources');
    }
    await click(app, '[data-tour-overlay] .zs-btn-primary');
    // A first start offers the starter message: the messages step opens it and the review step follows.
    const second = await app.waitFor(async () => {
      const card = await tourCard(app);
      return card.step === 'messages' && card;
    });
    assert.equal(second.step, 'messages');
    assert.match(second.text, /Saved pages wait in Messages until you approve them\. Your first one is here\. Open it\./);
    assert.match(second.text, /Open it$/);
    assert.equal(await waitForPath(app, '/ingest'), '/ingest');
    await click(app, '[data-tour-overlay] .zs-btn-primary');
    const third = await app.waitFor(async () => {
      const shown = await tourCard(app);
      return shown.step !== 'messages' && shown;
    }, { timeout: 20000 });
    assert.equal(third.step, 'review');
    await click(app, '[data-tour-overlay] .zs-tour-skip');
    // The tour leaves the user on the account screen.
    assert.equal(await waitForPath(app, '/account'), '/account');
    assert.equal(await app.exec('return document.querySelector("[data-tour-overlay]")'), null);
    assert.equal(await app.exec('return localStorage.getItem("zemro.tourDone")'), '1');
    await open(app, '/');
    assert.equal(await waitForPath(app, '/sources'), '/sources');
    assert.equal(await app.exec('return document.querySelector("[data-tour-overlay]")'), null);
  });

  it('walks the rail, each link opening its screen and lighting up alone', async () => {
    await openHome(app);
    assert.deepEqual(await railLabels(app), ['Home', 'Wiki', 'Internalize', 'Ingest', 'Sources', 'Settings']);
    assert.equal(await app.exec('return document.querySelector("nav.zs-rail").getAttribute("aria-label")'), 'App');
    const stops = [
      ['Wiki', '/toc', 'Wiki Contents'],
      ['Internalize', '/internalize', 'Internalize'],
      ['Ingest', '/ingest', 'Ingest a conversation'],
      ['Sources', '/sources', 'Choose a workspace to start'],
      ['Home', '/', null],
    ];
    for (const [label, want, heading] of stops) {
      await click(app, `nav.zs-rail [aria-label="${label}"]`);
      assert.equal(await waitForPath(app, want), want, label);
      const active = await app.waitFor(async () => {
        const lit = await app.exec(
          `return [...document.querySelectorAll('nav.zs-rail .is-active')].map((b) => b.getAttribute('aria-label'))`,
        );
        return lit.length === 1 && lit[0] === label ? lit : null;
      });
      assert.deepEqual(active, [label], label);
      if (heading) {
        // The screen before may still be drawn while this one loads.
        const headingNow = () => app.exec('return document.querySelector("[data-page-scroll] h1")?.textContent ?? null');
        await app.waitFor(async () => (await headingNow()) === heading).catch(() => {});
        assert.equal(await headingNow(), heading, label);
      } else {
        assert.equal(await shownText(app, '.zs-home-titles h1'), 'Memory State');
      }
    }
    await click(app, 'nav.zs-rail [aria-label="Settings"]');
    assert.equal(await waitForPath(app, '/settings'), '/settings');
    // The address changes at once; the settings screen, loaded on first use, is drawn (and its button pressed) after.
    const pressed = () => app.exec('return document.querySelector("nav.zs-rail button").getAttribute("aria-pressed")');
    await app.waitFor(async () => (await pressed()) === 'true').catch(() => {});
    assert.equal(await pressed(), 'true');
    // Pressed again, the settings button closes them, back to the page they came from.
    await click(app, 'nav.zs-rail [aria-label="Settings"]');
    assert.equal(await waitForPath(app, '/'), '/');
    await app.request('POST', '/back', {});
    assert.equal(await waitForPath(app, '/sources'), '/sources');
    await app.request('POST', '/forward', {});
    assert.equal(await waitForPath(app, '/'), '/');
    assert.equal(await app.exec('return document.querySelector("[data-page-scroll]").scrollTop'), 0);
  });

  it('switches to German with ?lang=de and keeps the choice for later starts', async () => {
    await openHome(app, '?lang=de');
    assert.equal(await shownText(app, '.zs-home-titles h1'), 'Gedächtnisstand');
    assert.deepEqual(await railLabels(app), ['Startseite', 'Wiki', 'Verinnerlichen', 'Aufnehmen', 'Quellen', 'Einstellungen']);
    assert.equal(await app.exec('return localStorage.getItem("zemro.uiLang")'), 'de');
    assert.equal(await app.exec('return document.documentElement.lang'), 'de');
    // The sources view without a workspace greets in German too.
    await open(app, '/sources');
    assert.equal(await shownText(app, '[data-welcome] h1'), 'Wähle einen Arbeitsbereich, um zu beginnen');
    assert.equal(await shownText(app, '[data-welcome-new] strong'), 'Neuer Arbeitsbereich');
    // An unknown language leaves the stored choice alone.
    await openHome(app, '?lang=fr');
    assert.equal(await shownText(app, '.zs-home-titles h1'), 'Gedächtnisstand');
    await openHome(app, '?lang=en');
    assert.equal(await shownText(app, '.zs-home-titles h1'), 'Memory State');
  });

  it('draws both themes from the stored choice', async () => {
    await app.exec('localStorage.setItem("zq.theme", "light")');
    await openHome(app);
    const light = await app.exec(
      'return { dark: document.documentElement.classList.contains("dark"), bg: getComputedStyle(document.body).backgroundColor }',
    );
    assert.deepEqual(light, { dark: false, bg: 'rgb(245, 247, 250)' });
    await app.screenshot(join(SHOTS, 'home-light.png'));
    await open(app, '/ingest');
    await app.screenshot(join(SHOTS, 'ingest-light.png'));

    await app.exec('localStorage.setItem("zq.theme", "dark")');
    await openHome(app);
    const dark = await app.exec(
      `return { dark: document.documentElement.classList.contains("dark"), scheme: document.documentElement.style.colorScheme,
        bg: getComputedStyle(document.body).backgroundColor,
        tile: getComputedStyle(document.querySelector(".zemro-logo-tile")).display }`,
    );
    assert.deepEqual(dark, { dark: true, scheme: 'dark', bg: 'rgb(27, 28, 30)', tile: 'inline' });
    await app.screenshot(join(SHOTS, 'home-dark.png'));
    await open(app, '/ingest');
    await app.screenshot(join(SHOTS, 'ingest-dark.png'));
    for (const name of ['home-light.png', 'home-dark.png', 'ingest-light.png', 'ingest-dark.png']) {
      assert.ok(statSync(join(SHOTS, name)).size > 10_000, name);
    }
    await app.exec('localStorage.removeItem("zq.theme")');
  });
});
