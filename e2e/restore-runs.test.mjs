// A whole-base restore in the real program: the front end's repository code,
// bundled from its sources and run in the main window, replaces the knowledge
// base through the host's SQL and file-system facilities; the sqlite3 tool and
// the file tree then show the new base alone.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startProgram } from './lib/harness.mjs';
import { T0, wikiPage } from './lib/fixtures.mjs';
import { bundledRepository } from './lib/bundles.mjs';

const T1 = '2024-06-01T08:00:00.000Z';

const page = (id, treeId, title, bodyMd, at = T0) => wikiPage({ id, treeId, title, bodyMd, createdAt: at, updatedAt: at });

const volume = (id, status) => ({ id, name: id, status, createdAt: T0, archivedAt: null, updatedAt: T0 });

// Enough pages that the swap's rows span many multi-row statements of one script.
const MANY = Array.from({ length: 300 }, (_, i) => page(`n_${String(i + 10).padStart(4, '0')}_many`, 't_0003', `Many ${i}`, `Body ${i}.`, T1));

describe('restore runs in the program', () => {
  let app;
  let code;
  let wikiRoot;
  let dbFile;

  before(async () => {
    code = await bundledRepository();
    app = await startProgram();
    const status = await app.invoke('vault_status');
    assert.ok(status.ok, JSON.stringify(status));
    wikiRoot = status.ok.wikiRoot;
    dbFile = join(app.home, '.local/share/com.zemro.app/zemro.db');
  });

  after(async () => {
    await app?.close();
  });

  function withRepository(body, args = []) {
    return app.execAsync(
      `${code}
       window.zemroTestRepository ??= { repo: new ZemroRepository.DesktopRepository(), replaced: [] };
       const { repo, replaced } = window.zemroTestRepository;
       repo.onKnowledgeBaseReplaced = (tookOver) => replaced.push(tookOver);
       try { return await (async () => { ${body} })(); }
       catch (e) { return { thrown: e.name + ': ' + e.message }; }`,
      args,
    );
  }

  const sql = (query) => execFileSync('sqlite3', ['-cmd', '.timeout 5000', '-json', dbFile, query], { encoding: 'utf8' }).trim();
  const rows = (query) => {
    const out = sql(query);
    return out === '' ? [] : JSON.parse(out);
  };

  it('replaces rows and page files whole, with one "all" mark and one page_stat row per page', async () => {
    const seeded = await withRepository(
      `await repo.upsertTree(arguments[2]);
       await repo.upsertNode(arguments[0]);
       await repo.upsertNode(arguments[1]);
       return (await repo.loadNodeIndex()).length;`,
      [page('n_0001_keep', 't_0001', 'Kept, old', 'Old text.'), page('n_0002_gone', 't_0002', 'Gone', 'Gone text.'), volume('t_0002', 'archived')],
    );
    assert.equal(seeded, 2);
    assert.ok(existsSync(join(wikiRoot, 't_0002', 'n_0002_gone.md')));

    const refused = await withRepository(`await repo.replaceKnowledgeBase(arguments[0]); return {};`, [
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
