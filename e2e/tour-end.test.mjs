// The guided tour from a first start to its last card, through the real window:
// the starter message is added to the wiki, the globe framed at its own box, a page opened, a round started; the
// tour's last steps put the round away (its answers kept), leave the window
// buttons free, show the account page (without a cloud service, what can be
// done instead of signing in) and end where the last card sends the user:
// Sources.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { startProgram } from './lib/harness.mjs';
import { loaded } from './lib/pageSeed.mjs';
import { tourPrimary, tourStep } from './lib/tour.mjs';
import { click, go, shown } from './lib/ui.mjs';

const path = (app) => app.exec('return location.pathname');

// The element topmost at the middle of each window button, as a click would find it.
const windowButtonsFree = (app) =>
  app.exec(`const buttons = [...document.querySelectorAll('.zs-topbar .zs-winbtn')];
    return buttons.length > 0 && buttons.every((b) => {
      const r = b.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return !!hit && b.contains(hit);
    });`);

// The globe step's frame against the globe's box: how far each edge lies off (more than 3 px; the frame once
// stood 8 px out, the page's light background showing as a band between it and the dark globe), and its corners.
const globeFramed = (app) =>
  app.exec(`const frame = document.querySelector('[data-tour-overlay] .zs-tour-spot');
    const globe = document.querySelector('[data-tour="globe"]');
    if (!frame || !globe) return null;
    const f = frame.getBoundingClientRect();
    const g = globe.getBoundingClientRect();
    if (g.width === 0) return null;
    const off = ['left', 'top', 'right', 'bottom'].filter((edge) => Math.abs(f[edge] - g[edge]) > 3).map((edge) => edge + ' ' + Math.round(f[edge] - g[edge]));
    return { off, frameRadius: getComputedStyle(frame).borderTopLeftRadius };`);

describe('the tour’s last steps', () => {
  let app;
  before(async () => {
    app = await startProgram();
    await loaded(app);
  });
  after(async () => {
    await app?.close();
  });

  it('walks to the round, puts the round away on the account step and ends on Sources', async () => {
    await tourStep(app, 'welcome');
    // The start-up mark fades out over everything first.
    await app.waitFor(() => app.exec('return !document.getElementById("zemro-boot")'));
    assert.equal(await windowButtonsFree(app), true, 'the window buttons stay free under the tour');
    for (const [from, to] of [
      ['welcome', 'sources'],
      ['sources', 'conversation'],
      ['conversation', 'messages'],
      ['messages', 'review'],
      ['review', 'wiki'],
      ['wiki', 'home'],
      ['home', 'page'],
      ['page', 'internalize'],
      ['internalize', 'round'],
    ]) {
      await tourStep(app, from);
      if (from === 'home') {
        // Waited for a while, since the frame glides from the step before.
        const framed = await app.waitFor(async () => (await globeFramed(app))?.off.length === 0, { timeout: 5000 }).catch(() => false);
        assert.deepEqual(framed && (await globeFramed(app)), { off: [], frameRadius: '20px' }, `the frame lies on the globe: ${JSON.stringify(await globeFramed(app))}`);
      }
      await tourPrimary(app);
      await tourStep(app, to, 30000);
    }
    await shown(app, '[data-round-sheet] .zq-quiz-option');
    assert.equal(await path(app), '/internalize');
    assert.equal(await windowButtonsFree(app), true, 'the round sheet leaves the window buttons free');
    await click(app, '[data-round-sheet] .zq-quiz-option');
    const answered = await app.waitFor(() => app.exec('return document.querySelectorAll("[data-round-sheet] .zr-seg.is-right, [data-round-sheet] .zr-seg.is-wrong").length'));
    assert.equal(answered, 1);

    await tourPrimary(app);
    await tourStep(app, 'signin');
    assert.equal(await path(app), '/account');
    // No cloud service is named for this program: the card says what can be done instead of signing in.
    const card = await app.exec('return document.querySelector("[data-tour-overlay] .zs-tour-card")?.textContent ?? ""');
    assert.match(card, /Signing in needs a cloud service, and none is set up here: the Account page says how to name one\./);
    await app.waitFor(() => app.exec('return !document.querySelector("[data-round-sheet]")'));
    assert.equal(await windowButtonsFree(app), true, 'nothing covers the window buttons on the last step');
    // Under the card, the account page says in the user's words why there is no signing in; the steps of
    // setting up a service stay folded away.
    await shown(app, '[data-account]');
    const guidance = await app.exec('return [...document.querySelectorAll("[data-account-nocloud] > p")].map((p) => p.textContent)');
    assert.equal(guidance[0], 'Cloud backup is unavailable (not configured).');
    assert.match(guidance.slice(1).join(' '), /Accounts need a cloud service, and none is set up.*Everything else works on this device/);
    assert.doesNotMatch(guidance.join(' '), /cloud\.json|anonKey|make cloud/);
    assert.equal(await app.exec('return document.querySelector("[data-account-setup]")?.open'), false);

    await tourPrimary(app);
    await app.waitFor(() => app.exec('return !document.querySelector("[data-tour-overlay]")'));
    // Done leaves the user where the last card sends them.
    await app.waitFor(async () => (await path(app)) === '/sources');
    assert.equal(await app.exec('return !!document.querySelector("[data-round-sheet], [data-not-built], [data-account]")'), false);
    assert.equal(await app.exec('return localStorage.getItem("zemro.tourDone")'), '1');

    // The round keeps its answer: back on the Internalize page it goes on where it was.
    await go(app, '/internalize');
    await shown(app, '[data-round-start]');
    const picks = await app.exec('return JSON.parse(localStorage.getItem("zemro.internalizeRound.v1"))?.active?.picks ?? null');
    assert.equal(picks?.filter((pick) => pick !== null).length, 1, 'the answer given before the tour moved on is kept');
  });
});
