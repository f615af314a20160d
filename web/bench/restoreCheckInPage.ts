// The page side of restoreCheck.mjs: a whole-base restore through the desktop
// repository, and the writability check of its page files alone.
import { benchBase } from '../src/cloud/testing/benchBase';
import { assertReplaceable } from '../src/store/desktop/journal';
import { hostRepositoryFs } from '../src/store/desktop/platform';
import { DesktopRepository } from '../src/store/desktop/repository';

const repo = new DesktopRepository();

/** Milliseconds of one restore of `pages` pages in ten volumes. */
export async function restore(pages: number): Promise<number> {
  const base = benchBase(pages, { volumes: 10 });
  const start = performance.now();
  await repo.replaceKnowledgeBase(base);
  return performance.now() - start;
}

/** Milliseconds of the check alone over the same page files. */
export async function check(pages: number): Promise<number> {
  const base = benchBase(pages, { volumes: 10 });
  const files = await Promise.all(base.nodes.map((page) => repo.nodeFile(page.treeId ?? 't_0001', page.id)));
  const start = performance.now();
  await assertReplaceable(hostRepositoryFs, files);
  return performance.now() - start;
}
