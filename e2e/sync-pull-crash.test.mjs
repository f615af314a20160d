// A pull killed outright while it applies, in the real program on one account
// of the real cloud service: instance A deleted a volume and many pages, changed
// others and their translations, and pushed; instance B pulls that and is
// SIGKILLed at page file operations of its apply and at random moments in it,
// then started again on the same home. Each time B must hold its old base or
// the new one whole (deletions included, every page file with its row), and in
// the end a round of B completes and both instances hold the same base.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { wikiPage } from './lib/fixtures.mjs';
import { pageFilesAndRows } from './lib/pageSeed.mjs';
import { startSyncPair } from './lib/syncPage.mjs';

const EMAIL = 'sync-crash@example.com';
const KEPT = 100;
const GONE = 120;
const CHANGED = 60;
const OTHER_VOLUME = 't_0002_crash';
const OTHER_PAGES = 20;
// The test's records: every id of them holds this.
const OURS = '_crash';

const id = (n) => `n_${String(n).padStart(4, '0')}${OURS}`;

describe('a pull killed while it applies', () => {
  let pair;
  let code;
  let a;
  let b;
  let account;

  const call = (app, name, ...args) => pair.call(app, name, ...args);
  const write = (app, batch) => pair.write(app, batch);
  const ours = (app) => call(app, 'knowledgeBaseText', OURS);
  const wikiRoot = async (app) => (await app.invoke('vault_status')).ok.wikiRoot;
  const pull = (app) => app.exec('return window.zemroPull ?? null');

  before(async () => {
    pair = await startSyncPair(EMAIL);
    ({ code, a, b, account } = pair);
  });
  after(() => pair?.close());

  async function restartB() {
    b = await pair.restart('b');
  }

  /** B's part of the base is the old one or the new one whole, and its page files match its rows. */
  async function checkWhole(bases, what) {
    const now = await ours(b);
    const which = bases.findIndex((base) => base === now);
    assert.notEqual(which, -1, `${what}: the base is neither the old nor the new one`);
    const { files, rows, temps, journalled } = pageFilesAndRows(b, await wikiRoot(b));
    assert.deepEqual([temps, journalled], [[], 0], `${what}: a run was left unfinished`);
    assert.deepEqual(files, rows.map((row) => (row.endsWith('|') ? `${row}t_0001` : row)), `${what}: page files and rows differ`);
    return which === 0 ? 'old' : 'new';
  }

  it('leaves the old base or the new one whole, and the next round completes', async () => {
    const at = new Date().toISOString();
    const page = (n, treeId, bodyMd, updatedAt = at) =>
      wikiPage({ id: id(n), title: `Page ${n}`, categoryPath: 'Crash', treeId, bodyMd, sortOrder: n, createdAt: at, updatedAt });
    const all = [
      ...Array.from({ length: KEPT + GONE }, (_, n) => page(n, 't_0001', `Text ${n}.`)),
      ...Array.from({ length: OTHER_PAGES }, (_, k) => page(KEPT + GONE + k, OTHER_VOLUME, `Other ${k}.`)),
    ];
    const translation = (n, bodyMd, updatedAt = at) => ({ id: `${id(n)}:de`, nodeId: id(n), lang: 'de', summary: '', bodyMd, createdAt: at, updatedAt });
    assert.equal(
      await write(a, {
        trees: [{ id: OTHER_VOLUME, name: 'Crash volume', status: 'archived', createdAt: at, archivedAt: at, updatedAt: at }],
        nodes: all,
        quizzes: all.map((p) => ({ nodeId: p.id, quizzes: [{ id: `${p.id}_q1`, nodeId: p.id, kind: 'truefalse', prompt: `Claim of ${p.id}`, answer: 'true' }] })),
        reviewLog: all.map((p) => ({ nodeId: p.id, entries: [{ nodeId: p.id, quizId: `${p.id}_q1`, reviewedAt: at, correct: true }] })),
        translations: Array.from({ length: 20 }, (_, k) => translation(k * 10, `Text ${k * 10} auf Deutsch.`)),
      }),
      true,
    );
    await call(a, 'syncRound', account);
    await call(b, 'syncRound', account);
    await call(a, 'syncRound', account);
    const old = await ours(b);
    assert.equal(old, await ours(a));

    // A deletes a volume with its pages and many pages of its own volume, and changes others and translations.
    const later = new Date(Date.now() + 1000).toISOString();
    const gone = [...Array.from({ length: GONE }, (_, n) => id(n)), ...Array.from({ length: OTHER_PAGES }, (_, k) => id(KEPT + GONE + k))];
    assert.equal(
      await write(a, {
        nodes: Array.from({ length: CHANGED }, (_, k) => page(GONE + k, 't_0001', `Text ${GONE + k}, changed on A.`, later)),
        translations: [translation(GONE + 10, 'Auf A geändert.', later)],
      }),
      true,
    );
    const deleted = await a.execAsync(
      `${code};
       const [pages, volume, deletedAt] = arguments;
       const repo = new ZemroSync.DesktopRepository();
       for (const pageId of pages) {
         await repo.deleteNode(pageId);
         await repo.putTombstone({ kind: 'node', id: pageId, deletedAt });
       }
       await repo.deleteTree(volume);
       await repo.putTombstone({ kind: 'tree', id: volume, deletedAt });
       return true;`,
      [gone, OTHER_VOLUME, later],
    );
    assert.equal(deleted, true);
    await call(a, 'syncRound', account);
    const fresh = await ours(a);
    const bases = [old, fresh];
    const oldBackup = await call(b, 'backupText');
    const oldKeys = await call(b, 'syncKeys');
    const putBack = async () => {
      await call(b, 'replaceBase', oldBackup);
      await call(b, 'restoreSyncKeys', oldKeys);
      assert.equal(await ours(b), old);
    };

    // A whole pull first: it gives the new base, and how long an apply takes and what it does to page files.
    await call(b, 'startPull', account, null);
    await b.waitFor(async () => (await pull(b))?.ended !== null, { timeout: 120_000 });
    const done = await pull(b);
    assert.equal(done.ended, 'applied');
    assert.equal(await checkWhole(bases, 'uninterrupted'), 'new');
    const span = done.applyEnded - done.applyStarted;
    const operations = done.operations;
    assert.ok(operations >= CHANGED * 2 + gone.length, `only ${operations} page file operations`);

    // Killed at page file operations across the apply (the first, among the page texts, the commit's
    // edge, among the moves and removals, the last), then at random moments in it.
    const holds = [...new Set([1, CHANGED / 2, CHANGED, CHANGED + 1, CHANGED + 40, operations - 40, operations])];
    const outcomes = [];
    for (const holdAt of holds) {
      await putBack();
      await call(b, 'startPull', account, holdAt);
      await b.waitFor(async () => (await pull(b))?.held === true, { timeout: 120_000 });
      await restartB();
      outcomes.push(`op ${holdAt}: ${await checkWhole(bases, `killed at operation ${holdAt}`)}`);
    }
    for (let k = 0; k < 4; k++) {
      await putBack();
      const delay = Math.floor(Math.random() * span);
      await call(b, 'startPull', account, null);
      await b.waitFor(async () => (await pull(b))?.applyStarted !== null, { timeout: 120_000 });
      await new Promise((resolve) => setTimeout(resolve, delay));
      await restartB();
      outcomes.push(`${delay} ms: ${await checkWhole(bases, `killed ${delay} ms into the apply`)}`);
    }
    console.log(`# ${operations} page file operations, apply ${span} ms; kills: ${outcomes.join(', ')}`);
    assert.ok(outcomes.some((outcome) => outcome.endsWith('old')) && outcomes.some((outcome) => outcome.endsWith('new')), outcomes.join(', '));

    // The next round of B completes from whichever base the last kill left, and the two agree.
    await call(b, 'syncRound', account);
    await call(a, 'syncRound', account);
    assert.equal(await ours(b), fresh);
    assert.equal(await ours(a), fresh);
  });
});
