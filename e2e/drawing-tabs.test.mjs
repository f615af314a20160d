// Drawing tabs in the real program: a drawing saved elsewhere opens and is not
// rewritten by zooming or selecting; a rectangle drawn with the pointer is on
// disk after the pause, the page announces the save, and the file is the
// drawing library's own format; an element's link comes from the program's
// link picker and opens its note; images dropped from the desktop land where
// they were dropped; the library's menu becomes the program's and a choice
// there runs the library's item (last: after a right click the test engine
// sends presses without pointer events, aimed at the canvas); and nothing is
// fetched from outside the program. In English, German and Chinese, the
// rectangle and arrow tools show none of the library's English texts that its
// table lacks, and no key in place of a text (the arrowhead pickers' labels).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, realpathSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import {
  canvasPoint,
  chooseSharedMenuItem,
  contextClick,
  ctrlWheel,
  drawingSavedEvents,
  drawingTab,
  drawingTexts,
  drawRectangle,
  englishTextsLacking,
  lastPointerUpAt,
  openDrawing,
  pickDrawingTool,
  sharedMenuLabels,
} from './lib/drawing.mjs';
import { dragFiles, programWindowBox } from './lib/fileDrag.mjs';
import { invokeOk, programPid, startProgram } from './lib/harness.mjs';
import { sourcesPageKind, tabKeys } from './lib/sources.mjs';
import { treeRow } from './lib/tree.mjs';
import { chord, click, CTRL, down, fill, firstScreen, keys, move, pointer, press, reloadPage, shown, up } from './lib/ui.mjs';

const ENTER = '\uE007';

const PATH = 'board.excalidraw';

/** A drawing as the drawing library writes it elsewhere: a rectangle and a text, measured by another machine's fonts. */
const ELSEWHERE = JSON.stringify(
  {
    type: 'excalidraw',
    version: 2,
    source: 'https://excalidraw.com',
    elements: [
      { id: 'box1', type: 'rectangle', x: -100, y: -50, width: 200, height: 100, angle: 0, strokeColor: '#1e1e1e', backgroundColor: 'transparent', fillStyle: 'solid', strokeWidth: 2, strokeStyle: 'solid', roughness: 1, opacity: 100, groupIds: [], frameId: null, index: 'a0', roundness: null, seed: 1, version: 3, versionNonce: 7, isDeleted: false, boundElements: null, updated: 1, link: null, locked: false },
      { id: 'note1', type: 'text', x: -100, y: 80, width: 50, height: 25, angle: 0, strokeColor: '#1e1e1e', backgroundColor: 'transparent', fillStyle: 'solid', strokeWidth: 2, strokeStyle: 'solid', roughness: 1, opacity: 100, groupIds: [], frameId: null, index: 'a1', roundness: null, seed: 2, version: 5, versionNonce: 9, isDeleted: false, boundElements: null, updated: 1, link: null, locked: false, text: 'Goals 目标', fontSize: 20, fontFamily: 5, textAlign: 'left', verticalAlign: 'top', containerId: null, originalText: 'Goals 目标', autoResize: true, lineHeight: 1.25 },
    ],
    appState: { gridSize: 20, gridStep: 5, gridModeEnabled: false, viewBackgroundColor: '#ffffff' },
    files: {},
  },
  null,
  2,
);

describe('drawing tabs', () => {
  let app;
  let ws;
  /** Where the rectangle drawn by the first test starts, on screen. */
  let drawn;
  let scratch;
  const file = (path) => join(ws, path);

  before(async () => {
    scratch = realpathSync(mkdtempSync(join(tmpdir(), 'zemro-drawings-')));
    app = await startProgram();
    await firstScreen(app);
    ws = realpathSync((await invokeOk(app, 'create_workspace', { name: 'Drawings', inPicked: false })).workspacePath);
    writeFileSync(file(PATH), ELSEWHERE);
    writeFileSync(file('Plan.md'), '# Plan\n');
    await reloadPage(app, 'localStorage.setItem("zemro.tourDone", "1");');
    await app.waitFor(async () => (await sourcesPageKind(app).catch(() => null)) === 'workspace', { timeout: 30000 });
    await shown(app, treeRow(PATH), 30000);
  });

  after(async () => {
    await app?.close();
    rmSync(scratch, { recursive: true, force: true });
  });

  it('leaves the file alone on opening (its texts measured again), zoom and selection, and writes a drawn rectangle after the pause', async () => {
    const modified = statSync(file(PATH)).mtimeMs;
    await openDrawing(app, PATH);
    const centre = await canvasPoint(app, PATH, 0.5, 0.5);
    const zoom = () => app.exec('return document.querySelector(arguments[0] + " .reset-zoom-button")?.textContent ?? null', [drawingTab(PATH)]);
    const before = await zoom();
    await ctrlWheel(app, PATH, centre, -100);
    await app.waitFor(async () => (await zoom()) !== before, { timeout: 10000, what: 'the zoom changed' });
    // A click on empty canvas gives the editor the keys; everything selected, then the selection dropped again.
    await pointer(app, [move(await canvasPoint(app, PATH, 0.9, 0.9)), down, up]);
    await keys(app, chord(CTRL, 'a'));
    await app.waitFor(() => app.exec('return !!document.querySelector(arguments[0] + " .excalidraw .selected-shape-actions")', [drawingTab(PATH)]), {
      timeout: 10000,
      what: 'the selection',
    });
    await keys(app, chord('\uE00C'));
    await app.exec('window.dispatchEvent(new Event("blur")); return true;');
    assert.equal(statSync(file(PATH)).mtimeMs, modified, 'zoom and selection wrote nothing');
    assert.equal(readFileSync(file(PATH), 'utf8'), ELSEWHERE);

    // Right of the tool's properties panel and above the shapes in the middle.
    const from = await canvasPoint(app, PATH, 0.55, 0.15);
    const to = await canvasPoint(app, PATH, 0.7, 0.3);
    await drawRectangle(app, from, to);
    drawn = from;
    const saved = await app.waitFor(
      () => {
        const text = readFileSync(file(PATH), 'utf8');
        return text !== ELSEWHERE ? JSON.parse(text) : null;
      },
      { timeout: 15000, what: 'the rectangle on disk' },
    );
    assert.deepEqual(saved.elements.filter((e) => !e.isDeleted).map((e) => e.type), ['rectangle', 'text', 'rectangle']);
    // One save, the drawn rectangle's: zooming and selecting sent none.
    const events = await drawingSavedEvents(app);
    assert.deepEqual(events.map((e) => e.path), [PATH]);
    assert.ok(events[0].at - (await lastPointerUpAt(app)) >= 800, 'saved only after the pause');
    assert.equal(execFileSync('jq', ['-r', '.type, .version', file(PATH)], { encoding: 'utf8' }), 'excalidraw\n2\n');
    assert.equal(await app.exec('return document.querySelector(arguments[0]).hasAttribute("data-edited")', [drawingTab(PATH)]), true);
  });

  it('takes an element’s link from the program’s link picker and opens the note it names in a new tab', async () => {
    // A click on its top edge selects the drawn rectangle (the view below the drawing may have
    // changed its height meanwhile; the shapes stay where they were); the editor's link key opens
    // the program's picker in place of its own field.
    const edge = { x: drawn.x + 40, y: drawn.y };
    await pointer(app, [move(edge), down, up]);
    await keys(app, chord(CTRL, 'k'));
    await shown(app, `[data-link-picker="${PATH}"] .zn-pick-field`);
    assert.equal(await app.exec('return !!document.querySelector(".excalidraw-hyperlinkContainer input")'), false, 'the editor’s own link field is closed');
    await fill(app, '.zn-pick-field', 'Pla');
    await app.waitFor(() => app.exec('return document.querySelector("[data-pick-row=file][aria-selected=true]")?.textContent ?? null'), { what: 'the highlighted row' });
    await press(app, ENTER);
    const linked = await app.waitFor(
      () => JSON.parse(readFileSync(file(PATH), 'utf8')).elements.find((e) => e.link === '[[Plan]]') ?? null,
      { timeout: 15000, what: 'the link on disk' },
    );
    assert.equal(linked.type, 'rectangle');

    // Selecting the linked element again shows its link, which opens the note in a new tab.
    await pointer(app, [move(await canvasPoint(app, PATH, 0.9, 0.9)), down, up, move(edge), down, up]);
    await click(app, '.excalidraw-hyperlinkContainer-link');
    await app.waitFor(async () => (await tabKeys(app)).includes('Plan.md') || null, { timeout: 15000, what: 'the note in a tab' });
    assert.ok((await tabKeys(app)).includes(PATH), 'the drawing stays open');
  });

  it('puts images dropped from the desktop where they were dropped, 24 apart and at most 480 wide', async () => {
    // Back from the note the last test opened.
    await openDrawing(app, PATH);
    const wide = join(scratch, 'wide.png');
    const small = join(scratch, 'small.png');
    execFileSync('convert', ['-size', '900x300', 'xc:#4dabf7', wide]);
    execFileSync('convert', ['-size', '120x80', 'xc:#ff8787', small]);
    const before = JSON.parse(readFileSync(file(PATH), 'utf8')).elements.length;
    const at = await canvasPoint(app, PATH, 0.4, 0.6);
    const box = programWindowBox(app, programPid(app));
    const scale = await app.exec('return window.devicePixelRatio');
    await dragFiles(app, [wide, small], { x: box.x + Math.round(at.x * scale), y: box.y + Math.round(at.y * scale) });
    const saved = await app.waitFor(
      () => {
        const data = JSON.parse(readFileSync(file(PATH), 'utf8'));
        return data.elements.filter((e) => e.type === 'image').length === 2 ? data : null;
      },
      { timeout: 20000, what: 'the images on disk' },
    );
    assert.equal(saved.elements.length, before + 2);
    const [first, second] = saved.elements.filter((e) => e.type === 'image');
    assert.deepEqual([first.width, first.height, second.width, second.height], [480, 160, 120, 80]);
    // Both centred on the drop point, the second moved by 24 in each direction.
    const centre = (e) => ({ x: e.x + e.width / 2, y: e.y + e.height / 2 });
    assert.ok(Math.abs(centre(second).x - centre(first).x - 24) < 0.01 && Math.abs(centre(second).y - centre(first).y - 24) < 0.01, JSON.stringify([centre(first), centre(second)]));
    assert.deepEqual(Object.values(saved.files).map((f) => [f.mimeType, f.dataURL.startsWith('data:image/png;base64,')]), [['image/png', true], ['image/png', true]]);
  });

  it('shows the program’s menu on a right click, without adding to the library, and runs the editor’s item chosen there', async () => {
    const point = await canvasPoint(app, PATH, 0.7, 0.7);
    await contextClick(app, point);
    const labels = await sharedMenuLabels(app);
    assert.ok(labels.includes('Select all'), labels.join(', '));
    assert.ok(!labels.some((l) => /library/i.test(l)), labels.join(', '));
    // The library's own menu is there, hidden, for the program to click.
    assert.equal(await app.exec('const m = document.querySelector(".excalidraw .context-menu"); return !!m && getComputedStyle(m.closest(".popover")).visibility'), 'hidden');
    await app.exec('document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })); return true;');
    await app.waitFor(() => app.exec('return !document.querySelector("[data-context-menu]") && !document.querySelector(".excalidraw .context-menu")'), {
      timeout: 10000,
      what: 'both menus closed',
    });

    await contextClick(app, point);
    await sharedMenuLabels(app);
    await chooseSharedMenuItem(app, 'Select all');
    await app.waitFor(() => app.exec('return !!document.querySelector(arguments[0] + " .excalidraw .selected-shape-actions")', [drawingTab(PATH)]), {
      timeout: 10000,
      what: 'everything selected',
    });
  });

  it('loads nothing from outside the program', async () => {
    const outside = await app.exec(
      `return performance.getEntriesByType('resource').map((r) => r.name).filter((name) => !name.startsWith(location.origin) && !/^(data|blob):/.test(name));`,
    );
    assert.deepEqual(outside, []);
    // The hand-drawn font came from the program's own assets (the content network is only its fallback).
    const excalifont = await app.exec('return [...document.fonts].filter((f) => f.family === "Excalifont").map((f) => f.status)');
    assert.ok(excalifont.includes('loaded'), excalifont.join(', '));
    assert.ok(!excalifont.includes('error'), excalifont.join(', '));
  });
});

// Texts shaped like keys ("arrowhead_start"): a label the library never looked up.
const keyShaped = (texts) => texts.filter((text) => /^[a-z]+(?:_[a-z]+)+$/.test(text));

const LANGUAGES = [
  { name: 'English', code: 'en', library: 'en', folder: 'Sketches', arrowType: 'Arrow type', flowchart: /flowchart/, arrowheads: ['Start arrowhead', 'End arrowhead'] },
  { name: 'German', code: 'de', library: 'de-DE', folder: 'Skizzen', arrowType: 'Pfeilart', flowchart: /Flussdiagramm/, arrowheads: ['Pfeilspitze am Anfang', 'Pfeilspitze am Ende'] },
  { name: 'Chinese', code: 'zh', library: 'zh-CN', folder: '草图', arrowType: '箭头类型', flowchart: /流程图/, arrowheads: ['起点箭头', '终点箭头'] },
];

for (const language of LANGUAGES) {
  describe(`drawing tabs in ${language.name}`, () => {
    let app;
    const SKETCH = 'Skizze.excalidraw';

    before(async () => {
      app = await startProgram();
      await firstScreen(app);
      const ws = realpathSync((await invokeOk(app, 'create_workspace', { name: language.folder, inPicked: false })).workspacePath);
      writeFileSync(join(ws, SKETCH), '');
      await reloadPage(app, `localStorage.setItem("zemro.tourDone", "1"); localStorage.setItem("zemro.uiLang", "${language.code}");`);
      await app.waitFor(async () => (await sourcesPageKind(app).catch(() => null)) === 'workspace', { timeout: 30000 });
      await shown(app, treeRow(SKETCH), 30000);
    });

    after(async () => {
      await app?.close();
    });

    it('shows none of the library’s English texts its table lacks, and no key in place of a text, on the rectangle and arrow tools', async () => {
      const english = language.library === 'en' ? [] : await englishTextsLacking(language.library);
      const inEnglish = (texts) => texts.filter((text) => english.some((pattern) => pattern.test(text)));
      const hint = () => app.exec('return document.querySelector(arguments[0] + " .HintViewer")?.textContent ?? null', [drawingTab(SKETCH)]);
      await openDrawing(app, SKETCH);

      // A drawn rectangle stays selected: its properties, and the hints to add text and to start a flowchart.
      await drawRectangle(app, await canvasPoint(app, SKETCH, 0.5, 0.3), await canvasPoint(app, SKETCH, 0.65, 0.45));
      const rectangleHint = await app.waitFor(hint, { what: 'the rectangle’s hints' });
      const withRectangle = await drawingTexts(app, SKETCH);
      assert.deepEqual([...inEnglish(withRectangle), ...keyShaped(withRectangle)], []);
      if (language.flowchart) assert.match(rectangleHint, language.flowchart);

      // The arrow tool's properties: its type, and the pickers of its two arrowheads, each named in the language.
      await pickDrawingTool(app, 'arrow');
      await app.waitFor(async () => ((await hint()) ?? rectangleHint) !== rectangleHint || null, { what: 'the arrow tool’s hint' });
      const withArrow = await drawingTexts(app, SKETCH);
      if (language.arrowType) assert.ok(withArrow.includes(language.arrowType), withArrow.join(' | '));
      for (const label of language.arrowheads) assert.ok(withArrow.includes(label), `${label} in ${withArrow.join(' | ')}`);
      assert.deepEqual([...inEnglish(withArrow), ...keyShaped(withArrow)], []);
    });
  });
}
