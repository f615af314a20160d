// The sync engine in the real program: two instances, each with its own home
// and data folders, on one account of the real cloud service. Each runs sync
// rounds through the engine injected into its page, with a store over its own
// desktop repository and its own local storage.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { bundledModule } from './lib/bundles.mjs';
import { makeAccount, startCloud } from './lib/cloud.mjs';
import { wikiPage } from './lib/fixtures.mjs';
import { startProgram } from './lib/harness.mjs';
import { databaseOf, sql } from './lib/pageSeed.mjs';

const EMAIL = 'sync-e2e@example.com';
const PASSWORD = 'correct horse battery';

/** One sync round as the cycle runs it, in the page; answers the head's version after it. */
const ROUND = `
  const [url, anonKey, email, password] = arguments;
  const repo = new ZemroSync.DesktopRepository();
  const store = ZemroSync.createAppStore({ repository: () => repo });
  await store.getState().hydrate();
  const client = ZemroSync.createClient(url, anonKey, { auth: { persistSession: false, autoRefreshToken: false } });
  const signed = await client.auth.signInWithPassword({ email, password });
  if (signed.error) throw new Error(signed.error.message);
  const account = signed.data.user.id;
  const shard = ZemroSync.shardSyncContext({ account, client, appStore: store, repository: () => repo });
  const ctx = ZemroSync.storeSyncContext(store, () => repo, shard.state);
  const head = await shard.store.readHead(account);
  if (head) await ZemroSync.pushWithRetries(ctx, shard, head);
  else await ZemroSync.firstShardPush(ctx, shard);
  shard.reclaim.dispose();
  return (await shard.store.readHead(account)).version;`;

/** Writes a page (or a new text of it) through the page's desktop repository, stamped now. */
const WRITE = `
  const repo = new ZemroSync.DesktopRepository();
  await repo.upsertNode({ ...arguments[0], updatedAt: new Date().toISOString() });
  return true;`;

/** Changes and deletes quizzes through a store over the page's desktop repository, as the page screen does. */
const EDIT_QUIZZES = `
  const [changed, deleted] = arguments;
  const repo = new ZemroSync.DesktopRepository();
  const store = ZemroSync.createAppStore({ repository: () => repo });
  await store.getState().hydrate();
  for (const quiz of changed) await store.getState().updateQuiz(quiz);
  for (const id of deleted) await store.getState().deleteQuiz(id);
  await store.getState().settleWrites();
  return true;`;

describe('sync between two instances of the program', () => {
  let cloud;
  let code;
  let a;
  let b;

  const round = async (app) => {
    const version = await app.execAsync(`${code}${ROUND}`, [cloud.url, cloud.anonKey, EMAIL, PASSWORD]);
    assert.equal(typeof version, 'number', JSON.stringify(version));
    return version;
  };
  const write = async (app, page) => assert.equal(await app.execAsync(`${code}${WRITE}`, [page]), true);
  const wikiRoot = async (app) => {
    const status = await app.invoke('vault_status');
    assert.ok(status.ok, JSON.stringify(status));
    return status.ok.wikiRoot;
  };
  const fileOf = async (app, id) => readFileSync(join(await wikiRoot(app), 't_0001', `${id}.md`), 'utf8');
  const rows = (app) => sql(databaseOf(app), "SELECT id FROM nodes WHERE id LIKE 'n_%_sync%' ORDER BY id").split('\n');
  const bodyRow = (app, id) => sql(databaseOf(app), `SELECT updated_at FROM nodes WHERE id = '${id}'`);

  before(async () => {
    cloud = await startCloud();
    await makeAccount(cloud, EMAIL, PASSWORD);
    [code, a, b] = await Promise.all([
      bundledModule('src/cloud/testing/syncInPage.ts', 'ZemroSync'),
      startProgram({ env: cloud.env }),
      startProgram({ env: cloud.env }),
    ]);
  });
  after(async () => {
    await Promise.all([a?.close(), b?.close()]);
    await cloud?.stop();
  });

  const page = (id, bodyMd) => wikiPage({ id, title: `Page ${id}`, bodyMd, categoryPath: 'Sync', treeId: 't_0001' });

  it('brings both edits to both instances, keeps the losing text as a conflict copy', async () => {
    await write(a, page('n_0001_sync', 'First text.'));
    await write(a, page('n_0002_sync', 'Second text.'));
    await round(a);
    await round(b);
    assert.deepEqual(rows(b), ['n_0001_sync', 'n_0002_sync']);

    await write(a, page('n_0001_sync', 'Written in A.'));
    await write(b, page('n_0001_sync', 'Written in B.'));
    await write(b, page('n_0002_sync', 'Only B changed this.'));
    for (let i = 0; i < 2; i++) {
      await round(a);
      await round(b);
    }
    for (const app of [a, b]) {
      assert.match(await fileOf(app, 'n_0001_sync'), /Written in B\./);
      assert.match(await fileOf(app, 'n_0002_sync'), /Only B changed this\./);
      const ids = rows(app);
      const copy = ids.find((id) => id.startsWith('n_0001_sync__conflict_'));
      assert.ok(copy, ids.join());
      assert.match(await fileOf(app, copy), /Written in A\./);
    }
    assert.deepEqual(rows(a), rows(b));
  });

  it('keeps a quiz changed on each instance and one deleted on one of them', async () => {
    const id = 'n_0004_sync';
    const quiz = (n, prompt = `Claim ${n}`) => ({ id: `${id}_q${n}`, nodeId: id, kind: 'truefalse', prompt, answer: 'true' });
    await write(a, page(id, 'A page with quizzes.'));
    const seeded = await a.execAsync(`${code}; await new ZemroSync.DesktopRepository().replaceNodeQuizzes(arguments[0], arguments[1]); return true;`, [
      id,
      [quiz(1), quiz(2), quiz(3)],
    ]);
    assert.equal(seeded, true);
    await round(a);
    await round(b);
    const edit = async (app, changed, deleted = []) => assert.equal(await app.execAsync(`${code}${EDIT_QUIZZES}`, [changed, deleted]), true);
    await edit(a, [quiz(1, 'Changed on A')]);
    await edit(b, [quiz(2, 'Changed on B')], [`${id}_q3`]);
    await round(a);
    await round(b);
    await round(a);
    for (const app of [a, b]) {
      assert.deepEqual(sql(databaseOf(app), `SELECT id || '|' || prompt FROM quiz WHERE node_id = '${id}' ORDER BY id`).split('\n'), [
        `${id}_q1|Changed on A`,
        `${id}_q2|Changed on B`,
      ]);
    }
  });

  it('loses nothing when an instance is killed mid-push and started again', async () => {
    await write(a, page('n_0003_sync', 'Made just before the kill.'));
    // The round is not awaited: the program dies under it.
    void a.execAsync(`${code}${ROUND}`, [cloud.url, cloud.anonKey, EMAIL, PASSWORD]).catch(() => undefined);
    await new Promise((resolve) => setTimeout(resolve, 150));
    a.crash();
    a = await startProgram({ env: cloud.env, home: a.home });
    assert.match(await fileOf(a, 'n_0003_sync'), /Made just before the kill\./);
    await round(a);
    await round(b);
    assert.match(await fileOf(b, 'n_0003_sync'), /Made just before the kill\./);
    assert.deepEqual(rows(a), rows(b));
    assert.equal(bodyRow(a, 'n_0003_sync'), bodyRow(b, 'n_0003_sync'));
  });
});
