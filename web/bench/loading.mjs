// Loading a knowledge base of 10,000 pages in 20 volumes (one active, 19
// shelved), written through the program's own repository, beside the same
// program on an empty vault in the same run:
// - the page index as the store reads it at start, beside the whole rows
//   (`SELECT *`, the former read) and the ids alone, and the whole read a start
//   makes (the index, the loaded volume's bodies, records and review entries),
//   inside the running program;
// - the index's four parts asked at once and read back, carried compressed as
//   the store reads them and carried as text, in turn;
// - warm start to the first screen, and to the home screen with its globe;
//   the first screen also by the page's own clock (navigation start to the
//   render of its first real screen), which WebDriver's polling cannot delay
//   and which leaves out the host's own start. The starts are timed once the
//   program has made its one-time count of the seeded shelved volumes.
//   xvfb-run -a -s "-screen 0 1920x1080x24" node web/bench/loading.mjs
// ZEMRO_BINARY picks the program (default build/zemro); RUNS the warm starts;
// FIRST_ONLY=1 times the first screen alone (no home screen opened).
// ZEMRO_BEFORE names an earlier build whose starts alternate with it in the same
// run, for a before and after on a machine doing other work meanwhile.
// Both homes are made by the program measured: a build with other schema texts
// would upgrade them again at each start (ZEMRO_BEFORE must share its schema).
import { rmSync } from 'node:fs';

import { BINARY, startProgram, waitUntil } from '../../e2e/lib/harness.mjs';
import { wikiPage } from '../../e2e/lib/fixtures.mjs';
import { bundledModule } from '../../e2e/lib/bundles.mjs';
import { bundledRepository, databaseOf, loaded, sql } from '../../e2e/lib/pageSeed.mjs';
import { go, reloadPage } from '../../e2e/lib/ui.mjs';
import { medianOf } from './timing.mjs';

const RUNS = Number(process.env.RUNS ?? 5);
const FIRST_ONLY = process.env.FIRST_ONLY === '1';
const VOLUMES = 20;
const PER_VOLUME = 500;
const FIRST_SCREEN =
  'document.readyState === "complete" && (document.getElementById("root")?.childElementCount ?? 0) > 0 && !document.querySelector("[data-boot-placeholder]")';
const GLOBE_DRAWN = '!!document.querySelector("[data-globe-chip]")';
// Set by the boot script when the first real screen is rendered; relative to navigation start.
const PAGE_FIRST_SCREEN = 'performance.getEntriesByName("zemro-first-screen")[0]?.startTime ?? null';
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const T = '2024-05-01T08:00:00.000Z';

const volumeId = (v) => (v === 0 ? 't_0001' : `t_${String(v + 1).padStart(4, '0')}_bench`);
const words = 'cell membrane protein energy light wave field orbit signal memory graph value'.split(' ');
const text = (n, seed) => Array.from({ length: n }, (_, k) => words[(seed * 7 + k * 3) % words.length]).join(' ');

function volumePages(v) {
  return Array.from({ length: PER_VOLUME }, (_, i) => {
    const n = v * PER_VOLUME + i;
    const id = (k) => `n_${String(k).padStart(5, '0')}_bench`;
    return wikiPage({
      id: id(n),
      title: `Page ${n} on ${words[n % words.length]}`,
      categoryPath: `Part ${v}/Chapter ${i % 12}`,
      summary: `${text(30, n)}.`,
      tags: [words[n % 12], words[(n + 5) % 12]],
      links: [id(v * PER_VOLUME + ((i + 1) % PER_VOLUME)), id(v * PER_VOLUME + ((i + 17) % PER_VOLUME))],
      aliases: [`Alias ${n}`],
      sourceIds: [],
      treeId: volumeId(v),
      sortOrder: (i + 1) * 1000,
      viewCount: n % 4,
      lastViewedAt: n % 3 ? T : null,
      bodyMd: `# Page ${n}\n\n${text(120, n)}.\n\n${text(80, n + 1)}.`,
    });
  });
}

/** Asks the page every 5 ms until the expression holds; false after `ms`. */
async function until(app, expression, ms) {
  for (const end = Date.now() + ms; ; await pause(5)) {
    try {
      if (await app.exec(`return ${expression}`)) return true;
    } catch {
      // No page to ask yet.
    }
    if (Date.now() > end) return false;
  }
}

/**
 * Milliseconds from asking for the window to its first screen, and to the home
 * screen's globe, both from the launch and from opening home; `settle` waits
 * that long after the first screen before opening home.
 */
async function timedStart(binary, home, { globe, settle = 0 }) {
  const app = await startProgram({ home, waitReady: false, binary });
  if (!(await until(app, FIRST_SCREEN, 120_000))) throw new Error('the program did not come up');
  const first = Date.now() - app.launchedAt;
  const page = await app.exec(`return ${PAGE_FIRST_SCREEN}`);
  let home_ = null;
  let opened = null;
  if (globe) {
    await pause(settle);
    const opening = Date.now();
    await go(app, '/');
    if (await until(app, GLOBE_DRAWN, 60_000)) {
      home_ = Date.now() - app.launchedAt;
      opened = Date.now() - opening;
    } else {
      console.error('the globe was not drawn within 60 s');
    }
  }
  await app.endKeepingHome();
  return { first, page: page === null ? null : Math.round(page), home: home_, opened };
}

const code = await bundledRepository();
const storeCode = await bundledModule('src/store/testing/storeOverDesktop.ts', 'ZemroStore');

// Two homes: an empty vault and one of 10,000 pages.
// The first start's tour would stand over the screens measured.
const skipTour = (app) => app.exec('localStorage.setItem("zemro.tourDone", "1")');
const empty = await startProgram();
await loaded(empty);
await skipTour(empty);
await empty.endKeepingHome();

const big = await startProgram();
await loaded(big);
await big.request('POST', '/timeouts', { script: 600_000 });
for (let v = 0; v < VOLUMES; v++) {
  const tree = { id: volumeId(v), name: `Volume ${v + 1}`, status: v === 0 ? 'active' : 'archived', createdAt: T, archivedAt: v === 0 ? null : T, updatedAt: T };
  const written = await big.execAsync(
    `${code}
     const [tree, pages] = arguments;
     await new ZemroRepository.DesktopRepository().writeBatch({ trees: [tree], nodes: pages });
     return true;`,
    [tree, volumePages(v)],
  );
  if (written !== true) throw new Error(`seeding failed: ${JSON.stringify(written)}`);
  process.stderr.write(`\rwritten ${(v + 1) * PER_VOLUME} of ${VOLUMES * PER_VOLUME} pages`);
}
process.stderr.write('\n');
await skipTour(big);

// The seeded shelved volumes have no count of answered days yet: the program's main window loads
// each once, counts it and keeps the count on the volume, a few seconds a volume, in the starts after
// an import. Reloaded, the seeding window makes that pass here, so the timed starts meet the steady
// state a user has every day after.
await reloadPage(big);
await loaded(big);
const uncounted = "SELECT id FROM trees WHERE status = 'archived' AND answered_days IS NULL";
await waitUntil(
  () => {
    const left = sql(databaseOf(big), uncounted).split('\n').filter(Boolean).length;
    process.stderr.write(`\rshelved volumes still to count: ${left}  `);
    return left === 0;
  },
  { timeout: 300_000, interval: 1000, what: 'the shelved volumes to be counted' },
);
process.stderr.write('\n');

// The index read inside the program, each way, a few times.
const reads = await big.execAsync(
  `${code}
   const repo = new ZemroRepository.DesktopRepository();
   const db = await repo.db();
   const time = async (f) => { const ms = []; let n = 0; for (let k = 0; k < 5; k++) { const t = performance.now(); n = (await f()).length; ms.push(performance.now() - t); } ms.sort((a, b) => a - b); return { ms: ms[2], n }; };
   return {
     index: await time(() => repo.loadNodeIndex()),
     whole: await time(async () => (await repo.nodeRows()).map((row) => repo.indexPage(row))),
     ids: await time(() => db.select('SELECT id FROM nodes ORDER BY id')),
   };`,
);
const carried = await big.execAsync(
  `${code}
   const db = await new ZemroRepository.DesktopRepository().db();
   const query = 'SELECT * FROM nodes WHERE (rowid & 3) = $1';
   const asText = (part) => window.__ZEMRO_IPC__.invoke('plugin:sql|select', { db: 'sqlite:zemro.db', query, values: [part], shape: 'lists' });
   const time = async (read) => { const t = performance.now(); await Promise.all([0, 1, 2, 3].map(read)); return performance.now() - t; };
   const packed = [];
   const text = [];
   for (let k = 0; k < 9; k++) {
     packed.push(await time((part) => db.selectLists(query, [part])));
     text.push(await time(asText));
   }
   return { packed, text };`,
);
const whole = await big.execAsync(
  `${storeCode}
   const ms = [];
   let n = 0;
   for (let k = 0; k < 5; k++) {
     // A new repository each time, as a start has: nothing of the page files known yet.
     const repo = new ZemroStore.DesktopRepository();
     await repo.db();
     const store = ZemroStore.createAppStore({ repository: () => repo });
     const t = performance.now();
     n = (await store.getState().loadKnowledgeBase()).live.filter((page) => page.bodyMd !== '').length;
     ms.push(performance.now() - t);
   }
   ms.sort((a, b) => a - b);
   return { ms: ms[2], n };`,
);
await big.endKeepingHome();

// Home opened at once is the worst case; a user reaches for it a moment after the first screen.
const SETTLE_MS = 3000;
const builds = [
  { name: 'zemro', binary: BINARY },
  ...(process.env.ZEMRO_BEFORE ? [{ name: `before (${process.env.ZEMRO_BEFORE})`, binary: process.env.ZEMRO_BEFORE }] : []),
].map((build) => ({ ...build, empty: [], big: [], settled: [] }));
for (let run = 0; run < RUNS; run++) {
  for (const build of builds) {
    build.empty.push(await timedStart(build.binary, empty.home, { globe: false }));
    build.big.push(await timedStart(build.binary, big.home, { globe: !FIRST_ONLY }));
    if (!FIRST_ONLY) build.settled.push(await timedStart(build.binary, big.home, { globe: true, settle: SETTLE_MS }));
  }
  process.stderr.write(`\rstarts: run ${run + 1} of ${RUNS}`);
}
process.stderr.write('\n');
rmSync(empty.home, { recursive: true, force: true });
rmSync(big.home, { recursive: true, force: true });

const fmt = (ms) => (ms === null || ms === undefined ? '-' : ms.toFixed(1)).padStart(8);
console.log(`page index of ${reads.index.n} pages inside the program (median of 5):`);
console.log(`  loadNodeIndex                 ${fmt(reads.index.ms)} ms`);
console.log(`  whole rows (SELECT *)         ${fmt(reads.whole.ms)} ms   (reference)`);
console.log(`  ids only                      ${fmt(reads.ids.ms)} ms   (reference)`);
console.log('the index in four parts, asked at once and read back (9 in turn):');
console.log(`  carried compressed            ${fmt(medianOf(carried.packed))} ms   min ${fmt(Math.min(...carried.packed))}`);
console.log(`  carried as text               ${fmt(medianOf(carried.text))} ms   min ${fmt(Math.min(...carried.text))}   (reference)`);
console.log(`whole load at start inside the program (median of 5; ${whole.n} bodies):`);
console.log(`  loadKnowledgeBase             ${fmt(whole.ms)} ms`);
const minimum = (xs) => Math.min(...xs.filter((x) => x !== null));
const line = (label, xs, note = '') =>
  console.log(`  ${label.padEnd(30)}${fmt(medianOf(xs.filter((x) => x !== null)))} ms   min ${fmt(minimum(xs))}${note}   ${xs.join(' ')}`);
const ratios = (big, empty) => {
  const measured = (xs) => xs.filter((x) => x !== null);
  if (!measured(big).length || !measured(empty).length) return '   (no figure)';
  const of = (pick) => (pick(measured(big)) / pick(measured(empty))).toFixed(2);
  return `   ${of(medianOf)}x median, ${of(minimum)}x min (goal <= 1.2x)`;
};
for (const warm of builds) {
  const pageSide = (runs) => runs.map((r) => r.page);
  console.log(`${warm.name}: warm start to the first screen (median of ${RUNS}):`);
  console.log('  launch to the screen seen by WebDriver:');
  line('empty vault', warm.empty.map((r) => r.first), '   (reference)');
  line('10,000 pages', warm.big.map((r) => r.first), ratios(warm.big.map((r) => r.first), warm.empty.map((r) => r.first)));
  console.log("  navigation start to the first screen's render, by the page's clock (all starts):");
  const pageEmpty = pageSide(warm.empty);
  const pageBig = [...pageSide(warm.big), ...pageSide(warm.settled)];
  line('empty vault', pageEmpty, '   (reference)');
  line('10,000 pages', pageBig, ratios(pageBig, pageEmpty));
  if (FIRST_ONLY) continue;
  line('10,000 pages, home with globe', warm.big.map((r) => r.home));
  line('  of which from opening home', warm.big.map((r) => r.opened), '   (goal <= 1000 ms)');
  line(`home opened ${SETTLE_MS / 1000} s after, from opening`, warm.settled.map((r) => r.opened), '   (goal <= 1000 ms)');
}
