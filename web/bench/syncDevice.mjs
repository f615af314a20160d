// A fresh program for the sync benchmarks (sync.mjs, pullDeletes.mjs), started
// on the cloud service's environment with the page side of the benchmarks
// (syncInPage.ts) loaded and a base of pages built there. A step may outlast a
// script's time limit: it runs in the page, and its end is waited for.
import { bundledModule } from '../../e2e/lib/bundles.mjs';
import { startCloud } from '../../e2e/lib/cloud.mjs';
import { startProgram, waitUntil } from '../../e2e/lib/harness.mjs';
import { loaded } from '../../e2e/lib/pageSeed.mjs';
import { partWorkerScript } from './programBuild.mjs';

/** The password of the benchmarks' accounts. */
export const BENCH_PASSWORD = 'bench password long enough';

/**
 * The cloud service started, the program's part worker script named, and
 * `device(work)`: a fresh program whose page built a base of `pages` pages.
 */
export async function syncBench(pages) {
  const script = partWorkerScript();
  const code = await bundledModule('bench/syncInPage.ts', 'SyncBench');
  const cloud = await startCloud();
  return { cloud, script, device: (work) => withSyncDevice({ cloud, code, pages }, work) };
}

/** Runs `work(call, app)` in a fresh program whose page built a base of `pages` pages; `call(name, ...args)` runs a step of the page side. */
export async function withSyncDevice({ cloud, code, pages }, work) {
  const app = await startProgram({ env: cloud.env });
  try {
    await loaded(app);
    await app.exec(`${code}; window.__syncBench = SyncBench; return true;`);
    const call = async (name, ...args) => {
      await app.exec(
        `window.__syncDone = null;
         Promise.resolve().then(() => window.__syncBench.${name}(...arguments[0])).then((value) => ({ value }), (e) => ({ thrown: String((e && e.message) || e) })).then((end) => (window.__syncDone = end));
         return true;`,
        [args],
      );
      const end = await waitUntil(() => app.exec('return window.__syncDone'), { timeout: 30 * 60_000, interval: 250, what: name });
      if (end.thrown) throw new Error(`${name}: ${end.thrown}`);
      return end.value;
    };
    await call('prepare', pages);
    return await work(call, app);
  } finally {
    await app.close();
  }
}
