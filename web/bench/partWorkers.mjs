// Part workers inside the real program (WebKitGTK): the page's push code over
// workers of the program's own worker script, its cloud store in memory so
// only the hashing, gzip and page work is timed.
// - The first push of a session: each run in a program started afresh, so
//   nothing the process ran before warms it: gzipping the 5,000-page base
//   once; a whole push on workers the push starts; on workers started and
//   warmed beforehand, as the sync cycle does after its first pull; and on the
//   page's thread.
// - In one session: how large a warm-up part a fresh worker needs (the
//   largest part of the base on one fresh worker after warm-ups of each
//   size), and whole pushes on 1, 2 and 4 warmed workers.
// - The memory of the web process at rest without workers, after a push on
//   the page's thread, with the pool warmed, after a push on it, and after it
//   is closed.
//   xvfb-run -a -s "-screen 0 1920x1080x24" node web/bench/partWorkers.mjs
// ZEMRO_BINARY picks the program (default build/zemro) and its build folder's
// front-end output the worker script; RUNS the runs of each line.

import { bundledModule } from '../../e2e/lib/bundles.mjs';
import { startProgram } from '../../e2e/lib/harness.mjs';
import { loaded } from '../../e2e/lib/pageSeed.mjs';
import { partWorkerScript } from './programBuild.mjs';
import { findProcess, mb, memory } from './procStats.mjs';
import { medianOf } from './timing.mjs';

const RUNS = Number(process.env.RUNS ?? 5);
const PAGES = 5_000;
// 0: the worker is started by the part itself; 1: started beforehand with next to no warm-up.
const WARM_SIZES = [0, 1, 65_536, 262_144, 1_048_576, 2_097_152];
const POOL_SIZES = [1, 2, 4];
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

const script = partWorkerScript();
const code = await bundledModule('bench/pushInPage.ts', 'PushBench');

const rows = [];
const line = (what, times) => rows.push(`${what.padEnd(58)} ${String(medianOf(times)).padStart(5)} ms   (${times.join(', ')})`);

/** Starts the program with the page side loaded and the base built; `work(call, url, app)` runs in it. */
async function session(work) {
  const app = await startProgram();
  try {
    await loaded(app);
    await app.exec(`${code}; window.__pushBench = PushBench; return true;`);
    const call = async (name, ...args) => {
      const value = await app.execAsync(`return window.__pushBench.${name}(...arguments[0]);`, [args]);
      if (value && value.__thrown) throw new Error(`${name}: ${value.__thrown}`);
      return value;
    };
    const url = await app.exec(`return new URL('/assets/${script}', location.href).href`);
    await call('prepare', PAGES);
    return await work(call, url, app);
  } finally {
    await app.close();
  }
}

// The first push of a session, one fresh program per run.
const first = { whole: [], cold: [], warmed: [], warmUp: [], here: [] };
for (let i = 0; i < RUNS; i++) {
  first.whole.push(await session((call) => call('whole')));
  first.cold.push(await session(async (call, url) => (await call('newPool', url), call('push', true))));
  first.warmed.push(
    await session(async (call, url) => {
      await call('newPool', url);
      first.warmUp.push(await call('warm'));
      await pause(1000);
      return call('push', true);
    }),
  );
  first.here.push(await session((call) => call('push', false)));
}
rows.push('The first push of a session (a fresh program each run):');
line('one gzip object of the whole base', first.whole);
line('push, workers started with it', first.cold);
line('push, workers started and warmed beforehand', first.warmed);
line('  (their warm-up, off the push)', first.warmUp);
line('push on the page thread', first.here);

await session(async (call, url, app) => {
  rows.push('In one session:');
  // One worker, one warm-up of each size, then the largest part.
  for (const size of WARM_SIZES) {
    const times = [];
    for (let i = 0; i < RUNS; i++) {
      await call('newPool', url, 1);
      if (size > 0) await call('warm', size);
      await pause(300);
      times.push(await call('largestPart'));
    }
    const how = size === 0 ? 'started by the part' : size === 1 ? 'started before, not warmed' : `warmed with ${size / 1024} KB`;
    line(`largest part, fresh worker ${how}`, times);
  }
  const warmed = new Map(POOL_SIZES.map((size) => [size, []]));
  for (let i = 0; i < RUNS; i++) {
    for (const size of POOL_SIZES) {
      await call('newPool', url, size);
      await call('warm');
      await pause(1000);
      warmed.get(size).push(await call('push', true));
    }
  }
  for (const size of POOL_SIZES) line(`push, ${size} fresh worker${size > 1 ? 's' : ''} warmed beforehand`, warmed.get(size));
  console.log(rows.join('\n'));

  // Memory at rest: the web process of the main window, and the program in total.
  const root = findProcess(app.driver.pid, 'zemro');
  const atRest = async (what) => {
    await pause(8000);
    const total = memory(root);
    const web = Object.entries(total.byName).find(([name]) => /^WebKitWebProces/.test(name))?.[1];
    return `${what.padEnd(40)} web process PSS ${mb(web.pss)}, private ${mb(web.private)}; program PSS ${mb(total.pss)}, private ${mb(total.private)}`;
  };
  const memoryRows = [];
  for (let i = 0; i < Math.min(RUNS, 3); i++) {
    await call('closePool');
    memoryRows.push(await atRest('no part workers'));
    await call('push', false);
    memoryRows.push(await atRest('after a whole push on the page thread'));
    await call('newPool', url);
    await call('warm');
    memoryRows.push(await atRest('pool started and warmed'));
    await call('push', true);
    memoryRows.push(await atRest('after a whole push on it'));
    await call('closePool');
    memoryRows.push(await atRest('pool closed'));
    memoryRows.push(await atRest('  and 8 s later'));
  }
  console.log(memoryRows.join('\n'));
});
