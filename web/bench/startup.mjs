// Start-up of the program beside an empty WebKitGTK window (MiniBrowser on
// about:blank), both started through WebKitWebDriver the same way in one run:
// from asking for the window to its first screen drawn (for the empty window,
// its blank page loaded). "First run" starts on a new home (the database is
// created); "warm" starts again on that home. The runs alternate between the
// two programs so that both meet the same load on the machine.
//   xvfb-run -a -s "-screen 0 1920x1080x24" node web/bench/startup.mjs
// ZEMRO_BINARY picks the program (default build/zemro); RUNS the warm starts.
import { rmSync } from 'node:fs';

import { BINARY, startProgram } from '../../e2e/lib/harness.mjs';

const RUNS = Number(process.env.RUNS ?? 7);
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
// The first screen is drawn: the same test as the end-to-end suites' `loaded`.
const FIRST_SCREEN =
  'document.readyState === "complete" && (document.getElementById("root")?.childElementCount ?? 0) > 0 && !document.querySelector("[data-boot-placeholder]")';
const BLANK_LOADED = "document.readyState === 'complete'";
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

/** Ends the program and its driver, keeping its home for the next start. */
async function stop(app) {
  try {
    await app.request('DELETE', '');
  } catch {
    // Already gone.
  }
  try {
    process.kill(-app.driver.pid, 'SIGKILL');
  } catch {
    // Already ended.
  }
}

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
  await stop(app);
  // Let the processes go before the next start.
  await pause(500);
  return { ms, home: app.home };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const subjects = [
  { name: 'empty WebKitGTK window (reference)', binary: MINIBROWSER, ready: BLANK_LOADED },
  { name: `zemro (${BINARY})`, binary: BINARY, ready: FIRST_SCREEN },
];
for (const s of subjects) {
  const first = await timedStart(s.binary, s.ready);
  s.first = first.ms;
  s.home = first.home;
  s.warm = [];
}
for (let run = 0; run < RUNS; run++) {
  for (const s of subjects) s.warm.push((await timedStart(s.binary, s.ready, s.home)).ms);
}
for (const s of subjects) rmSync(s.home, { recursive: true, force: true });

const [reference, program] = subjects;
console.log('what                                    first run ms   warm ms (median)   warm runs');
for (const s of subjects) {
  console.log(`${s.name.padEnd(40)}${String(s.first).padStart(12)}   ${String(median(s.warm)).padStart(16)}   ${s.warm.join(' ')}`);
}
console.log(
  `ratio to the empty window: first run ${(program.first / reference.first).toFixed(2)}x, warm ${(median(program.warm) / median(reference.warm)).toFixed(2)}x (goals: first run <= 2x, warm <= 1.5x)`,
);
