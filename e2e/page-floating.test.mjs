// What floats over a page in the real program, with real selections and
// clicks: "Note" on a selection opens the annotation popover below the new
// highlight with its note field taking what is typed, and above it where
// below does not fit; the chapter contents tab stays at the article's left
// edge, off the page's Contents box, while the details aside folds and
// unfolds beside the article.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { startProgram } from './lib/harness.mjs';
import { bundledRepository, openPage, samplePage, seedAndReload } from './lib/pageSeed.mjs';
import { click, down, ESCAPE, keys, move, pointer, press, shown, textPoint, twoFrames, unreachedControls, up } from './lib/ui.mjs';

const PAGE = 'n_0001_rise';
const FILLER = Array.from({ length: 24 }, (_, i) => `Filler paragraph ${i + 1} about the oven.`);
const BODY = [
  'Dough rises as yeast feeds on sugar.',
  '## Mixing',
  'Flour and water first.',
  '## Proofing',
  'Leave it somewhere warm.',
  '## Baking',
  ...FILLER,
  'Steam makes the crust crackle.',
].join('\n\n');

const SCROLLER = '[data-page-scroll]';
const ARTICLE = `[data-node-page="${PAGE}"] .zp-article`;

/** Boxes in viewport pixels, by selector (the first match each). */
const boxes = (app, ...css) =>
  app.exec(
    `return arguments[0].map((css) => {
       const r = document.querySelector(css)?.getBoundingClientRect();
       return r ? { left: r.left, right: r.right, top: r.top, bottom: r.bottom } : null;
     });`,
    [css],
  );

/** Selects `text` in the page's body with a real drag across it. */
async function selectText(app, text) {
  const from = await textPoint(app, ARTICLE, text, 0);
  const to = await textPoint(app, ARTICLE, text, text.length - 1);
  // To just past the last character's middle, so that it is taken whole.
  await pointer(app, [move(from), down, move({ x: to.x + 6, y: to.y }), up]);
  await app.waitFor(() => app.exec('return String(window.getSelection()).trim() === arguments[0]', [text]), { what: `"${text}" selected` });
}

/**
 * The highlight of `quote` and the shown popover, as boxes, once `good` holds of them or a few seconds have
 * passed (what they are then): the popover is placed as its highlight is drawn.
 */
async function settledOn(app, quote, good) {
  const read = () =>
    app.exec(
      `const mark = [...document.querySelectorAll('mark.zemro-annot')].find((m) => m.textContent === arguments[0]);
       const popover = document.querySelector('.zemro-annot-popover');
       if (!mark || !popover || getComputedStyle(popover).visibility !== 'visible') return null;
       const box = (r) => ({ top: r.top, bottom: r.bottom });
       return { mark: box(mark.getBoundingClientRect()), popover: box(popover.getBoundingClientRect()) };`,
      [quote],
    );
  await app.waitFor(async () => {
    const now = await read();
    return now && good(now);
  }, { timeout: 3000 }).catch(() => {});
  return app.waitFor(read, { what: `the highlight of "${quote}" and its popover` });
}

describe('the floating pieces of a page', () => {
  let app;

  before(async () => {
    let code;
    [code, app] = await Promise.all([bundledRepository(), startProgram()]);
    await seedAndReload(app, code, { pages: [samplePage(PAGE, 'Rising', BODY), samplePage('n_0002_bake', 'Baking', 'Heat sets the crumb.')] });
    await openPage(app, PAGE);
  });

  after(async () => {
    await app?.close();
  });

  it('"Note" opens the popover below the new highlight with the note field taking the typing, and above it where below does not fit', async () => {
    await selectText(app, 'yeast feeds');
    await click(app, '[data-action="note"]');
    await shown(app, '.zemro-annot-popover textarea');
    await app.waitFor(() => app.exec('return getComputedStyle(document.querySelector(".zemro-annot-popover")).visibility === "visible"'));
    assert.equal(await app.exec('return document.activeElement === document.querySelector(".zemro-annot-popover textarea")'), true, 'the note field holds the focus');
    await keys(app, [...'Warm'].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]));
    assert.equal(await app.exec('return document.querySelector(".zemro-annot-popover textarea").value'), 'Warm');
    // Below the highlight, the placement's gap between them (it stood at the top of the window, over the Contents box).
    const below = ({ mark, popover }) => Math.abs(popover.top - (mark.bottom + 8)) <= 1;
    const placed = await settledOn(app, 'yeast feeds', below);
    assert.ok(below(placed), JSON.stringify(placed));
    await press(app, ESCAPE);
    await app.waitFor(() => app.exec('return !document.querySelector(".zemro-annot-popover")'));

    // A selection near the window's bottom: the popover would not fit below, so it stands above.
    await app.exec(
      `const scroller = document.querySelector(arguments[0]);
       const line = [...document.querySelectorAll(arguments[1] + ' p')].find((p) => p.textContent.includes('Steam makes'));
       scroller.scrollTop += line.getBoundingClientRect().bottom - (scroller.getBoundingClientRect().top + scroller.clientHeight - 12);`,
      [SCROLLER, ARTICLE],
    );
    await twoFrames(app);
    await selectText(app, 'crust crackle');
    await click(app, '[data-action="note"]');
    await shown(app, '.zemro-annot-popover textarea');
    const aboveIt = ({ mark, popover }) => Math.abs(popover.bottom - (mark.top - 8)) <= 1;
    const flipped = await settledOn(app, 'crust crackle', aboveIt);
    assert.ok(aboveIt(flipped), JSON.stringify(flipped));
    assert.equal(await app.exec('return document.activeElement === document.querySelector(".zemro-annot-popover textarea")'), true);
    await press(app, ESCAPE);
    await app.waitFor(() => app.exec('return !document.querySelector(".zemro-annot-popover")'));
  });

  it('keeps the chapter contents tab at the article’s left edge, covering nothing, as the details aside folds and unfolds', async () => {
    // Opened with the aside folded, the article stands further right; unfolding it moves the article left.
    await app.exec(`document.querySelector(arguments[0]).scrollTop = 0; localStorage.setItem('zemro.nodeDetailsCollapsed', '1');`, [SCROLLER]);
    await openPage(app, 'n_0002_bake');
    await openPage(app, PAGE);
    await shown(app, '[data-chapter-tab]');
    const placed = async () => {
      await twoFrames(app);
      const [tab, article, contents] = await boxes(app, '[data-chapter-tab]', ARTICLE, `${ARTICLE} .wiki-contents`);
      return { besideArticle: tab.right <= article.left, offContents: tab.right <= contents.left || tab.bottom <= contents.top || tab.top >= contents.bottom };
    };
    assert.deepEqual(await placed(), { besideArticle: true, offContents: true });
    for (const toggle of ['Show details', 'Hide details', 'Show details']) {
      await click(app, `.zp-details-toggle[aria-label="${toggle}"]`);
      assert.deepEqual(await placed(), { besideArticle: true, offContents: true }, `after "${toggle}"`);
      assert.deepEqual(await unreachedControls(app, { by: '[data-chapter-tab]' }), [], `nothing under the tab after "${toggle}"`);
    }
  });
});
