// What the check before a restore costs, in the real program: a restore of
// PAGES pages (default 5,000, in ten volumes) over a base of the same pages,
// beside the check alone, which asks the host facility's stat of every page
// file the restore would replace (16 at a time) so that a file the user may not
// write refuses the restore before it changes anything. Figures are medians of
// RUNS (default 5); the machine's load is printed beside them.
//   xvfb-run -a -s "-screen 0 1920x1080x24" node web/bench/restoreCheck.mjs
import { loadavg } from 'node:os';

import { bundledModule } from '../../e2e/lib/bundles.mjs';
import { startProgram } from '../../e2e/lib/harness.mjs';
import { loaded } from '../../e2e/lib/pageSeed.mjs';
import { medianOf } from './timing.mjs';

const PAGES = Number(process.env.PAGES ?? 5_000);
const RUNS = Number(process.env.RUNS ?? 5);

const code = await bundledModule('bench/restoreCheckInPage.ts', 'RestoreCheckBench');
const app = await startProgram();
try {
  await loaded(app);
  await app.request('POST', '/timeouts', { script: 600_000 });
  const run = (name, ...args) => app.execAsync(`${code}; return await RestoreCheckBench[arguments[0]](...arguments[1]);`, [name, args]);
  await run('restore', PAGES);
  const restores = [];
  const checks = [];
  for (let i = 0; i < RUNS; i++) {
    restores.push(await run('restore', PAGES));
    checks.push(await run('check', PAGES));
  }
  const r = medianOf(restores);
  const c = medianOf(checks);
  console.log(`${PAGES} pages, ${RUNS} runs, load ${loadavg().map((x) => x.toFixed(1)).join(' ')}`);
  console.log(`restore (check included): ${r.toFixed(0)} ms; check alone: ${c.toFixed(0)} ms (${((100 * c) / r).toFixed(1)} %)`);
} finally {
  await app.close();
}
