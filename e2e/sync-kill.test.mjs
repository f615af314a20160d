// A device killed outright right after a sync round, in the real program on one
// account of the real cloud service: instance B pulls a change of A's and is
// SIGKILLed at once or a moment later (the web engine writes local storage
// lazily, so the head it just agreed on may not be there when it starts again).
// Then A edits one quiz of a page and B another quiz of it and a page's title;
// after rounds until quiet every edit holds on both and their bases are equal.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { makeAccount, startCloud } from './lib/cloud.mjs';
import { wikiPage } from './lib/fixtures.mjs';
import { sleep, startProgram } from './lib/harness.mjs';
import { loaded } from './lib/pageSeed.mjs';
import { syncBundle, syncCall, syncWrite } from './lib/syncPage.mjs';

const EMAIL = 'sync-kill@example.com';
const PASSWORD = 'correct horse battery';
// The test's records: every id of them holds this.
const OURS = '_kill';
const PAGE = `n_0001${OURS}`;
const OTHER = `n_0002${OURS}`;
// Milliseconds between the end of B's round and its kill.
const KILLED_AFTER = [0, 100, 300, 1000, 3000];

describe('a device killed right after a sync round', () => {
  let cloud;
  let code;
  let a;
  let b;
  let account;

  const call = (app, name, ...args) => syncCall(app, code, name, ...args);
  const write = (app, batch) => syncWrite(app, code, batch);
  const ours = async (app) => JSON.parse(await call(app, 'knowledgeBaseText', OURS));
  const round = (app) => call(app, 'syncRound', account);

  before(async () => {
    cloud = await startCloud();
    await makeAccount(cloud, EMAIL, PASSWORD);
    account = { url: cloud.url, anonKey: cloud.anonKey, email: EMAIL, password: PASSWORD };
    [code, a, b] = await Promise.all([
      syncBundle(),
      startProgram({ env: cloud.env }),
      startProgram({ env: cloud.env }),
    ]);
    await Promise.all([loaded(a), loaded(b)]);
  });
  after(async () => {
    await Promise.all([a?.close(), b?.close()]);
    await cloud?.stop();
  });

  it('keeps every quiz and title edited on both devices afterwards, whenever the kill came', async () => {
    const page = (id, bodyMd) => wikiPage({ id, title: `Title ${id}`, categoryPath: 'Kill', treeId: 't_0001', bodyMd, updatedAt: new Date().toISOString() });
    const quiz = (n) => ({ id: `${PAGE}_q${n}`, nodeId: PAGE, kind: 'truefalse', prompt: `Claim ${n}`, answer: 'true' });
    assert.equal(await write(a, { nodes: [page(PAGE, 'The page.'), page(OTHER, 'Another page.')], quizzes: [{ nodeId: PAGE, quizzes: [1, 2, 3].map(quiz) }] }), true);
    for (const app of [a, b, a]) await round(app);
    assert.deepEqual(await ours(b), await ours(a));

    const lost = [];
    for (const [k, delay] of KILLED_AFTER.entries()) {
      // A moves the head, and B's round pulls and applies that.
      assert.equal(await write(a, { nodes: [page(OTHER, `Another page, as A left it in round ${k}.`)] }), true);
      await round(a);
      await round(b);
      await sleep(delay);
      b.crash();
      b = await startProgram({ env: cloud.env, home: b.home });
      await loaded(b);

      const [mine, theirs, title] = [`A wrote quiz 1 in round ${k}`, `B wrote quiz 2 in round ${k}`, `B named it in round ${k}`];
      assert.equal(await call(a, 'editInStore', { [`${PAGE}_q1`]: mine }), true);
      assert.equal(await call(b, 'editInStore', { [`${PAGE}_q2`]: theirs }, { [OTHER]: title }), true);
      // Rounds until quiet: a round that withholds what the other window wrote meanwhile sends it with the next.
      let [there, here] = [null, undefined];
      for (let pass = 0; pass < 4 && JSON.stringify(here) !== JSON.stringify(there); pass++) {
        for (const app of [a, b, a]) await round(app);
        [there, here] = [await ours(a), await ours(b)];
      }
      assert.deepEqual(here, there, `killed ${delay} ms after the round: the two bases differ`);
      const prompts = there.quizzes.map((entry) => entry.prompt);
      const missing = [mine, theirs].filter((text) => !prompts.includes(text));
      if (!there.nodes.some((node) => node.id === OTHER && node.title === title)) missing.push(title);
      if (missing.length > 0) lost.push(`killed ${delay} ms after the round: ${missing.join(', ')} lost`);
    }
    assert.deepEqual(lost, []);
  });
});
