// A device killed outright right after a sync round, in the real program on one
// account of the real cloud service: instance B pulls a change of A's and is
// SIGKILLed at once or a moment later (the web engine writes local storage
// lazily, so the head it just agreed on may not be there when it starts again).
// Then both edit, each kill point with each set of edits below (quizzes of one
// page and a title; a chapter renamed on one, one added and a page in it
// retitled on the other; the volume renamed on one, a chapter added on the
// other); after rounds until quiet every edit holds on both and their bases
// are equal.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { wikiPage } from './lib/fixtures.mjs';
import { sleep } from './lib/harness.mjs';
import { startSyncPair } from './lib/syncPage.mjs';

const EMAIL = 'sync-kill@example.com';
// The test's records: every id of them holds this; the volume is the default one both programs made.
const OURS = '_kill';
const VOLUME = 't_0001';
const PAGE = `n_0001${OURS}`;
const OTHER = `n_0002${OURS}`;
// Milliseconds between the end of B's round and its kill.
const KILLED_AFTER = [0, 100, 300, 1000, 3000];

/**
 * Edits after B started again, for the k-th kill, on the pages' chapter as it
 * is: what A and B change (as `editInStore` takes it), and what both must hold
 * afterwards.
 */
const EDITS = [
  {
    what: 'quizzes of one page edited on both, a title on B',
    a: (k) => ({ prompts: { [`${PAGE}_q1`]: `A wrote quiz 1 in round ${k}` } }),
    b: (k) => ({ prompts: { [`${PAGE}_q2`]: `B wrote quiz 2 in round ${k}` }, titles: { [OTHER]: `B named it in round ${k}` } }),
    holds: (k) => ({ prompts: [`A wrote quiz 1 in round ${k}`, `B wrote quiz 2 in round ${k}`], titles: { [OTHER]: `B named it in round ${k}` } }),
  },
  {
    what: 'a chapter renamed on A, one added on B and a page of the renamed one retitled there',
    a: (k, chapter) => ({ chapters: { [chapter]: `Kill ${k}` } }),
    b: (k) => ({ newChapters: [`Added on B ${k}`], titles: { [PAGE]: `B named it in round ${k}` } }),
    holds: (k) => ({ chapter: `Kill ${k}`, chapters: [`Added on B ${k}`], titles: { [PAGE]: `B named it in round ${k}` } }),
  },
  {
    what: 'the volume renamed on B, a chapter added and a quiz edited on A',
    a: (k) => ({ newChapters: [`Added on A ${k}`], prompts: { [`${PAGE}_q1`]: `A wrote quiz 1 in round ${k}` } }),
    b: (k) => ({ volumes: { [VOLUME]: `Named on B in round ${k}` } }),
    holds: (k) => ({ prompts: [`A wrote quiz 1 in round ${k}`], chapters: [`Added on A ${k}`], volume: `Named on B in round ${k}` }),
  },
];

/** What of `holds` the base lacks, as readable lines. */
function lostFrom(kb, { prompts = [], titles = {}, chapter, chapters = [], volume }) {
  const lost = prompts.filter((text) => !kb.quizzes.some((quiz) => quiz.prompt === text));
  for (const [id, title] of Object.entries(titles)) if (!kb.nodes.some((node) => node.id === id && node.title === title)) lost.push(`title ${title}`);
  if (chapter !== undefined) lost.push(...kb.nodes.filter((node) => node.categoryPath !== chapter).map((node) => `${node.id} in ${chapter}`));
  const record = kb.trees.find((tree) => tree.id === VOLUME);
  const listed = [...Object.keys(record?.categoryOrder ?? {}), ...(record?.emptyCategories ?? [])];
  lost.push(...chapters.filter((name) => !listed.includes(name)).map((name) => `chapter ${name}`));
  if (volume !== undefined && record?.name !== volume) lost.push(`volume name ${volume}`);
  return lost;
}

describe('a device killed right after a sync round', () => {
  let pair;

  const ours = async (app) => JSON.parse(await pair.call(app, 'knowledgeBaseText', `${OURS}|^${VOLUME}$`));
  const edit = async (app, edits) => assert.equal(await pair.call(app, 'editInStore', edits), true);

  before(async () => {
    pair = await startSyncPair(EMAIL);
  });
  after(() => pair?.close());

  it('keeps every quiz, title, chapter and volume name edited on both devices afterwards, whenever the kill came', async () => {
    const { a, round } = pair;
    const page = (id, bodyMd) => wikiPage({ id, title: `Title ${id}`, categoryPath: 'Kill', treeId: VOLUME, bodyMd, updatedAt: new Date().toISOString() });
    const quiz = (n) => ({ id: `${PAGE}_q${n}`, nodeId: PAGE, kind: 'truefalse', prompt: `Claim ${n}`, answer: 'true' });
    assert.equal(await pair.write(a, { nodes: [page(PAGE, 'The page.'), page(OTHER, 'Another page.')], quizzes: [{ nodeId: PAGE, quizzes: [1, 2, 3].map(quiz) }] }), true);
    for (const app of [a, pair.b, a]) await round(app);
    assert.deepEqual(await ours(pair.b), await ours(a));

    const lost = [];
    let k = 0;
    for (const delay of KILLED_AFTER) {
      for (const edits of EDITS) {
        k++;
        // A moves the head, and B's round pulls and applies that.
        await edit(a, { prompts: { [`${PAGE}_q3`]: `A moved the head in round ${k}` } });
        await round(a);
        await round(pair.b);
        await sleep(delay);
        const b = await pair.restart('b');

        const chapter = (await ours(a)).nodes.find((node) => node.id === PAGE).categoryPath;
        await edit(a, edits.a(k, chapter));
        await edit(b, edits.b(k));
        // Rounds until quiet: a round that withholds what the other window wrote meanwhile sends it with the next.
        let [there, here] = [null, undefined];
        for (let pass = 0; pass < 4 && JSON.stringify(here) !== JSON.stringify(there); pass++) {
          for (const app of [a, b, a]) await round(app);
          [there, here] = [await ours(a), await ours(b)];
        }
        const when = `killed ${delay} ms after the round, ${edits.what}`;
        assert.deepEqual(here, there, `${when}: the two bases differ`);
        const missing = lostFrom(there, edits.holds(k));
        if (missing.length > 0) lost.push(`${when}: ${missing.join(', ')} lost`);
      }
    }
    assert.deepEqual(lost, []);
  });
});
