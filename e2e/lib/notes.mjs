// Driving a note tab of the sources view: opening a file in it, putting the
// caret at the end of a line of its editor, typing there, opening the
// editor's menu on a line, where a word of a read view's text lies, and
// clicking a link of the read view.
import { click, down, keys, move, pointer, shown, up } from './ui.mjs';
import { treeRow } from './tree.mjs';

const END = '\uE010';
const key = (value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }];

/** The selector of the note tab of a path. */
export const noteTab = (path) => `[data-markdown-file="${path.replace(/"/g, '\\"')}"]`;

/**
 * Opens a file from the tree and waits for its editor, or its read view; a
 * note that opens in the other mode (the last one chosen) is switched.
 */
export async function openNote(app, path, { mode = 'edit' } = {}) {
  await click(app, treeRow(path));
  await shown(app, `${noteTab(path)}[data-mode]`, 30000);
  if ((await app.exec('return document.querySelector(arguments[0]).dataset.mode', [noteTab(path)])) !== mode) {
    await click(app, `${noteTab(path)} .zn-modes button:${mode === 'read' ? 'first-child' : 'last-child'}`);
  }
  await shown(app, mode === 'edit' ? `${noteTab(path)} .cm-content` : `${noteTab(path)}[data-mode=read]`, 30000);
}

/** Clicks the middle of the read view's link whose text is `text`, once it is shown. */
export async function clickNoteLink(app, path, text) {
  const at = await app.waitFor(
    () =>
      app.exec(
        `const link = [...document.querySelectorAll(arguments[0] + ' a')].find((a) => a.textContent === arguments[1]);
         if (!link) return null;
         const b = link.getBoundingClientRect();
         return { x: Math.round(b.left + b.width / 2), y: Math.round(b.top + b.height / 2) };`,
        [noteTab(path), text],
      ),
    { what: `the link ${text}` },
  );
  await pointer(app, [move(at), down, up]);
}

/** The editor's lines of a note tab, joined by line breaks. */
export const editorText = (app, path) =>
  app.exec('return [...document.querySelectorAll(arguments[0] + " .cm-line")].map((l) => l.textContent).join("\\n")', [noteTab(path)]);

/** Clicks into the first editor line of the note that contains `text`, then presses End. */
export async function caretAtLineEnd(app, path, text) {
  const at = await app.waitFor(() =>
    app.exec(
      `const line = [...document.querySelectorAll(arguments[0] + ' .cm-line')].find((l) => l.textContent.includes(arguments[1]));
       if (!line) return null;
       const b = line.getBoundingClientRect();
       return { x: Math.round(b.left + 4), y: Math.round(b.top + b.height / 2) };`,
      [noteTab(path), text],
    ),
  );
  await pointer(app, [move(at), down, { type: 'pointerUp', button: 0 }]);
  await keys(app, key(END));
}

/** Types text as single key presses. */
export const typeText = (app, text) => keys(app, [...text].flatMap(key));

/** The number N of the first "Paragraph N" line or block shown below the note's bar. */
export const topParagraph = (app, path) =>
  app.exec(
    `const tab = document.querySelector(arguments[0]);
     const top = tab.querySelector('[data-file-bar]').getBoundingClientRect().bottom;
     const blocks = [...tab.querySelectorAll('.cm-line, [data-src]')].filter((b) => /^Paragraph \\d+/.test(b.textContent));
     const first = blocks.find((b) => b.getBoundingClientRect().bottom > top + 2);
     return first ? Number(/^Paragraph (\\d+)/.exec(first.textContent)[1]) : null;`,
    [noteTab(path)],
  );

/** Opens the editor menu of a note on its line with exactly this text, leaving the selection as it is. */
export async function openLineMenu(app, path, text) {
  await app.waitFor(() =>
    app.exec(
      `const line = [...document.querySelectorAll(arguments[0] + ' .cm-line')].find((l) => l.textContent === arguments[1]);
       if (!line) return null;
       const b = line.getBoundingClientRect();
       line.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: b.left + 20, clientY: b.top + b.height / 2 }));
       return true;`,
      [noteTab(path), text],
    ),
  );
  await shown(app, '[data-context-menu] [role=menuitem]');
}

/** Points on the first and the last character of a word in the first text node of an element, for a drag that selects it. */
export function wordEnds(app, css, word) {
  return app.waitFor(() =>
    app.exec(
      `const text = document.querySelector(arguments[0])?.firstChild;
       const at = text?.data?.indexOf(arguments[1]) ?? -1;
       if (at < 0) return null;
       const box = (from) => { const r = document.createRange(); r.setStart(text, from); r.setEnd(text, from + 1); return r.getBoundingClientRect(); };
       const a = box(at), b = box(at + arguments[1].length - 1);
       return { from: { x: Math.round(a.left + 1), y: Math.round(a.top + a.height / 2) }, to: { x: Math.round(b.right - 1), y: Math.round(b.top + b.height / 2) } };`,
      [css, word],
    ),
  );
}
