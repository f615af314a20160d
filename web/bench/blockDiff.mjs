// The review's block diff on long pages with one edited paragraph, beside a
// well-known Myers diff (the diff package) of the same blocks, in one run.
//   cd web && node bench/blockDiff.mjs
import { diffArrays } from 'diff';
import { runnerImport } from 'vite';
import { median } from './timing.mjs';

const root = new URL('..', import.meta.url).pathname;
const { module: diff } = await runnerImport('/src/model/diff/index.ts', { root, configFile: false, logLevel: 'error' });
const { diffBlocks, splitBlocks } = diff;

const WORDS = 'alpha beta gamma delta river stone cloud memory graph index paper light tree field node value'.split(' ');
const paragraph = (i) =>
  Array.from({ length: 24 }, (_, k) => WORDS[(i * 31 + k * 7 + ((i * k) % 5)) % WORDS.length]).join(' ') + ` (${i}).`;

function page(blocks) {
  const old = Array.from({ length: blocks }, (_, i) => (i % 10 === 0 ? `## Section ${i}` : paragraph(i)));
  const proposal = [...old];
  const at = Math.floor(blocks / 2) | 1;
  proposal[at] = `Edited: ${paragraph(at + 1)}`;
  return { old: old.join('\n\n'), proposed: proposal.join('\n\n') };
}

const goals = { 1300: 50, 2600: 100, 5200: 200 };
console.log('blocks  diffBlocks ms  hunks  units changed  | Myers (diff package) ms  | goal ms');
for (const blocks of [1200, 1300, 2600, 5200]) {
  const { old, proposed } = page(blocks);
  const ours = median(() => diffBlocks(old, proposed), 7);
  const a = splitBlocks(old);
  const b = splitBlocks(proposed);
  const ref = median(() => diffArrays(a, b), 7);
  const changed = ours.out.units.filter((u) => u.kind !== 'equal').length;
  console.log(
    `${String(blocks).padStart(6)}  ${ours.ms.toFixed(1).padStart(13)}  ${String(ours.out.hunks.length).padStart(5)}  ${String(changed).padStart(13)}  | ${ref.ms.toFixed(1).padStart(23)}  | ${goals[blocks] ?? '-'}`,
  );
}
