// The page's quizzes, history and sources in the real program: a deck dealt in
// the page round order, an edited quiz whose answers leave zemro.db (checked
// with sqlite3), and a version restored from the history panel into the page
// file.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startProgram } from './lib/harness.mjs';
import { bundledRepository, click, databaseOf, loaded, openPage, samplePage, seedAndReload, sql, typeInto } from './lib/pageSeed.mjs';
import { reloadPage, shown } from './lib/ui.mjs';

const P = 'n_0001_quiz';
const H = 'n_0002_hist';
const L = 'n_0003_long';
const LONG = Array.from({ length: 20_000 }, (_, i) => `Line ${i + 1} of a long page`).join('\n');
const DAY = 86_400_000;
const ago = (ms) => new Date(Date.now() - ms).toISOString();

const tf = (n, prompt) => ({ id: `${P}_q${n}`, nodeId: P, kind: 'truefalse', prompt, answer: 'true' });
const QUIZZES = [
  tf(0, 'Fresh: light is fast.'),
  tf(1, 'Faded: sound needs a medium.'),
  tf(2, 'Never A: water is wet.'),
  { id: `${P}_q3`, nodeId: P, kind: 'mcq', prompt: 'Wrong: which planet is red?', answer: 'Mars', options: ['Venus', 'Mars', 'Jupiter'] },
  tf(4, 'Never B: ice floats.'),
];
const ANSWERS = [
  { nodeId: P, quizId: `${P}_q0`, reviewedAt: ago(60_000), correct: true },
  { nodeId: P, quizId: `${P}_q1`, reviewedAt: ago(60 * DAY), correct: true },
  { nodeId: P, quizId: `${P}_q3`, reviewedAt: ago(3 * DAY), correct: true },
  { nodeId: P, quizId: `${P}_q3`, reviewedAt: ago(2 * DAY), correct: false },
];

const OLD_BODY = 'First line.\n\nAn older second line.\n\nThird line.';
const NOW_BODY = 'First line.\n\nThe second line today.\n\nThird line.';

describe('page quizzes and history in the program', () => {
  let app;
  let db;

  before(async () => {
    let code;
    [code, app] = await Promise.all([bundledRepository(), startProgram()]);
    db = databaseOf(app);
    await seedAndReload(app, code, {
      pages: [
        samplePage(P, 'Physics facts', 'Some facts of physics.'),
        samplePage(H, 'Lines', NOW_BODY, { summary: 'Three lines.' }),
        samplePage(L, 'Once long', 'Now short.'),
      ],
      quizzes: { [P]: QUIZZES },
      answers: ANSWERS,
      versions: [
        { id: `${H}_v1714550400000`, nodeId: H, title: 'Lines', summary: 'Three lines.', bodyMd: OLD_BODY, createdAt: '2024-05-01T08:00:00.000Z' },
        { id: `${L}_v1714550400000`, nodeId: L, title: 'Once long', summary: '', bodyMd: LONG, createdAt: '2024-05-01T08:00:00.000Z' },
      ],
    });
  });

  after(async () => {
    await app?.close();
  });

  const prompt = () => app.exec('return document.querySelector("[data-quiz-section] .zq-quiz-prompt")?.textContent ?? null');

  it('deals wrong, never answered by id, faded, then fresh; an edited quiz loses its review_log rows', async () => {
    await openPage(app, P);
    await click(app, '[data-action="start-quiz"]');
    const order = [];
    for (let i = 0; i < QUIZZES.length; i++) {
      await app.waitFor(async () => (await prompt()) !== null && !order.includes(await prompt()));
      order.push(await prompt());
      if (i < QUIZZES.length - 1) await click(app, '[data-quiz-section] .zq-quiz-pager button:last-of-type');
    }
    assert.deepEqual(order, [QUIZZES[3], QUIZZES[2], QUIZZES[4], QUIZZES[1], QUIZZES[0]].map((q) => q.prompt));

    // Back to the wrongly answered card, then correct it.
    for (let i = 0; i < QUIZZES.length - 1; i++) await click(app, '[data-quiz-section] .zq-quiz-pager button:first-of-type');
    await app.waitFor(async () => (await prompt()) === QUIZZES[3].prompt);
    assert.equal(sql(db, `SELECT count(*) FROM review_log WHERE quiz_id = '${P}_q3'`), '2');
    await click(app, '[data-quiz-section] .zq-quiz-foot button');
    await app.waitFor(() => app.exec('return !!document.querySelector("[data-quiz-edit] [data-field=prompt]")'));
    await typeInto(app, '[data-quiz-edit] [data-field=prompt]', 'Which planet is called the red planet?');
    await click(app, '[data-quiz-edit] [data-action="save-quiz"]');
    await app.waitFor(async () => (await prompt()) === 'Which planet is called the red planet?', { timeout: 15000 });

    await app.waitFor(() => sql(db, `SELECT count(*) FROM review_log WHERE quiz_id = '${P}_q3'`) === '0', { timeout: 15000 });
    assert.equal(sql(db, `SELECT count(*) FROM review_log WHERE node_id = '${P}'`), '2');
    const stored = JSON.parse(sql(db, `SELECT json_object('prompt', prompt, 'answer', answer) FROM quiz WHERE id = '${P}_q3'`));
    assert.deepEqual(stored, { prompt: 'Which planet is called the red planet?', answer: 'Mars' });
  });

  it('restores a version from the history panel into the page file, keeping the current text as a version', async () => {
    const status = await app.invoke('vault_status');
    const file = join(status.ok.wikiRoot, 't_0001', `${H}.md`);
    await openPage(app, H);
    await click(app, '[data-details] .zp-link-button');
    await app.waitFor(() => app.exec('return document.querySelectorAll("[data-history-panel] [data-changed]").length === 2'));
    const cells = await app.exec('return Array.from(document.querySelectorAll("[data-history-panel] [data-changed] .zh-text"), (c) => c.textContent)');
    assert.deepEqual(cells, ['An older second line.', 'The second line today.']);
    await click(app, '[data-action="history-restore"]');
    await click(app, '[data-confirm-dialog] .zs-btn-primary');
    await app.waitFor(() => readFileSync(file, 'utf8').endsWith(OLD_BODY) || readFileSync(file, 'utf8').includes(OLD_BODY), { timeout: 15000 });
    await app.waitFor(() => sql(db, `SELECT count(*) FROM node_versions WHERE node_id = '${H}' AND body_md = '${NOW_BODY}'`) === '1', { timeout: 15000 });
  });

  it('draws the diff of a 20,000-line version as it is scrolled, down to its last line', async () => {
    await openPage(app, L);
    await click(app, '[data-details] .zp-link-button');
    await app.waitFor(() => app.exec('return !!document.querySelector("[data-history-panel] .zh-row")'), { timeout: 30000 });
    const lastLine = () =>
      app.exec('return Array.from(document.querySelectorAll("[data-history-panel] .zh-cell.is-left .zh-num"), (n) => Number(n.textContent)).reduce((a, b) => Math.max(a, b), 0)');
    assert.ok((await lastLine()) < 20_000, 'rows far below are drawn only when reached');
    const right = await app.exec('return Array.from(document.querySelectorAll("[data-history-panel] .zh-cell.is-right .zh-text"), (c) => c.textContent)');
    assert.deepEqual(right, ['Now short.']);
    await app.waitFor(
      async () => {
        await app.exec('const d = document.querySelector("[data-history-panel] [data-diff]"); d.scrollTop = d.scrollHeight; return true;');
        return (await lastLine()) === 20_000;
      },
      { timeout: 30000, interval: 300 },
    );
    await click(app, '[data-action="history-back"]');
  });

  it('keeps every button label of the quiz edit dialog on one line inside its button in German', async () => {
    await reloadPage(app, 'localStorage.setItem("zemro.uiLang", "de");');
    await loaded(app);
    try {
      await openPage(app, P);
      await click(app, '[data-action="start-quiz"]');
      await click(app, '[data-quiz-section] .zq-quiz-foot button');
      await shown(app, '[data-quiz-edit] [data-action="delete-quiz"]');
      const overflowing = await app.exec(`
        return [...document.querySelectorAll('[data-quiz-edit] .zq-quiz-edit-actions button')]
          .filter((b) => b.scrollHeight > b.clientHeight + 1 || b.scrollWidth > b.clientWidth + 1)
          .map((b) => b.textContent);`);
      assert.deepEqual(overflowing, []);
      await click(app, '[data-quiz-edit] .zq-quiz-edit-actions .zs-btn:not([data-action])');
    } finally {
      await app.exec('localStorage.removeItem("zemro.uiLang"); return true;');
    }
  });
});
