// Start-up of the program beside an empty WebKitGTK window (MiniBrowser on
// about:blank), both started through WebKitWebDriver the same way in one run:
// from asking for the window to its first screen drawn (for the empty window,
// its blank page loaded). "First run" starts on a new home (the database is
// created); "warm" starts again on that home. The runs alternate between the
// programs so that all meet the same load on the machine.
//   xvfb-run -a -s "-screen 0 1920x1080x24" node web/bench/startup.mjs
// ZEMRO_BINARY picks the program (default build/zemro); RUNS the warm starts,
// FIRST_RUNS the first runs (medians of each);
// ZEMRO_BEFORE names an earlier build to measure in the same run, for a before
// and after beside the same reference.
// The windows' sizes are printed: the empty window opens at 1024×768, the
// program at up to 1632×1020 less a margin for the screen's edges, and a larger
// page takes longer to draw. On a screen of 1100×830 both open at 1024×768.
import { rmSync } from 'node:fs';

import { BINARY, startProgram } from '../../e2e/lib/harness.mjs';

const RUNS = Number(process.env.RUNS ?? 7);
const FIRST_RUNS = Number(process.env.FIRST_RUNS ?? 3);
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
// The first screen is drawn: the same test as the end-to-end suites' `loaded`.
const FIRST_SCREEN =
  'document.readyState === "complete" && (document.getElementById("root")?.childElementCount ?? 0) > 0 && !document.querySelector("[data-boot-placeholder]")';
const BLANK_LOADED = "document.readyState === 'complete'";
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

/** Milliseconds from asking for the window until `ready` holds in its page. */
async function timedStart(binary, ready, home) {
  const app = await startProgram({ binary, home, waitReady: false });
  const end = Date.now() + 60_000;
  for (;;) {
    try {
      if (await app.exec(`return ${ready}`)) break;
    } catch {
      // No page to ask yet.
    }
    if (Date.now() > end) throw new Error(`${binary} did not come up`);
    await pause(5);
  }
  const ms = Date.now() - app.launchedAt;
  const size = await app.exec('return `${outerWidth}×${outerHeight}`');
  await app.endKeepingHome();
  // Let the processes go before the next start.
  await pause(500);
  return { ms, home: app.home, size };
}

const subjects = [
  { name: 'empty WebKitGTK window (reference)', binary: MINIBROWSER, ready: BLANK_LOADED },
  { name: `zemro (${BINARY})`, binary: BINARY, ready: FIRST_SCREEN },
  ...(process.env.ZEMRO_BEFORE ? [{ name: `zemro before (${process.env.ZEMRO_BEFORE})`, binary: process.env.ZEMRO_BEFORE, ready: FIRST_SCREEN }] : []),
];
// Each first run on a new home; the last home is kept for the warm starts.
for (let run = 0; run < FIRST_RUNS; run++) {
  for (const s of subjects) {
    const first = await timedStart(s.binary, s.ready);
    (s.firsts ??= []).push(first.ms);
    s.size = first.size;
    if (s.home) rmSync(s.home, { recursive: true, force: true });
    s.home = first.home;
    s.warm = [];
  }
}
for (const s of subjects) s.first = median(s.firsts);
for (let run = 0; run < RUNS; run++) {
  for (const s of subjects) s.warm.push((await timedStart(s.binary, s.ready, s.home)).ms);
}
for (const s of subjects) rmSync(s.home, { recursive: true, force: true });

const [reference] = subjects;
console.log('what                                              window      first run ms   warm ms (median)   to the empty window   warm runs');
for (const s of subjects) {
  const ratio = s === reference ? '' : `${(s.first / reference.first).toFixed(2)}x, ${(median(s.warm) / median(reference.warm)).toFixed(2)}x`;
  console.log(`${s.name.padEnd(50)}${s.size.padEnd(10)}${String(s.first).padStart(14)}   ${String(median(s.warm)).padStart(16)}   ${ratio.padStart(19)}   ${s.warm.join(' ')}`);
}
console.log('goals: first run <= 2x, warm <= 1.5x the empty window');
