// Today's round in the real program: started from the Internalize page,
// answered with real clicks (one wrong, corrected in the unscored retry pass),
// closed from its summary; zemro.db holds one review_log row per scored answer
// (sqlite3), and the today ring on the rail shows the day's percentage.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { startProgram } from './lib/harness.mjs';
import { bundledRepository, click, databaseOf, samplePage, seedAndReload, sql } from './lib/pageSeed.mjs';
import { go, shown } from './lib/ui.mjs';

const A = 'n_0001_cell';
const B = 'n_0002_gene';
const yesterday = new Date(Date.now() - 86_400_000).toISOString();
const tf = (page, n, prompt) => ({ id: `${page}_q${n}`, nodeId: page, kind: 'truefalse', prompt, answer: 'true' });

describe('today’s round in the program', () => {
  let app;
  let db;

  before(async () => {
    let code;
    [code, app] = await Promise.all([bundledRepository(), startProgram()]);
    db = databaseOf(app);
    const read = { viewCount: 1, firstViewedAt: yesterday, lastViewedAt: yesterday };
    await seedAndReload(app, code, {
      pages: [samplePage(A, 'Cells', 'Cells are the units of life.', read), samplePage(B, 'Genes', 'Genes carry heredity.', read)],
      quizzes: { [A]: [tf(A, 0, 'Cells have membranes.'), tf(A, 1, 'Cells can divide.')], [B]: [tf(B, 0, 'Genes are made of DNA.')] },
    });
  });

  after(async () => {
    await app?.close();
  });

  const text = (css) => app.exec('return document.querySelector(arguments[0])?.textContent ?? null', [css]);
  const ring = () => app.exec('return document.querySelector("[data-today-ring]")?.getAttribute("aria-label") ?? null');
  const prompt = () => text('[data-round-sheet] .zq-quiz-prompt');

  // Waits until nothing covers the element's middle (the page fades in), then clicks it.
  async function clickFree(css) {
    await app.waitFor(
      () =>
        app.exec(
          `const el = document.querySelector(arguments[0]);
           if (!el) return false;
           el.scrollIntoView({ block: 'center' });
           const r = el.getBoundingClientRect();
           const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
           return !!hit && el.contains(hit);`,
          [css],
        ),
      { timeout: 20000 },
    );
    await click(app, css);
  }

  async function answer(value) {
    const before = await prompt();
    await click(app, `[data-round-sheet] .zq-quiz-option[data-value="${value}"]`);
    await shown(app, '[data-round-sheet] .zq-quiz-advance');
    return before;
  }

  it('runs a round from the card to its summary, and the ring follows the answers', async () => {
    await go(app, '/internalize');
    await shown(app, '[data-round-mode="ready"] [data-round-start]', 30000);
    // Nothing answered yet: no ring.
    assert.equal(await ring(), null);
    await clickFree('[data-round-start]');
    await shown(app, '[data-round-sheet] [data-tour="roundQuiz"] .zq-quiz-option');
    assert.match(await text('[data-round-sheet] .zr-count'), /0\/3/);

    // The pages alternate: A, B, A.
    const first = await answer('true');
    assert.equal(first, 'Cells have membranes.');
    await app.waitFor(async () => (await ring()) === 'Today 33%', { timeout: 15000 });
    assert.match(await text('[data-round-sheet] .zr-feedback'), /Stronger now\. Next review in \d+ days?/);
    await click(app, '[data-round-sheet] .zq-quiz-advance');

    await app.waitFor(async () => (await prompt()) === 'Genes are made of DNA.', { timeout: 20000 });
    await answer('false');
    assert.match(await text('[data-round-sheet] .zr-feedback'), /It comes back once at the end of this round/);
    await click(app, '[data-round-sheet] .zq-quiz-advance');

    await app.waitFor(async () => (await prompt()) === 'Cells can divide.', { timeout: 20000 });
    await answer('true');
    assert.equal(await text('[data-round-sheet] .zq-quiz-advance'), 'Retry the wrong ones');
    await click(app, '[data-round-sheet] .zq-quiz-advance');

    // The retry pass: not scored.
    await app.waitFor(async () => (await prompt()) === 'Genes are made of DNA.', { timeout: 20000 });
    assert.match(await text('[data-round-sheet] .zr-count'), /1 to retry/);
    await answer('true');
    assert.match(await text('[data-round-sheet] .zr-feedback'), /Corrected/);
    assert.equal(await text('[data-round-sheet] .zq-quiz-advance'), 'See this round');
    await click(app, '[data-round-sheet] .zq-quiz-advance');

    await shown(app, '[data-round-summary]');
    assert.equal(await text('[data-round-summary] .zr-summary-score'), '2 of 3 remembered');
    await app.waitFor(() => sql(db, 'SELECT count(*) FROM review_log') === '3', { timeout: 15000 });
    assert.equal(sql(db, `SELECT group_concat(correct, '') FROM (SELECT correct FROM review_log ORDER BY id)`), '101');

    await clickFree('[data-round-finish]');
    await app.waitFor(() => app.exec('return !document.querySelector("[data-round-sheet]")'), { timeout: 20000 });
    await shown(app, '[data-round-mode="done"]');
    assert.equal(await text('[data-round-mode="done"] h2'), "Today's round is done");
    // Three distinct quizzes answered of a goal of three.
    await app.waitFor(async () => (await ring()) === 'Today 100%', { timeout: 15000 });
    // The keeper stored today's statistic as checked in.
    await app.waitFor(() => sql(db, "SELECT count(*) FROM internalize_history WHERE kind = 'dailyStat' AND json_extract(json, '$.checkedIn') = 1") === '1', { timeout: 15000 });
  });
});
