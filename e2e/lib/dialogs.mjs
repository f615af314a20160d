// The desktop's own dialogs (GTK file choosers) answered with the keyboard
// through xdotool, as a user would.
import { execFileSync } from 'node:child_process';

/** Ids of the visible top-level windows of the display. */
export const visibleWindows = () =>
  new Set(execFileSync('xdotool', ['search', '--onlyvisible', '--name', '']).toString().trim().split('\n'));

/** The newest window that was not visible in `before`, once one appears. */
export function newDialog(app, before) {
  return app.waitFor(() => {
    const fresh = [...visibleWindows()].filter((id) => !before.has(id)).map(Number);
    return fresh.length ? String(Math.max(...fresh)) : null;
  });
}

/**
 * Answers a save dialog that opened after `before`: Return keeps the suggested
 * name (path undefined), a path is typed over it first, and null cancels with Escape.
 */
export async function answerSaveDialog(app, before, path) {
  const dialog = await newDialog(app, before);
  execFileSync('xdotool', ['windowfocus', '--sync', dialog]);
  await app.waitFor(() => execFileSync('xdotool', ['getwindowfocus']).toString().trim() === dialog);
  if (path === null) {
    execFileSync('xdotool', ['key', 'Escape']);
    return;
  }
  if (path !== undefined) {
    execFileSync('xdotool', ['key', 'ctrl+a']);
    execFileSync('xdotool', ['type', '--delay', '20', path]);
  }
  execFileSync('xdotool', ['key', 'Return']);
}

/** Resolves once every window that opened after `before` is gone again. */
export function dialogsClosed(app, before) {
  return app.waitFor(() => [...visibleWindows()].every((id) => before.has(id)));
}
