// A device typed on while it applies a pull that changed the page or its
// volume, in the real program on one account of the real cloud service: A
// writes a page's body and one of its quizzes (or renames the volume and a
// chapter) and syncs; B's next round pulls that, and B's store types the same
// page's body and another quiz of it (or adds a chapter and moves a page into
// the renamed one) as the apply begins (its writes landing at once, or held
// back until the apply has read its rows), or while its batch is being written;
// or B is killed once the apply is done and what it typed meanwhile has
// reached the database, before the round's bookkeeping after it, and started
// again. After rounds until quiet both devices hold the same base, with both
// bodies (one in the page, the other in a conflict copy) and both quizzes, or
// the volume's new name with B's chapter and the page under the chapter's new
// name (B killed too: the page it moved meanwhile follows the rename in the
// apply's own writes, not in the round's bookkeeping after it).
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { wikiPage } from './lib/fixtures.mjs';
import { startSyncPair } from './lib/syncPage.mjs';

const EMAIL = 'sync-typed@example.com';
// The test's records: every id of them holds this; the volume is the default one both programs made.
const OURS = '_typed';
const VOLUME = 't_0001';

describe('a device typed on while it applies a pull that changed the page or its volume', () => {
  let pair;

  const ours = async (app) => JSON.parse(await pair.call(app, 'knowledgeBaseText', `${OURS}|^${VOLUME}$`));
  /** Rounds on A, B, A until both hold the same records of the test. */
  const untilEqual = async () => {
    let [there, here] = [null, undefined];
    for (let pass = 0; pass < 4 && JSON.stringify(here) !== JSON.stringify(there); pass++) {
      for (const app of [pair.a, pair.b, pair.a]) await pair.round(app);
      [there, here] = [await ours(pair.a), await ours(pair.b)];
    }
    assert.deepEqual(here, there, 'the two bases differ');
    return there;
  };

  before(async () => {
    pair = await startSyncPair(EMAIL);
  });
  after(() => pair?.close());

  const WHEN = {
    start: 'as the apply begins',
    pending: 'as the apply begins, its writes landing only once the apply has read its rows',
    batch: 'while its batch is written',
    killed: 'while its batch is written and is killed once that landed, before the round\'s bookkeeping',
  };

  /** B's round typing at `at`; for "killed" B stops at the apply's bookkeeping point, is killed there and started again. */
  async function typingRound(at, typed) {
    if (at !== 'killed') return pair.call(pair.b, 'syncRoundTyping', pair.account, at, typed);
    assert.equal(await pair.call(pair.b, 'startRoundTypingToKill', pair.account, 'batch', typed), true);
    for (let tries = 0; !(await pair.b.exec('return window.zemroTyping?.killPoint ?? false')); tries++) {
      assert.ok(tries < 1200, 'the round never reached the apply\'s bookkeeping point');
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    await pair.restart('b');
  }

  for (const [k, at] of ['start', 'batch', 'pending', 'killed'].entries()) {
    it(`keeps both sides' body and quiz on both devices when B types ${WHEN[at]}`, async () => {
      const { a, round } = pair;
      const page = `n_000${k + 1}${OURS}`;
      const quiz = (n) => ({ id: `${page}_q${n}`, nodeId: page, kind: 'truefalse', prompt: `Claim ${n}`, answer: 'true' });
      const node = wikiPage({ id: page, title: `Title ${page}`, treeId: VOLUME, bodyMd: 'The page.', updatedAt: new Date().toISOString() });
      assert.equal(await pair.write(a, { nodes: [node], quizzes: [{ nodeId: page, quizzes: [1, 2].map(quiz) }] }), true);
      for (const app of [a, pair.b, a]) await round(app);
      assert.deepEqual(await ours(pair.b), await ours(a));

      const texts = { bodyA: `A wrote the body ${at}`, quizA: `A wrote quiz 1 ${at}`, bodyB: `B typed the body ${at}`, quizB: `B typed quiz 2 ${at}` };
      assert.equal(await pair.call(a, 'editInStore', { bodies: { [page]: texts.bodyA }, prompts: { [`${page}_q1`]: texts.quizA } }), true);
      await round(a);
      await typingRound(at, { bodies: { [page]: texts.bodyB }, prompts: { [`${page}_q2`]: texts.quizB } });

      const there = await untilEqual();
      const held = [...there.nodes.filter((node) => node.id.startsWith(page)).map((node) => node.bodyMd), ...there.quizzes.map((entry) => entry.prompt)];
      assert.deepEqual(
        Object.values(texts).filter((text) => !held.includes(text)),
        [],
        `lost; the pages hold ${JSON.stringify(held)}`,
      );
    });
  }

  it('keeps one conflict copy per round both wrote the page, none of B\'s own drafts, when B types on it in the applies of six pulls in a row, started again between them', async () => {
    const { a, round } = pair;
    const [page, beside] = [`n_0021${OURS}`, `n_0022${OURS}`];
    const nodes = [page, beside].map((id) => wikiPage({ id, title: `Title ${id}`, treeId: VOLUME, bodyMd: 'The page.', updatedAt: new Date().toISOString() }));
    assert.equal(await pair.write(a, { nodes }), true);
    for (const app of [a, pair.b, a]) await round(app);
    // A writes the page (a clash with what B types next) or the one beside it. B's round is a pull alone, as the
    // cycle runs one, or a pull and its push; B types its next draft at a moment of the apply, and is started again
    // after each round (or killed in it, before the round's bookkeeping).
    const rounds = [
      { clash: true, at: 'start', push: false },
      { clash: false, at: 'pending', push: false },
      { clash: false, at: 'batch', push: true },
      { clash: true, at: 'killed', push: true },
      { clash: false, at: 'start', push: false },
      { clash: true, at: 'batch', push: false },
    ];
    for (const [i, { clash, at, push }] of rounds.entries()) {
      await round(pair.a);
      assert.equal(await pair.call(pair.a, 'editInStore', { bodies: { [clash ? page : beside]: `A wrote round ${i}` } }), true);
      await round(pair.a);
      const typed = { bodies: { [page]: `B's draft ${i}` } };
      if (at === 'killed') await typingRound(at, typed);
      else {
        await pair.call(pair.b, 'syncRoundTyping', pair.account, at, typed, !push);
        await pair.restart('b');
      }
    }
    const there = await untilEqual();
    const copies = there.nodes.filter((node) => node.id.startsWith(`${page}__conflict_`)).map((node) => node.bodyMd);
    assert.equal(there.nodes.find((node) => node.id === page).bodyMd, `B's draft ${rounds.length - 1}`);
    assert.deepEqual(copies.sort(), rounds.flatMap(({ clash }, i) => (clash ? [`A wrote round ${i}`] : [])).sort());
  });

  for (const [k, at] of ['start', 'batch', 'killed'].entries()) {
    it(`keeps A's volume and chapter names with B's chapter and moved page on both devices when B types ${WHEN[at]}`, async () => {
      const { a, round } = pair;
      const [chapter, renamed] = [`Typed chapter ${at}`, `Renamed chapter ${at}`];
      const ids = [1, 2, 3].map((n) => `n_00${k + 1}${n}${OURS}`);
      const nodes = ids.map((id, i) =>
        wikiPage({ id, title: `Title ${id}`, treeId: VOLUME, categoryPath: i < 2 ? `${chapter}/One` : 'Elsewhere', updatedAt: new Date().toISOString() }),
      );
      assert.equal(await pair.write(a, { nodes }), true);
      for (const app of [a, pair.b, a]) await round(app);

      const name = `Volume renamed on A ${at}`;
      assert.equal(await pair.call(a, 'editInStore', { volumes: { [VOLUME]: name }, chapters: { [chapter]: renamed } }), true);
      await round(a);
      await typingRound(at, { newChapters: [`Chapter by B ${at}`], moves: { [ids[2]]: `${chapter}/Two` } });

      const there = await untilEqual();
      const volume = there.trees.find((entry) => entry.id === VOLUME);
      assert.equal(volume.name, name);
      assert.ok(volume.emptyCategories?.includes(`Chapter by B ${at}`), `the chapters are ${JSON.stringify(volume.emptyCategories)}`);
      assert.deepEqual(
        there.nodes.filter((node) => ids.includes(node.id)).map((node) => node.categoryPath),
        [`${renamed}/One`, `${renamed}/One`, `${renamed}/Two`],
      );
    });
  }
});
