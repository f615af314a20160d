// Opening sources in the program beside the same in an empty WebKitGTK window
// (MiniBrowser), both started through WebKitWebDriver in one run, the runs
// alternating so both meet the same load: the time to the first drawn page of
// - a 36-page text PDF: in the program's PDF tab, from the key that opens it in
//   the new-tab menu to its first page drawn; in the empty window, from asking
//   for the PDF's address to the first page drawn by pdf.js's own viewer page
//   (the one WebKitGTK shows PDFs in);
// - a page of text served on loopback: in a new web tab of the program, from the
//   click that picks the address to the page's first frame; in the empty window,
//   from asking for the address to the same frame.
// The first opening after a start (the PDF reader's code, pdf.js and its worker,
// the first web view) and a second one are timed apart: a second PDF, and a
// second web tab, which gets a view and a web process of its own, where the
// empty window loads the page into the view it has. The empty window is sized to
// the program's window, and both sizes are printed.
//   xvfb-run -a -s "-screen 0 1920x1080x24" node web/bench/sourceOpening.mjs
// ZEMRO_BINARY picks the program (default build/zemro); RUNS the starts of each;
// ZEMRO_BEFORE names an earlier build measured in the same run, for a before and after.
import { copyFileSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { BINARY, invokeOk, startProgram } from '../../e2e/lib/harness.mjs';
import { textPdf } from '../../e2e/lib/pdfFiles.mjs';
import { openAddressFromMenu, openFromMenu, sourcesPageKind } from '../../e2e/lib/sources.mjs';
import { click, firstScreen, go, reloadPage } from '../../e2e/lib/ui.mjs';
import { newHandle, switchTo, windowHandles } from '../../e2e/lib/webTabs.mjs';
import { medianOf } from './timing.mjs';

const RUNS = Number(process.env.RUNS ?? 3);
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

const dir = mkdtempSync(join(tmpdir(), 'zemro-bench-'));
const pdfPath = join(dir, 'book.pdf');
textPdf(pdfPath, { pages: 36, lines: 40 });
const pdf = readFileSync(pdfPath);
const WORDS = 'alpha beta gamma delta river stone cloud memory graph index paper light tree field node value'.split(' ');
const paragraph = (i) => Array.from({ length: 60 }, (_, k) => WORDS[(i * 7 + k * 3) % WORDS.length]).join(' ');
// The page notes the time of its first frame, two frames on (the first has been painted then).
const html =
  '<!doctype html><html><head><meta charset="utf-8"><title>A page of text</title>' +
  '<script>requestAnimationFrame(() => requestAnimationFrame(() => { window.__drawnAt = performance.timeOrigin + performance.now(); }));</script>' +
  `</head><body><h1>A page of text</h1>${Array.from({ length: 30 }, (_, i) => `<p>${paragraph(i)}.</p>`).join('')}</body></html>`;
const server = createServer((req, res) => {
  const path = req.url.split('?')[0];
  const body = path.endsWith('.pdf') ? pdf : html;
  res.writeHead(200, { 'content-type': path.endsWith('.pdf') ? 'application/pdf' : 'text/html; charset=utf-8', 'content-length': body.length, 'cache-control': 'no-store' });
  res.end(body);
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${server.address().port}`;

const now = 'performance.timeOrigin + performance.now()';
const pageDrawnAt = (app) => app.waitFor(() => app.exec('return window.__drawnAt ?? null'), { timeout: 60000, what: 'the page drawn' });

/** The program on a new home with a new workspace holding copies of the PDF; the tour skipped. */
async function programWithWorkspace(binary) {
  const app = await startProgram({ binary });
  await firstScreen(app);
  await reloadPage(app, 'localStorage.setItem("zemro.tourDone", "1");');
  await firstScreen(app);
  await go(app, '/sources');
  await app.waitFor(async () => (await sourcesPageKind(app).catch(() => null)) !== null, { timeout: 60000 });
  if ((await sourcesPageKind(app)) !== 'workspace') {
    await app.waitFor(async () => (await sourcesPageKind(app)) === 'welcome', { timeout: 30000 });
    await click(app, '[data-welcome-new]');
    await click(app, '[data-new-workspace-create]');
    await app.waitFor(async () => (await sourcesPageKind(app).catch(() => null)) === 'workspace', { timeout: 30000 });
  }
  const workspace = (await invokeOk(app, 'vault_status', {})).workspacePath;
  for (const name of ['first', 'second']) copyFileSync(pdfPath, join(workspace, `${name}.pdf`));
  return app;
}

/** Milliseconds from the Enter that opens `name` in the new-tab menu to its first page drawn. */
async function programPdf(app, name) {
  // Readers already open are marked: only the new tab's counts.
  await app.exec(`window.__enterAt = null;
    window.__pdfDrawnAt = null;
    for (const reader of document.querySelectorAll('.zs-pdf-reader')) reader.dataset.benchSeen = '';
    if (!window.__benchKeys) {
      window.__benchKeys = true;
      addEventListener('keydown', (e) => { if (e.key === 'Enter' && window.__enterAt === null) window.__enterAt = ${now}; }, { capture: true });
    }
    const seen = new MutationObserver(() => {
      if (window.__pdfDrawnAt !== null || !document.querySelector('.zs-pdf-reader[data-pdf-drawn]:not([data-bench-seen])')) return;
      window.__pdfDrawnAt = ${now};
      seen.disconnect();
    });
    seen.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-pdf-drawn'] });
    return true;`);
  await openFromMenu(app, name);
  const drawn = await app.waitFor(() => app.exec('return window.__pdfDrawnAt'), { timeout: 60000, what: `${name}.pdf drawn` });
  return drawn - (await app.exec('return window.__enterAt'));
}

/** Milliseconds from the click that picks the address in the new-tab menu to the web tab's page drawn. */
async function programWeb(app, path) {
  await app.exec(`window.__pickedAt = null;
    if (!window.__benchClicks) {
      window.__benchClicks = true;
      addEventListener('click', (e) => { if (window.__pickedAt === null && e.target.closest?.('[data-newtab-item=address]')) window.__pickedAt = ${now}; }, { capture: true });
    }
    return true;`);
  const main = await app.request('GET', '/window');
  const known = await windowHandles(app);
  await openAddressFromMenu(app, `${base}${path}`);
  const picked = await app.exec('return window.__pickedAt');
  const tab = await newHandle(app, known, 60000);
  await switchTo(app, tab);
  try {
    return (await pageDrawnAt(app)) - picked;
  } finally {
    await switchTo(app, main);
  }
}

/** Milliseconds from asking the empty window for the PDF to pdf.js's viewer having drawn the first page. */
async function referencePdf(app) {
  await app.request('POST', '/frame', { id: null });
  const asked = Date.now();
  await app.navigate(`${base}/book.pdf?${asked}`);
  // WebKitGTK shows a PDF in pdf.js's viewer page in a frame.
  await app.waitFor(async () => {
    try {
      await app.request('POST', '/frame', { id: 0 });
      return await app.exec('return typeof PDFViewerApplication === "object"');
    } catch {
      return false;
    }
  }, { timeout: 60000, interval: 10, what: "pdf.js's viewer" });
  const drawn = await app.execAsync(`
    for (;;) {
      if (PDFViewerApplication.pdfViewer?.getPageView?.(0)?.renderingState === 3) return ${now};
      await new Promise((r) => requestAnimationFrame(r));
    }`);
  await app.request('POST', '/frame', { id: null });
  return drawn - asked;
}

async function referenceWeb(app, path) {
  const asked = Date.now();
  await app.navigate(`${base}${path}`);
  return (await pageDrawnAt(app)) - asked;
}

const programs = [
  { name: `zemro (${BINARY})`, binary: BINARY },
  ...(process.env.ZEMRO_BEFORE ? [{ name: `before (${process.env.ZEMRO_BEFORE})`, binary: process.env.ZEMRO_BEFORE }] : []),
].map((p) => ({ ...p, pdf: [[], []], web: [[], []] }));
const reference = { name: 'empty WebKitGTK window (reference)', pdf: [[], []], web: [[], []] };
try {
  for (let run = 0; run < RUNS; run++) {
    for (const program of programs) {
      const app = await programWithWorkspace(program.binary);
      try {
        program.size = await app.exec('return `${outerWidth}×${outerHeight}`');
        program.pdf[0].push(await programPdf(app, 'first'));
        program.pdf[1].push(await programPdf(app, 'second'));
        program.web[0].push(await programWeb(app, `/page?${run}a`));
        program.web[1].push(await programWeb(app, `/page?${run}b`));
      } finally {
        await app.close();
      }
    }
    const empty = await startProgram({ binary: MINIBROWSER });
    try {
      const [width, height] = programs[0].size.split('×').map(Number);
      await empty.request('POST', '/window/rect', { width, height });
      reference.size = await empty.exec('return `${outerWidth}×${outerHeight}`');
      reference.pdf[0].push(await referencePdf(empty));
      reference.pdf[1].push(await referencePdf(empty));
      reference.web[0].push(await referenceWeb(empty, `/page?${run}a`));
      reference.web[1].push(await referenceWeb(empty, `/page?${run}b`));
    } finally {
      await empty.close();
    }
    process.stderr.write(`\rrun ${run + 1} of ${RUNS}`);
  }
} finally {
  server.close();
  rmSync(dir, { recursive: true, force: true });
}
process.stderr.write('\n');

const ms = (xs) => `${Math.round(medianOf(xs))} ms`.padStart(9);
const ratio = (program, what, k) => `${(medianOf(program[what][k]) / medianOf(reference[what][k])).toFixed(2)}×`.padStart(7);
const round = (runs) => runs.map((xs) => xs.map(Math.round));
for (const program of programs) {
  console.log(`${program.name}: time to the first drawn page, medians of ${RUNS} starts; windows: program ${program.size}, empty window ${reference.size}`);
  console.log(`${''.padEnd(44)}${'program'.padStart(9)}${'empty window'.padStart(14)}  ratio  (goal <= 1.5x)`);
  for (const [what, label] of [['pdf', '36-page text PDF'], ['web', 'loopback page']]) {
    for (const [k, when] of [[0, 'first after a start'], [1, 'second']]) {
      console.log(`${`${label}, ${when}`.padEnd(44)}${ms(program[what][k])}${ms(reference[what][k]).padStart(14)}  ${ratio(program, what, k)}`);
    }
  }
  console.log(`  all runs, ms: program ${JSON.stringify({ pdf: round(program.pdf), web: round(program.web) })}, empty window ${JSON.stringify({ pdf: round(reference.pdf), web: round(reference.web) })}`);
}
