// Saves of a second window while the main window restores the knowledge base,
// in the real program: each window runs the front end's repository (bundled
// from its sources); the main window's restore is held at one step through its
// own file facility, so the other window saves exactly while the run prepares
// or while its files still move. The restored text must stay, and the refused
// text must survive beside it.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startProgram } from './lib/harness.mjs';
import { T0, wikiPage } from './lib/fixtures.mjs';
import { bundledRepository, databaseOf, sql } from './lib/pageSeed.mjs';
import { chord, click, CTRL, down, keys, move, openAppWindow, pointer, up } from './lib/ui.mjs';

const T1 = '2024-06-01T08:00:00.000Z';
const T2 = '2024-07-01T08:00:00.000Z';
const ID = 'n_0001_page';

// With its order set, no window of the program rewrites the page to fill one in while a restore is held.
const page = (title, bodyMd, at) => wikiPage({ id: ID, treeId: 't_0001', title, bodyMd, createdAt: T0, updatedAt: at, sortOrder: 1 });
const backup = (title, bodyMd, at) => ({
  nodes: [page(title, bodyMd, at), ...FILLER],
  trees: [{ id: 't_0001', name: '', status: 'active', createdAt: T0, archivedAt: null, updatedAt: T0 }],
});
// Pages enough that a run has many files to write and move.
const FILLER = Array.from({ length: 40 }, (_, i) =>
  wikiPage({ id: `n_${String(i + 100).padStart(4, '0')}_fill`, treeId: 't_0001', title: `Filler ${i}`, bodyMd: `Filler ${i}.`, createdAt: T0, updatedAt: T0, sortOrder: i + 10 }),
);

describe('saves of another window during a restore', () => {
  let app;
  let code;
  let wikiRoot;
  let db;
  let mainHandle;
  let otherHandle;

  before(async () => {
    code = await bundledRepository();
    app = await startProgram();
    const status = await app.invoke('vault_status');
    assert.ok(status.ok, JSON.stringify(status));
    wikiRoot = status.ok.wikiRoot;
    db = databaseOf(app);
    mainHandle = await app.request('GET', '/window');
    otherHandle = await openAppWindow(app, '/');
  });

  after(async () => {
    await app?.close();
  });

  /** Runs `body` with this window's repository `repo` (made once per window). */
  async function inWindow(handle, body, args = []) {
    await app.request('POST', '/window', { handle });
    const got = await app.execAsync(
      `${code}
       window.zemroTestRepository ??= new ZemroRepository.DesktopRepository();
       const repo = window.zemroTestRepository;
       try { return await (async () => { ${body} })(); }
       catch (e) { return { thrown: e.name, message: e.message, copy: e.copy ?? null }; }`,
      args,
    );
    assert.equal(got?.__thrown, undefined, got?.__thrown);
    return got;
  }

  /**
   * Starts a restore in the main window whose file facility holds every call
   * of `held` ("writeTextFile" for the temp files, "rename" for the moves) on a
   * restore temp file until `releaseRestore()`.
   */
  function startHeldRestore(held, kb) {
    return inWindow(
      mainHandle,
      `const [held, kb] = arguments;
       // The runs took the repository's file facility when it opened.
       const runs = repo.restores;
       const fs = runs.fs;
       let release;
       const gate = new Promise((resolve) => (release = resolve));
       window.releaseRestore = () => { runs.fs = fs; release(); };
       runs.fs = { ...fs, [held]: async (path, ...rest) => {
         if (String(path).endsWith('.restore-tmp')) await gate;
         return fs[held](path, ...rest);
       } };
       window.restoreEnded = repo.replaceKnowledgeBase(kb).then(() => 'done', (e) => e.name + ': ' + e.message);
       return true;`,
      [held, kb],
    );
  }

  const finishRestore = () => inWindow(mainHandle, 'window.releaseRestore(); return await window.restoreEnded;');
  // What the restore screen's relay does once a restore is in: every other window reloads the knowledge base.
  const announceRestore = () =>
    inWindow(mainHandle, "await window.__ZEMRO_IPC__.invoke('plugin:event|emit', { event: 'kb-replaced', payload: { from: 'main' } }); return true;");
  const runState = () => sql(db, 'SELECT state FROM restore_run');
  const liveText = () => readFileSync(join(wikiRoot, 't_0001', `${ID}.md`), 'utf8');
  const copies = () =>
    readdirSync(join(wikiRoot, 't_0001'))
      .filter((name) => name.startsWith(`${ID}.conflict-`))
      .map((name) => readFileSync(join(wikiRoot, 't_0001', name), 'utf8'));

  it('keeps the restored page and the other window\'s text, whether it saves while the run prepares or while its files move', async () => {
    assert.equal(await inWindow(mainHandle, 'await repo.upsertNode(arguments[0]); return true;', [page('Old', 'Old text.', T0)]), true);
    // The other window has the page open with the old text.
    assert.deepEqual(await inWindow(otherHandle, `return Object.fromEntries(await repo.loadBodies(['${ID}']));`), { [ID]: 'Old text.' });

    const cases = [
      { held: 'writeTextFile', state: 'preparing', restored: ['First backup', 'First backup text.', T1], typed: 'Old text. Typed while it prepares.' },
      { held: 'rename', state: 'committed', restored: ['Second backup', 'Second backup text.', T2], typed: 'First backup text. Typed while files move.' },
    ];
    for (const c of cases) {
      const before = copies().length;
      await startHeldRestore(c.held, backup(...c.restored));
      await app.waitFor(() => runState() === c.state, { timeout: 20000 });

      const saved = await inWindow(otherHandle, 'await repo.upsertNode(arguments[0]); return { saved: true };', [page('Typed', c.typed, '2025-01-01T00:00:00.000Z')]);
      assert.equal(saved.thrown, 'PageRestorePendingError', `${c.state}: ${JSON.stringify(saved)}`);
      assert.ok(saved.copy && existsSync(saved.copy), `${c.state}: ${saved.copy}`);

      assert.equal(await finishRestore(), 'done', c.state);
      assert.equal(runState(), '', c.state);
      const [title, body, at] = c.restored;
      assert.ok(liveText().endsWith(`\n${body}\n`), `${c.state}: ${liveText()}`);
      assert.equal(sql(db, `SELECT title || '|' || updated_at FROM nodes WHERE id = '${ID}'`), `${title}|${at}`, c.state);
      const kept = copies();
      assert.equal(kept.length, before + 1, c.state);
      assert.ok(kept.some((text) => text.endsWith(`\n${c.typed}\n`)), `${c.state}: ${kept.join('\n---\n')}`);

      // Having read the restored text, the window saves as usual.
      assert.deepEqual(await inWindow(otherHandle, `return Object.fromEntries(await repo.loadBodies(['${ID}']));`), { [ID]: body });
    }

    // A window that read the restored text while the files still move saves into the run.
    await startHeldRestore('rename', backup('Third backup', 'Third backup text.', T2));
    await app.waitFor(() => runState() === 'committed', { timeout: 20000 });
    assert.deepEqual(await inWindow(otherHandle, `return Object.fromEntries(await repo.loadBodies(['${ID}']));`), { [ID]: 'Third backup text.' });
    const edited = await inWindow(otherHandle, 'await repo.upsertNode(arguments[0]); return { saved: true };', [
      page('Third backup', 'Third backup text. Edited on the restored text.', '2025-02-01T00:00:00.000Z'),
    ]);
    assert.deepEqual(edited, { saved: true });
    assert.equal(await finishRestore(), 'done');
    assert.ok(liveText().endsWith('\nThird backup text. Edited on the restored text.\n'), liveText());

    // All files moved, and the window saves before it read the restored text: the restored text stays.
    const copiesBefore = copies().length;
    assert.equal(await inWindow(mainHandle, 'await repo.replaceKnowledgeBase(arguments[0]); return "done";', [backup('Fourth backup', 'Fourth backup text.', T2)]), 'done');
    const late = await inWindow(otherHandle, 'await repo.upsertNode(arguments[0]); return { saved: true };', [
      page('Third backup', 'Third backup text. Edited on the restored text. Typed late.', '2025-03-01T00:00:00.000Z'),
    ]);
    assert.equal(late.thrown, 'PageRestorePendingError', JSON.stringify(late));
    assert.ok(liveText().endsWith('\nFourth backup text.\n'), liveText());
    assert.equal(sql(db, `SELECT title FROM nodes WHERE id = '${ID}'`), 'Fourth backup');
    assert.equal(copies().length, copiesBefore + 1);
    assert.ok(copies().some((text) => text.endsWith('\nThird backup text. Edited on the restored text. Typed late.\n')));
  });

  it('keeps what is typed in another window\'s editor while a restore runs, tells of it, and shows the restored text', async () => {
    const EDITED = 'n_0002_editor';
    const edited = (title, bodyMd, at) => wikiPage({ id: EDITED, treeId: 't_0001', title, bodyMd, createdAt: T0, updatedAt: at, sortOrder: 1 });
    const file = join(wikiRoot, 't_0001', `${EDITED}.md`);
    assert.equal(await inWindow(mainHandle, 'await repo.upsertNode(arguments[0]); return true;', [edited('Edited page', 'First paragraph.', T0)]), true);

    const cases = [
      { held: 'writeTextFile', state: 'preparing', restored: 'Restored while preparing.', typed: ' Typed while it prepares.' },
      { held: 'rename', state: 'committed', restored: 'Restored while moving.', typed: ' Typed while files move.' },
    ];
    // A window of its own shows the page in the live editor.
    const editor = await openAppWindow(app, `/node/${EDITED}`);
    await app.request('POST', '/window', { handle: editor });
    await app.waitFor(() => app.exec('return !!document.querySelector(`[data-node-page="${arguments[0]}"] .zp-measure [data-src]`)', [EDITED]), { timeout: 60000 });
    await keys(app, chord(CTRL, 'e'));
    await app.waitFor(() => app.exec('return !!document.querySelector("[data-page-editor][data-ready] .cm-content")'), { timeout: 20000 });
    let before = 'First paragraph.';
    for (const c of cases) {
      await app.request('POST', '/window', { handle: editor });
      const lineEnd = await app.exec(`const line = document.querySelector('[data-page-editor] .cm-line');
        const b = line.getBoundingClientRect();
        return { x: Math.round(b.right - 2), y: Math.round(b.top + b.height / 2) };`);
      await pointer(app, [move(lineEnd), down, up]);

      await startHeldRestore(c.held, { nodes: [edited('Edited page', c.restored, T1), ...FILLER], trees: backup('', '', T1).trees });
      await app.waitFor(() => runState() === c.state, { timeout: 20000 });

      await app.request('POST', '/window', { handle: editor });
      await keys(app, [...c.typed].flatMap((ch) => chord(ch)));
      const typedText = `${before}${c.typed}`;
      await app.waitFor(() => app.exec('return [...document.querySelectorAll("[data-page-editor] .cm-line")].map((l) => l.textContent).join("\\n")').then((text) => text === typedText), {
        timeout: 10000,
      });
      // The unsaved-changes notice names the copy that keeps the typing.
      await app.waitFor(
        () => app.exec('return /kept in .*n_0002_editor\\.conflict-/.test(document.querySelector("[data-unsaved-changes]")?.textContent ?? "")'),
        { timeout: 20000 },
      );

      assert.equal(await finishRestore(), 'done', c.state);
      await announceRestore();
      assert.ok(readFileSync(file, 'utf8').endsWith(`\n${c.restored}\n`), `${c.state}: ${readFileSync(file, 'utf8')}`);
      assert.equal(sql(db, `SELECT updated_at FROM nodes WHERE id = '${EDITED}'`), T1, c.state);
      const copies = readdirSync(join(wikiRoot, 't_0001')).filter((name) => name.startsWith(`${EDITED}.conflict-`));
      assert.ok(
        copies.some((name) => readFileSync(join(wikiRoot, 't_0001', name), 'utf8').endsWith(`\n${typedText}\n`)),
        `${c.state}: ${copies.join(', ')}`,
      );

      // The editor takes the restored text, and nothing writes the old one back.
      await app.request('POST', '/window', { handle: editor });
      await app.waitFor(
        () => app.exec('return [...document.querySelectorAll("[data-page-editor] .cm-line")].map((l) => l.textContent).join("\\n")').then((text) => text === c.restored),
        { timeout: 20000 },
      );
      assert.ok(readFileSync(file, 'utf8').endsWith(`\n${c.restored}\n`), `${c.state}: ${readFileSync(file, 'utf8')}`);
      await click(app, '[data-unsaved-changes] button');
      before = c.restored;
    }
  });
});
