// The reading view in the real program: a page read from its page file, edited
// in place by a real double-click, and highlighted by a real selection. The
// view, the in-place edit state and the annotation pieces are built into a test
// bundle and run over the desktop repository in the main window.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startProgram } from './lib/harness.mjs';
import { wikiPage } from './lib/fixtures.mjs';
import { buildTestBundle } from './lib/bundles.mjs';
import { click, doubleClick, down, keys as sendKeys, move, pointer as sendPointer, up } from './lib/ui.mjs';

const buildPageBundle = () => buildTestBundle('src/wiki/testing/mountPage.tsx', 'ZemroPageTest', { css: true });

const PAGE = 'n_0001_read';
const BODY = [
  'A first paragraph that stays as it is.',
  '',
  'The cache keeps **recently used entries** close to the processor.',
  '',
  '## Eviction',
  '',
  'When the cache is full, the least recently used line goes first.',
].join('\n');

// In chapter order already, so that the program's own load writes nothing back.
const page = (bodyMd) => wikiPage({ id: PAGE, title: 'Caches', categoryPath: 'Hardware', summary: 'How caches keep data close.', sortOrder: 1_000_000, bodyMd });

describe('reading view in the program', () => {
  let app;
  let bundle;
  let file;

  before(async () => {
    const [code, started] = await Promise.all([buildPageBundle(), startProgram()]);
    bundle = code;
    app = started;
    const status = await app.invoke('vault_status');
    assert.ok(status.ok, JSON.stringify(status));
    file = join(status.ok.wikiRoot, 't_0001', `${PAGE}.md`);
    // The program's own store loads (and may write back) its pages first; the test's writes come after.
    await app.waitFor(() => app.exec('return !!document.querySelector("[data-page-scroll]") && !document.getElementById("zemro-boot")'), { timeout: 60000 });
    await inject();
  });

  after(async () => {
    await app?.close();
  });

  /** Loads the bundle into the current page (again after a reload). */
  async function inject() {
    await app.exec(`${bundle}\nreturn true;`);
  }

  function inPage(body, args = []) {
    return app.execAsync(
      `const t = window.__zemroPageTest;
       try { return await (async () => { ${body} })(); }
       catch (e) { return { thrown: e.name + ': ' + e.message }; }`,
      args,
    );
  }

  /** Viewport point of the left edge of one character of a text, found by its text and an offset in it. */
  function charPoint(selector, text, index, edge = 'left') {
    return app.exec(
      `const root = document.querySelector(arguments[0]);
       const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
       for (let n = walker.nextNode(); n; n = walker.nextNode()) {
         const at = n.nodeValue.indexOf(arguments[1]);
         if (at < 0) continue;
         const r = document.createRange();
         r.setStart(n, at + arguments[2]);
         r.setEnd(n, at + arguments[2] + 1);
         const box = r.getBoundingClientRect();
         return { x: Math.round(arguments[3] === 'left' ? box.left + 1 : box.right - 1), y: Math.round(box.top + box.height / 2) };
       }
       return null;`,
      [selector, text, index, edge],
    );
  }

  const pointer = (actions) => sendPointer(app, actions);
  const keys = (actions) => sendKeys(app, actions);

  it('opens the paragraph at the clicked character inside bold text and saves only that range to the page file', async () => {
    const written = await inPage(`await t.repo.upsertNode(arguments[0]); await t.mountPage(arguments[1]); return true;`, [page(BODY), PAGE]);
    assert.equal(written, true, JSON.stringify(written));
    const before = readFileSync(file, 'utf8');
    assert.ok(before.endsWith(`\n${BODY}\n`));

    await app.waitFor(() => app.exec('return !!document.querySelector("#zemro-page-test strong")'));
    // The "u" of "used", inside the bold phrase.
    const at = await charPoint('#zemro-page-test strong', 'used', 0);
    assert.ok(at, 'the bold text is drawn');
    await doubleClick(app, at);

    const field = await app.waitFor(() =>
      app.exec(`const f = document.querySelector('#zemro-page-test textarea.zemro-seamless-editor');
                return f && { value: f.value, caret: f.selectionStart, focused: document.activeElement === f, tag: f.parentElement.tagName };`),
    );
    const paragraph = 'The cache keeps **recently used entries** close to the processor.';
    assert.deepEqual(field, { value: paragraph, caret: paragraph.indexOf('used'), focused: true, tag: 'P' });

    await keys([
      { type: 'keyDown', value: 'x' },
      { type: 'keyUp', value: 'x' },
      { type: 'keyDown', value: '\uE009' },
      { type: 'keyDown', value: '\uE007' },
      { type: 'keyUp', value: '\uE007' },
      { type: 'keyUp', value: '\uE009' },
    ]);
    assert.ok((await inPage('return await t.settled();')) >= 1);
    assert.equal(await app.exec('return !!document.querySelector("#zemro-page-test textarea")'), false);

    // The body changed at exactly that place; the header only says who changed the page and when.
    const split = (text) => {
      const end = text.indexOf('\n---\n', 4);
      return { header: text.slice(0, end).split('\n'), body: text.slice(end + 5) };
    };
    const was = split(before);
    const cut = BODY.indexOf(paragraph) + paragraph.indexOf('used');
    // The store settles the edit before its queued write replaces the page file.
    await app.waitFor(() => split(readFileSync(file, 'utf8')).body === `${BODY.slice(0, cut)}x${BODY.slice(cut)}\n`, { timeout: 10000 }).catch(() => {});
    const now = split(readFileSync(file, 'utf8'));
    assert.equal(now.body, `${BODY.slice(0, cut)}x${BODY.slice(cut)}\n`);
    const changed = now.header.filter((line, i) => line !== was.header[i]);
    assert.deepEqual(changed.map((line) => line.split(':')[0]), ['provenance', 'updated_at']);
    assert.ok(changed.includes('provenance: user_edited'));
    assert.equal(await app.exec('return document.querySelector("#zemro-page-test strong").textContent'), 'recently xused entries');
  });

  it('keeps a highlight made from a real selection across a reload, anchored to the same words', async () => {
    await inPage(`await t.mountPage(arguments[0]); return true;`, [PAGE]);
    const section = '#zemro-page-test #eviction-body';
    await app.waitFor(() => app.exec(`return !!document.querySelector(arguments[0])`, [section]));
    const from = await charPoint(section, 'least recently used', 0, 'left');
    const to = await charPoint(section, 'least recently used', 'least recently used'.length - 1, 'right');
    await pointer([move(from), down, move(to), up]);
    assert.equal(await app.exec('return String(window.getSelection())'), 'least recently used');

    await click(app, '[data-action="highlight"]');
    assert.ok((await inPage('return await t.settled();')) >= 1);

    const stored = await inPage(`return (await t.repo.loadAnnotations()).map((a) => ({ nodeId: a.nodeId, quote: a.quote, prefix: a.prefix, suffix: a.suffix, note: a.note }));`);
    assert.deepEqual(stored, [{ nodeId: PAGE, quote: 'least recently used', prefix: 'When the cache is full, the', suffix: 'line goes first.', note: '' }]);

    // The body changes above the highlight before the program reloads.
    const edited = await inPage(
      `const [node] = (await t.repo.loadNodes()).filter((n) => n.id === arguments[0]);
       await t.repo.upsertNode({ ...node, bodyMd: node.bodyMd.replace('## Eviction', 'A new paragraph mentions the least recently used idea too.\\n\\n## Eviction') });
       return true;`,
      [PAGE],
    );
    assert.equal(edited, true);
    await app.exec('location.reload(); return true;');
    await app.waitFor(async () => (await app.exec('return document.readyState === "complete" && !window.__zemroPageTest && (document.getElementById("root")?.childElementCount ?? 0) > 0')));
    await inject();
    await inPage(`await t.mountPage(arguments[0]); return true;`, [PAGE]);

    const marks = await app.waitFor(() =>
      app.exec(`const marks = [...document.querySelectorAll('#zemro-page-test mark.zemro-annot')];
                return marks.length && marks.map((m) => ({ text: m.textContent, section: m.closest('article')?.id, label: m.getAttribute('aria-label') }));`),
    );
    assert.deepEqual(marks, [{ text: 'least recently used', section: 'eviction-body', label: 'Highlighted text, open its note: least recently used' }]);
  });

  it('keeps the reader on the same paragraph when switching to the editor and back, with the caret on a line being read', async () => {
    const para = (n) => `Paragraph ${n} begins here. ${'It carries enough words to wrap over several lines of the narrow reading column. '.repeat(3)}It ends here.`;
    const text = Array.from({ length: 30 }, (_, i) => (i === 13 ? `- ${para(i)}` : para(i))).join('\n\n');
    await app.exec('window.__zemroPageTest.mountSwitch(arguments[0]); return true;', [text]);
    await app.waitFor(() => app.exec('return document.querySelectorAll("#zemro-switch-body p").length >= 29'));
    // Halfway into paragraph 12.
    await app.exec(`const s = document.getElementById('zemro-switch-scroller');
      const p = [...document.querySelectorAll('#zemro-switch-body p')].find((e) => e.textContent.startsWith('Paragraph 12 '));
      s.scrollTop += p.getBoundingClientRect().top - s.getBoundingClientRect().top + p.getBoundingClientRect().height / 2;
      return true;`);
    const position = await app.exec('return window.__zemroPageTest.switchTo("edit", arguments[0]);', [text]);
    const start12 = text.indexOf('Paragraph 12 ');
    assert.equal(position.dy, 0);
    assert.ok(position.offset > start12 + 50 && position.offset < text.indexOf('Paragraph 13 '), JSON.stringify(position));

    const place = await app.waitFor(async () => {
      const p = await app.exec('return window.__zemroPageTest.editorPlace();');
      return p && p.caretLine.includes('Paragraph 13 ') ? p : null;
    });
    assert.equal(place.top, start12);
    // The caret goes after the list marker of the first line fully in view.
    assert.equal(place.caret, text.indexOf('Paragraph 13 '));

    await new Promise((r) => setTimeout(r, 600));
    const back = await app.exec('return window.__zemroPageTest.switchTo("read", arguments[0]);', [text]);
    assert.ok(back.offset >= start12 && back.offset < text.indexOf('Paragraph 13 '), JSON.stringify(back));
    await app.waitFor(() => app.exec('return window.__zemroPageTest.restoredViews() === 1'));
    // The restore repeats over the next frames.
    await new Promise((r) => setTimeout(r, 200));
    const atTop = await app.waitFor(() =>
      app.exec(`const s = document.getElementById('zemro-switch-scroller');
        const top = s.getBoundingClientRect().top + 1;
        const p = [...document.querySelectorAll('#zemro-switch-body p')].find((e) => { const b = e.getBoundingClientRect(); return b.top <= top && b.bottom > top; });
        return p && s.scrollTop > 0 ? p.textContent.slice(0, 13) : null;`),
    );
    assert.equal(atTop, 'Paragraph 12 ');
  });

  it('edits a table cell of the live editor in place through the reading view\'s cell editor, padding a short row', async () => {
    const text = 'Intro line.\n\n| Name | Value |\n|---|---|\n| alpha | 1 |\n| beta |\n\nAfter.';
    await app.exec('window.__zemroPageTest.mountSwitch(arguments[0]); return true;', [text]);
    await app.exec('window.__zemroPageTest.switchTo("edit", arguments[0]); return true;', [text]);
    await app.waitFor(() => app.exec('return !!document.querySelector("#zemro-switch-body .cm-live-table td")'));
    const fieldValue = () => app.exec('const f = document.querySelector("#zemro-switch-body .cm-live-table input.zemro-seamless-editor"); return f && f.value;');

    // One click opens the cell with its text (the click waits until nothing moving covers it).
    await click(app, '#zemro-switch-body .cm-live-table table tbody tr:first-child td:nth-child(2)');
    assert.equal(await app.waitFor(fieldValue), '1');
    await keys([...'|2'].flatMap((k) => [{ type: 'keyDown', value: k }, { type: 'keyUp', value: k }]).concat([{ type: 'keyDown', value: '\uE007' }, { type: 'keyUp', value: '\uE007' }]));
    // Enter wrote the cell (its pipe escaped) and opened the cell below, missing from the short row.
    await app.waitFor(async () => (await app.exec('return window.__zemroPageTest.editorDoc()'))?.includes('1\\|2'));
    assert.equal(await app.exec('return window.__zemroPageTest.editorDoc()'), 'Intro line.\n\n| Name | Value |\n|---|---|\n| alpha | 1\\|2 |\n| beta |  |\n\nAfter.');
    assert.equal(await app.waitFor(async () => ((await fieldValue()) === '' ? 'empty' : null)), 'empty');
    await keys([{ type: 'keyDown', value: 'z' }, { type: 'keyUp', value: 'z' }, { type: 'keyDown', value: '\uE00C' }, { type: 'keyUp', value: '\uE00C' }]);
    // Escape closes the cell without writing it.
    await app.waitFor(async () => (await fieldValue()) === null);
    assert.equal(await app.exec('return window.__zemroPageTest.editorDoc()'), 'Intro line.\n\n| Name | Value |\n|---|---|\n| alpha | 1\\|2 |\n| beta |  |\n\nAfter.');
  });
});
