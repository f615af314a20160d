// Cores and memory at rest: the program's processes (host and its web
// processes) on the home screen with the globe, on the contents page, and at
// home again after visiting every screen, beside an empty WebKitGTK window
// (MiniBrowser on about:blank) measured the same way in the same run.
//   xvfb-run -a -s "-screen 0 1920x1080x24" node web/bench/idle.mjs
// ZEMRO_BINARY picks the executable (default build/zemro); SECONDS the window.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { startProgram } from '../../e2e/lib/harness.mjs';
import { wikiPage } from '../../e2e/lib/fixtures.mjs';
import { bundledRepository, seedAndReload } from '../../e2e/lib/pageSeed.mjs';
import { go, shown } from '../../e2e/lib/ui.mjs';
import { cpuShare, findProcess, mb, memory, pct, privateByMapping } from './procStats.mjs';

const SECONDS = Number(process.env.SECONDS_AT_REST ?? 10);
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const rows = [];
const row = (what, cpu, mem, reference) =>
  rows.push([what, cpu ? pct(cpu.share) : '', mem ? mb(mem.pss) : '', mem ? mb(mem.private) : '', reference ?? '']);

async function emptyWindow() {
  const home = mkdtempSync(join(tmpdir(), 'zemro-bench-'));
  const child = spawn(MINIBROWSER, ['about:blank'], { env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'd'), XDG_CACHE_HOME: join(home, 'c') }, stdio: 'ignore' });
  await sleep(6000);
  const cpu = await cpuShare(child.pid, SECONDS);
  const mem = memory(child.pid);
  child.kill('SIGKILL');
  rmSync(home, { recursive: true, force: true });
  return { cpu, mem };
}

const reference = await emptyWindow();
row('empty WebKitGTK window (reference)', reference.cpu, reference.mem);

// 80 linked pages: the globe shows 50 of them with their chords (a link names its page by title), and the
// better linked ones' titles are longer than their label windows, so they slide.
const pages = Array.from({ length: 80 }, (_, i) => {
  const id = (k) => `n_${String((k % 80) + 1).padStart(4, '0')}_idle`;
  const title = (k) => `Resting page ${(k % 80) + 1}`;
  return wikiPage({ id: id(i), title: title(i), categoryPath: `Chapter ${i % 6}`, sortOrder: (i + 1) * 1000, links: [title(i + 1), title(i + 7)], bodyMd: `Page ${i + 1}.` });
});
const [code, app] = await Promise.all([bundledRepository(), startProgram()]);
try {
  await seedAndReload(app, code, { pages });
  const root = findProcess(app.driver.pid, 'zemro');
  if (!root) throw new Error('the program process was not found');
  // The share over the whole window, and second by second, so a settling tail shows apart from a steady load.
  const atRest = async (what) => {
    await sleep(3000);
    const seconds = [];
    const byName = {};
    for (let i = 0; i < SECONDS; i++) {
      const share = await cpuShare(root, 1);
      seconds.push(share.share);
      for (const [name, v] of Object.entries(share.byName)) byName[name] = (byName[name] ?? 0) + v / SECONDS;
    }
    const cpu = { share: seconds.reduce((a, b) => a + b, 0) / SECONDS };
    console.error(`${what}: CPU per process (% of a core):`, Object.entries(byName).map(([n, v]) => `${n} ${(v * 100).toFixed(1)}`).join(', '));
    const mem = memory(root);
    row(what, cpu, mem, `per second: ${seconds.map((v) => (v * 100).toFixed(0)).join(' ')} %`);
    return { cpu, mem };
  };

  await go(app, '/');
  await shown(app, '[data-globe-chip]', 60000);
  const fresh = await atRest('home with the globe, first visit (turning)');

  const pageId = await app.exec('return document.querySelector("[data-globe-chip]")?.dataset.globeChip ?? null');
  await go(app, '/toc');
  await shown(app, '[data-toc]', 20000);
  await atRest('contents page');

  // Where memory grows: the private memory after each screen, against the step before.
  const growth = [];
  let last = memory(root).private;
  for (const path of ['/internalize', '/ingest', '/settings', '/sources', ...(pageId ? [`/node/${pageId}`] : [])]) {
    await go(app, path);
    await sleep(2500);
    const now = memory(root).private;
    growth.push(`${path.split('/')[1]} ${now - last >= 0 ? '+' : ''}${(now - last).toFixed(0)}`);
    last = now;
  }
  console.error(`private memory after each screen (MB): ${growth.join(', ')}`);
  await go(app, '/');
  await shown(app, '[data-globe-chip]', 60000);
  const back = await atRest('home again after every screen (still)');
  row('  ratios', null, null, `PSS ${(back.mem.pss / reference.mem.pss).toFixed(2)}× empty window; private ${(back.mem.private / fresh.mem.private).toFixed(2)}× first visit`);
  const web = findProcess(root, 'WebKitWebProces');
  if (web) console.error('web process private memory by mapping (MB):', privateByMapping(web).map(([n, v]) => `${n} ${v.toFixed(0)}`).join(', '));
  console.error('memory per process at home again:', JSON.stringify(back.mem.byName, (k, v) => (typeof v === 'number' ? Math.round(v) : v)));

} finally {
  await app.close();
}

const widths = [44, 10, 10, 10, 0];
console.log(['what', 'CPU/core', 'PSS', 'private', 'note'].map((c, i) => c.padEnd(widths[i])).join(''));
for (const r of rows) console.log(r.map((c, i) => String(c).padEnd(widths[i])).join(''));
console.log(`goal: home and the contents page at rest under 5.0 % of one core over ${SECONDS} s each; PSS within 1.2× the empty window`);
