// The editor's three-way merge on long notes, each side with scattered
// edits, beside `git merge-file` on the same texts (its time includes
// starting the process). Past the cell cap (a differing middle of about 2,000
// lines a side) each side is one change, so the long notes conflict as a whole.
//   cd web && node bench/merge3.mjs
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { runnerImport } from 'vite';
import { median } from './timing.mjs';

const root = new URL('..', import.meta.url).pathname;
const { module: merge } = await runnerImport('/src/wiki/editor/merge.ts', { root, configFile: false, logLevel: 'error' });

/** A note of headings, paragraphs, code and blank lines, so that many lines repeat. */
function note(lines) {
  const out = [];
  for (let i = 0; out.length < lines; i++) {
    if (i % 12 === 0) out.push(`## Section ${i}`, '');
    else if (i % 7 === 0) out.push('```js', `function f${i}() {`, '  return x;', '}', '```', '');
    else out.push(`Paragraph ${i} with some words in it.`, '');
  }
  return out.slice(0, lines);
}

function edited(lines, edits, tag, step) {
  const out = [...lines];
  for (let k = 0; k < edits; k++) {
    const at = Math.floor(((k * step + 3) % 997) / 997 * out.length);
    if (k % 3 === 0) out.splice(at, 0, `${tag} added ${k}.`, '');
    else if (k % 3 === 1) out[at] = `${tag} changed ${k}.`;
    else out.splice(at, 1);
  }
  return out;
}

const dir = mkdtempSync(join(tmpdir(), 'zemro-merge-bench-'));
const files = ['ours', 'base', 'theirs'].map((n) => join(dir, n));
console.log('lines  edits/side  merge3 ms  conflicts  | git merge-file ms  conflicts');
for (const [lines, edits] of [[1000, 10], [1900, 40], [1900, 400], [5000, 40], [20000, 100]]) {
  const base = note(lines);
  const text = (l) => l.join('\n') + '\n';
  const b = text(base);
  const o = text(edited(base, edits, 'Ours', 389));
  const t = text(edited(base, edits, 'Theirs', 601));
  const ours = median(() => merge.merge3(b, o, t), 5);
  [o, b, t].forEach((x, i) => writeFileSync(files[i], x));
  const git = median(() => spawnSync('git', ['merge-file', '-p', ...files], { encoding: 'utf8', maxBuffer: 1 << 28 }), 5);
  console.log(
    `${String(lines).padStart(5)}  ${String(edits).padStart(10)}  ${ours.ms.toFixed(1).padStart(9)}  ${String(ours.out.conflicts.length).padStart(9)}  | ${git.ms.toFixed(1).padStart(17)}  ${git.out.status}`,
  );
}
rmSync(dir, { recursive: true, force: true });
