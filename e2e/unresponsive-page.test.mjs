// A page that stops answering, in the real program: its web process is stopped,
// as a deadlocked media player leaves it. The host, still running, offers to
// wait or reload; the offer goes when the page answers again, comes back while
// a page waited on stays stuck, and Reload loads the page in a fresh process.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, describe, it } from 'node:test';

import { dialogsClosed, newDialog, newDialogWhileTyping, visibleWindows } from './lib/dialogs.mjs';
import { pageProcesses, processesInHome, programPid, startProgram } from './lib/harness.mjs';
import { firstScreen } from './lib/ui.mjs';

const signal = (pids, name) => pids.forEach((pid) => process.kill(pid, name));

describe('a page that stops answering', () => {
  let app;

  before(async () => {
    app = await startProgram();
    await firstScreen(app);
  });

  after(async () => {
    await app?.close();
  });

  it('gets an offer to reload, which goes when it answers again, comes back after Wait, and reloads in a new process', async () => {
    const before = visibleWindows();
    await app.exec('window.__mark = 1; return true');
    const stuck = pageProcesses(app);
    assert.ok(stuck.length > 0, 'a page process');
    signal(stuck, 'SIGSTOP');
    try {
      await newDialogWhileTyping(app, before, 'the offer to reload');
    } finally {
      signal(stuck, 'SIGCONT');
    }
    await dialogsClosed(app, before);
    assert.equal(await app.exec('return window.__mark'), 1);

    // Waited on, a page that stays stuck is offered Reload again: WebKit tells only the change.
    signal(stuck, 'SIGSTOP');
    const first = await newDialogWhileTyping(app, before, 'the offer to reload');
    execFileSync('xdotool', ['windowfocus', '--sync', first]);
    // Wait is the default.
    execFileSync('xdotool', ['key', 'Return']);
    await dialogsClosed(app, before);
    const dialog = await newDialog(app, before, { timeout: 30000, what: 'the offer to reload once more' });
    execFileSync('xdotool', ['windowfocus', '--sync', dialog]);
    // Reload is the button after Wait.
    execFileSync('xdotool', ['key', 'Tab', 'Return']);
    await dialogsClosed(app, before);
    // The driver counts the ended process as a crash of its page and lets it go; the program goes on.
    await app.waitFor(() => {
      const now = pageProcesses(app);
      return stuck.every((pid) => !now.includes(pid)) && now.length > 0 ? now : null;
    }, { what: 'the page in a new process' });
    assert.ok(processesInHome(app.home).includes(programPid(app)), 'the program runs on');
  });
});
