// Driving the file tree of the sources view: its rows, their menus, inline
// inputs, dragging a row and the tree's notices.
import { click, down, move, pointer, shown, up } from './ui.mjs';

/** The selector of the row of a workspace path. */
export const treeRow = (path) => `[data-tree-row][data-tree-path="${path.replace(/"/g, '\\"')}"]`;

/** The middle of the row of a path in viewport pixels, once it is shown. */
export async function rowPoint(app, path, timeout = 20000) {
  await shown(app, treeRow(path), timeout);
  return app.exec(
    `const r = document.querySelector(arguments[0]).getBoundingClientRect();
     return { x: Math.round(r.left + Math.min(r.width / 2, 60)), y: Math.round(r.top + r.height / 2) };`,
    [treeRow(path)],
  );
}

/**
 * Opens the row's menu. The menu event is dispatched at the row's middle:
 * WebKit's driver takes a right press that opened a menu as still held, and
 * the next left press then reaches the page as a move.
 */
export async function openRowMenu(app, path) {
  const p = await rowPoint(app, path);
  await app.exec(
    `document.querySelector(arguments[0]).dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: arguments[1].x, clientY: arguments[1].y }));
     return true;`,
    [treeRow(path), p],
  );
  await shown(app, '[data-context-menu] [role=menuitem]');
}

/** Clicks the entry of the open menu with this text. */
export async function chooseMenuItem(app, text) {
  const css = await app.waitFor(() =>
    app.exec(
      `const item = [...document.querySelectorAll('[data-context-menu] [role=menuitem]')].find((b) => b.textContent.trim() === arguments[0]);
       if (!item) return null;
       item.setAttribute('data-pick', '1');
       return '[data-context-menu] [data-pick="1"]';`,
      [text],
    ),
  );
  await click(app, css);
}

/** Drags the row of `from` onto the row of `to` with the primary button, in steps past the drag threshold. */
export async function dragRow(app, from, to, { whileOver } = {}) {
  const a = await rowPoint(app, from);
  const b = await rowPoint(app, to);
  await app.request('POST', '/actions', {
    actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [move(a), down, move({ x: a.x + 3, y: a.y + 4 }), move({ x: a.x + 8, y: a.y + 10 }), move(b), move({ x: b.x + 1, y: b.y })] }],
  });
  const seen = whileOver ? await whileOver() : undefined;
  await pointer(app, [up]);
  return seen;
}

/** The keys of the tree's notices shown now. */
export const treeNotices = (app) => app.exec('return [...document.querySelectorAll("[data-tree-notice]")].map((n) => ({ key: n.dataset.treeNotice, text: n.textContent }))');
