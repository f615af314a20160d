// A page that stops answering, in the real program: its web process is stopped,
// as a deadlocked media player leaves it. The host, still running, offers to
// wait or reload; the offer goes when the page answers again, and Reload loads
// the page in a fresh process.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';

import { dialogsClosed, visibleWindows } from './lib/dialogs.mjs';
import { processesInHome, programPid, startProgram } from './lib/harness.mjs';
import { firstScreen } from './lib/ui.mjs';

/** The program's page processes (WebKit names them WebKitWebProcess). */
const webProcesses = (app) =>
  processesInHome(app.home).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces');
    } catch {
      return false;
    }
  });
const signal = (pids, name) => pids.forEach((pid) => process.kill(pid, name));

/**
 * Stops the page's processes and answers the dialog that opens: WebKit finds a
 * page stuck when it does not take the user's input, so the user keeps typing.
 */
async function stopAndWaitForDialog(app, stuck, before) {
  signal(stuck, 'SIGSTOP');
  return app.waitFor(
    () => {
      const fresh = [...visibleWindows()].filter((id) => !before.has(id));
      if (fresh.length) return fresh[fresh.length - 1];
      execFileSync('xdotool', ['key', 'shift']);
      return null;
    },
    { timeout: 30000, interval: 500, what: 'the offer to reload' },
  );
}

describe('a page that stops answering', () => {
  let app;

  before(async () => {
    app = await startProgram();
    await firstScreen(app);
  });

  after(async () => {
    await app?.close();
  });

  it('gets an offer to reload, which goes when it answers again and reloads in a new process', async () => {
    const before = visibleWindows();
    await app.exec('window.__mark = 1; return true');
    const stuck = webProcesses(app);
    assert.ok(stuck.length > 0, 'a page process');
    try {
      await stopAndWaitForDialog(app, stuck, before);
    } finally {
      signal(stuck, 'SIGCONT');
    }
    await dialogsClosed(app, before);
    assert.equal(await app.exec('return window.__mark'), 1);

    const dialog = await stopAndWaitForDialog(app, stuck, before);
    execFileSync('xdotool', ['windowfocus', '--sync', dialog]);
    // Wait is the default; Reload is the button after it.
    execFileSync('xdotool', ['key', 'Tab', 'Return']);
    await dialogsClosed(app, before);
    // The driver counts the ended process as a crash of its page and lets it go; the program goes on.
    await app.waitFor(() => {
      const now = webProcesses(app);
      return stuck.every((pid) => !now.includes(pid)) && now.length > 0 ? now : null;
    }, { what: 'the page in a new process' });
    assert.ok(processesInHome(app.home).includes(programPid(app)), 'the program runs on');
  });
});
