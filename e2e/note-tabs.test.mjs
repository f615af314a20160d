// Note tabs in the real program: typing reaches the file after its pause, a
// line changed by another program while the tab is dirty is merged, a change
// of the line being typed keeps the user's line with a message and both texts
// in the file's history, a misspelling is marked by the system's checker, a
// click beside the text places the caret, a PNG pasted into a note in another window shows its new Attachments
// folder in this window's tree at once, a pasted PNG lands in Attachments with its reference, so does a file dragged
// from the desktop, a note moved in the tree has its relative links rewritten
// on disk; a long note reopens where it
// was left, in either mode.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { putFileOnClipboard } from './lib/clipboard.mjs';
import { dragFiles, programWindowBox } from './lib/fileDrag.mjs';
import { invokeOk, programPid, startProgram } from './lib/harness.mjs';
import { mediaEngineStarted } from './lib/media.mjs';
import { caretAtLineEnd, editorText, noteTab, openNote, topParagraph, typeText } from './lib/notes.mjs';
import { databaseOf, sql } from './lib/pageSeed.mjs';
import { sourcesPageKind } from './lib/sources.mjs';
import { dragRow, treeRow } from './lib/tree.mjs';
import { chord, click, CTRL, down, firstScreen, keys, move, openAppWindow, pointer, reloadPage, shown, up } from './lib/ui.mjs';
import { inView } from './lib/webTabs.mjs';

describe('note tabs', () => {
  let app;
  let ws;
  let scratch;
  const file = (path) => join(ws, path);
  const read = (path) => readFileSync(file(path), 'utf8');
  const versions = (path) => sql(databaseOf(app), `SELECT content FROM file_version WHERE workspace = '${ws}' AND path = '${path}' ORDER BY created_at, id`);

  before(async () => {
    scratch = realpathSync(mkdtempSync(join(tmpdir(), 'zemro-notes-')));
    // The page's spell-check languages come from the locale, as on a user's desktop.
    app = await startProgram({ env: { LANG: 'en_US.UTF-8' } });
    await firstScreen(app);
    ws = realpathSync((await invokeOk(app, 'create_workspace', { name: 'Notes', inPicked: false })).workspacePath);
    writeFileSync(file('typing.md'), 'Alpha line\n\nBravo line\n\nCharlie line\n');
    writeFileSync(file('spell.md'), 'Start here\n');
    writeFileSync(file('paste.md'), 'Pictures below\n');
    writeFileSync(file('window.md'), 'Pasted elsewhere\n');
    mkdirSync(file('A'));
    mkdirSync(file('B/C'), { recursive: true });
    writeFileSync(file('A/linked.md'), '![](../pic.png) and [notes](../typing.md#part) and ![](https://example.com/x.png)\n\n```\n![](../pic.png)\n```\n');
    writeFileSync(file('pic.png'), '');
    writeFileSync(file('long.md'), Array.from({ length: 300 }, (_, i) => `Paragraph ${i + 1} of a long note.`).join('\n\n') + '\n');
    await reloadPage(app, 'localStorage.setItem("zemro.tourDone", "1");');
    await app.waitFor(async () => (await sourcesPageKind(app).catch(() => null)) === 'workspace', { timeout: 30000 });
    await shown(app, treeRow('typing.md'), 30000);
  });

  after(async () => {
    await app?.close();
    rmSync(scratch, { recursive: true, force: true });
  });

  it('writes typing to the file once the pause after the last key has passed', async () => {
    await openNote(app, 'typing.md');
    await caretAtLineEnd(app, 'typing.md', 'Alpha line');
    const typedAt = Date.now();
    await typeText(app, ' one');
    await app.waitFor(() => read('typing.md').startsWith('Alpha line one\n'), { timeout: 10000, what: 'the typed text on disk' });
    assert.ok(Date.now() - typedAt >= 600, 'saved only after the pause');
  });

  it('merges a line another program changed while the tab was dirty', async () => {
    await caretAtLineEnd(app, 'typing.md', 'Alpha line one');
    await typeText(app, ' two');
    execFileSync('sed', ['-i', 's/Charlie line/Charlie line from sed/', file('typing.md')]);
    await app.exec('window.dispatchEvent(new Event("focus")); return true;');
    const merged = 'Alpha line one two\n\nBravo line\n\nCharlie line from sed\n';
    await app.waitFor(() => read('typing.md') === merged, { timeout: 10000, what: 'both changes on disk' });
    assert.equal(await editorText(app, 'typing.md'), merged);
    assert.equal(await app.exec('return !!document.querySelector("[data-conflict]")'), false);
  });

  it('keeps the user’s line when the same line changed on disk, says so, and keeps both texts in the history', async () => {
    await caretAtLineEnd(app, 'typing.md', 'Bravo line');
    await typeText(app, ' mine');
    execFileSync('sed', ['-i', 's/Bravo line.*/Bravo line theirs/', file('typing.md')]);
    await app.exec('window.dispatchEvent(new Event("focus")); return true;');
    const message = await app.waitFor(() => app.exec('return document.querySelector("[data-conflict]")?.textContent ?? null'), { timeout: 10000 });
    assert.match(message, /The other version here: “Bravo line theirs”/);
    const mine = 'Alpha line one two\n\nBravo line mine\n\nCharlie line from sed\n';
    await app.waitFor(() => read('typing.md') === mine, { timeout: 10000, what: 'the user’s line on disk' });
    const theirs = mine.replace('Bravo line mine', 'Bravo line theirs');
    await app.waitFor(() => versions('typing.md').includes('Bravo line theirs'), { timeout: 10000 });
    const kept = versions('typing.md');
    assert.ok(kept.includes(mine.trimEnd()) && kept.includes(theirs.trimEnd()), kept);
  });

  it('marks a misspelled word through the system’s spell checker', async () => {
    await openNote(app, 'spell.md');
    await caretAtLineEnd(app, 'spell.md', 'Start here');
    await typeText(app, ' with a wrnog word');
    const marked = await app.waitFor(() => app.exec('return [...document.querySelectorAll(arguments[0] + " .cm-misspelled")].map((m) => m.textContent).join(",") || null', [noteTab('spell.md')]), { timeout: 15000 });
    assert.equal(marked, 'wrnog');
  });

  it('puts the caret at the nearest text place for a click beside the text', async () => {
    const beside = await app.exec(
      `const tab = document.querySelector(arguments[0]);
       const line = [...tab.querySelectorAll('.cm-line')].find((l) => l.textContent.startsWith('Start here'));
       const b = line.getBoundingClientRect();
       return { x: Math.round(tab.getBoundingClientRect().left + 8), y: Math.round(b.top + b.height / 2) };`,
      [noteTab('spell.md')],
    );
    await pointer(app, [move(beside), down, up]);
    await typeText(app, 'So ');
    await app.waitFor(() => read('spell.md').startsWith('So Start here'), { timeout: 10000, what: 'the text typed at the line start' });
  });

  it('shows the Attachments folder made by an image pasted in another window in this window’s tree', async () => {
    const png = join(scratch, 'elsewhere.png');
    execFileSync('convert', ['-size', '8x8', 'xc:blue', png]);
    await putFileOnClipboard(app, png, 'image/png');
    const other = await openAppWindow(app, '/sources?open=window.md');
    await inView(app, other, async () => {
      await caretAtLineEnd(app, 'window.md', 'Pasted elsewhere');
      await keys(app, chord(CTRL, 'v'));
      await app.waitFor(() => existsSync(file('Attachments')) || null, { timeout: 15000, what: 'the Attachments folder' });
    });
    // This window is not focused again: only the other window's word brings the folder.
    await shown(app, treeRow('Attachments'));
    await inView(app, other, () => app.request('DELETE', '/window'));
  });

  it('puts a pasted PNG into Attachments and its reference into the note', async () => {
    const png = join(scratch, 'shot.png');
    execFileSync('convert', ['-size', '8x8', 'xc:red', png]);
    await putFileOnClipboard(app, png, 'image/png');
    await openNote(app, 'paste.md');
    await caretAtLineEnd(app, 'paste.md', 'Pictures below');
    await keys(app, chord(CTRL, 'v'));
    const saved = await app.waitFor(() => (existsSync(file('Attachments')) ? readdirSync(file('Attachments')).find((n) => n.startsWith('paste-')) : null), { timeout: 15000 });
    assert.match(saved, /^paste-\d{8}-\d{6}\.png$/);
    assert.deepEqual(readFileSync(join(ws, 'Attachments', saved)), readFileSync(png));
    await app.waitFor(() => read('paste.md') === `Pictures below\n\n![](Attachments/${saved})\n`, { timeout: 10000, what: 'the reference on disk' });
    await shown(app, `${noteTab('paste.md')} img[src^="data:image/png"]`);
  });

  it('copies a file dragged from the desktop onto the note into Attachments and links it at the end of that line', async () => {
    const clip = join(scratch, 'talk clip.mp4');
    writeFileSync(clip, 'not really a video');
    // The clip's reference puts the page's first player into the note, which stalls the page, and with it the
    // note's save, until GStreamer has scanned its plugins; the scan is let end before the drop instead.
    await mediaEngineStarted(app);
    const line = await app.exec(
      `const line = [...document.querySelectorAll(arguments[0] + ' .cm-line')].find((l) => l.textContent === 'Pictures below');
       const b = line.getBoundingClientRect();
       return { x: Math.round(b.left + 10), y: Math.round(b.top + b.height / 2) };`,
      [noteTab('paste.md')],
    );
    const box = programWindowBox(app, programPid(app));
    const scale = await app.exec('return window.devicePixelRatio');
    await dragFiles(app, [clip], { x: box.x + Math.round(line.x * scale), y: box.y + Math.round(line.y * scale) });
    await app.waitFor(() => existsSync(file('Attachments/talk clip.mp4')), { timeout: 15000, what: 'the copied clip' });
    await app.waitFor(() => read('paste.md').startsWith('Pictures below\n\n![](Attachments/talk%20clip.mp4)\n\n![](Attachments/paste-'), { timeout: 10000, what: 'the clip’s reference under the line' });
  });

  it('rewrites the relative links of a note moved in the tree', async () => {
    await click(app, treeRow('A'));
    await click(app, treeRow('B'));
    await shown(app, treeRow('A/linked.md'));
    await shown(app, treeRow('B/C'));
    await dragRow(app, 'A/linked.md', 'B/C');
    await app.waitFor(() => existsSync(file('B/C/linked.md')), { timeout: 10000 });
    await app.waitFor(() => read('B/C/linked.md').startsWith('![](../../pic.png)'), { timeout: 10000, what: 'the rebased links' });
    assert.equal(read('B/C/linked.md'), '![](../../pic.png) and [notes](../../typing.md#part) and ![](https://example.com/x.png)\n\n```\n![](../pic.png)\n```\n');
    // The tree re-lists only once the move's history and file notes have moved too, well after the rebased
    // text is on disk; it then also shows the paste's Attachments folder, so the rows below shift. A click
    // aimed before that lands on whichever row has taken the place.
    await app.waitFor(
      () => app.exec('return !document.querySelector(arguments[0]) && !!document.querySelector(arguments[1]) && !!document.querySelector(arguments[2])', [treeRow('A/linked.md'), treeRow('B/C/linked.md'), treeRow('Attachments')]),
      { timeout: 10000, what: 'the tree re-listed after the move' },
    );
  });

  it('reopens a long note where it was left, in edit and in read mode', async () => {
    const stored = () => app.exec('return JSON.parse(localStorage.getItem("zemro.desktop.noteResume") || "{}")[arguments[0]] ?? null', [`${ws}|long.md`]);
    await openNote(app, 'long.md');
    await app.exec('const s = document.querySelector(arguments[0] + " .zn-scroll"); s.scrollTop = 4000; s.dispatchEvent(new Event("scroll")); return true', [noteTab('long.md')]);
    const anchor = await app.waitFor(stored, { timeout: 10000, what: 'the stored place' });
    assert.ok(anchor.offset > 1000, JSON.stringify(anchor));
    const topLine = await topParagraph(app, 'long.md');
    await click(app, '[data-tab-key="long.md"] [data-tab-close]');
    await openNote(app, 'long.md');
    await app.waitFor(async () => (await topParagraph(app, 'long.md')) === topLine, { timeout: 10000, what: `${topLine} at the top again` });
    // The bar's Read button, not Ctrl+E: the keys reach the tab only while the focus is inside it.
    await click(app, `${noteTab('long.md')} .zn-modes button[aria-pressed=false]`);
    await shown(app, `${noteTab('long.md')}[data-mode=read] [data-src]`);
    await app.waitFor(async () => Math.abs((await topParagraph(app, 'long.md')) - topLine) <= 1, { timeout: 10000, what: 'the same place in read mode' });
  });
});
