// Runs the end-to-end suites one file at a time (each starts its own copies of
// the program). A file that fails is run once more, and the run names it, so a
// timing slip on a busy machine is told apart from a fault that repeats.
import { spawnSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const only = process.argv.slice(2);
const files = (only.length ? only : readdirSync(here).filter((name) => name.endsWith('.test.mjs')).sort()).map((name) => join(here, name.replace(/^e2e\//, '')));

const run = (file) => spawnSync(process.execPath, ['--test', '--test-concurrency=1', file], { stdio: 'inherit' }).status === 0;

const failed = [];
const passedOnRetry = [];
for (const file of files) {
  if (run(file)) continue;
  console.log(`\n# ${file} failed; running it once more\n`);
  if (run(file)) passedOnRetry.push(file);
  else failed.push(file);
}
console.log(`\n# end-to-end: ${files.length} files, ${failed.length} failed${passedOnRetry.length ? `, passed on a second run: ${passedOnRetry.join(', ')}` : ''}`);
for (const file of failed) console.log(`# failed: ${file}`);
process.exit(failed.length ? 1 : 0);
