// A pull that deletes pages against a pull that changes as many, in the real
// program on the real cloud service (a throwaway PostgreSQL on loopback), and
// both against importing the base from a backup file:
// - a device holding a base of 4,000 pages pulls a head in which another device
//   deleted 2,000 of them (pages, quiz lists, answers and files go, tombstones
//   come): the deletions should cost at most 1.5 times the changes;
// - a device holding the same base pulls a head in which 2,000 pages changed
//   (their bodies, times and answers);
// - a fresh device imports the 4,000-page base from a backup file.
// Each pull times pullAndApply whole (head, downloads, decoding, the merge, the
// apply and the read-back). Each run has fresh accounts and fresh programs; the
// order of the three alternates between runs. Figures are medians; the
// machine's load is printed beside them.
//   xvfb-run -a -s "-screen 0 1920x1080x24" node web/bench/pullDeletes.mjs
// PAGES, COUNT and RUNS change the sizes and the number of runs; ZEMRO_BINARY the program.
import { loadavg } from 'node:os';

import { makeAccount } from '../../e2e/lib/cloud.mjs';
import { BENCH_PASSWORD, syncBench } from './syncDevice.mjs';
import { medianOf } from './timing.mjs';

const PAGES = Number(process.env.PAGES ?? 4_000);
const COUNT = Number(process.env.COUNT ?? 2_000);
const RUNS = Number(process.env.RUNS ?? 3);
const { cloud, script, device } = await syncBench(PAGES);

/** An account whose head holds the base, a second device that pulled it, and then the next head of `kind` pulled there; answers that pull's time. */
async function pullOf(kind, email) {
  await makeAccount(cloud, email, BENCH_PASSWORD);
  const signIn = (call) => call('signIn', cloud.url, cloud.anonKey, email, BENCH_PASSWORD);
  return device(async (pusher, app) => {
    await signIn(pusher);
    await pusher('warmWorkers', await app.exec(`return new URL('/assets/${script}', location.href).href`));
    await pusher('firstPush');
    return device(async (call) => {
      await signIn(call);
      await call('openStore');
      const [, held] = await call('pull');
      if (held < PAGES) throw new Error(`the first pull left ${held} pages`);
      await pusher('prepareNext', kind, COUNT);
      await pusher('pushNext');
      const [time, pages] = await call('pull');
      const expected = kind === 'delete' ? PAGES - COUNT : PAGES;
      if (pages !== expected) throw new Error(`the ${kind} pull left ${pages} pages, not ${expected}`);
      return time;
    });
  });
}

const importFile = () =>
  device(async (call) => {
    await call('openStore');
    const [time, pages] = await call('importFile');
    if (pages !== PAGES) throw new Error(`the import left ${pages} pages`);
    return time;
  });

const times = { delete: [], change: [], import: [] };
const loads = [];
for (let run = 0; run < RUNS; run++) {
  const steps = [
    async () => times.delete.push(await pullOf('delete', `pull-delete-${run}@example.com`)),
    async () => times.change.push(await pullOf('change', `pull-change-${run}@example.com`)),
    async () => times.import.push(await importFile()),
  ];
  for (let k = 0; k < steps.length; k++) await steps[(k + run) % steps.length]();
  loads.push(loadavg()[0].toFixed(1));
  console.log(`run ${run + 1}: delete pull ${times.delete.at(-1)} ms, change pull ${times.change.at(-1)} ms, import ${times.import.at(-1)} ms`);
}
await cloud.stop();

const m = Object.fromEntries(Object.entries(times).map(([what, list]) => [what, medianOf(list)]));
console.log(`${PAGES} pages, ${COUNT} deleted or changed, ${RUNS} runs, medians; load average (1 min) after each run: ${loads.join(', ')}`);
console.log(`pull deleting ${COUNT} pages      ${String(m.delete).padStart(7)} ms   (${times.delete.join(', ')})`);
console.log(`pull changing ${COUNT} pages      ${String(m.change).padStart(7)} ms   (${times.change.join(', ')})`);
console.log(`import of the ${PAGES}-page base  ${String(m.import).padStart(7)} ms   (${times.import.join(', ')})`);
console.log(`delete / change: ${(m.delete / m.change).toFixed(2)}x (target at most 1.5x)`);
console.log(`delete / import: ${(m.delete / m.import).toFixed(2)}x, change / import: ${(m.change / m.import).toFixed(2)}x`);
