// Word documents of 1, 16, 64 and 200 MiB of text (one paragraph of one run,
// its size stated truthfully) inside the real program:
// - where the time goes, each step run apart in the page: reading the file
//   from the host, inflating and decoding its text part, parsing that as XML,
//   and the whole conversion (which does the two before again);
// - opening each in a document tab: the time from the key that opens it to the
//   page drawn, or to the refusal shown, and the page's longest block of its
//   main thread meanwhile (a 10-ms timer's longest late turn).
// Then documents of shapes inside the text limit, as Word and OpenDocument
// files, opened the same way: 64 KB of ordinary paragraphs (the yardstick),
// one table cell of 1 MiB less 1,000 characters, one cell of "www.a.b " ×
// 110,000, a table of 20,000 rows of 3 short cells, 100,000 paragraphs of 2
// to 4 characters, 16 paragraphs of 13,000 line breaks each; and, to find
// what the page draws in time, "paragraphs:n" (n such paragraphs), "rows:n"
// (a table of n such rows) and "breaks:n" (one paragraph of n lines of a
// digit, or "breaks:n:m" m such paragraphs).
// A step or opening that keeps the page from answering for two minutes ends
// the session (the harness gives up on the page); it is reported as such and
// the next size gets a program of its own.
//   xvfb-run -a -s "-screen 0 1920x1080x24" node web/bench/wordDocuments.mjs
// ZEMRO_BINARY picks the program (default build/zemro); SIZES the sizes in MiB
// (default "1,16,64,200"; empty for none); PARAGRAPH=n writes paragraphs of n
// bytes instead of one run; STEPS=0 leaves the steps out, TABS=0 the
// openings; SHAPES the shapes (default "ordinary,bigCell,linkCell,longTable,
// shortParagraphs,lineBreaks"; empty for none) and FORMATS their formats
// (default "docx,odt").
import { realpathSync, rmSync } from 'node:fs';
import { join } from 'node:path';

import { brokenLines, heavyDocuments, writeTextDocument, writeWordDocument } from '../../e2e/lib/documents.mjs';
import { bundledModule } from '../../e2e/lib/bundles.mjs';
import { invokeOk, startProgram } from '../../e2e/lib/harness.mjs';
import { openFromMenu, sourcesPageKind } from '../../e2e/lib/sources.mjs';
import { click, firstScreen, reloadPage } from '../../e2e/lib/ui.mjs';

const MiB = 1_048_576;
const list = (text) => text.split(',').filter(Boolean);
const SIZES = list(process.env.SIZES ?? '1,16,64,200').map(Number);
const SHAPES = list(process.env.SHAPES ?? 'ordinary,bigCell,linkCell,longTable,shortParagraphs,lineBreaks');
const FORMATS = list(process.env.FORMATS ?? 'docx,odt');
const STEPS = process.env.STEPS !== '0';
const TABS = process.env.TABS !== '0';
const PARAGRAPH = Number(process.env.PARAGRAPH ?? 0);
const shape = PARAGRAPH ? `in paragraphs of ${PARAGRAPH} bytes` : 'in one run';
const code = await bundledModule('bench/wordInPage.ts', 'WordBench');
const rows = [];

/** A program with a workspace holding the document `write` writes into it, on its sources page. */
async function session(write) {
  const app = await startProgram();
  await firstScreen(app);
  const ws = realpathSync((await invokeOk(app, 'create_workspace', { name: 'Words', inPicked: false })).workspacePath);
  write(ws);
  writeTextDocument(join(ws, 'warm.docx'), ['Warming up.']);
  await reloadPage(app, 'localStorage.setItem("zemro.tourDone", "1");');
  await app.waitFor(async () => (await sourcesPageKind(app).catch(() => null)) === 'workspace', { timeout: 30000 });
  await app.exec(`${code}; window.WordBench = WordBench; return true;`);
  return { app, ws };
}

/** Waits for the page's figure `read` (null until there), or for the page to stop answering. */
async function waitInPage(app, read, timeout) {
  try {
    return await app.waitFor(() => app.exec(read), { timeout, interval: 50 });
  } catch (error) {
    return { lost: String(error.message).split('\n')[0] };
  }
}

const sized = (mib) => (ws) => writeWordDocument(join(ws, `text-${mib}.docx`), Math.round(mib * MiB), { paragraph: PARAGRAPH });

async function steps(mib) {
  const { app, ws } = await session(sized(mib));
  const path = `text-${mib}.docx`;
  const out = [];
  try {
    for (const step of ['read', 'unzip', 'parse', 'convert']) {
      await app.exec(step === 'read' ? `WordBench.load(${JSON.stringify(path)}); return true;` : `WordBench.start(${JSON.stringify(step)}); return true;`);
      const got = await waitInPage(app, `return WordBench.steps()[${JSON.stringify(step)}] ?? null`, 600_000);
      if (got.lost) {
        out.push(`${step} (page lost: ${got.lost})`);
        break;
      }
      out.push(`${step} ${got.ms} ms${got.error ? ` (${got.error})` : ''}`);
    }
  } finally {
    await app.close().catch(() => undefined);
    rmSync(ws, { recursive: true, force: true });
  }
  rows.push(`${String(mib).padStart(4)} MiB ${shape}, steps: ${out.join(', ')}`);
}

/** Opens `name` in a document tab: the time to the page drawn or the refusal shown, and the page's longest block meanwhile. */
async function opening(write, name) {
  const { app, ws } = await session(write);
  let line;
  try {
    // The reader's code loads on its first document, which is not what is measured.
    await openFromMenu(app, 'warm.docx');
    await app.waitFor(() => app.exec('return !!document.querySelector("[data-doc-page]")'), { timeout: 60_000 });
    await click(app, '[data-tab-key="warm.docx"] [data-tab-close]');
    await app.exec('WordBench.watchBlocks(); return true;');
    const t0 = Date.now();
    await openFromMenu(app, name);
    const shown = await waitInPage(
      app,
      'const el = document.querySelector("[data-doc-page], [data-read-error]"); return el ? (el.dataset.readError ? "refused: " + el.dataset.readError : "shown") : null',
      600_000,
    );
    const ms = Date.now() - t0;
    if (shown.lost) line = `not shown, page lost (${shown.lost}) after ${ms} ms`;
    else line = `${shown} in ${ms} ms, longest block ${await app.exec('return WordBench.longestBlock()')} ms`;
    if (!shown.lost) await click(app, `[data-tab-key="${name}"] [data-tab-close]`).catch(() => undefined);
  } finally {
    await app.close().catch(() => undefined);
    rmSync(ws, { recursive: true, force: true });
  }
  return line;
}

/** A shape's blocks: one of `heavyDocuments`, "paragraphs:n" / "rows:n" of short text, or "breaks:n" (one paragraph of n lines of a digit, "breaks:n:m" m such). */
function shapeBlocks(shape) {
  const [kind, count, times = 1] = shape.split(':');
  const short = (n) => String(n % 1000).padStart(2 + (n % 3), 'x');
  if (kind === 'paragraphs') return Array.from({ length: Number(count) }, (_v, n) => short(n));
  if (kind === 'breaks') return Array.from({ length: Number(times) }, () => brokenLines(Number(count)));
  if (kind === 'rows') return [Array.from({ length: Number(count) }, (_v, n) => [short(n), 'ab', 'cd'])];
  const blocks = heavyDocuments()[kind];
  if (!blocks) throw new Error(`no shape ${shape}`);
  return blocks;
}

for (const mib of SIZES) {
  if (STEPS) await steps(mib);
  if (TABS) rows.push(`${String(mib).padStart(4)} MiB ${shape}, tab:   ${await opening(sized(mib), `text-${mib}.docx`)}`);
  console.log(rows.slice(-2).join('\n'));
}
for (const name of SHAPES) {
  const blocks = shapeBlocks(name);
  for (const format of FORMATS) {
    const file = `${name.replace(':', '-')}.${format}`;
    rows.push(`${name.padEnd(18)} ${format.padEnd(4)} ${await opening((ws) => writeTextDocument(join(ws, file), blocks), file)}`);
    console.log(rows.at(-1));
  }
}
console.log('\n' + rows.join('\n'));
