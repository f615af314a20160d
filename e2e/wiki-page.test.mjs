// The page screen in the real program, at its real route: pages are seeded
// through the desktop repository (built from the front end's sources into a
// test bundle), the program's own store loads them over the host's SQL and
// file-system facilities, and what the screen writes is checked in zemro.db
// with the sqlite3 tool and in the page files.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startProgram } from './lib/harness.mjs';
import { wikiPage } from './lib/fixtures.mjs';
import { bundledRepository } from './lib/bundles.mjs';
import { openPage } from './lib/pageSeed.mjs';
import { chord, CTRL, doubleClick, down, firstScreen, go, keys as sendKeys, move, pointer as sendPointer, reloadPage, textPoint, up, waitForValue } from './lib/ui.mjs';

const VIEWED = 'n_0001_view';
const EDITED = 'n_0002_edit';
const LIVE = 'n_0003_live';
const SHARED = 'n_0004_both';

const page = (id, title, bodyMd, sortOrder) => wikiPage({ id, title, categoryPath: 'Hardware', sortOrder, bodyMd });

const PAGES = [
  page(VIEWED, 'Caches', 'A cache keeps recently used data close.', 1_000_000),
  page(EDITED, 'Registers', 'Registers are the fastest storage.\n\nThey hold the operands of instructions.', 2_000_000),
  page(LIVE, 'Pipelines', 'First line of the pipeline page.\n\nMiddle paragraph.\n\nLast paragraph.', 3_000_000),
  page(SHARED, 'Branches', 'Branch prediction guesses the path.\n\nA wrong guess flushes the pipeline.', 4_000_000),
];

describe('page screen in the program', () => {
  let app;
  let code;
  let wikiRoot;
  let db;

  before(async () => {
    [code, app] = await Promise.all([bundledRepository(), startProgram()]);
    const status = await app.invoke('vault_status');
    assert.ok(status.ok, JSON.stringify(status));
    wikiRoot = status.ok.wikiRoot;
    db = join(app.home, '.local/share/com.zemro.app/zemro.db');
    await firstScreen(app);
    const seeded = await app.execAsync(
      `${code}
       const repo = new ZemroRepository.DesktopRepository();
       for (const p of arguments[0]) await repo.upsertNode(p);
       return true;`,
      [PAGES],
    );
    assert.equal(seeded, true, JSON.stringify(seeded));
    // The program's store loads them with the page; the first-start tour stays out of the way.
    await reloadPage(app, 'localStorage.setItem("zemro.tourDone", "1");');
    await firstScreen(app);
  });

  after(async () => {
    await app?.close();
  });

  // The program may be writing: wait for its lock rather than fail.
  const sql = (query) => execFileSync('sqlite3', ['-cmd', '.timeout 5000', db, query], { encoding: 'utf8' }).trim();
  const file = (id) => join(wikiRoot, 't_0001', `${id}.md`);
  const bodyOf = (text) => text.slice(text.indexOf('\n---\n', 4) + 5);

  const pointer = (actions) => sendPointer(app, actions);
  const keys = (actions) => sendKeys(app, actions);
  const press = (k) => [{ type: 'keyDown', value: k }, { type: 'keyUp', value: k }];
  const typing = (text) => [...text].flatMap(press);
  const SHIFT = '\uE008';
  const ENTER = '\uE007';

  // The paragraph's field is open and focused with the caret before `word`, where it was clicked:
  // keys sent sooner would land where the field first put the caret.
  const editingAt = (word) =>
    app.exec(
      `const f = document.querySelector('[data-node-page] textarea.zemro-seamless-editor');
       return !!f && document.activeElement === f && f.selectionStart === f.value.indexOf(arguments[0]);`,
      [word],
    );

  it('counts a view after five seconds on the page, and none after 4.5 s', async () => {
    // Timed inside the page, where the screen's own clock runs. Its clock starts in the commit
    // that puts the page in the document and stops in the one that takes it out, and an observer
    // sees each commit only after the task that made it, which on a busy machine ran on a while:
    // so a stay is timed as its `upper` bound, from asking for the page to seeing it gone, or
    // as its `lower` bound, from seeing it to asking for the next screen. Answers that span.
    const stay = (ms, bound) =>
      app.execAsync(
        `const [ms, bound] = arguments;
         const go = (path) => { history.pushState(null, '', path); dispatchEvent(new PopStateEvent('popstate', { state: null })); };
         const shown = () => !!document.querySelector('[data-node-page="${VIEWED}"]');
         const when = (state) =>
           new Promise((resolve) => {
             const seen = new MutationObserver(() => {
               if (shown() !== state) return;
               seen.disconnect();
               resolve(performance.now());
             });
             seen.observe(document.body, { childList: true, subtree: true, attributes: true });
           });
         const arrived = when(true);
         const asked = performance.now();
         go('/node/${VIEWED}');
         const at = await arrived;
         const from = bound === 'upper' ? asked : at;
         await new Promise((r) => setTimeout(r, ms - (performance.now() - from)));
         const left = when(false);
         const leaving = performance.now();
         go('/sources');
         const gone = await left;
         return (bound === 'upper' ? gone : leaving) - from;`,
        [ms, bound],
      );
    // Both screens loaded once, so that arriving and leaving take no loading time; the
    // page is left for a light screen, whose drawing cannot stretch the stay.
    await openPage(app, EDITED);
    await go(app, '/sources');
    await app.waitFor(() => app.exec('return !!document.querySelector("[data-not-built], .zs-toc, main > *") && !document.querySelector("[data-node-page]")'));
    // A stay just short of five seconds is the unit test's. Here arriving and leaving take a
    // busy machine's time around the stay: one that overran five seconds may have counted, so
    // it is tried again shorter, from the count it left once that holds still.
    const views = () => Number(sql(`SELECT view_count FROM nodes WHERE id = '${VIEWED}'`));
    let counted = 0;
    let short = Infinity;
    for (const ms of [4500, 4000, 3000]) {
      short = await stay(ms, 'upper');
      if (short < 5000) break;
      for (let still = false; !still; ) {
        counted = views();
        still = await app.holdsFor(() => views() === counted, { span: 1000 }).then(() => true, () => false);
      }
    }
    assert.ok(short < 5000, `the short stays lasted up to ${short} ms on the screen`);
    assert.ok((await stay(5000, 'lower')) >= 5000);
    // One view more, and it stays one: the short stay adds none after it.
    await app.waitFor(() => views() !== counted, { timeout: 10000 });
    await app.holdsFor(() => views() === counted + 1, { span: 500 });
    assert.notEqual(sql(`SELECT last_viewed_at FROM nodes WHERE id = '${VIEWED}'`), '');
  });

  it('renames the page in place, writing its row and its file header, and undoes and redoes a body edit', async () => {
    await openPage(app, EDITED);
    const title = await textPoint(app, '[data-page-title]', 'Registers', 2);
    await doubleClick(app, title);
    await app.waitFor(() => app.exec('return document.activeElement?.matches("[data-page-title] input, [data-page-title] textarea") ?? false'));
    await keys([...chord(CTRL, 'a'), ...typing('Registers and flags'), ...press(ENTER)]);
    await app.waitFor(() => sql(`SELECT title FROM nodes WHERE id = '${EDITED}'`) === 'Registers and flags', { timeout: 10000 });
    const header = readFileSync(file(EDITED), 'utf8').split('\n---\n')[0].split('\n');
    assert.ok(header.includes('title: Registers and flags'), header.join('\n'));
    assert.ok(header.includes('provenance: user_edited'), header.join('\n'));
    // The heading is drawn again once its field has closed.
    const heading = () => app.exec('return document.querySelector("[data-page-title]").textContent');
    assert.equal(await waitForValue(app, heading, 'Registers and flags'), 'Registers and flags');

    // An in-place edit of the second paragraph, saved with Ctrl+Enter.
    const original = 'Registers are the fastest storage.\n\nThey hold the operands of instructions.\n';
    assert.equal(bodyOf(readFileSync(file(EDITED), 'utf8')), original);
    const at = await textPoint(app, '[data-node-page] .zp-measure', 'operands', 0);
    await doubleClick(app, at);
    await app.waitFor(() => editingAt('operands'));
    await keys([...typing('many '), ...chord(CTRL, ENTER)]);
    const edited = 'Registers are the fastest storage.\n\nThey hold the many operands of instructions.\n';
    await app.waitFor(() => bodyOf(readFileSync(file(EDITED), 'utf8')) === edited, { timeout: 10000 });

    // The keys work on the page while no field has the focus.
    await app.exec('document.activeElement?.blur(); return true;');
    await keys(chord(CTRL, 'z'));
    await app.waitFor(() => bodyOf(readFileSync(file(EDITED), 'utf8')) === original, { timeout: 10000 });
    assert.equal(sql(`SELECT title FROM nodes WHERE id = '${EDITED}'`), 'Registers and flags');
    await keys(chord(CTRL, 'y'));
    await app.waitFor(() => bodyOf(readFileSync(file(EDITED), 'utf8')) === edited, { timeout: 10000 });
    await keys(chord(CTRL, SHIFT, 'z'));
    // Nothing left to redo: the body stays.
    await app.holdsFor(() => bodyOf(readFileSync(file(EDITED), 'utf8')) === edited);
    assert.equal(await app.exec('return document.querySelector("[data-notice]")?.textContent ?? null'), null);
  });

  it('writes what is typed in the live editor to the page file, and merges an outside change of the file into what is being typed', async () => {
    await openPage(app, LIVE);
    await keys(chord(CTRL, 'e'));
    await app.waitFor(() => app.exec('return !!document.querySelector("[data-page-editor][data-ready] .cm-content")'), { timeout: 20000 });
    const end = await app.waitFor(() =>
      app.exec(`const line = [...document.querySelectorAll('[data-page-editor] .cm-line')].find((l) => l.textContent.includes('Middle paragraph.'));
                if (!line) return null;
                const b = line.getBoundingClientRect();
                return { x: Math.round(b.left + 4), y: Math.round(b.top + b.height / 2) };`),
    );
    await pointer([move(end), down, up]);
    await keys([...press('\uE010'), ...typing(' Typed here.')]);
    await app.waitFor(() => bodyOf(readFileSync(file(LIVE), 'utf8')).includes('Middle paragraph. Typed here.'), { timeout: 10000 });
    assert.equal(bodyOf(readFileSync(file(LIVE), 'utf8')), 'First line of the pipeline page.\n\nMiddle paragraph. Typed here.\n\nLast paragraph.\n');
    // The page's row is written after its file.
    const provenance = () => sql(`SELECT provenance FROM nodes WHERE id = '${LIVE}'`);
    assert.equal(await waitForValue(app, provenance, 'user_edited'), 'user_edited');

    // Typing goes on while another program changes the last paragraph of the file.
    const first = await app.exec(`const line = [...document.querySelectorAll('[data-page-editor] .cm-line')].find((l) => l.textContent.startsWith('First line'));
      const b = line.getBoundingClientRect();
      return { x: Math.round(b.left + 4), y: Math.round(b.top + b.height / 2) };`);
    await pointer([move(first), down, up]);
    await keys([...press('\uE010'), ...typing(' Still typing.')]);
    const text = readFileSync(file(LIVE), 'utf8');
    writeFileSync(file(LIVE), text.replace('Last paragraph.', 'Last paragraph, changed outside.'));
    // The window looks at its page files when it gets the focus.
    await app.exec('window.dispatchEvent(new Event("focus")); return true;');
    const merged = 'First line of the pipeline page. Still typing.\n\nMiddle paragraph. Typed here.\n\nLast paragraph, changed outside.\n';
    await app.waitFor(() => bodyOf(readFileSync(file(LIVE), 'utf8')) === merged, { timeout: 10000 });
    // The editor shows the merge too, which may be drawn a moment after the file is written.
    const lines = () => app.exec('return [...document.querySelectorAll("[data-page-editor] .cm-line")].map((l) => l.textContent).join("\\n")');
    assert.equal(await waitForValue(app, lines, merged.trimEnd()), merged.trimEnd());
    // Nothing was set aside as a conflict.
    assert.deepEqual(readdirSync(join(wikiRoot, 't_0001')).filter((name) => !name.endsWith('.md') || !PAGES.some((p) => name === `${p.id}.md`)), []);
    assert.equal(await app.exec('return document.querySelector("[data-notice]")?.textContent ?? null'), null);
  });

  it('refuses the second of two windows editing the same paragraph, showing its draft and leaving the page file as the first wrote it', async () => {
    const mainHandle = await app.request('GET', '/window');
    const known = await app.request('GET', '/window/handles');
    // A window already showing the page would only be brought forward: the main window shows it afterwards.
    await go(app, '/toc');
    const opened = await app.invoke('open_app_window', { route: `/node/${SHARED}` });
    assert.match(String(opened.ok), /^win-\d+$/, JSON.stringify(opened));
    await openPage(app, SHARED);
    const second = await app.waitFor(async () => (await app.request('GET', '/window/handles')).find((h) => !known.includes(h)), { timeout: 20000 });
    const inWindow = (handle) => app.request('POST', '/window', { handle });
    const measure = '[data-node-page] .zp-measure';
    const fieldOpen = () => app.exec('return !!document.querySelector("[data-node-page] textarea.zemro-seamless-editor")');

    try {
      // The application window opens the paragraph and starts typing.
      await inWindow(second);
      await app.waitFor(() => app.exec('return document.readyState === "complete" && !!document.querySelector(arguments[0] + " [data-src]")', [measure]), { timeout: 60000 });
      await doubleClick(app, await textPoint(app, measure, 'guesses', 0));
      await app.waitFor(() => editingAt('guesses'));
      await keys(typing('often '));

      // Meanwhile the main window changes the same paragraph and saves it.
      await inWindow(mainHandle);
      await doubleClick(app, await textPoint(app, measure, 'prediction', 0));
      await app.waitFor(() => editingAt('prediction'));
      await keys([...typing('branch '), ...chord(CTRL, ENTER)]);
      const saved = 'Branch branch prediction guesses the path.\n\nA wrong guess flushes the pipeline.\n';
      await app.waitFor(() => bodyOf(readFileSync(file(SHARED), 'utf8')) === saved, { timeout: 10000 });

      // The application window learns of it at once and shows what was typed there.
      await inWindow(second);
      const noticeText = () => app.exec('return document.querySelector("[data-notice]")?.textContent ?? null');
      const shown = await app.waitFor(async () => {
        const text = await noticeText();
        return text?.startsWith('This page changed while you were editing') ? text : null;
      }, { timeout: 10000 });
      assert.equal(shown, 'This page changed while you were editing, so that edit was not saved. What you typed: “Branch prediction often guesses the path.”');
      assert.equal(await fieldOpen(), true);

      // Its save is refused; the page file stays as the main window wrote it.
      await keys(chord(CTRL, ENTER));
      await app.waitFor(async () => (await noticeText()) === 'This page changed while you were editing, so that edit was not saved.');
      await app.holdsFor(() => bodyOf(readFileSync(file(SHARED), 'utf8')) === saved);
      const showsDraft = () => app.exec('return document.querySelector(arguments[0]).textContent.includes("often")', [measure]);
      assert.equal(await waitForValue(app, showsDraft, false), false);
    } finally {
      await inWindow(mainHandle);
    }
  });
});
