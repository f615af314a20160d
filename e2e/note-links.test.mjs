// Note links and file notes in the real program: Ctrl+click on a wiki link to a
// missing note creates it beside the note and opens it in the same tab,
// Ctrl+Shift+click opens a link in a new tab, Link to file puts the picked note
// in as a labelled link; a highlight in a text file is stored and drawn through
// the highlight registry, follows its folder's rename, goes with its file, and
// the notes of a file deleted outside the program go at the next tree listing,
// while a listing in the middle of a rename leaves the renamed file's notes be;
// in a note's read view an absolute file link into the workspace opens its file,
// one outside it (also through a link in the workspace that leads out) names
// the file in a notice, a relative one opens the file beside the note, and no
// link reloads the window.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, describe, it } from 'node:test';

import { invokeOk, startProgram } from './lib/harness.mjs';
import { textPdf } from './lib/pdfFiles.mjs';
import { answerHeld, holdAnswer, releaseHeld } from './lib/ipcHold.mjs';
import { caretAtLineEnd, clickNoteLink, noteTab, openLineMenu, openNote, wordEnds } from './lib/notes.mjs';
import { databaseOf, sql } from './lib/pageSeed.mjs';
import { shownText, sourcesPageKind, tabKeys } from './lib/sources.mjs';
import { chooseMenuItem, openRowMenu, treeRow } from './lib/tree.mjs';
import { centreOf, click, clickWith, CTRL, down, fill, firstScreen, keys, move, pointer, press, reloadPage, shown, SHIFT, up, waitForValue } from './lib/ui.mjs';

const ENTER = '\uE007';
const HOME = '\uE011';

describe('note links and file notes', () => {
  let app;
  let ws;
  /** The workspace as the program stores it with its notes. */
  let noted;
  /** A folder outside the workspace that links in it lead to. */
  let away;
  const file = (path) => join(ws, path);
  const read = (path) => readFileSync(file(path), 'utf8');
  const rows = () => sql(databaseOf(app), 'SELECT path, quote, color FROM file_annotation ORDER BY path');

  before(async () => {
    app = await startProgram();
    await firstScreen(app);
    ws = realpathSync((await invokeOk(app, 'create_workspace', { name: 'Links', inPicked: false })).workspacePath);
    mkdirSync(file('Notes'));
    mkdirSync(file('Docs'));
    writeFileSync(file('Notes/Week.md'), 'See [[Ideas]] soon.\n\nAnd [[Plan]] too.\n\nlabel me here\n');
    writeFileSync(file('Notes/Plan.md'), 'The plan\n');
    writeFileSync(file('Notes/Aside.md'), 'An aside\n');
    writeFileSync(file('Docs/run.txt'), '08:00 start\n08:01 second try\n08:02 done\n');
    writeFileSync(file('gone.txt'), 'soon deleted outside\n');
    mkdirSync(file('GPS study'));
    textPdf(file('GPS study/gnss-notes.pdf'), { pages: 1 });
    const inside = pathToFileURL(file('GPS study/gnss-notes.pdf')).href;
    away = mkdtempSync(join(tmpdir(), 'zemro-away-'));
    writeFileSync(join(away, 'far.txt'), 'kept elsewhere\n');
    symlinkSync(join(away, 'far.txt'), file('near.txt'));
    symlinkSync(away, file('Away'));
    const linked = (path) => pathToFileURL(file(path)).href;
    writeFileSync(
      file('Absolute.md'),
      `An [empty]() link.\n\nThe [pdf](${inside}) here.\n\nThe [host](file:///etc/hostname) there.\n\n` +
        `The [near](${linked('near.txt')}) link, the [far](${linked('Away/far.txt')}) folder link, the [aside](file:Notes/Aside.md) beside.\n`,
    );
    await reloadPage(app, 'localStorage.setItem("zemro.tourDone", "1");');
    await app.waitFor(async () => (await sourcesPageKind(app).catch(() => null)) === 'workspace', { timeout: 30000 });
    await shown(app, treeRow('Notes'), 30000);
  });

  after(async () => {
    await app?.close();
    if (away) rmSync(away, { recursive: true, force: true });
  });

  it('creates a missing note beside the note on Ctrl+click and opens it in the same tab; Ctrl+Shift+click opens a new tab', async () => {
    await click(app, treeRow('Notes'));
    await openNote(app, 'Notes/Week.md');
    const ideas = `${noteTab('Notes/Week.md')} .cm-content .md-wikilink[data-wiki-link="Ideas"]`;
    await shown(app, ideas);
    assert.equal(await app.exec('return document.querySelector(arguments[0]).title', [ideas]), 'Ctrl+click to open');
    await clickWith(app, await centreOf(app, ideas), CTRL);
    await app.waitFor(() => existsSync(file('Notes/Ideas.md')) || null, { what: 'Notes/Ideas.md on disk' });
    await shown(app, noteTab('Notes/Ideas.md'));
    assert.deepEqual(await tabKeys(app), ['Notes/Ideas.md']);

    await click(app, `${noteTab('Notes/Ideas.md')} [data-link-nav-go=back]`);
    const plan = `${noteTab('Notes/Week.md')} .cm-content .md-wikilink[data-wiki-link="Plan"]`;
    await shown(app, plan);
    await clickWith(app, await centreOf(app, plan), CTRL, SHIFT);
    await app.waitFor(async () => ((await tabKeys(app)).join(',') === 'Notes/Week.md,Notes/Plan.md' ? true : null), { what: 'Plan in a new tab' });
  });

  it('puts the note picked from Link to file over the selected words as a labelled link', async () => {
    await click(app, `[data-tab-key="Notes/Week.md"]`);
    await shown(app, `${noteTab('Notes/Week.md')} .cm-content`);
    await caretAtLineEnd(app, 'Notes/Week.md', 'label me here');
    await keys(app, [{ type: 'keyDown', value: SHIFT }, { type: 'keyDown', value: HOME }, { type: 'keyUp', value: HOME }, { type: 'keyUp', value: SHIFT }]);
    await openLineMenu(app, 'Notes/Week.md', 'label me here');
    await chooseMenuItem(app, 'Link to file');
    await shown(app, '[data-link-picker="Notes/Week.md"] .zn-pick-field');
    await fill(app, '.zn-pick-field', 'Pla');
    await app.waitFor(() => app.exec('return document.querySelector("[data-pick-row=file][aria-selected=true]")?.textContent ?? null'), { what: 'the highlighted row' });
    await press(app, ENTER);
    await app.waitFor(() => read('Notes/Week.md').includes('[[Plan|label me here]]') || null, { what: 'the link on disk' });
  });

  it('stores and draws a highlight in a text file, moves it with its folder, and drops it with its file', async () => {
    await click(app, treeRow('Docs'));
    await openNote(app, 'Docs/run.txt');
    await click(app, `${noteTab('Docs/run.txt')} .zn-modes button:first-child`);
    await shown(app, `${noteTab('Docs/run.txt')}[data-mode=read] pre`);
    // Drag over "second" with the mouse.
    const span = await wordEnds(app, `${noteTab('Docs/run.txt')} pre`, 'second');
    await pointer(app, [move(span.from), down, move({ x: span.from.x + 4, y: span.from.y }), move(span.to), up]);
    await click(app, '.zemro-selection-toolbar [data-action=highlight]');
    await app.waitFor(() => rows() === 'Docs/run.txt|second|powder' || null, { what: 'the stored highlight' });
    noted = sql(databaseOf(app), 'SELECT workspace FROM file_annotation');
    await app.waitFor(() => app.exec('return CSS.highlights.has("zemro-file-powder") && CSS.highlights.get("zemro-file-powder").size === 1'), { what: 'the drawn highlight' });

    await openRowMenu(app, 'Docs');
    await chooseMenuItem(app, 'Rename');
    await shown(app, '[data-tree-input=rename]');
    await app.exec('const i = document.querySelector("[data-tree-input=rename]"); i.select(); i.setRangeText("Papers", 0, i.value.length, "end"); return true');
    await press(app, ENTER);
    await app.waitFor(() => rows() === 'Papers/run.txt|second|powder' || null, { what: 'the highlight under the renamed folder' });

    await openRowMenu(app, 'Papers/run.txt');
    await chooseMenuItem(app, 'Delete');
    await click(app, '[role=alertdialog] .zs-btn-danger');
    await app.waitFor(() => rows() === '' || null, { what: 'the highlight gone with its file' });
  });

  it('prunes the notes of a file deleted outside the program at the next listing', async () => {
    const workspace = noted;
    const now = new Date().toISOString();
    sql(databaseOf(app), `INSERT INTO file_annotation (id, workspace, path, quote, prefix, suffix, color, note, created_at, updated_at) VALUES ('fa1', '${workspace}', 'gone.txt', 'soon', '', '', 'sage', '', '${now}', '${now}')`);
    assert.equal(rows(), 'gone.txt|soon|sage');
    rmSync(file('gone.txt'));
    await app.exec('window.dispatchEvent(new Event("focus")); return true;');
    await app.waitFor(() => rows() === '' || null, { what: 'the pruned notes' });
  });

  it('keeps the highlights of a file renamed while the window regains focus', async () => {
    const now = new Date().toISOString();
    const insert = (id, path) =>
      sql(databaseOf(app), `INSERT INTO file_annotation (id, workspace, path, quote, prefix, suffix, color, note, created_at, updated_at) VALUES ('${id}', '${noted}', '${path}', 'words', '', '', 'sand', '', '${now}', '${now}')`);
    writeFileSync(file('keep.txt'), 'words to keep\n');
    insert('fa2', 'keep.txt');
    // Ordered after keep.txt: once its notes are pruned, the listing has judged keep.txt too.
    insert('fa3', 'zz-gone.txt');
    await app.exec('window.dispatchEvent(new Event("focus")); return true;');
    await app.waitFor(() => rows() === 'keep.txt|words|sand' || null, { what: 'only the existing file noted' });
    await shown(app, treeRow('keep.txt'));
    insert('fa4', 'zz-gone.txt');

    // The host has renamed the file, its answer has not reached the page yet, and the window regains focus.
    await holdAnswer(app, 'rename_workspace_entry', 'keep.txt', 1);
    await openRowMenu(app, 'keep.txt');
    await chooseMenuItem(app, 'Rename');
    await shown(app, '[data-tree-input=rename]');
    await app.exec('const i = document.querySelector("[data-tree-input=rename]"); i.select(); i.setRangeText("kept", 0, i.value.length, "end"); return true');
    await press(app, ENTER);
    await app.waitFor(() => answerHeld(app), { what: 'the held rename' });
    await app.waitFor(() => existsSync(file('kept.txt')) || null, { what: 'the renamed file' });
    await app.exec('window.dispatchEvent(new Event("focus")); return true;');
    await app.waitFor(() => rows() === 'keep.txt|words|sand' || null, { what: 'the listing run past the renamed file' });
    await releaseHeld(app);
    await app.waitFor(() => rows() === 'kept.txt|words|sand' || null, { what: 'the highlight moved with its file' });
  });

  it('opens a file link into the workspace in a tab, names one outside it, and is never reloaded by a link', async () => {
    await openNote(app, 'Absolute.md', { mode: 'read' });
    await app.exec('window.__beforeTheClicks = true; return true');
    const problem = () => app.exec('return document.querySelector(arguments[0])?.textContent ?? null', [`${noteTab('Absolute.md')} [data-link-problem]`]);

    // A link without an address leaves the page as it is; the page's marker tells a reload.
    await clickNoteLink(app, 'Absolute.md', 'empty');
    await clickNoteLink(app, 'Absolute.md', 'host');
    assert.match(await shownText(app, `${noteTab('Absolute.md')} [data-link-problem=outside]`), /^hostname is outside this workspace/);
    // Links in the workspace that lead out of it: the file is there, only elsewhere.
    for (const [label, name] of [['near', 'near.txt'], ['far', 'far.txt']]) {
      await clickNoteLink(app, 'Absolute.md', label);
      const want = `${name} is outside this workspace, so it cannot be opened here. Move it into the workspace to open it.`;
      assert.equal(await waitForValue(app, problem, want), want);
    }
    await clickNoteLink(app, 'Absolute.md', 'pdf');
    await app.waitFor(async () => ((await tabKeys(app)).includes('GPS study/gnss-notes.pdf') ? true : null), { what: 'the PDF in a tab' });
    assert.equal(await app.exec('return window.__beforeTheClicks === true'), true);

    await click(app, '[data-tab-key="Absolute.md"]');
    await clickNoteLink(app, 'Absolute.md', 'aside');
    await app.waitFor(async () => ((await tabKeys(app)).includes('Notes/Aside.md') ? true : null), { what: 'the relative link’s note in a tab' });
    assert.equal(await app.exec('return window.__beforeTheClicks === true'), true);
  });
});
