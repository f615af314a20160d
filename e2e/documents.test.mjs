// Document tabs in the real program: a 5 MB CSV opens read-only with its note;
// a cell of an iconv-made Windows-1252 CSV edited in the grid writes the file
// as UTF-8 with a byte order mark, other records unchanged, the old text kept
// as a version (read with sqlite3); Delete row then Undo leaves the file
// byte-identical (cmp); an edit of a CSV swapped for a folder says it was not
// saved and, once the file is back, shows again on reopening and is saved; a
// Word file made by LibreOffice shows its heading and table, a workbook its
// formats and merges, a long one its pages; a presentation gets its notice;
// Word and OpenDocument files of shapes that once held the page (a huge
// table cell, a long table, a hundred thousand short paragraphs, paragraphs
// of 13,000 line breaks) are refused as too large to show, and paragraphs of
// a thousand line breaks are drawn, holding the page no longer than an
// ordinary document measured in the same run.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { brokenLines, editCell, gridCell, gridTexts, heavyDocuments, writeTextDocument, writeWorkbook } from './lib/documents.mjs';
import { ROOT, invokeOk, startProgram } from './lib/harness.mjs';
import { databaseOf, sql } from './lib/pageSeed.mjs';
import { stopPageWatch, watchPage } from './lib/pageWatch.mjs';
import { openFromMenu, shownText, sourcesPageKind, tabKeys } from './lib/sources.mjs';
import { click, clickButton, firstScreen, reloadPage, shown } from './lib/ui.mjs';

const FIXTURES = join(ROOT, 'web', 'src', 'sources', 'documents', 'testing', 'office');
// Paragraphs of many line breaks that the page draws in time, as Markdown: a line break counts against a document's blocks as a paragraph does.
const VERSE_LINES = 1200;
const VERSES = Array.from({ length: 4 }, () => brokenLines(VERSE_LINES, (n) => `Line ${n} of the verse, as it was written.`));

describe('document tabs', () => {
  let app;
  let ws;
  const versions = (path, column = 'content') => sql(databaseOf(app), `SELECT ${column} FROM file_version WHERE workspace = '${ws}' AND path = '${path}' ORDER BY created_at DESC, id DESC`);
  const closeTab = async (key) => {
    await click(app, `[data-tab-key="${key}"] [data-tab-close]`);
    await app.waitFor(async () => !(await tabKeys(app)).includes(key), { what: `${key} closed` });
  };

  before(async () => {
    app = await startProgram();
    await firstScreen(app);
    ws = realpathSync((await invokeOk(app, 'create_workspace', { name: 'Documents', inPicked: false })).workspacePath);
    let big = 'id,name,amount\n';
    for (let i = 1; big.length < 5 * 1024 * 1024; i++) big += `${i},row number ${i},${(i * 3.7).toFixed(2)}\n`;
    writeFileSync(join(ws, 'big.csv'), big);
    writeFileSync(join(ws, 'latin.utf8'), 'Stadt;Café\nKöln;Ja\nZürich;Nein\n');
    execFileSync('sh', ['-c', `iconv -f UTF-8 -t WINDOWS-1252 "${join(ws, 'latin.utf8')}" > "${join(ws, 'latin.csv')}"`]);
    rmSync(join(ws, 'latin.utf8'));
    writeFileSync(join(ws, 'rows.csv'), 'a,b\r\none,"1,5"\ntwo,2\r\nthree,3');
    writeFileSync(join(ws, 'swap.csv'), 'k,v\nx,1\n');
    copyFileSync(join(FIXTURES, 'report.docx'), join(ws, 'report.docx'));
    copyFileSync(join(FIXTURES, 'book.xlsx'), join(ws, 'book.xlsx'));
    writeFileSync(join(ws, 'deck.pptx'), 'PK');
    writeWorkbook(join(ws, 'long.xlsx'), 50_000, ['B3:B4']);
    writeTextDocument(join(ws, 'warm.docx'), ['Warming up.']);
    for (const [name, blocks] of Object.entries({ ...heavyDocuments(), verses: VERSES })) {
      for (const format of ['docx', 'odt']) writeTextDocument(join(ws, `${name}.${format}`), blocks);
    }
    await reloadPage(app, 'localStorage.setItem("zemro.tourDone", "1");');
    await app.waitFor(async () => (await sourcesPageKind(app).catch(() => null)) === 'workspace', { timeout: 30000 });
  });

  after(async () => {
    await app?.close();
  });

  it('opens a 5 MB CSV read-only with its note and the first page of rows', async () => {
    await openFromMenu(app, 'big.csv');
    assert.match(await shownText(app, '[data-doc-note]'), /Files over 2 MB open read-only here/);
    await shown(app, gridCell(999, 0));
    assert.equal(await app.exec('return document.querySelectorAll(".zs-doc-table tbody tr").length'), 1000);
    assert.equal(await app.exec('return !!document.querySelector(".zs-doc-delete")'), false);
    await shownText(app, '.zs-doc-more');
  });

  it('writes an edited Windows-1252 CSV as UTF-8 with a byte order mark and keeps the old text as a version', async () => {
    const before = readFileSync(join(ws, 'latin.csv'));
    assert.equal(before.includes(0xe9), true, 'the file is Windows-1252');
    await openFromMenu(app, 'latin.csv');
    assert.deepEqual((await app.waitFor(async () => ((await gridTexts(app)).length === 3 ? gridTexts(app) : null)))[0], ['Stadt', 'Café']);
    await editCell(app, 2, 1, 'Vielleicht');
    const head = await app.waitFor(() => {
      const hex = execFileSync('xxd', ['-p', '-l', '3', join(ws, 'latin.csv')], { encoding: 'utf8' }).trim();
      return hex === 'efbbbf' ? hex : null;
    }, { what: 'the mark at the start' });
    assert.equal(head, 'efbbbf');
    assert.equal(readFileSync(join(ws, 'latin.csv'), 'utf8'), '\uFEFFStadt;Café\nKöln;Ja\nZürich;Vielleicht\n');
    // The kept text is the decoded file with the mark it is to be written with.
    assert.equal(sql(databaseOf(app), `SELECT count(*) FROM file_version WHERE workspace = '${ws}' AND path = 'latin.csv'`), '1');
    assert.equal(versions('latin.csv', 'hex(content)'), Buffer.from('\uFEFFStadt;Café\nKöln;Ja\nZürich;Nein\n').toString('hex').toUpperCase());
  });

  it('puts a deleted row back with Undo, leaving the file byte-identical', async () => {
    const original = join(app.home, 'rows.original.csv');
    copyFileSync(join(ws, 'rows.csv'), original);
    await openFromMenu(app, 'rows.csv');
    await shown(app, gridCell(3, 0));
    await clickButton(app, 'Delete row 2');
    await app.waitFor(() => readFileSync(join(ws, 'rows.csv'), 'utf8') === 'a,b\r\ntwo,2\r\nthree,3', { what: 'the row deleted on disk' });
    await clickButton(app, 'Undo');
    await app.waitFor(() => readFileSync(join(ws, 'rows.csv'), 'utf8').startsWith('a,b\r\none'), { what: 'the row back on disk' });
    execFileSync('cmp', [original, join(ws, 'rows.csv')]);
  });

  it('keeps an edit the file could not take, and after the file is back shows it again on reopening and saves it', async () => {
    await openFromMenu(app, 'swap.csv');
    await shown(app, gridCell(1, 1));
    rmSync(join(ws, 'swap.csv'));
    mkdirSync(join(ws, 'swap.csv'));
    await editCell(app, 1, 1, 'edited');
    assert.match(await shownText(app, '[data-save-failed]'), /Could not save this file/);
    await closeTab('swap.csv');

    rmSync(join(ws, 'swap.csv'), { recursive: true });
    writeFileSync(join(ws, 'swap.csv'), 'k,v\nx,1\n');
    await openFromMenu(app, 'swap.csv');
    assert.equal(await app.waitFor(() => app.exec(`return document.querySelector('${gridCell(1, 1)}')?.textContent ?? null`)), 'edited');
    await app.waitFor(() => readFileSync(join(ws, 'swap.csv'), 'utf8') === 'k,v\nx,edited\n', { what: 'the kept text on disk' });
    await app.waitFor(async () => !(await app.exec('return !!document.querySelector("[data-save-failed]")')), { what: 'the notice gone' });
    await editCell(app, 1, 0, 'y');
    await app.waitFor(() => readFileSync(join(ws, 'swap.csv'), 'utf8') === 'k,v\ny,edited\n', { what: 'the next edit on disk' });
  });

  it('shows a Word file made by LibreOffice with its heading and table', async () => {
    await openFromMenu(app, 'report.docx');
    assert.equal(await shownText(app, '[data-doc-page] h1'), 'Quarterly report');
    const cells = await app.waitFor(() => app.exec('const c = [...document.querySelectorAll("[data-doc-page] table td, [data-doc-page] table th")].map((td) => td.textContent.trim()); return c.length ? c : null'));
    assert.deepEqual(cells, ['Region', 'Sales', 'North', '120', 'South', '95']);
  });

  it('shows a LibreOffice workbook without sheet tabs for its hidden sheet, with its formats and merged cells', async () => {
    await openFromMenu(app, 'book.xlsx');
    // The merges follow the rows in the package, so they are drawn just after the first page.
    assert.equal(await app.waitFor(() => app.exec(`return document.querySelector('${gridCell(2, 0)}')?.colSpan === 2 || null`), { what: 'the merge drawn' }), true);
    assert.deepEqual(await gridTexts(app), [['Day', 'Time', 'Amount'], ['2024-03-05', '6:00 AM', '1,234.50'], ['Merged note', '1']]);
    assert.equal(await app.exec('return document.querySelectorAll(".zs-doc-tab").length'), 0);
  });

  it('says a presentation cannot be shown and copies the instruction to convert it', async () => {
    await openFromMenu(app, 'deck.pptx');
    assert.equal(await shownText(app, '.zs-slides-title'), "PowerPoint files can't be previewed here");
    assert.equal(await shownText(app, '[data-slides-command]'), 'Please convert "deck.pptx" to PDF, save it in the same folder with the same name, then open it.');
    await clickButton(app, 'Copy instructions');
    await app.waitFor(() => app.exec('return [...document.querySelectorAll("[data-slides-notice] button")].some((b) => b.textContent === "Copied")'), { what: 'Copied shown' });
  });

  it('refuses Word and OpenDocument files the page could not draw in time, and draws paragraphs of many line breaks inside the limits, holding it no longer than an ordinary one does', async () => {
    /** Opens a document: what it shows, the line breaks drawn, the page's longest gap and the time until then. */
    const open = async (name) => {
      await watchPage(app);
      await openFromMenu(app, name);
      const shows = await app.waitFor(
        // A page is shown once the worker's trees of all its parts are drawn.
        () => app.exec('const el = document.querySelector("[data-doc-page], [data-read-error]"); return el ? (el.dataset.readError ?? (el.querySelector("[data-md-pending]") ? null : "page")) : null'),
        { timeout: 180_000, what: `${name} shown or refused` },
      );
      const text = await app.exec('return document.querySelector("[data-read-error]")?.textContent ?? null');
      const breaks = await app.exec('return document.querySelectorAll("[data-doc-page] br").length');
      const { longest, elapsed } = await stopPageWatch(app);
      await closeTab(name);
      return { shows, text, breaks, longest, elapsed };
    };
    const near = (got, ordinary, seen) => {
      assert.ok(got.longest <= 5 * ordinary.longest + 1000, seen);
      assert.ok(got.elapsed <= 5 * ordinary.elapsed + 3000, seen);
    };
    // The reader's code loads with its first document.
    await open('warm.docx');
    for (const format of ['docx', 'odt']) {
      const ordinary = await open(`ordinary.${format}`);
      assert.equal(ordinary.shows, 'page');
      for (const name of ['bigCell', 'linkCell', 'longTable', 'shortParagraphs', 'lineBreaks']) {
        const got = await open(`${name}.${format}`);
        const seen = `${name}.${format}: ${JSON.stringify(got)}, the ordinary document ${JSON.stringify(ordinary)}`;
        console.log(`# ${name}.${format} refused: longest gap ${Math.round(got.longest)} ms, in ${Math.round(got.elapsed)} ms; ordinary ${Math.round(ordinary.longest)} ms, ${Math.round(ordinary.elapsed)} ms`);
        assert.deepEqual([got.shows, got.text], ['tooLarge', 'This file is too large to show.'], seen);
        near(got, ordinary, seen);
      }
      const verses = await open(`verses.${format}`);
      console.log(`# verses.${format}: longest gap ${Math.round(verses.longest)} ms, shown in ${Math.round(verses.elapsed)} ms; ordinary ${Math.round(ordinary.longest)} ms, ${Math.round(ordinary.elapsed)} ms`);
      const seen = `verses.${format}: ${JSON.stringify(verses)}, the ordinary document ${JSON.stringify(ordinary)}`;
      assert.deepEqual([verses.shows, verses.breaks], ['page', VERSES.length * (VERSE_LINES - 1)], seen);
      // Three times the ordinary document's length, parsed off the page's thread: the page waits no longer than for ordinary text.
      assert.ok(verses.longest <= 3 * ordinary.longest + 250, seen);
      near(verses, ordinary, seen);
    }
  });

  it('pages a 50,000-row workbook streamed from its package, with the merge found after the rows', async () => {
    await openFromMenu(app, 'long.xlsx');
    await shown(app, gridCell(999, 1));
    assert.equal(await shownText(app, '.zs-doc-counts span'), 'Showing the first 1,000 of 50,000 rows');
    assert.equal(await app.waitFor(() => app.exec(`return document.querySelector('${gridCell(2, 1)}').rowSpan === 2 || null`), { what: 'the merge drawn' }), true);
    assert.equal(await app.exec(`return !!document.querySelector('${gridCell(3, 1)}')`), false);
    await clickButton(app, 'Show 1000 more');
    await shown(app, gridCell(1999, 1));
    assert.equal(await app.exec(`return document.querySelector('${gridCell(1999, 1)}').textContent`), 'row 2000');
  });
});
