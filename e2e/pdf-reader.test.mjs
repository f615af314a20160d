// The PDF reader in the real program, on PDFs made at test time: a selection
// across a page break highlighted into one row per page (read with sqlite3),
// the same highlights on a copy in another folder, the outline and thumbnails
// tabs, a page's source trace opening the document at a cited page or, for a
// page it does not have, at the reading position, and a file over the size limit.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { invokeOk, startProgram } from './lib/harness.mjs';
import { bundledRepository, openPage, samplePage, seedAndReload } from './lib/pageSeed.mjs';
import { imageOnlyPdf, sparsePdf, textPdf } from './lib/pdfFiles.mjs';
import { openFromMenu, shownText, sourcesPageKind } from './lib/sources.mjs';
import { click, clickButton, firstScreen, reloadPage, shown, waitForPath } from './lib/ui.mjs';

const LIMIT = 300 * 1024 * 1024;
const SALT = '00112233445566778899aabbccddeeff';
const RESUME = 'zemro.desktop.pdfResume.';

describe('the PDF reader', () => {
  let app;
  let ws;
  let db;
  const sql = (query) => execFileSync('sqlite3', ['-cmd', '.timeout 5000', '-separator', '|', db, query], { encoding: 'utf8' }).trim();
  const highlightCount = () => app.exec('return document.querySelectorAll(".zs-pdf-highlights .zs-pdf-highlight").length');

  before(async () => {
    app = await startProgram();
    db = join(app.home, '.local/share/com.zemro.app/zemro.db');
    await firstScreen(app);
    ws = (await invokeOk(app, 'create_workspace', { name: 'Reading', inPicked: false })).workspacePath;
    textPdf(join(ws, 'book.pdf'), { outline: [['Chapter One', 1], ['Chapter Two', 5]] });
    mkdirSync(join(ws, 'Shelf'));
    copyFileSync(join(ws, 'book.pdf'), join(ws, 'Shelf', 'shelved.pdf'));
    textPdf(join(ws, 'plain.pdf'), { pages: 3 });
    sparsePdf(join(ws, 'huge.pdf'), LIMIT + 1);
    imageOnlyPdf(join(ws, 'scan.pdf'));
    await reloadPage(app, 'localStorage.setItem("zemro.tourDone", "1");');
    await app.waitFor(async () => (await sourcesPageKind(app).catch(() => null)) === 'workspace', { timeout: 30000 });
  });

  after(async () => {
    await app?.close();
  });

  it('highlights a selection across a page break as one row per page with one quote', async () => {
    await openFromMenu(app, 'book');
    assert.equal(await shownText(app, '[data-pdf-panel="outline"] .zs-pdf-outline-entry'), 'Chapter One');
    // Bring the break between pages 1 and 2 into the middle of the view, so both text layers are drawn.
    await app.exec(`const s = document.querySelector('.zs-pdf-scroll'); const p2 = s.querySelector('.page[data-page-number="2"]');
      s.scrollTop = p2.offsetTop - s.clientHeight / 2; return true;`);
    await shown(app, '.page[data-page-number="1"] .textLayer span');
    await shown(app, '.page[data-page-number="2"] .textLayer span');
    await app.exec(`const spans = (n) => [...document.querySelectorAll('.page[data-page-number="' + n + '"] .textLayer span')].filter((s) => s.textContent.trim());
      const from = spans(1).at(-1); const to = spans(2)[0];
      const range = document.createRange(); range.setStart(from.firstChild, 0); range.setEnd(to.firstChild, to.firstChild.length);
      const sel = getSelection(); sel.removeAllRanges(); sel.addRange(range);
      const r = range.getBoundingClientRect();
      document.querySelector('.zs-pdf-scroll').dispatchEvent(new MouseEvent('mouseup', { bubbles: true, clientX: r.left + 2, clientY: r.top + 2 }));
      return true;`);
    await clickButton(app, 'Highlight');
    const rows = await app.waitFor(() => {
      const out = sql('SELECT page, fingerprint, quote, path FROM pdf_annotation ORDER BY page');
      return out.split('\n').length === 2 ? out.split('\n').map((line) => line.split('|')) : null;
    }, { timeout: 20000, what: 'two highlight rows' });
    assert.deepEqual(rows.map((r) => r[0]), ['1', '2']);
    assert.equal(rows[0][1], rows[1][1]);
    assert.equal(rows[0][2], 'Bottom line of page 1 Top line of page 2');
    assert.equal(rows[0][2], rows[1][2]);
    assert.equal(rows[0][3], 'book.pdf');
    await app.waitFor(async () => (await highlightCount()) >= 2, { what: 'both highlights drawn' });
  });

  it('shows the same highlights on a copy in another folder', async () => {
    await openFromMenu(app, 'shelved');
    await click(app, '[data-pdf-tab="annotations"]');
    await app.waitFor(async () => (await app.exec('return document.querySelectorAll("[data-annotation-item]").length')) === 2, { what: 'two listed highlights' });
  });

  it('opens a PDF without outline on its thumbnails, also when the contents were chosen last', async () => {
    await app.exec('localStorage.setItem("zemro.desktop.pdfPanelTab", "outline"); return true;');
    await openFromMenu(app, 'plain');
    await shown(app, '[data-pdf-panel="thumbs"] [data-thumb="3"]');
    await shown(app, '[data-thumb="1"] img');
  });

  it('disables the tools of an image-only PDF and says why', async () => {
    await openFromMenu(app, 'scan');
    await shown(app, '.zs-pdf-reader[data-pdf-scanned="1"] .zs-pdf-scanned-tools');
    await click(app, '.zs-pdf-scanned-tools button', { ariaDisabled: true });
    assert.equal(await shownText(app, '.zs-pdf-tooltip'), 'This PDF is a scanned image, so its text cannot be selected, highlighted or added to the conversation.');
  });

  // Where the open book's view is: the page field and the fraction of that page above the view's top.
  const readerAt = () =>
    app.exec(`const s = document.querySelector('.zs-pdf-scroll'); const field = document.querySelector('.zs-pdf-page input');
      if (!s || !field) return null;
      const page = s.querySelector('.page[data-page-number="' + field.value + '"]');
      return page ? { page: Number(field.value), offset: (s.scrollTop - page.offsetTop) / page.offsetHeight } : null;`);

  for (const { cited, opensAt, why } of [
    { cited: 300, opensAt: 'resume', why: 'a page the book does not have opens it at the reading position' },
    { cited: 4, opensAt: 4, why: 'a cited page opens the book at its top' },
  ]) {
    it(`a source trace citing page ${cited}: ${why}`, async () => {
      // A reading position on page 7, written by scrolling the book and kept when it closes.
      await openFromMenu(app, 'book');
      await shown(app, '.page[data-page-number="7"]');
      await app.exec(`const s = document.querySelector('.zs-pdf-scroll'); const p = s.querySelector('.page[data-page-number="7"]');
        s.scrollTop = p.offsetTop + 0.25 * p.offsetHeight; return true;`);
      const resume = await app.waitFor(
        () =>
          app.exec(`for (let i = 0; i < localStorage.length; i++) {
              const key = localStorage.key(i);
              if (!key.startsWith(arguments[0])) continue;
              const value = JSON.parse(localStorage.getItem(key));
              if (value.page === 7) return value;
            }
            return null;`, [RESUME]),
        { what: 'the reading position on page 7' },
      );
      assert.ok(Math.abs(resume.offset - 0.25) < 0.02, JSON.stringify(resume));
      await openFromMenu(app, 'plain');

      const code = await bundledRepository();
      const id = `n_0001_cite${cited}`;
      const source = `s_cite${cited}`;
      const at = '2024-04-01T08:00:00.000Z';
      const workspaceKey = createHash('sha256').update(`${SALT}\n${ws}`).digest('hex').slice(0, 32);
      await seedAndReload(app, code, {
        pages: [samplePage(id, `Cites page ${cited}`, 'Read by an agent.', { sourceIds: [source] })],
        sources: [{ id: source, importedAt: at, updatedAt: at, title: 'The book', summaryMd: '', trace: { workspaceKey, files: [{ path: 'book.pdf', pages: [cited] }] } }],
        storage: { 'zemro.desktop.traceSalt': SALT },
      });
      await openPage(app, id);
      await click(app, '.zs-trace-pill');
      await click(app, `[data-source="${source}"] button[data-trace-file="book.pdf"]`);
      assert.equal(await waitForPath(app, '/sources', 20000), '/sources');
      const want = opensAt === 'resume' ? resume : { page: opensAt, offset: 0 };
      await app.waitFor(async () => {
        const now = await readerAt();
        return now && now.page === want.page && Math.abs(now.offset - want.offset) < 0.02;
      }, { timeout: 20000, what: `the book open on page ${want.page} at ${want.offset}` });
    });
  }

  it('refuses a file over 300 MB with its own text', async () => {
    await openFromMenu(app, 'huge');
    assert.equal(await shownText(app, '[data-pdf-error]'), 'This PDF is too large to open (over 300 MB).');
  });
});
