// Driving a drawing tab of the sources view: opening a drawing from the tree,
// points on its canvas, drawing a rectangle with the pointer, picking a tool,
// zooming with Ctrl and the wheel, the "zemro:drawing-saved" events the page
// sent, the texts a tab shows, and the drawing library's own language tables.
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

import { ROOT } from './harness.mjs';
import { chord, click, CTRL, down, ESCAPE, keys, move, pointer, shown, up } from './ui.mjs';
import { treeRow } from './tree.mjs';

/** The selector of the drawing tab of a path. */
export const drawingTab = (path) => `[data-drawing-file="${path.replace(/"/g, '\\"')}"]`;

/** Opens a drawing from the tree and waits for its editor's canvas; from then on the page records saved events. */
export async function openDrawing(app, path) {
  await app.exec(`if (!window.__zemroDrawingSaved) {
      window.__zemroDrawingSaved = [];
      addEventListener('zemro:drawing-saved', (e) => window.__zemroDrawingSaved.push({ path: e.detail, at: performance.now() }));
      addEventListener('pointerup', () => (window.__zemroLastPointerUp = performance.now()), true);
    }
    return true;`);
  await click(app, treeRow(path));
  await shown(app, `${drawingTab(path)} canvas.interactive`, 60000);
}

/**
 * Selects every shape of a drawing, trying again while the editor is still settling. Each try first leaves any
 * text being edited and clicks empty canvas at a point of its own: two clicks on one spot that a busy page delivers
 * close together are a double click, which starts a text there, and Ctrl+A then selects that text's letters.
 */
export function selectAllShapes(app, path, timeout = 20000) {
  let attempt = 0;
  return app.waitFor(
    async () => {
      await keys(app, chord(ESCAPE));
      const spot = attempt++ % 2 === 0 ? 0.95 : 0.8;
      await pointer(app, [move(await canvasPoint(app, path, 0.95, spot)), down, up]);
      await keys(app, chord(CTRL, 'a'));
      return app.exec(
        'const tab = document.querySelector(arguments[0]); return !!tab?.querySelector(".excalidraw .selected-shape-actions") && !tab.querySelector(".excalidraw-wysiwyg");',
        [drawingTab(path)],
      );
    },
    { timeout, interval: 500, what: 'the drawn shapes selected' },
  );
}

/** Waits until the drawing tab holds no edit that is not on disk yet, its saves settled. */
export const drawingSaved = (app, path, timeout = 20000) => shown(app, `${drawingTab(path)}:not([data-unsaved])`, timeout);

/** The "zemro:drawing-saved" events since the first drawing was opened: the path and the page's time. */
export const drawingSavedEvents = (app) => app.exec('return window.__zemroDrawingSaved ?? []');

/** The page's time of the last pointer release. */
export const lastPointerUpAt = (app) => app.exec('return window.__zemroLastPointerUp ?? null');

/** A viewport point of the drawing's canvas, at fractions of its width and height. */
export const canvasPoint = (app, path, fx, fy) =>
  app.exec(
    `const b = document.querySelector(arguments[0] + ' canvas.interactive').getBoundingClientRect();
     return { x: Math.round(b.left + b.width * arguments[1]), y: Math.round(b.top + b.height * arguments[2]) };`,
    [drawingTab(path), fx, fy],
  );

/** Picks the rectangle tool in the editor's toolbar and drags a rectangle from one point to the other. */
export async function drawRectangle(app, from, to) {
  await pickDrawingTool(app, 'rectangle');
  const mid = { x: Math.round((from.x + to.x) / 2), y: Math.round((from.y + to.y) / 2) };
  await pointer(app, [move(from), down, move(mid), move(to), up]);
}

/** Picks a tool of the editor's toolbar by the library's name for it ("rectangle", "arrow", …). */
export const pickDrawingTool = (app, tool) => click(app, `.excalidraw [data-testid="toolbar-${tool}"] ~ .ToolIcon__icon`);

/** Every text a drawing tab shows or names: its text nodes, and its titles, labels and placeholders. */
export const drawingTexts = (app, path) =>
  app.exec(
    `const tab = document.querySelector(arguments[0]);
     const out = [];
     const walker = document.createTreeWalker(tab, NodeFilter.SHOW_TEXT);
     for (let node = walker.nextNode(); node; node = walker.nextNode()) if (node.nodeValue.trim()) out.push(node.nodeValue.trim());
     for (const el of tab.querySelectorAll('[title], [aria-label], [placeholder]'))
       for (const name of ['title', 'aria-label', 'placeholder']) if (el.getAttribute(name)) out.push(el.getAttribute(name).trim());
     return out;`,
    [drawingTab(path)],
  );

const LIBRARY_LOCALES = join(ROOT, 'web', 'node_modules', '@excalidraw', 'excalidraw', 'dist', 'prod', 'locales');

/** The drawing library's own table of a language ("en", "de-DE", …), as it ships, its texts by dotted key. */
async function libraryTable(language) {
  const file = readdirSync(LIBRARY_LOCALES).find((name) => new RegExp(`^${language}-[A-Z0-9]+\\.js$`).test(name));
  const flat = (table, prefix = '') =>
    Object.entries(table).flatMap(([key, value]) => (typeof value === 'string' ? [[prefix + key, value]] : flat(value, `${prefix}${key}.`)));
  return new Map(flat((await import(pathToFileURL(join(LIBRARY_LOCALES, file)).href)).default));
}

/**
 * The library's English texts whose keys its own table of `language` lacks, as
 * patterns of the texts it shows (its values and modifier key filled in): a
 * sentence found anywhere in a text (the library joins hints into one line), a
 * single word only as a whole text; texts that the language's table uses
 * itself ("Text") are left out.
 */
export async function englishTextsLacking(language) {
  const english = await libraryTable('en');
  const own = await libraryTable(language);
  const used = new Set(own.values());
  const pattern = (text) => {
    const body = text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&').replace(/\\\{\\\{\w+\\\}\\\}/g, '.+').replace(/CtrlOrCmd/g, '(?:Ctrl|Cmd)');
    return new RegExp(text.includes(' ') ? body : `^${body}$`);
  };
  return [...english].filter(([key, text]) => !own.has(key) && !used.has(text)).map(([, text]) => pattern(text));
}

/** A right click at a viewport point. */
export async function contextClick(app, point) {
  await app.request('POST', '/actions', {
    actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [move(point), { type: 'pointerDown', button: 2 }, { type: 'pointerUp', button: 2 }] }],
  });
  await app.request('DELETE', '/actions');
}

/** The labels of the shared context menu's first level, once it is open. */
export const sharedMenuLabels = (app) =>
  app.waitFor(() => app.exec('const m = document.querySelector("[data-context-menu]"); return m ? [...m.querySelectorAll(".zs-menu-label")].map((l) => l.textContent) : null'), {
    timeout: 10000,
    what: 'the shared menu',
  });

/**
 * Chooses the shared menu's first-level item with this label by its keys (after
 * a right click the test engine aims the next presses at the canvas).
 */
export async function chooseSharedMenuItem(app, label) {
  const index = (await sharedMenuLabels(app)).indexOf(label);
  if (index < 0) throw new Error(`no menu item ${label}`);
  const press = (value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }];
  await keys(app, [...Array.from({ length: index + 1 }, () => press('\uE015')).flat(), ...press('\uE007')]);
}

/** Zooms the drawing at a point as Ctrl and the mouse wheel do (the driver sends no wheel). */
export const ctrlWheel = (app, path, point, deltaY) =>
  app.exec(
    `const canvas = document.querySelector(arguments[0] + ' canvas.interactive');
     canvas.dispatchEvent(new WheelEvent('wheel', { deltaY: arguments[3], ctrlKey: true, clientX: arguments[1], clientY: arguments[2], bubbles: true, cancelable: true }));
     return true;`,
    [drawingTab(path), point.x, point.y, deltaY],
  );
