// The desktop's own dialogs (GTK file choosers) answered with the keyboard
// through xdotool, as a user would.
import { execFileSync } from 'node:child_process';

/** Ids of the visible top-level windows of the display. */
export function visibleWindows() {
  for (let attempt = 1; ; attempt++) {
    try {
      return new Set(execFileSync('xdotool', ['search', '--onlyvisible', '--name', ''], { stdio: ['ignore', 'pipe', 'pipe'] }).toString().trim().split('\n'));
    } catch (error) {
      // A window that closes while the search looks at it fails the whole search; it is simply gone, so look again.
      if (attempt < 5 && /BadWindow/.test(String(error.stderr ?? error.message))) continue;
      throw error;
    }
  }
}

/** The newest window that was not visible in `before`, once one appears (`options` as `waitUntil`'s). */
export function newDialog(app, before, options) {
  return app.waitFor(() => {
    const fresh = [...visibleWindows()].filter((id) => !before.has(id)).map(Number);
    return fresh.length ? String(Math.max(...fresh)) : null;
  }, options);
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

/**
 * Calls a program command that opens a file-open dialog, answers the dialog as a
 * user would, and answers the command's outcome ({ok} or {err}): `path` is typed
 * into the dialog's location entry and opened, null cancels with Escape.
 */
export async function answerOpenDialog(app, command, path, args = {}) {
  const before = visibleWindows();
  await app.exec(
    `window.__dialogAnswer = null;
     window.__ZEMRO_IPC__.invoke(arguments[0], arguments[1]).then((v) => { window.__dialogAnswer = { ok: v }; },
                                                                  (e) => { window.__dialogAnswer = { err: e }; });`,
    [command, args],
  );
  const dialog = await newDialog(app, before);
  execFileSync('xdotool', ['windowfocus', '--sync', dialog]);
  await app.waitFor(() => execFileSync('xdotool', ['getwindowfocus']).toString().trim() === dialog);
  if (path === null) {
    execFileSync('xdotool', ['key', 'Escape']);
  } else {
    // The entry may drop the first keys while the dialog turns from its recent
    // files to a folder; typed again over itself, the path lands whole.
    execFileSync('xdotool', ['key', 'ctrl+l']);
    execFileSync('xdotool', ['type', '--delay', '20', path]);
    execFileSync('xdotool', ['key', 'ctrl+a']);
    execFileSync('xdotool', ['type', '--delay', '20', path]);
    // Return in the entry would take its completion first, so the Open button's
    // mnemonic; the dialog lets the first press go by, so it is pressed until
    // the dialog closes.
    const open = () => visibleWindows().has(dialog);
    for (let tries = 0; open(); tries++) {
      if (tries === 5) throw new Error('the file dialog did not take the typed path');
      execFileSync('xdotool', ['key', 'alt+o']);
      await app.waitFor(() => !open(), { timeout: 1000 }).catch(() => {});
    }
  }
  return app.waitFor(() => app.exec('return window.__dialogAnswer'));
}

/**
 * The newest window that was not visible in `before`, while the user keeps
 * pressing Shift: WebKit finds a page stuck only when input waits for it.
 */
export function newDialogWhileTyping(app, before, what = 'a new dialog') {
  return app.waitFor(
    () => {
      const fresh = [...visibleWindows()].filter((id) => !before.has(id)).map(Number);
      if (fresh.length) return String(Math.max(...fresh));
      execFileSync('xdotool', ['key', 'shift']);
      return null;
    },
    { timeout: 30000, interval: 500, what },
  );
}
