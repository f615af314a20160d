// The folded conversation capsule over a page, pressed with the real pointer:
// only the pill takes clicks, nothing of the page lies in its band (the page's
// scrolling area ends above it), a button beside it answers even on its lower
// half, the page's last buttons scroll clear of it, and the settings dialog
// covers it.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { startProgram } from './lib/harness.mjs';
import { bundledRepository, openPage, samplePage, seedAndReload } from './lib/pageSeed.mjs';
import { clickOnScreen } from './lib/screenPointer.mjs';
import { click, ESCAPE, go, press, shown } from './lib/ui.mjs';

const P = 'n_0001_caps';
// Long enough that the quiz section starts below the window's bottom edge.
const BODY = Array.from({ length: 60 }, (_, i) => `Paragraph ${i + 1} about leavening.`).join('\n\n');
const tf = (n, prompt) => ({ id: `${P}_q${n}`, nodeId: P, kind: 'truefalse', prompt, answer: 'true' });

describe('the folded conversation capsule', () => {
  let app;

  before(async () => {
    let code;
    [code, app] = await Promise.all([bundledRepository(), startProgram()]);
    await seedAndReload(app, code, {
      pages: [samplePage(P, 'Sourdough', BODY)],
      quizzes: { [P]: [tf(0, 'Starters need flour.'), tf(1, 'Salt slows fermentation.')] },
      storage: { 'zemro.desktop.conversationCollapsed': '1', 'zemro.desktop.conversationPlacement': 'bottom' },
    });
  });

  after(async () => {
    await app?.close();
  });

  // Boxes in viewport pixels, with the capsule's pill and the page's scroller; `shownBottom` is where
  // what the scroller shows ends (its bottom border, the capsule's room, lies below).
  const boxes = (css) =>
    app.exec(
      `const box = (el) => { const r = el.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom }; };
       const el = document.querySelector(arguments[0]);
       const scroller = document.querySelector('[data-page-scroll]');
       const shownBottom = scroller.getBoundingClientRect().top + scroller.clientTop + scroller.clientHeight;
       return { el: el && box(el), pill: box(document.querySelector('.za-capsule')), scroller: box(scroller), shownBottom };`,
      [css],
    );
  /** Scrolls the page so that the element's bottom edge sits `above` px over the bottom of what the scroller shows. */
  const scrollBottomTo = (css, above) =>
    app.exec(
      `const scroller = document.querySelector('[data-page-scroll]');
       const el = document.querySelector(arguments[0]);
       const shownBottom = scroller.getBoundingClientRect().top + scroller.clientTop + scroller.clientHeight;
       scroller.scrollTop += el.getBoundingClientRect().bottom - (shownBottom - arguments[1]);
       return scroller.scrollTop;`,
      [css, above],
    );

  it("keeps the page out of the capsule's band, its last buttons clear of the pill and pressable, and lies under the settings dialog", async () => {
    await openPage(app, P);
    await shown(app, '.za-capsule');
    await shown(app, '[data-action="start-quiz"]');

    // "Start quiz" at the bottom of what the page shows, beside the pill: nothing of the page lies in the
    // capsule's band, and the button's lower half takes the press.
    await scrollBottomTo('[data-action="start-quiz"]', 6);
    const start = await boxes('[data-action="start-quiz"]');
    assert.ok(start.shownBottom <= start.pill.top + 1, `what the page shows ends above the pill: ${JSON.stringify(start)}`);
    assert.ok(start.el.right < start.pill.left, 'the button lies beside the pill');
    await clickOnScreen(app, { x: Math.round((start.el.left + start.el.right) / 2), y: Math.round(start.el.bottom - 4) });
    await shown(app, '[data-quiz-section] .zq-quiz-card');

    // Scrolled to the end, the answered card's Next lies clear above the pill and takes a press.
    await click(app, '[data-quiz-section] .zq-quiz-option[data-value="true"]');
    await shown(app, '.zq-quiz-advance');
    await app.exec('const s = document.querySelector("[data-page-scroll]"); s.scrollTop = s.scrollHeight; return true;');
    const first = await app.exec('return document.querySelector("[data-quiz-section] .zq-quiz-card").dataset.quizId');
    const next = await boxes('.zq-quiz-advance');
    assert.ok(next.el.bottom <= next.pill.top, `Next ends above the pill: ${JSON.stringify(next)}`);
    await clickOnScreen(app, { x: Math.round((next.el.left + next.el.right) / 2), y: Math.round((next.el.top + next.el.bottom) / 2) });
    await app.waitFor(() => app.exec('return document.querySelector("[data-quiz-section] .zq-quiz-card")?.dataset.quizId !== arguments[0]', [first]));

    // The settings dialog covers the pill.
    await go(app, '/settings');
    await shown(app, '[data-settings-overlay]');
    const covered = await app.exec(
      `const r = document.querySelector('.za-capsule').getBoundingClientRect();
       return !!document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)?.closest('[data-settings-overlay]');`,
    );
    assert.equal(covered, true, 'the settings shade lies over the capsule');
    await press(app, ESCAPE);
    await app.waitFor(() => app.exec('return !document.querySelector("[data-settings-overlay]")'));

    // The pill itself still opens the panel.
    const pill = (await boxes('.za-capsule')).pill;
    await clickOnScreen(app, { x: Math.round((pill.left + pill.right) / 2), y: Math.round((pill.top + pill.bottom) / 2) });
    await shown(app, '[data-conversation="sheet-open"], [data-conversation="sheet-folded"]');
  });
});
