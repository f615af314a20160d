// Sync against its local equivalents, in the real program on the real cloud
// service (a throwaway PostgreSQL on loopback), 5,000 pages:
// - the first whole push of a base (parts hashed and gzipped on the program's
//   warmed part workers, uploaded, committed) against uploading the same base
//   once as one gzip object: the push should stay within twice that;
// - on a second device, pulling and applying that base (downloads, decoding,
//   the merge, the page writes and the read-back) against importing the same
//   base from a backup file there (the same writes without the network): the
//   pull should stay within three times that.
// Each run has a fresh account and fresh programs; the order within a pair
// alternates between runs. Figures are medians; the machine's load is printed
// beside them, since only ratios measured side by side hold on a busy machine.
//   xvfb-run -a -s "-screen 0 1920x1080x24" node web/bench/sync.mjs
// PAGES and RUNS change the size and the number of runs; ZEMRO_BINARY the program.
import { loadavg } from 'node:os';

import { makeAccount } from '../../e2e/lib/cloud.mjs';
import { BENCH_PASSWORD, syncBench } from './syncDevice.mjs';
import { medianOf } from './timing.mjs';

const PAGES = Number(process.env.PAGES ?? 5_000);
const RUNS = Number(process.env.RUNS ?? 3);
const { cloud, script, device } = await syncBench(PAGES);

const times = { upload: [], push: [], pull: [], import: [] };
const loads = [];
for (let run = 0; run < RUNS; run++) {
  const email = `sync-bench-${run}@example.com`;
  await makeAccount(cloud, email, BENCH_PASSWORD);
  const signIn = (call) => call('signIn', cloud.url, cloud.anonKey, email, BENCH_PASSWORD);

  await device(async (call, app) => {
    await signIn(call);
    await call('warmWorkers', await app.exec(`return new URL('/assets/${script}', location.href).href`));
    const pair = [async () => times.upload.push(await call('wholeUpload', `r${run}`)), async () => times.push.push(await call('firstPush'))];
    for (const step of run % 2 === 0 ? pair : [...pair].reverse()) await step();
  });

  const pull = () =>
    device(async (call) => {
      await signIn(call);
      await call('openStore');
      const [time, pages] = await call('pull');
      if (pages < PAGES) throw new Error(`the pull left ${pages} pages`);
      times.pull.push(time);
    });
  const importFile = () =>
    device(async (call) => {
      await call('openStore');
      const [time, pages] = await call('importFile');
      if (pages !== PAGES) throw new Error(`the import left ${pages} pages`);
      times.import.push(time);
    });
  for (const step of run % 2 === 0 ? [pull, importFile] : [importFile, pull]) await step();
  loads.push(loadavg()[0].toFixed(1));
  console.log(`run ${run + 1}: upload ${times.upload.at(-1)} ms, push ${times.push.at(-1)} ms, pull ${times.pull.at(-1)} ms, import ${times.import.at(-1)} ms`);
}
await cloud.stop();

const m = Object.fromEntries(Object.entries(times).map(([what, list]) => [what, medianOf(list)]));
console.log(`${PAGES} pages, ${RUNS} runs, medians; load average (1 min) after each run: ${loads.join(', ')}`);
console.log(`one gzip upload of the base    ${String(m.upload).padStart(7)} ms   (${times.upload.join(', ')})`);
console.log(`first whole push               ${String(m.push).padStart(7)} ms   (${times.push.join(', ')})`);
console.log(`import from a backup file      ${String(m.import).padStart(7)} ms   (${times.import.join(', ')})`);
console.log(`pull and apply on a 2nd device ${String(m.pull).padStart(7)} ms   (${times.pull.join(', ')})`);
console.log(`push / upload: ${(m.push / m.upload).toFixed(2)}x (target within 2x)`);
console.log(`pull / import: ${(m.pull / m.import).toFixed(2)}x (target within 3x)`);
