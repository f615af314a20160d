// The desktop repository in the real program: the front end's repository code,
// bundled from its sources and run in the main window, over the host's SQL and
// file-system facilities and the page-file commands.
import assert from 'node:assert/strict';
import { appendFileSync, existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startProgram } from './lib/harness.mjs';
import { wikiPage } from './lib/fixtures.mjs';
import { bundledRepository } from './lib/bundles.mjs';

const A = 'n_0001_aaaa';

const page = (overrides = {}) =>
  wikiPage({ id: A, title: 'First page', categoryPath: 'Cloud/Basics', summary: 'A summary.', tags: ['cloud'], bodyMd: 'Written through the repository.', ...overrides });

describe('desktop repository in the program', () => {
  let app;
  let code;
  let wikiRoot;

  before(async () => {
    code = await bundledRepository();
    app = await startProgram();
    const status = await app.invoke('vault_status');
    assert.ok(status.ok, JSON.stringify(status));
    wikiRoot = status.ok.wikiRoot;
    // The program's own store loads (and may write back) its pages first; the test's writes come after.
    await app.waitFor(() => app.exec('return !!document.querySelector("[data-page-scroll]") && !document.getElementById("zemro-boot")'), { timeout: 60000 });
  });

  after(async () => {
    await app?.close();
  });

  // Runs `body` with `repo`, the main window's repository, kept between calls
  // like the one a page load keeps; `outside` collects the adopted outside edits.
  function withRepository(body, args = []) {
    return app.execAsync(
      `${code}
       window.zemroTestRepository ??= { repo: new ZemroRepository.DesktopRepository(), outside: [] };
       const { repo, outside } = window.zemroTestRepository;
       repo.onOutsideEdits = (ids) => outside.push(...ids);
       try { return await (async () => { ${body} })(); }
       catch (e) { return { thrown: e.name + ': ' + e.message }; }`,
      args,
    );
  }

  it('opens zemro.db with its schema and writes a page row and file', async () => {
    const got = await withRepository(
      `await repo.upsertNode(arguments[0]);
       const db = await repo.db();
       const tables = await db.select("SELECT count(*) AS n FROM sqlite_master WHERE type = 'table'");
       const trees = await repo.loadTrees();
       return { tables: tables[0].n, trees: trees.map((t) => t.id + ':' + t.status), instance: repo.instance };`,
      [page()],
    );
    assert.equal(got.thrown, undefined, got.thrown);
    assert.ok(got.tables >= 24, JSON.stringify(got));
    assert.deepEqual(got.trees, ['t_0001:active']);
    assert.match(got.instance, /^.+\|main\|l[0-9a-z]+$/);
    const text = readFileSync(join(wikiRoot, 't_0001', `${A}.md`), 'utf8');
    assert.match(text, /^---\nid: n_0001_aaaa\ntitle: First page\n/);
    assert.ok(text.endsWith('\nWritten through the repository.\n'));
  });

  it('loads the body through read_wiki_pages and keeps text another program appended', async () => {
    const got = await withRepository(
      `const [marked] = await repo.loadNodeIndex();
       const bodies = await repo.loadBodies([marked.id]);
       return { unloaded: marked.bodyMd === '', body: bodies.get(marked.id) };`,
    );
    assert.deepEqual(got, { unloaded: true, body: 'Written through the repository.' });

    appendFileSync(join(wikiRoot, 't_0001', `${A}.md`), 'Appended by another editor.\n');
    const saved = await withRepository(
      `await repo.upsertNode(arguments[0]);
       return { outside, changed: await repo.markExternalEdits() };`,
      [page({ title: 'Renamed' })],
    );
    assert.deepEqual(saved, { outside: [A], changed: 0 });
    const text = readFileSync(join(wikiRoot, 't_0001', `${A}.md`), 'utf8');
    assert.match(text, /\ntitle: Renamed\n/);
    assert.ok(text.endsWith('\nWritten through the repository.\nAppended by another editor.\n'), text);
  });

  it('refuses a page id that would leave its volume folder', async () => {
    const got = await withRepository(`await repo.upsertNode(arguments[0]); return {};`, [page({ id: '../x' })]);
    assert.match(got.thrown, /^InvalidRecordIdError: Refusing to write page "\.\.\/x"/);
    assert.equal(existsSync(join(wikiRoot, 'x.md')), false);
    assert.deepEqual(readdirSync(join(wikiRoot, 't_0001')), [`${A}.md`]);
  });

  it('reads the page index as the whole rows read, stored lists of every kind included', async () => {
    const got = await withRepository(
      `for (const p of arguments[0]) await repo.upsertNode(p);
       const db = await repo.db();
       await db.execute("UPDATE nodes SET tags = 'not json', links = '{\\"a\\":[1]}', aliases = '[1],[2]' WHERE id = 'n_0007_gggg'");
       await db.execute("UPDATE nodes SET tags = '[[[[[[[[[[1]]]]]]]]]]', links = ' [\\"x\\"] ', source_ids = 5 WHERE id = 'n_0008_hhhh'");
       const index = await repo.loadNodeIndex();
       const whole = (await repo.nodeRows()).map((row) => repo.indexPage(row));
       return { same: JSON.stringify(index) === JSON.stringify(whole), lists: index.map((p) => [p.tags, p.links, p.aliases, p.sourceIds]) };`,
      [[
        page({ id: 'n_0006_ffff', tags: ['Grüße', 'a "quoted" tag'], links: [A], aliases: ['Alias \u2028'], sourceIds: ['s_0001_aaaa'] }),
        page({ id: 'n_0007_gggg' }),
        page({ id: 'n_0008_hhhh' }),
      ]],
    );
    assert.equal(got.thrown, undefined, got.thrown);
    assert.equal(got.same, true);
    assert.deepEqual(got.lists.slice(-3), [
      [['Grüße', 'a "quoted" tag'], [A], ['Alias \u2028'], ['s_0001_aaaa']],
      [[], [], [], []],
      [[[[[[[[[[[1]]]]]]]]]], ['x'], [], []],
    ]);
  });
});
