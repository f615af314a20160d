// Clicks beside the editor's text in a note tab: a left click puts the caret at
// the nearest text position (or saves an open inline edit when that line is a
// rendered block); a right click opens the editor's own menu there. Touch
// input, and clicks on controls, links, fields, menus and dialogs, are left alone.
import { BlockType } from '@codemirror/view';

import type { LiveEditorHandle } from '../wiki/editor/LiveMarkdownEditor';

const CONTROLS = 'button, a, input, textarea, select, [role="menu"], [role="menuitem"], [role="dialog"], [data-file-bar]';

/** Handles a press outside the editor; answers whether it did (the caller prevents the default). */
export function clickBesideEditor(event: MouseEvent, handle: LiveEditorHandle): boolean {
  const { view } = handle;
  const target = event.target as Element | null;
  if (!target || view.dom.contains(target) || target.closest(CONTROLS)) return false;
  if ((event as PointerEvent).pointerType === 'touch') return false;
  const box = view.contentDOM.getBoundingClientRect();
  const x = Math.min(Math.max(event.clientX, box.left + 1), box.right - 1);
  const y = Math.min(Math.max(event.clientY, box.top + 1), box.bottom - 1);
  const secondary = event.type === 'contextmenu' || event.button === 2 || (event.ctrlKey && /Mac/.test(navigator.platform));
  if (secondary) {
    if (event.type !== 'contextmenu') return false;
    view.contentDOM.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: event.clientX, clientY: event.clientY }));
    return true;
  }
  if (event.button !== 0) return false;
  const block = view.lineBlockAtHeight(y - view.documentTop);
  if (block.type !== BlockType.Text) {
    handle.flushPending();
    return true;
  }
  const pos = view.posAtCoords({ x, y });
  if (pos === null) return false;
  view.dispatch({ selection: { anchor: pos }, userEvent: 'select.pointer' });
  view.focus();
  return true;
}
