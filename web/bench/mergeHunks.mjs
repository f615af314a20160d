// Merging a review's decisions on long page pairs (a word changed in every
// 20th block, blocks added and removed, one moved), beside the block diff of
// the same pair, in one run: every decision rejected, every one accepted, and
// a seeded mix.
//   cd web && node bench/mergeHunks.mjs
// BEFORE=<another web folder> times that checkout's merge in the same run, for
// a before and after on a machine doing other work meanwhile.
import { runnerImport } from 'vite';
import { median } from './timing.mjs';

const load = async (root) => (await runnerImport('/src/model/diff/index.ts', { root, configFile: false, logLevel: 'error' })).module;
const root = new URL('..', import.meta.url).pathname;
const { decisionIds, diffBlocks, mergeHunks } = await load(root);
const { longPagePair } = (await runnerImport('/src/model/testing/pagePairs.ts', { root, configFile: false, logLevel: 'error' })).module;
const before = process.env.BEFORE ? await load(process.env.BEFORE) : null;

const TIMES = 7;
const goals = { 1300: 50, 2600: 100 };
const mixed = (ids) => Object.fromEntries(ids.map((id, k) => [id, (k * 7) % 3 ? 'accept' : 'reject']));
const ms = (x) => x.toFixed(1).padStart(9);

console.log(`median of ${TIMES}, ms`);
console.log(`blocks  hunks  diffBlocks  merge: reject all  accept all      mixed${before ? '  | before: reject all' : ''}  | goal`);
for (const blocks of [650, 1300, 2600]) {
  const { old, proposed } = longPagePair(blocks);
  const d = median(() => diffBlocks(old, proposed), TIMES);
  const ids = decisionIds(d.out.units);
  const accept = Object.fromEntries(ids.map((id) => [id, 'accept']));
  const reject = median(() => mergeHunks(old, proposed, {}), TIMES);
  if (reject.out !== old) throw new Error(`rejecting all at ${blocks} blocks did not give the old body`);
  const acceptAll = median(() => mergeHunks(old, proposed, accept), TIMES);
  const mix = median(() => mergeHunks(old, proposed, mixed(ids)), TIMES);
  const was = before ? median(() => before.mergeHunks(old, proposed, {}), TIMES) : null;
  if (was && was.out !== reject.out) throw new Error(`the two merges differ at ${blocks} blocks`);
  console.log(
    `${String(blocks).padStart(6)}  ${String(d.out.hunks.length).padStart(5)}  ${ms(d.ms)}  ${ms(reject.ms).padStart(17)}  ${ms(acceptAll.ms).padStart(10)}  ${ms(mix.ms)}${was ? `  | ${ms(was.ms).padStart(18)}` : ''}  | ${goals[blocks] ?? '-'}`,
  );
}
