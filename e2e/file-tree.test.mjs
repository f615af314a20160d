// The file tree in the real program: notes made with empty names take the
// date and then "date (1)", an empty folder name is refused, a folder dragged
// onto its own subfolder stays, a rename and a move keep open tabs and carry
// the file's versions along, files dragged from the desktop land in a folder
// with the unsupported one named, and a restore from the history dialog keeps
// the current text first.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { dragFiles, programWindowBox } from './lib/fileDrag.mjs';
import { invokeOk, programPid, startProgram } from './lib/harness.mjs';
import { answerHeld, holdAnswer, releaseHeld } from './lib/ipcHold.mjs';
import { caretAtLineEnd, noteTab, openNote, typeText } from './lib/notes.mjs';
import { databaseOf, sql } from './lib/pageSeed.mjs';
import { sourcesPageKind, tabKeys } from './lib/sources.mjs';
import { chooseMenuItem, dragRow, openRowMenu, rowPoint, treeNotices, treeRow } from './lib/tree.mjs';
import { click, firstScreen, press, reloadPage, shown, twoFrames, waitForValue } from './lib/ui.mjs';

const ENTER = '\uE007';
const ESCAPE = '\uE00C';

describe('the file tree', () => {
  let app;
  let ws;
  let outside;
  const versions = (path) => sql(databaseOf(app), `SELECT content FROM file_version WHERE workspace = '${ws}' AND path = '${path}' ORDER BY created_at DESC, id DESC`);
  const localDate = () => app.exec('const d = new Date(); const p = (n) => String(n).padStart(2, "0"); return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;');

  before(async () => {
    outside = realpathSync(mkdtempSync(join(tmpdir(), 'zemro-tree-')));
    app = await startProgram();
    await firstScreen(app);
    ws = realpathSync((await invokeOk(app, 'create_workspace', { name: 'Tree', inPicked: false })).workspacePath);
    mkdirSync(join(ws, 'A', 'B'), { recursive: true });
    mkdirSync(join(ws, 'Inbox'));
    writeFileSync(join(ws, 'keep.md'), '# Keep\n');
    writeFileSync(join(ws, 'story.md'), 'current text\n');
    writeFileSync(join(ws, 'draft.md'), 'draft\n');
    writeFileSync(join(ws, 'diary.md'), 'day one\n');
    await reloadPage(app, 'localStorage.setItem("zemro.tourDone", "1");');
    await app.waitFor(async () => (await sourcesPageKind(app).catch(() => null)) === 'workspace', { timeout: 30000 });
    await shown(app, treeRow('keep.md'), 30000);
  });

  after(async () => {
    await app?.close();
    rmSync(outside, { recursive: true, force: true });
  });

  it('names two notes made with empty names after the date, then "date (1)"', async () => {
    const date = await localDate();
    for (const name of [`${date}.md`, `${date} (1).md`]) {
      await click(app, '[data-tree-new=note]');
      await shown(app, '[data-tree-input=create]');
      assert.equal(await app.exec('return document.querySelector("[data-tree-input=create]").placeholder'), date);
      await press(app, ENTER);
      await shown(app, treeRow(name));
      assert.ok(existsSync(join(ws, name)), name);
    }
    // Each new note opened in the active tab.
    assert.deepEqual(await tabKeys(app), [`${date} (1).md`]);
  });

  it("keeps the name field of the next new note when the last new note's editor appears late", async () => {
    const name = `${await localDate()} (2).md`;
    // The new note's text is held back, so its editor appears only once the next New note is open.
    await holdAnswer(app, 'read_workspace_file', name, 1);
    try {
      await click(app, '[data-tree-new=note]');
      await shown(app, '[data-tree-input=create]');
      await press(app, ENTER);
      await app.waitFor(() => answerHeld(app), { what: "the new note's text being read" });
      await click(app, '[data-tree-new=note]');
      await shown(app, '[data-tree-input=create]');
    } finally {
      await releaseHeld(app);
    }
    await shown(app, `${noteTab(name)} .cm-content`);
    // An empty editor reaches for the focus in its first frame.
    await twoFrames(app);
    assert.equal(await app.exec('return document.activeElement?.matches("[data-tree-input=create]") ?? false'), true);
    await press(app, ESCAPE);
    await app.waitFor(async () => !(await app.exec('return !!document.querySelector("[data-tree-input=create]")')));
  });

  it('refuses an empty folder name given with Enter', async () => {
    await click(app, '[data-tree-new=folder]');
    await shown(app, '[data-tree-input=create]');
    await press(app, ENTER);
    assert.equal(await app.waitFor(() => app.exec('return document.querySelector("[data-tree-problem]")?.textContent ?? null')), 'Enter a name.');
    await press(app, ESCAPE);
    await app.waitFor(async () => !(await app.exec('return !!document.querySelector("[data-tree-input=create]")')));
  });

  it('leaves a folder dragged onto its own subfolder where it is, without a highlight', async () => {
    await click(app, treeRow('A'));
    await shown(app, treeRow('A/B'));
    const highlighted = await dragRow(app, 'A', 'A/B', {
      whileOver: () => app.waitFor(() => app.exec('return document.querySelector("[data-tree-draglabel]") ? { drop: document.querySelectorAll(".is-drop").length } : null')),
    });
    assert.deepEqual(highlighted, { drop: 0 });
    await app.waitFor(async () => !(await app.exec('return !!document.querySelector("[data-tree-draglabel]")')));
    assert.ok(existsSync(join(ws, 'A', 'B')));
    assert.deepEqual(await treeNotices(app), []);
  });

  it('keeps open tabs through a rename and a move, and moves the versions with the file', async () => {
    await click(app, treeRow('keep.md'));
    await app.waitFor(async () => (await tabKeys(app)).includes('keep.md'));
    const now = Date.now();
    sql(databaseOf(app), `INSERT INTO file_version (id, workspace, path, content, source, created_at) VALUES ('fv_${now}_a', '${ws}', 'keep.md', 'older', NULL, '${new Date(now - 60000).toISOString()}')`);

    await openRowMenu(app, 'keep.md');
    await chooseMenuItem(app, 'Rename');
    await shown(app, '[data-tree-input=rename]');
    // The name is selected up to its extension.
    assert.equal(await app.exec('const i = document.querySelector("[data-tree-input=rename]"); return i.value.slice(i.selectionStart, i.selectionEnd)'), 'keep');
    await app.exec('const i = document.querySelector("[data-tree-input=rename]"); i.setRangeText("kept", i.selectionStart, i.selectionEnd, "end"); return true');
    await press(app, ENTER);
    await shown(app, treeRow('kept.md'));
    assert.ok(existsSync(join(ws, 'kept.md')));
    assert.ok((await tabKeys(app)).includes('kept.md'));
    assert.equal(await app.waitFor(() => versions('kept.md') || null), 'older');

    await dragRow(app, 'kept.md', 'Inbox');
    await app.waitFor(() => existsSync(join(ws, 'Inbox', 'kept.md')) || null);
    assert.equal(await waitForValue(app, async () => (await tabKeys(app)).includes('Inbox/kept.md'), true), true);
    assert.equal(await app.waitFor(() => versions('Inbox/kept.md') || null), 'older');
    assert.equal(versions('kept.md'), '');
    await shown(app, treeRow('Inbox/kept.md'));
  });

  it('copies two PDFs dragged from the desktop onto a folder and names the file it left out', async () => {
    for (const name of ['one.pdf', 'two.pdf']) writeFileSync(join(outside, name), `%PDF-1.4 ${name}`);
    writeFileSync(join(outside, 'tool.xyz'), 'not a document');
    const row = await rowPoint(app, 'Inbox');
    const box = programWindowBox(app, programPid(app));
    const scale = await app.exec('return window.devicePixelRatio');
    await dragFiles(app, ['one.pdf', 'two.pdf', 'tool.xyz'].map((n) => join(outside, n)), { x: box.x + Math.round(row.x * scale), y: box.y + Math.round(row.y * scale) });
    await app.waitFor(() => (existsSync(join(ws, 'Inbox', 'one.pdf')) && existsSync(join(ws, 'Inbox', 'two.pdf'))) || null, { timeout: 20000 });
    assert.equal(existsSync(join(ws, 'Inbox', 'tool.xyz')), false);
    const [notice] = await app.waitFor(async () => ((await treeNotices(app)).length > 0 ? treeNotices(app) : null));
    assert.equal(notice.key, 'desktop.sources.dropSkipped');
    assert.match(notice.text, /Left out \(type not supported\): tool\.xyz/);
  });

  it('restores a version from the history dialog after keeping the current text', async () => {
    const start = Date.now() - 3_600_000;
    const rows = Array.from({ length: 10 }, (_, i) => `('fv_${start + i}_r${i}', '${ws}', 'story.md', 'version ${i}', NULL, '${new Date(start + i * 1000).toISOString()}')`);
    sql(databaseOf(app), `INSERT INTO file_version (id, workspace, path, content, source, created_at) VALUES ${rows.join(', ')}`);
    await openRowMenu(app, 'story.md');
    await chooseMenuItem(app, 'Version history');
    await shown(app, '[data-history-panel] [data-version]');
    // The oldest kept version, then restore it.
    await click(app, `[data-history-panel] [data-version="fv_${start}_r0"]`);
    await click(app, '[data-action=history-restore]');
    await click(app, '[role=alertdialog] .zs-btn-primary');
    await app.waitFor(() => readFileSync(join(ws, 'story.md'), 'utf8') === 'version 0' || null);
    const count = sql(databaseOf(app), `SELECT count(*) FROM file_version WHERE workspace = '${ws}' AND path = 'story.md'`);
    assert.equal(count, '10');
    // The text the restore replaced is the newest version, the oldest seeded one went.
    assert.equal(sql(databaseOf(app), `SELECT content FROM file_version WHERE workspace = '${ws}' AND path = 'story.md' ORDER BY created_at DESC, id DESC LIMIT 1`), 'current text');
    assert.equal(sql(databaseOf(app), `SELECT count(*) FROM file_version WHERE path = 'story.md' AND content = 'version 0'`), '0');
  });

  it('deletes a note for good after confirming', async () => {
    await openRowMenu(app, 'story.md');
    await chooseMenuItem(app, 'Delete');
    await shown(app, '[role=alertdialog]');
    assert.match(await app.exec('return document.querySelector("[role=alertdialog]").textContent'), /Delete “story\.md”\?/);
    await click(app, '[role=alertdialog] .zs-btn-danger');
    await app.waitFor(async () => !(await app.exec('return !!document.querySelector(arguments[0])', [treeRow('story.md')])));
    assert.equal(existsSync(join(ws, 'story.md')), false);
    assert.equal(versions('story.md'), '');
  });

  it('keeps a note deleted while its save is queued gone', async () => {
    await openNote(app, 'draft.md');
    await caretAtLineEnd(app, 'draft.md', 'draft');
    await typeText(app, ' typed');
    await openRowMenu(app, 'draft.md');
    await chooseMenuItem(app, 'Delete');
    await click(app, '[role=alertdialog] .zs-btn-danger');
    await app.waitFor(async () => !(await tabKeys(app)).includes('draft.md') && !(await app.exec('return !!document.querySelector(arguments[0])', [treeRow('draft.md')])));
    // The tab's last save ran when it closed and wrote nothing: the file stays gone.
    await app.waitFor(() => !existsSync(join(ws, 'draft.md')), { timeout: 10000 });
    assert.equal(existsSync(join(ws, 'draft.md')), false);
  });

  it('keeps versions from the note tab, and a restore from the dialog keeps the current text first', async () => {
    await openNote(app, 'diary.md');
    await caretAtLineEnd(app, 'diary.md', 'day one');
    await typeText(app, ' more');
    await app.waitFor(() => readFileSync(join(ws, 'diary.md'), 'utf8') === 'day one more\n' || null, { timeout: 10000 });
    assert.equal(versions('diary.md'), 'day one');
    const kept = sql(databaseOf(app), `SELECT id FROM file_version WHERE workspace = '${ws}' AND path = 'diary.md'`);
    await openRowMenu(app, 'diary.md');
    await chooseMenuItem(app, 'Version history');
    await click(app, `[data-history-panel] [data-version="${kept}"]`);
    await click(app, '[data-action=history-restore]');
    await click(app, '[role=alertdialog] .zs-btn-primary');
    await app.waitFor(() => readFileSync(join(ws, 'diary.md'), 'utf8') === 'day one\n' || null, { timeout: 10000 });
    assert.ok(Number(sql(databaseOf(app), `SELECT count(*) FROM file_version WHERE workspace = '${ws}' AND path = 'diary.md'`)) <= 10);
    assert.equal(sql(databaseOf(app), `SELECT content FROM file_version WHERE workspace = '${ws}' AND path = 'diary.md' ORDER BY created_at DESC, id DESC LIMIT 1`), 'day one more');
    // The open tab shows the restored text.
    await app.waitFor(() => app.exec('return document.querySelector(\'[data-markdown-file="diary.md"] .cm-content\')?.textContent === "day one"'), { timeout: 10000 });
  });
});
