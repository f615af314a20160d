// Cores and memory at rest: the program's processes (host and its web
// processes) on the home screen with the globe, on the contents page, and at
// home again after visiting every screen, beside an empty WebKitGTK window
// (MiniBrowser on about:blank) measured the same way in the same run, at
// its own size and again resized to the program's window, whose larger page
// takes more memory to draw.
//   xvfb-run -a -s "-screen 0 1920x1080x24" node web/bench/idle.mjs
// ZEMRO_BINARY picks the executable (default build/zemro); SECONDS_AT_REST the
// window. Memory is read once a second through each window and the median
// taken, since one reading may fall either side of a collection; the single
// reading at the window's end (the former figure) is printed beside it.
// Private memory is compared too: PSS shares each library page out among all
// processes mapping it, so other WebKit programs running meanwhile lower it.
// ROUNDS repeats the whole run, each round with its own empty window; ZEMRO_BEFORE
// names an earlier build that takes turns with ZEMRO_BINARY in each round, for a
// before and after on a machine doing other work meanwhile; ZEMRO_COMPARE adds
// more builds the same way ("name=path,name=path", e.g. builds turning the globe
// at other frame rates).
// The first globe turns only in a focused window: the program's window is focused
// for it, then another window beside it takes the focus and the same home is
// measured as a window left in the background (the screen must leave room to the
// right of the program's window: 1920 wide or more). VAULT=large seeds 1,000 pages in two volumes of
// 500 (the active one gives the globe its 50 chips, each title long enough to
// slide) in place of 80 linked pages, and sizes the program's window 1920×1200;
// run it on a screen of 2048×1280 or more:
//   VAULT=large xvfb-run -a -s "-screen 0 2048x1280x24" node web/bench/idle.mjs
// DAMAGE=1 also prints what the window drew at each rest (X damage: reports a
// second, pixels a second, and the box around them all). THREADS=1 prints each
// rest's CPU by thread too (software GL's llvmpipe threads stand for a GPU's
// work). ZEMRO_BENCH_COMPOSITING=1 has the program's windows composite where GL
// is drawn in software, as a GPU machine's windows do (an automation run only;
// the web process's llvmpipe threads then do a GPU's work). HOME_WINDOWS
// measures home again that many times, 5 s apart (the figure a user sees for as
// long as home stays open); ANALYSE=1 then measures home with the labels' slides
// stopped and with the globe's panel hidden, to tell what draws.
import { execFile, execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { BINARY, startProgram, waitUntil } from '../../e2e/lib/harness.mjs';
import { DESKTOP } from '../../e2e/lib/desktop.mjs';
import { programWindowBox } from '../../e2e/lib/fileDrag.mjs';
import { wikiPage } from '../../e2e/lib/fixtures.mjs';
import { bundledRepository, databaseOf, loaded, seedAndReload, sql } from '../../e2e/lib/pageSeed.mjs';
import { go, reloadPage, shown } from '../../e2e/lib/ui.mjs';
import { cpuShare, findProcess, mb, memory, pct, privateByMapping, processTree } from './procStats.mjs';
import { medianOf } from './timing.mjs';

const SECONDS = Number(process.env.SECONDS_AT_REST ?? 10);
const ROUNDS = Number(process.env.ROUNDS ?? 1);
const LARGE = process.env.VAULT === 'large';
const HOME_WINDOWS = Number(process.env.HOME_WINDOWS ?? 1);
const ANALYSE = process.env.ANALYSE === '1';
const DAMAGE = process.env.DAMAGE === '1';
const THREADS = process.env.THREADS === '1';
/** The program's window in the large case: the size a user of a large vault had. */
const LARGE_WINDOW = { width: 1920, height: 1200 };
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const builds = [
  { name: 'zemro', binary: BINARY, rounds: [] },
  ...(process.env.ZEMRO_BEFORE ? [{ name: `before (${process.env.ZEMRO_BEFORE})`, binary: process.env.ZEMRO_BEFORE, rounds: [] }] : []),
  ...(process.env.ZEMRO_COMPARE ?? '')
    .split(',')
    .filter(Boolean)
    .map((pair) => {
      const [name, binary] = pair.split('=');
      return { name, binary, rounds: [] };
    }),
];

let rows = [];
const row = (what, cpu, mem, reference) =>
  rows.push([what, cpu ? pct(cpu.share) : '', mem ? `${mb(mem.pss)} (${mb(mem.last.pss)})` : '', mem ? mb(mem.private) : '', reference ?? '']);

/** What the X window `id` draws over `seconds`: the test desktop's damage report. */
function drawn(id, seconds) {
  return new Promise((resolve) => {
    execFile(DESKTOP, ['damage', '--window', String(id), '--seconds', String(seconds)], (error, stdout) => resolve(error ? null : JSON.parse(stdout)));
  });
}
const drawnText = (d) => {
  if (!d) return 'drew: no report';
  const { under1k, under10k, under100k, under500k, larger } = d.bySize;
  const sizes = `under 1k px ${under1k}, 10k ${under10k}, 100k ${under100k}, 500k ${under500k}, larger ${larger}`;
  return `drew ${(d.reports / SECONDS).toFixed(1)} reports/s, ${(d.areaPerSecond / 1e6).toFixed(2)} Mpx/s, within ${d.box.join(',') || '-'} (${sizes})`;
};

// The share over the whole window and second by second, so a settling tail shows apart from a steady
// load; memory read each second, its median kept with the last reading.
async function resting(root) {
  const seconds = [];
  const readings = [];
  const byName = {};
  const byThread = {};
  for (let i = 0; i < SECONDS; i++) {
    const share = await cpuShare(root, 1, { threads: THREADS });
    seconds.push(share.share);
    for (const [name, v] of Object.entries(share.byName)) byName[name] = (byName[name] ?? 0) + v / SECONDS;
    for (const [name, v] of Object.entries(share.byThread)) byThread[name] = (byThread[name] ?? 0) + v / SECONDS;
    readings.push(memory(root));
  }
  const last = memory(root);
  const middle = [...readings].sort((a, b) => a.pss - b.pss)[Math.floor(readings.length / 2)];
  const mem = { pss: middle.pss, private: medianOf(readings.map((m) => m.private)), byName: middle.byName, last };
  return { cpu: { share: seconds.reduce((a, b) => a + b, 0) / SECONDS, byName, byThread }, mem, seconds };
}

// A process's window titled `title`; a window just opened may not be shown or titled yet.
const shownWindow = (pid, title) =>
  waitUntil(
    () => {
      try {
        return programWindowBox({ env: process.env }, pid, title);
      } catch {
        return null; // not shown yet
      }
    },
    { timeout: 20000, interval: 250, what: `the window ${title}` },
  );
const sizeText = (size) => `${size.width}×${size.height}`;

async function emptyWindow(size) {
  const home = mkdtempSync(join(tmpdir(), 'zemro-bench-'));
  const child = spawn(MINIBROWSER, ['about:blank'], { env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'd'), XDG_CACHE_HOME: join(home, 'c') }, stdio: 'ignore' });
  // Settled once its web and network processes run and GStreamer's scan of its plugins (made once for a
  // fresh cache, about 80 MB while it runs) has ended; on a busy machine that takes longer than a fixed wait.
  const until = Date.now() + 60000;
  while (Date.now() < until) {
    const names = processTree(child.pid).map((p) => p.name);
    if (names.includes('WebKitWebProces') && names.includes('WebKitNetworkPr') && !names.some((n) => n.startsWith('gst-plugin'))) break;
    await sleep(250);
  }
  const window = await shownWindow(child.pid, 'WebKitGTK MiniBrowser');
  if (size) execFileSync('xdotool', ['windowsize', '--sync', window.id, String(size.width), String(size.height)]);
  await sleep(3000);
  const rest = await resting(child.pid);
  rest.size = size ?? window;
  child.kill('SIGKILL');
  rmSync(home, { recursive: true, force: true });
  return rest;
}

// 80 linked pages: the globe shows 50 of them with their chords (a link names its page by title), and the
// better linked ones' titles are longer than their label windows, so they slide.
const pages = Array.from({ length: 80 }, (_, i) => {
  const id = (k) => `n_${String((k % 80) + 1).padStart(4, '0')}_idle`;
  const title = (k) => `Resting page ${(k % 80) + 1}`;
  return wikiPage({ id: id(i), title: title(i), categoryPath: `Chapter ${i % 6}`, sortOrder: (i + 1) * 1000, links: [title(i + 1), title(i + 7)], bodyMd: `Page ${i + 1}.` });
});
const code = await bundledRepository();

// The large vault: two volumes of 500 pages, the second shelved; every title slides in its label window.
const T = '2024-05-01T08:00:00.000Z';
const largeVolume = (v) => {
  const treeId = v === 0 ? 't_0001' : 't_0002_idle';
  const tree = { id: treeId, name: `Volume ${v + 1}`, status: v === 0 ? 'active' : 'archived', createdAt: T, archivedAt: v === 0 ? null : T, updatedAt: T };
  const nodes = Array.from({ length: 500 }, (_, i) => {
    const n = v * 500 + i;
    const id = (k) => `n_${String(v * 500 + (k % 500)).padStart(5, '0')}_idle`;
    return wikiPage({
      id: id(i),
      title: `Fermentation of rye sourdough, note ${n}`,
      categoryPath: `Part ${v}/Chapter ${i % 12}`,
      treeId,
      sortOrder: (i + 1) * 1000,
      links: [id(i + 1), id(i + 17)],
      bodyMd: `Page ${n}.`,
    });
  });
  return { tree, nodes };
};

async function seedLarge(app) {
  await loaded(app);
  await app.request('POST', '/timeouts', { script: 600_000 });
  for (const v of [0, 1]) {
    const written = await app.execAsync(
      `${code}
       await new ZemroRepository.DesktopRepository().writeBatch({ trees: [arguments[0].tree], nodes: arguments[0].nodes });
       return true;`,
      [largeVolume(v)],
    );
    if (written !== true) throw new Error(`seeding failed: ${JSON.stringify(written)}`);
  }
  await reloadPage(app, 'localStorage.setItem("zemro.tourDone", "1");');
  await loaded(app);
  // The shelved volume is counted once after an import; measured after that, as a user meets it every day after.
  await waitUntil(() => sql(databaseOf(app), "SELECT id FROM trees WHERE status = 'archived' AND answered_days IS NULL") === '', {
    timeout: 300_000,
    interval: 1000,
    what: 'the shelved volume to be counted',
  });
}

const xdotool = (...args) => execFileSync('xdotool', args.map(String)).toString().trim();

/**
 * Runs `measure` while another window has the focus, so the program's window is in the background; the
 * other window is put beside the program's, since a window drawn over it would hide part of its page.
 */
async function inTheBackground(measure, beside) {
  const home = mkdtempSync(join(tmpdir(), 'zemro-bench-'));
  const other = spawn(MINIBROWSER, ['about:blank'], { env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'd'), XDG_CACHE_HOME: join(home, 'c') }, stdio: 'ignore' });
  try {
    const window = await shownWindow(other.pid, 'WebKitGTK MiniBrowser');
    xdotool('windowsize', '--sync', window.id, 100, 100);
    xdotool('windowmove', '--sync', window.id, beside.x + beside.width + 10, beside.y);
    xdotool('windowfocus', '--sync', window.id);
    return await measure();
  } finally {
    other.kill('SIGKILL');
    rmSync(home, { recursive: true, force: true });
  }
}

async function programRun(build) {
  const app = await startProgram({ binary: build.binary });
  try {
    if (LARGE) await seedLarge(app);
    else await seedAndReload(app, code, { pages });
    const root = findProcess(app.driver.pid, 'zemro');
    if (!root) throw new Error('the program process was not found');
    build.size = await shownWindow(root, 'Zemro');
    if (LARGE) {
      xdotool('windowsize', '--sync', build.size.id, LARGE_WINDOW.width, LARGE_WINDOW.height);
      build.size = await shownWindow(root, 'Zemro');
    }
    const focusProgram = () => xdotool('windowfocus', '--sync', build.size.id);
    const atRest = async (what) => {
      await sleep(3000);
      const [rest, damage] = await Promise.all([resting(root), DAMAGE ? drawn(build.size.id, SECONDS) : null]);
      console.error(`${what}: CPU per process (% of a core):`, Object.entries(rest.cpu.byName).map(([n, v]) => `${n} ${(v * 100).toFixed(1)}`).join(', '));
      if (DAMAGE) console.error(`${what}: ${drawnText(damage)}`);
      if (THREADS) {
        const busiest = Object.entries(rest.cpu.byThread).filter(([, v]) => v >= 0.001).sort((a, b) => b[1] - a[1]);
        console.error(`${what}: CPU per thread (% of a core):`, busiest.map(([n, v]) => `${n} ${(v * 100).toFixed(1)}`).join(', '));
      }
      row(`${what}`, rest.cpu, rest.mem, `per second: ${rest.seconds.map((v) => (v * 100).toFixed(0)).join(' ')} %`);
      return rest;
    };

    focusProgram();
    await go(app, '/');
    await shown(app, '[data-globe-chip]', 60000);
    const fresh = await atRest('home with the globe, first visit (turning)');
    await inTheBackground(() => atRest('  the same, window in the background'), build.size);
    focusProgram();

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
    for (let i = 1; i < HOME_WINDOWS; i++) {
      await sleep(2000);
      await atRest(`  home again, window ${i + 1}`);
    }
    if (ANALYSE) {
      await app.exec('document.querySelectorAll(".zq-scroll").forEach((el) => el.classList.remove("zq-scroll")); return true;');
      await atRest('  home again, labels no longer sliding');
      await app.exec('document.querySelector(".zs-globe-panel").style.visibility = "hidden"; return true;');
      await atRest('  home again, globe panel hidden');
    }
    // Compared with the empty windows once the round has measured them all.
    build.ratios = (reference, sized) => {
      const ratio = back.mem.pss / reference.mem.pss;
      // Private memory is not shared out with other WebKit programs running on the machine, as PSS is.
      const privateRatio = back.mem.private / reference.mem.private;
      return {
        ratio,
        privateRatio,
        sizedRatio: back.mem.pss / sized.mem.pss,
        text:
          `PSS ${ratio.toFixed(2)}× empty window (one reading at the end: ${(back.mem.last.pss / reference.mem.last.pss).toFixed(2)}×), ` +
          `${(back.mem.pss / sized.mem.pss).toFixed(2)}× it at this window's size; ` +
          `private ${privateRatio.toFixed(2)}× empty window, ${(back.mem.private / fresh.mem.private).toFixed(2)}× first visit`,
      };
    };
    row('  ratios', null, null, '(below)');
    build.ratioRow = rows.length - 1;
    const web = findProcess(root, 'WebKitWebProces');
    if (web) console.error('web process private memory by mapping (MB):', privateByMapping(web).map(([n, v]) => `${n} ${v.toFixed(0)}`).join(', '));
    console.error('memory per process at home again:', JSON.stringify(back.mem.byName, (k, v) => (typeof v === 'number' ? Math.round(v) : v)));
    build.back = back;
  } finally {
    await app.close();
  }
}

const widths = [44, 10, 20, 10, 0];
for (let round = 0; round < ROUNDS; round++) {
  rows = [];
  const reference = await emptyWindow();
  row('empty WebKitGTK window (reference)', reference.cpu, reference.mem, `its own size, ${sizeText(reference.size)}`);
  // Builds take turns at going first, so neither always follows the empty window.
  for (const build of round % 2 ? [...builds].reverse() : builds) {
    rows.push([`${build.name}:`, '', '', '', '']);
    await programRun(build);
  }
  const sized = await emptyWindow(builds[0].size);
  row('empty window at the program\'s size', sized.cpu, sized.mem, `${sizeText(sized.size)}`);
  for (const build of builds) {
    const r = build.ratios(reference, sized);
    rows[build.ratioRow][4] = r.text;
    const back = build.back;
    build.rounds.push({ ...r, pss: back.mem.pss, private: back.mem.private, byName: back.mem.byName, reference: reference.mem.pss, referencePrivate: reference.mem.private, sized: sized.mem.pss });
  }
  if (ROUNDS > 1) console.log(`round ${round + 1} of ${ROUNDS}`);
  console.log(['what', 'CPU/core', 'PSS (at end)', 'private', 'note'].map((c, i) => c.padEnd(widths[i])).join(''));
  for (const r of rows) console.log(r.map((c, i) => String(c).padEnd(widths[i])).join(''));
}

if (ROUNDS > 1 || builds.length > 1) {
  const span = (xs, digits = 0, unit = '') => `${Math.min(...xs).toFixed(digits)}${unit} / ${medianOf(xs).toFixed(digits)}${unit}`;
  console.log(`\nhome again at rest over ${ROUNDS} round(s), min / median:`);
  for (const build of builds) {
    const rs = build.rounds;
    const names = [...new Set(rs.flatMap((r) => Object.keys(r.byName)))];
    console.log(
      `${build.name}: PSS ratio ${span(rs.map((r) => r.ratio), 2, '×')} (${span(rs.map((r) => r.sizedRatio), 2, '×')} at its size); private ratio ${span(rs.map((r) => r.privateRatio), 2, '×')}; PSS ${span(rs.map((r) => r.pss), 0, ' MB')}; private ${span(rs.map((r) => r.private), 0, ' MB')}; ` +
        `empty window PSS ${span(rs.map((r) => r.reference), 0, ' MB')} (${span(rs.map((r) => r.sized), 0, ' MB')} at the program's size), private ${span(rs.map((r) => r.referencePrivate), 0, ' MB')}`,
    );
    for (const name of names) {
      const of = (key) => rs.map((r) => r.byName[name]?.[key] ?? 0);
      console.log(`  ${name.padEnd(16)} PSS ${span(of('pss'), 0, ' MB')}; private ${span(of('private'), 0, ' MB')}`);
    }
  }
}
console.log(
  `goal: home (still, and turning in a window in the background) and the contents page at rest under 5.0 % of one core over ${SECONDS} s each; PSS within 1.2× the empty window`,
);
