// Runs the end-to-end suites, several files at once where the cores allow:
// each file is its own test process on its own X display, and every program
// it starts has its own HOME, so files share no state. A file that fails is
// run once more, and the run names it, so a timing slip on a busy machine is
// told apart from a fault that repeats; the files that needed that second run
// are listed at the end to be looked at, not left flaky.
//
//   node e2e/run.mjs [--jobs N] [file.test.mjs ...]
// ZEMRO_E2E_JOBS sets the number of files at once too; the default is half the
// cores this process may use (at least one, at most four).
import { spawn } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

import { startDisplay } from './lib/display.mjs';

const here = dirname(fileURLToPath(import.meta.url));
// A file still running after this long is stopped and counts as failed.
const FILE_LIMIT_MS = 15 * 60_000;

const argv = process.argv.slice(2);
let jobs = Number(process.env.ZEMRO_E2E_JOBS) || Math.min(4, Math.max(1, Math.floor(availableParallelism() / 2)));
const named = [];
for (let i = 0; i < argv.length; i++) {
  if (argv[i] === '--jobs') jobs = Number(argv[++i]);
  else if (argv[i].startsWith('--jobs=')) jobs = Number(argv[i].slice(7));
  else named.push(argv[i]);
}
if (!Number.isInteger(jobs) || jobs < 1) {
  console.error('run.mjs: --jobs needs a whole number of at least 1');
  process.exit(2);
}
const files = (named.length ? named : readdirSync(here).filter((name) => name.endsWith('.test.mjs')).sort()).map((name) =>
  join(here, name.replace(/^e2e\//, '')),
);
const shortName = (file) => relative(join(here, '..'), file);
const seconds = (ms) => `${(ms / 1000).toFixed(1)} s`;

// One run of one file on a display of its own; answers whether it passed and
// its output (streamed as it comes when files run one at a time).
async function runFile(file) {
  const screen = await startDisplay();
  const started = Date.now();
  const child = spawn(process.execPath, ['--test', '--test-concurrency=1', file], {
    env: { ...process.env, DISPLAY: screen.display },
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
  });
  let output = '';
  const take = (stream, into) =>
    stream.on('data', (chunk) => {
      if (jobs === 1) into.write(chunk);
      else output += chunk;
    });
  take(child.stdout, process.stdout);
  take(child.stderr, process.stderr);
  let timedOut = false;
  const limit = setTimeout(() => {
    timedOut = true;
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {
      // Already ended.
    }
  }, FILE_LIMIT_MS);
  const code = await new Promise((resolve) => child.on('close', resolve));
  clearTimeout(limit);
  await screen.stop();
  if (timedOut) output += `\n# stopped after ${seconds(FILE_LIMIT_MS)}\n`;
  return { passed: code === 0 && !timedOut, output, took: Date.now() - started };
}

async function runReported(file, attempt) {
  const result = await runFile(file);
  if (jobs > 1) process.stdout.write(result.output);
  const verdict = result.passed ? 'passed' : 'FAILED';
  console.log(`# ${shortName(file)}: ${verdict}${attempt > 1 ? ' on its second run' : ''} in ${seconds(result.took)}`);
  return result.passed;
}

const failed = [];
const passedOnRetry = [];
const queue = [...files];
const began = Date.now();
async function worker() {
  for (let file = queue.shift(); file; file = queue.shift()) {
    if (await runReported(file, 1)) continue;
    console.log(`\n# ${shortName(file)} failed; running it once more\n`);
    if (await runReported(file, 2)) passedOnRetry.push(file);
    else failed.push(file);
  }
}
await Promise.all(Array.from({ length: Math.min(jobs, files.length) }, worker));

console.log(`\n# end-to-end: ${files.length} files, ${jobs} at a time, in ${seconds(Date.now() - began)}; ${failed.length} failed`);
for (const file of passedOnRetry) console.log(`# needed a second run (a timing fault to look at): ${shortName(file)}`);
for (const file of failed) console.log(`# failed twice: ${shortName(file)}`);
process.exit(failed.length ? 1 : 0);
