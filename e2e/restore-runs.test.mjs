// A whole-base restore in the real program: the front end's repository code,
// bundled from its sources and run in the main window, replaces the knowledge
// base through the host's SQL and file-system facilities; the sqlite3 tool and
// the file tree then show the new base alone.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { ORDINARY_USER, programPid, startProgram } from './lib/harness.mjs';
import { T0, wikiPage } from './lib/fixtures.mjs';
import { bundledRepository, databaseOf, sqlRows, withRepository } from './lib/pageSeed.mjs';

const T1 = '2024-06-01T08:00:00.000Z';

const page = (id, treeId, title, bodyMd, at = T0) => wikiPage({ id, treeId, title, bodyMd, createdAt: at, updatedAt: at });

const volume = (id, status) => ({ id, name: id, status, createdAt: T0, archivedAt: null, updatedAt: T0 });

// Enough pages that the swap's rows span many multi-row statements of one script.
const MANY = Array.from({ length: 300 }, (_, i) => page(`n_${String(i + 10).padStart(4, '0')}_many`, 't_0003', `Many ${i}`, `Body ${i}.`, T1));

describe('restore runs in the program', () => {
  let app;
  let code;
  let wikiRoot;

  before(async () => {
    code = await bundledRepository();
    app = await startProgram();
    const status = await app.invoke('vault_status');
    assert.ok(status.ok, JSON.stringify(status));
    wikiRoot = status.ok.wikiRoot;
  });

  after(async () => {
    await app?.close();
  });

  const rows = (query) => sqlRows(databaseOf(app), query);

  it('replaces rows and page files whole, with one "all" mark and one page_stat row per page', async () => {
    const seeded = await withRepository(
      app,
      code,
      `await repo.upsertTree(arguments[2]);
       await repo.upsertNode(arguments[0]);
       await repo.upsertNode(arguments[1]);
       return (await repo.loadNodeIndex()).length;`,
      [page('n_0001_keep', 't_0001', 'Kept, old', 'Old text.'), page('n_0002_gone', 't_0002', 'Gone', 'Gone text.'), volume('t_0002', 'archived')],
    );
    assert.equal(seeded, 2);
    assert.ok(existsSync(join(wikiRoot, 't_0002', 'n_0002_gone.md')));

    const refused = await withRepository(app, code, `await repo.replaceKnowledgeBase(arguments[0]); return {};`, [
      { nodes: [page('../n_0003_out', 't_0001', 'Out', 'x')], trees: [volume('t_0001', 'active')] },
    ]);
    assert.match(refused.thrown, /^InvalidRecordIdError: Refusing to restore page "\.\.\/n_0003_out"/);
    assert.equal(rows('SELECT count(*) AS n FROM nodes')[0].n, 2);

    const kb = {
      nodes: [page('n_0001_keep', 't_0001', 'Kept, new', 'New text.', T1), ...MANY],
      trees: [volume('t_0001', 'active'), volume('t_0003', 'archived')],
      sources: [],
      quizzes: [{ id: 'n_0001_keep_q1', nodeId: 'n_0001_keep', kind: 'truefalse', prompt: 'Claim', answer: 'true' }],
      reviewLog: [{ nodeId: 'n_0001_keep', quizId: 'n_0001_keep_q1', reviewedAt: T1, correct: true }],
      tombstones: [{ id: 'n_0002_gone', kind: 'node', deletedAt: T1 }],
    };
    const done = await withRepository(
      app,
      code,
      `await repo.replaceKnowledgeBase(arguments[0]);
       const bodies = await repo.loadBodies(['n_0001_keep', 'n_0309_many']);
       return { replaced, bodies: Object.fromEntries(bodies) };`,
      [kb],
    );
    assert.equal(done.thrown, undefined, done.thrown);
    assert.deepEqual(done.replaced, [false]);
    assert.deepEqual(done.bodies, { n_0001_keep: 'New text.', n_0309_many: 'Body 299.' });

    assert.equal(rows('SELECT count(*) AS n FROM nodes')[0].n, 301);
    assert.deepEqual(rows("SELECT title, tree_id FROM nodes WHERE id = 'n_0001_keep'"), [{ title: 'Kept, new', tree_id: 't_0001' }]);
    assert.deepEqual(rows('SELECT id FROM trees ORDER BY id').map((r) => r.id), ['t_0001', 't_0003']);
    assert.deepEqual(rows('SELECT id FROM quiz'), [{ id: 'n_0001_keep_q1' }]);
    assert.deepEqual(rows('SELECT node_id, correct FROM review_log'), [{ node_id: 'n_0001_keep', correct: 1 }]);
    assert.deepEqual(rows('SELECT kind, tree_id, node_id FROM sync_mark'), [{ kind: 'all', tree_id: '', node_id: '' }]);
    assert.deepEqual(rows("SELECT count(*) AS n, count(DISTINCT id) AS ids, sum(stat = '') AS empty FROM page_stat")[0], { n: 301, ids: 301, empty: 301 });
    assert.deepEqual(rows("SELECT value FROM sync_meta WHERE key = 'suspend'"), [{ value: 0 }]);
    assert.deepEqual(rows('SELECT (SELECT count(*) FROM restore_run) AS runs, (SELECT count(*) FROM restore_step) AS steps')[0], { runs: 0, steps: 0 });

    assert.deepEqual(readdirSync(wikiRoot).sort(), ['t_0001', 't_0003']);
    assert.deepEqual(readdirSync(join(wikiRoot, 't_0001')), ['n_0001_keep.md']);
    assert.ok(readFileSync(join(wikiRoot, 't_0001', 'n_0001_keep.md'), 'utf8').endsWith('\nNew text.\n'));
    const third = readdirSync(join(wikiRoot, 't_0003'));
    assert.equal(third.length, 300);
    assert.ok(third.every((name) => name.endsWith('_many.md')));
  });
});

// As an ordinary user, whom a file's mode binds (root's writes pass every mode): a restore
// whose backup changes a page the user made read-only is refused before it changes anything.
describe('a restore run as an ordinary user', () => {
  let app;
  let code;
  let wikiRoot;

  before(async () => {
    [code, app] = await Promise.all([bundledRepository(), startProgram({ user: ORDINARY_USER })]);
    wikiRoot = (await app.invoke('vault_status')).ok.wikiRoot;
  });

  after(async () => {
    await app?.close();
  });

  /** Every file under the wiki root with its bytes and mode, the page rows and the restore journal. */
  function vaultState() {
    const files = {};
    const walk = (dir, prefix) => {
      for (const entry of readdirSync(dir, { withFileTypes: true })) {
        const path = join(dir, entry.name);
        if (entry.isDirectory()) walk(path, `${prefix}${entry.name}/`);
        else files[`${prefix}${entry.name}`] = { text: readFileSync(path, 'utf8'), mode: statSync(path).mode & 0o777 };
      }
    };
    walk(wikiRoot, '');
    const rows = (query) => sqlRows(databaseOf(app), query);
    return {
      files,
      pages: rows('SELECT id, title, tree_id FROM nodes ORDER BY id'),
      journal: rows('SELECT (SELECT count(*) FROM restore_run) AS runs, (SELECT count(*) FROM restore_step) AS steps'),
    };
  }

  it('refuses a backup that changes a read-only page, naming its file, and leaves the vault as it was', async () => {
    const uid = /^Uid:\s+(\d+)/m.exec(readFileSync(`/proc/${programPid(app)}/status`, 'utf8'))[1];
    assert.equal(Number(uid), ORDINARY_USER.uid, 'the program runs as the ordinary user');
    const seeded = await withRepository(
      app,
      code,
      'for (const p of arguments[0]) await repo.upsertNode(p); return (await repo.loadNodeIndex()).length;',
      [[page('n_0001_lock', 't_0001', 'Locked', 'The kept text.'), page('n_0002_open', 't_0001', 'Open', 'Open text.')]],
    );
    assert.equal(seeded, 2);
    const locked = join(wikiRoot, 't_0001', 'n_0001_lock.md');
    chmodSync(locked, 0o444);
    const before = vaultState();

    const backup = {
      nodes: [page('n_0001_lock', 't_0001', 'Locked, restored', 'A restored text.', T1), page('n_0002_open', 't_0001', 'Open, restored', 'Restored.', T1)],
      trees: [volume('t_0001', 'active')],
    };
    const refused = await withRepository(app, code, 'await repo.replaceKnowledgeBase(arguments[0]); return {};', [backup]);
    assert.equal(refused.thrown, `ReadOnlyPageFileError: The page file of Locked, restored (${locked}) is read-only; nothing was changed. Make it writable and try again`);
    assert.deepEqual(vaultState(), before);
    assert.equal(before.files['t_0001/n_0001_lock.md'].mode, 0o444);
  });
});
