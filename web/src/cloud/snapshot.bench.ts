// Benchmark of the local sync snapshot over the desktop repository on a
// temporary vault: 5,000 pages in ten volumes of 500 (the most the current
// volume holds). A later take after one page was marked changed should cost
// under 5 % of a first take, which reads every page file; the write of the
// mark is timed on its own, to be taken off the later take. Run on demand:
//   npx vitest bench --run src/cloud/snapshot.bench.ts

import { afterAll, bench, describe } from 'vitest';
import { disposeTemplate, openTestVault } from '../store/testing/nodeVault';
import { SyncSnapshotter } from './snapshot';
import { benchBase, benchPageId, benchVolumeId } from './testing/benchBase';

const vault = await openTestVault();
const repo = vault.repository();
await repo.replaceKnowledgeBase(benchBase(5_000, { volumes: 10 }));
const later = new SyncSnapshotter(repo);
await later.snapshot(null);
let edits = 0;

/** Marks one page changed, as the database triggers do when it is edited. */
function markOnePage() {
  const i = edits++ % 5_000;
  return repo.markSync([{ kind: 'n', treeId: benchVolumeId(i % 10), nodeId: benchPageId(i) }]);
}

afterAll(() => {
  vault.dispose();
  disposeTemplate();
});

describe('sync snapshot of a 5,000-page base', () => {
  bench(
    'first take (every page file read)',
    async () => {
      await new SyncSnapshotter(repo).snapshot(null);
    },
    { iterations: 5, time: 0 },
  );
  bench('mark + later take', async () => {
    await markOnePage();
    await later.snapshot(null);
    if (later.lastRead?.whole !== false || later.lastRead.pieces !== 1) throw new Error('the later take read more than one piece');
  });
  // Last: the marks it leaves are never taken.
  bench('one page marked changed (the write alone)', markOnePage);
});
