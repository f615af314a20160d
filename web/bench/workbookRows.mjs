// A 200,000-row workbook: the time to its first 1,000 rows against reading the
// whole sheet with the same cursor (goal: under a tenth), opening included.
//   cd web && node bench/workbookRows.mjs
import { JSDOM } from 'jsdom';
import { performance } from 'node:perf_hooks';
import { runnerImport } from 'vite';

globalThis.DOMParser = new JSDOM('').window.DOMParser;
const root = new URL('..', import.meta.url).pathname;
const load = async (path) => (await runnerImport(path, { root, configFile: false, logLevel: 'error' })).module;
const { openWorkbook } = await load('/src/sources/documents/workbook.ts');
const { workbookBytes } = await load('/src/sources/documents/testing/workbookBytes.ts');

const ROWS = 200_000;
const rows = [];
for (let r = 1; r <= ROWS; r++) {
  rows.push(
    `<row r="${r}"><c r="A${r}" t="s"><v>${r % 50}</v></c><c r="B${r}" s="1"><v>${45000 + (r % 365)}</v></c>` +
      `<c r="C${r}" s="2"><v>${(r * 1.37).toFixed(2)}</v></c><c r="D${r}" t="inlineStr"><is><t>note ${r}</t></is></c></row>`,
  );
}
const bytes = workbookBytes({
  sheets: [{ name: 'Data', rows: rows.join(''), before: `<dimension ref="A1:D${ROWS}"/>` }],
  shared: Array.from({ length: 50 }, (_v, i) => `<t>item ${i}</t>`),
  xfs: [0, 14, 4],
});

async function timed(limit) {
  const t0 = performance.now();
  const cursor = await (await openWorkbook(bytes)).sheet(0);
  let count = 0;
  while (count < limit && !cursor.done) {
    const page = await cursor.next(Math.min(1000, limit - count));
    if (page.length === 0) break;
    count += page.length;
  }
  return { ms: performance.now() - t0, count };
}

const median = async (limit) => {
  const runs = [];
  for (let k = 0; k < 5; k++) runs.push(await timed(limit));
  runs.sort((a, b) => a.ms - b.ms);
  return runs[2];
};
const first = await median(1000);
const whole = await median(Infinity);
console.log(`package ${(bytes.length / 1e6).toFixed(1)} MB, ${whole.count} rows`);
console.log(`first 1,000 rows: ${first.ms.toFixed(0)} ms; whole sheet: ${whole.ms.toFixed(0)} ms; ratio ${(first.ms / whole.ms).toFixed(3)} (goal < 0.1)`);
