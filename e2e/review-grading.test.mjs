// Grading in the real program: a quiz card answered with a real click goes
// through the central store over the desktop repository, and zemro.db holds
// one more review_log row and the page's new stability (read with sqlite3).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startProgram } from './lib/harness.mjs';
import { buildTestBundle } from './lib/bundles.mjs';
import { wikiPage } from './lib/fixtures.mjs';
import { click, firstScreen } from './lib/ui.mjs';

const buildQuizBundle = () => buildTestBundle('src/review/testing/mountQuiz.tsx', 'ZemroQuizTest', { css: true });

const PAGE = 'n_0001_grad';
const DAY = 86_400_000;
const QUIZ = { id: `${PAGE}_q0`, nodeId: PAGE, kind: 'mcq', prompt: 'Which city is the capital of France?', answer: 'Paris', options: ['Lyon', 'Paris', 'Nice'] };

describe('grading in the program', () => {
  let app;
  let bundle;
  let db;

  before(async () => {
    const [code, started] = await Promise.all([buildQuizBundle(), startProgram()]);
    bundle = code;
    app = started;
    db = join(app.home, '.local/share/com.zemro.app/zemro.db');
    await firstScreen(app);
    await app.exec(`${bundle}\nreturn true;`);
  });

  after(async () => {
    await app?.close();
  });

  function inPage(body, args = []) {
    return app.execAsync(
      `const t = window.__zemroQuizTest;
       try { return await (async () => { ${body} })(); }
       catch (e) { return { thrown: e.name + ': ' + e.message }; }`,
      args,
    );
  }

  const sql = (query) => execFileSync('sqlite3', ['-cmd', '.timeout 5000', '-separator', '|', db, query], { encoding: 'utf8' }).trim();

  it('answering a quiz writes one review_log row and the page’s new s', async () => {
    const earlier = new Date(Date.now() - 3 * DAY).toISOString();
    const created = new Date(Date.now() - 30 * DAY).toISOString();
    const page = wikiPage({
      id: PAGE,
      title: 'Capitals',
      categoryPath: 'Geography',
      summary: 'Capital cities.',
      S: 2,
      viewCount: 1,
      lastReviewedAt: earlier,
      lastViewedAt: earlier,
      createdAt: created,
      updatedAt: created,
      bodyMd: 'Paris is the capital of France.',
    });
    const seeded = await inPage(
      `await t.repo.upsertNode(arguments[0]);
       await t.repo.replaceNodeQuizzes(arguments[0].id, [arguments[1]]);
       await t.repo.appendReviewLog({ nodeId: arguments[0].id, quizId: arguments[1].id, reviewedAt: arguments[2], correct: true });
       await t.mountQuiz(arguments[0].id);
       return true;`,
      [page, QUIZ, earlier],
    );
    assert.equal(seeded, true, JSON.stringify(seeded));
    assert.equal(sql('SELECT count(*) FROM review_log'), '1');

    await click(app, '#zemro-quiz-test .zq-quiz-option[data-value="Paris"]');
    await app.waitFor(() => app.exec('return !!document.querySelector("#zemro-quiz-test .zq-quiz-option.is-right")'));
    assert.equal(await inPage('await t.settled(); return t.log().length;'), 2);

    const rows = sql('SELECT node_id, quiz_id, correct, reviewed_at FROM review_log ORDER BY id').split('\n');
    assert.equal(rows.length, 2);
    const [nodeId, quizId, correct, reviewedAt] = rows[1].split('|');
    assert.deepEqual([nodeId, quizId, correct], [PAGE, QUIZ.id, '1']);
    // Three days after the last answer at S 2: a full step by the growth factor 2.
    const [s, lastReviewedAt] = sql(`SELECT s, last_reviewed_at FROM nodes WHERE id = '${PAGE}'`).split('|');
    assert.equal(Number(s), 4);
    assert.equal(lastReviewedAt, reviewedAt);
    assert.deepEqual(await inPage(`return t.page(arguments[0]);`, [PAGE]), { S: 4, lastReviewedAt: reviewedAt });
  });
});
