// An import batch (one existing page saved again and many new ones, stored
// together) killed outright in the real program: the program is SIGKILLed
// while the batch runs, started again on the same home, and the batch must be
// there wholly or not at all: every page file with its row, every row with its
// file, the existing page's file and row telling the same text.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startProgram } from './lib/harness.mjs';
import { wikiPage } from './lib/fixtures.mjs';
import { bundledRepository, databaseOf, loaded, pageFilesAndRows, sql } from './lib/pageSeed.mjs';

const EXISTING = 'n_0001_existing';
const NEW_PAGES = 150;

const existing = (bodyMd, updatedAt) => wikiPage({ id: EXISTING, title: 'Existing', bodyMd, updatedAt });

/** Batch `k`: the existing page with text k and 150 new pages of their own. */
function batch(k) {
  const at = new Date(Date.UTC(2025, 0, 1, 0, k)).toISOString();
  const nodes = [existing(`Existing text ${k}.`, at)];
  for (let i = 0; i < NEW_PAGES; i++) {
    const id = `n_${String(k).padStart(2, '0')}${String(i).padStart(3, '0')}_new`;
    nodes.push(wikiPage({ id, title: `New ${k}.${i}`, bodyMd: `New page ${k}.${i}.`, createdAt: at, updatedAt: at }));
  }
  return { nodes };
}

describe('an import batch killed outright', () => {
  let app;
  let code;
  let home;
  let wikiRoot;

  before(async () => {
    code = await bundledRepository();
    app = await startProgram();
    home = app.home;
    await loaded(app);
    const status = await app.invoke('vault_status');
    assert.ok(status.ok, JSON.stringify(status));
    wikiRoot = status.ok.wikiRoot;
    const seeded = await app.execAsync(
      `${code}
       await new ZemroRepository.DesktopRepository().upsertNode(arguments[0]);
       return true;`,
      [existing('Existing text 0.', '2025-01-01T00:00:00.000Z')],
    );
    assert.equal(seeded, true);
  });

  after(async () => {
    await app?.close();
  });

  /**
   * Starts batch k in the main window without waiting for it. With `stallAt`,
   * the page file operation of that number (writes, moves and removals counted
   * from 1) never ends, and `window.batchStalled` says when it was reached.
   */
  function startBatch(k, stallAt = null) {
    return app.execAsync(
      `${code}
       const [b, stallAt] = arguments;
       const repo = new ZemroRepository.DesktopRepository();
       await repo.db();
       if (stallAt !== null) {
         const fs = repo.platform.fs;
         let count = 0;
         const counted = (name) => async (...args) => {
           if (++count >= stallAt) {
             window.batchStalled = true;
             await new Promise(() => {});
           }
           return fs[name](...args);
         };
         const held = { ...fs, writeTextFile: counted('writeTextFile'), rename: counted('rename'), remove: counted('remove') };
         repo.platform.fs = held;
         repo.restores.fs = held;
       }
       window.batchEnded = repo.writeBatch(b).then(() => 'done', (e) => e.name + ': ' + e.message);
       return true;`,
      [batch(k), stallAt],
    );
  }

  async function crashAndRestart() {
    app.crash();
    app = await startProgram({ home });
    await loaded(app);
  }

  /** The batches wholly present; fails on anything half there. */
  function checkWhole(tried) {
    const db = databaseOf(app);
    const { files, rows, temps, journalled } = pageFilesAndRows(app, wikiRoot);
    assert.equal(journalled, 0);
    assert.deepEqual(temps, [], 'a temp file stayed');
    assert.deepEqual(files, rows, 'page files and rows differ');

    const present = [];
    for (const k of tried) {
      const n = Number(sql(db, `SELECT count(*) FROM nodes WHERE id LIKE 'n_${String(k).padStart(2, '0')}___\\_new' ESCAPE '\\'`));
      assert.ok(n === 0 || n === NEW_PAGES, `batch ${k} is half there: ${n} of ${NEW_PAGES} new pages`);
      if (n === NEW_PAGES) present.push(k);
    }
    // The existing page holds the text of the last batch wholly there, in its row's time and its file.
    const last = present.length > 0 ? present[present.length - 1] : 0;
    const text = readFileSync(join(wikiRoot, 't_0001', `${EXISTING}.md`), 'utf8');
    assert.ok(text.endsWith(`\nExisting text ${last}.\n`), `the existing page reads ${JSON.stringify(text.slice(-40))}, not batch ${last}`);
    const at = last === 0 ? '2025-01-01T00:00:00.000Z' : batch(last).nodes[0].updatedAt;
    assert.equal(sql(db, `SELECT updated_at FROM nodes WHERE id = '${EXISTING}'`), at);
    return present;
  }

  it('leaves nothing of a batch killed while its page files are written, and the batch goes through after', async () => {
    // The existing page and 20 new pages written when the program dies.
    await startBatch(1, 22);
    await app.waitFor(() => app.exec('return window.batchStalled === true'), { timeout: 30000 });
    assert.ok(existsSync(join(wikiRoot, 't_0001')));
    await crashAndRestart();
    assert.deepEqual(checkWhole([1]), []);

    await startBatch(2);
    assert.equal(await app.execAsync('return await window.batchEnded;'), 'done');
    assert.deepEqual(checkWhole([1, 2]), [2]);
  });

  it('leaves each batch wholly there or wholly absent after kills at random moments', async () => {
    const tried = [1, 2];
    // Half the kills at a random page file operation, half at a random time while the batch runs.
    const operations = 2 * (NEW_PAGES + 1);
    let started = Date.now();
    await startBatch(3);
    assert.equal(await app.execAsync('return await window.batchEnded;'), 'done');
    const span = Date.now() - started;
    tried.push(3);
    const outcomes = [];
    for (let k = 4; k < 16; k++) {
      tried.push(k);
      if (k % 2 === 0) {
        const at = 1 + Math.floor(Math.random() * operations);
        await startBatch(k, at);
        await app.waitFor(() => app.exec('return window.batchStalled === true'), { timeout: 30000 });
        outcomes.push(`op ${at}`);
      } else {
        const delay = Math.floor(Math.random() * span);
        started = Date.now();
        await startBatch(k);
        await app.waitFor(async () => Date.now() - started >= delay, { timeout: span + 5000, interval: 5 });
        outcomes.push(`${delay} ms`);
      }
      await crashAndRestart();
      const present = checkWhole(tried);
      outcomes[outcomes.length - 1] += present.includes(k) ? ': whole' : ': absent';
    }
    console.log(`# kills: ${outcomes.join(', ')}`);
  });
});
