// Community publishing between two instances of the program on two accounts
// of the real cloud service: A publishes its volume through the bookshelf's
// wizard, B receives it as an import message in the cloud inbox (filed by the
// service role, as the web service files them) and imports it, and A's
// "Published" mark goes once the copy is gone from the service and a sync ran.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { makeAccount, serviceRest, signInOnAccountPage, startCloud } from './lib/cloud.mjs';
import { startProgram, waitUntil } from './lib/harness.mjs';
import { bundledRepository, databaseOf, samplePage, seedAndReload, sql } from './lib/pageSeed.mjs';
import { click, fill, firstScreen, go, reloadPage, shown } from './lib/ui.mjs';

const PASSWORD = 'correct horse battery';
const A = 'publisher-e2e@example.com';
const B = 'importer-e2e@example.com';

const pages = [
  samplePage('n_0001_puba', 'Mitosis', 'Cells split in two.', { categoryPath: 'Cells/Division' }),
  samplePage('n_0002_pubb', 'Meiosis', 'Cells split in four.', { categoryPath: 'Cells/Division' }),
  samplePage('n_0003_pubc', 'Ribosome', 'Makes proteins.', { categoryPath: 'Cells/Parts' }),
];
const quiz = (nodeId, n, prompt) => ({ id: `${nodeId}_q${n}`, nodeId, kind: 'truefalse', prompt, answer: 'true' });
const quizzes = {
  n_0001_puba: [quiz('n_0001_puba', 1, 'Mitosis makes two cells.')],
  n_0003_pubc: [quiz('n_0003_pubc', 1, 'Ribosomes make proteins.'), quiz('n_0003_pubc', 2, 'Ribosomes read RNA.')],
};

describe('publishing a volume to the community and importing it elsewhere', () => {
  let cloud;
  let code;
  let a;
  let b;
  let ids;
  let published;

  before(async () => {
    cloud = await startCloud();
    ids = { a: await makeAccount(cloud, A, PASSWORD), b: await makeAccount(cloud, B, PASSWORD) };
    code = await bundledRepository();
    [a, b] = await Promise.all([startProgram({ env: cloud.env }), startProgram({ env: cloud.env })]);
  });
  after(async () => {
    await a?.close();
    await b?.close();
    await cloud?.stop();
  });

  it('A publishes its volume through the wizard', async () => {
    await seedAndReload(a, code, { pages, quizzes });
    await signInOnAccountPage(a, A, PASSWORD);
    await go(a, '/toc');
    await click(a, '[data-publish-open]');
    await shown(a, '[data-publish-title]');
    // Proposed from the pages: the one chapter names the volume.
    assert.equal(await a.exec('return document.querySelector("[data-publish-title]").value'), 'Cells');
    await fill(a, '[data-publish-title]', 'Cell Biology');
    await fill(a, '[data-publish-tags]', 'biology，cells, biology');
    await click(a, '[data-publish-preview]');
    await shown(a, '[data-publish-card]');
    await waitUntil(async () => /3 pages.*3 quizzes.*1 chapter\b/.test(await a.exec('return document.querySelector("[data-publish-stats]").textContent')), {
      what: 'the preview counts',
    });
    assert.deepEqual(await a.exec('return [...document.querySelectorAll("[data-publish-tag]")].map((e) => e.textContent)'), ['biology', 'cells']);
    await click(a, '[data-publish-confirm]');
    await shown(a, '[data-publish-success]', 60000);
    await click(a, '[data-publish-close]');
    await shown(a, '[data-publish-menu]');

    const rows = await serviceRest(cloud, 'GET', `/volumes?select=id,title,tags,source_tree_id,latest_version_id&owner_id=eq.${ids.a}`);
    assert.equal(rows.length, 1);
    assert.deepEqual([rows[0].title, rows[0].tags, rows[0].source_tree_id], ['Cell Biology', ['biology', 'cells'], 't_0001']);
    assert.ok(rows[0].latest_version_id);
    published = rows[0];
    assert.equal(sql(databaseOf(a), "SELECT published_volume_id FROM trees WHERE id = 't_0001'"), published.id);
  });

  it('B imports it from a cloud inbox message and gets its pages and quizzes', async () => {
    assert.ok(published, 'needs the published volume');
    await firstScreen(b);
    await reloadPage(b, 'localStorage.setItem("zemro.tourDone", "1");');
    await firstScreen(b);
    await signInOnAccountPage(b, B, PASSWORD);
    const [item] = await serviceRest(cloud, 'POST', '/ingest_inbox', {
      user_id: ids.b,
      source: 'community',
      payload: { type: 'import', title: 'Cell Biology', volumeId: published.id, versionId: published.latest_version_id },
    });
    await go(b, '/ingest');
    await click(b, `[data-inbox-item="${item.id}"]`, { timeout: 60000 });
    await shown(b, '[data-import-panel]');
    await click(b, '[data-import-panel] .zi-primary');
    const db = databaseOf(b);
    const imported = () =>
      sql(db, "SELECT group_concat(n.title, ',') FROM (SELECT n.title FROM nodes n JOIN trees t ON t.id = n.tree_id WHERE t.name = 'Cell Biology' ORDER BY n.title) n");
    await waitUntil(() => imported() === 'Meiosis,Mitosis,Ribosome', { what: 'the imported pages on B', timeout: 60000 });
    assert.equal(sql(db, "SELECT count(*) FROM quiz q JOIN nodes n ON n.id = q.node_id JOIN trees t ON t.id = n.tree_id WHERE t.name = 'Cell Biology'"), '3');
    await waitUntil(async () => (await serviceRest(cloud, 'GET', `/ingest_inbox?select=status&id=eq.${item.id}`))[0].status === 'merged', {
      what: 'the message handled on the service',
    });
    // The import is counted after the message is handled, as a best effort.
    await waitUntil(async () => (await serviceRest(cloud, 'GET', `/volumes?select=import_count&id=eq.${published.id}`))[0].import_count === 1, {
      what: 'the import counted',
    });
  });

  it("A's Published mark goes once the copy is gone from the service and a sync ran", async () => {
    assert.ok(published, 'needs the published volume');
    // The copy goes as a withdrawal takes it: its snapshots first (a volume holding some stays), then its row.
    await cloud.query("delete from storage.objects where bucket_id = 'volumes' and name like $1", [`${published.id}/%`]);
    await serviceRest(cloud, 'DELETE', `/volumes?id=eq.${published.id}`);
    // A fresh start of the page runs the sync cycle's first round, which reconciles published volumes.
    await reloadPage(a);
    await firstScreen(a);
    await waitUntil(() => sql(databaseOf(a), "SELECT ifnull(published_volume_id, '') FROM trees WHERE id = 't_0001'") === '', {
      what: "A's link to the withdrawn copy dropped",
      timeout: 60000,
    });
    await go(a, '/toc');
    await shown(a, '[data-publish-open]');
    assert.equal(await a.exec('return !!document.querySelector("[data-publish-menu]")'), false);
  });

  it('A publishes anew and withdraws the copy from the Published menu', async () => {
    await click(a, '[data-publish-open]');
    await click(a, '[data-publish-preview]');
    await click(a, '[data-publish-confirm]');
    await shown(a, '[data-publish-success]', 60000);
    await click(a, '[data-publish-close]');
    const [copy] = await serviceRest(cloud, 'GET', `/volumes?select=id&owner_id=eq.${ids.a}`);
    assert.ok(copy, 'a new published copy');
    await click(a, '[data-publish-menu]');
    await click(a, '[data-publish-unpublish]');
    await click(a, '[data-confirm-dialog] .zs-btn-danger');
    await shown(a, '[data-publish-open]', 30000);
    assert.deepEqual(await serviceRest(cloud, 'GET', `/volumes?select=id&owner_id=eq.${ids.a}`), []);
    assert.equal(sql(databaseOf(a), "SELECT ifnull(published_volume_id, '') FROM trees WHERE id = 't_0001'"), '');
  });
});
