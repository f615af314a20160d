// The tray, closing the main window to it, and the single running instance.
// Each group runs its own session bus with a stand-in desktop (notification
// service and tray watcher) built beside the program.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, realpathSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startDesktop, trayOf } from './lib/desktop.mjs';
import { BINARY, processesInHome, sleep, startProgram, waitUntil } from './lib/harness.mjs';

const NOTICE_EN = 'Zemro is still running in the tray. To quit, right-click its icon.';
// Locale variables that would otherwise leak in from the machine running the tests;
// and no accessibility bus started on the private session bus.
const LOCALE = { LANGUAGE: undefined, LC_ALL: undefined, LC_MESSAGES: undefined, NO_AT_BRIDGE: '1' };

// The main window: its title, and the program's identifier as its window class.
const MAIN = ['--title', 'Zemro', '--class', 'com.zemro.app'];
const windowState = async (desktop) => JSON.parse(await desktop.run('window-state', ...MAIN));
const closeMain = (desktop) => desktop.run('close-window', ...MAIN);
const waitWindow = async (desktop, state) => {
  try {
    await waitUntil(async () => JSON.stringify(await windowState(desktop)) === JSON.stringify([state]), { what: `a ${state} window` });
  } catch (e) {
    throw new Error(`${e.message}; windows: ${JSON.stringify(await windowState(desktop))}`);
  }
};

// Runs the program directly beside a session; resolves to its exit code and time taken.
function runAgain(env, args, options = {}) {
  return new Promise((resolve) => {
    const started = Date.now();
    const child = spawn(BINARY, args, { env, stdio: 'ignore', ...options });
    // Only a start that hangs is stopped: a whole run (the quit below) may take a while on a busy machine.
    const timer = setTimeout(() => child.kill('SIGKILL'), 60000);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, ms: Date.now() - started });
    });
  });
}

describe('tray, close to tray and second starts', () => {
  let desktop;
  let app;
  before(async () => {
    desktop = await startDesktop();
    app = await startProgram({ env: { ...LOCALE, LANG: 'en_US.UTF-8', DBUS_SESSION_BUS_ADDRESS: desktop.address } });
  });
  after(async () => {
    await app?.close();
    await desktop?.stop();
  });

  it('shows the tray icon with its menu in the host language', async () => {
    const { props } = await trayOf(desktop);
    assert.equal(props.Id, 'zemro');
    assert.equal(props.Title, 'Zemro');
    assert.deepEqual(
      props.items.map((i) => i.label),
      ['Open Zemro', 'Quit Zemro'],
    );
  });

  it('hides the main window on close, with one notice for the first close only', async () => {
    const marker = join(app.env.XDG_DATA_HOME, 'com.zemro.app', 'tray-hint.done');
    assert.equal(existsSync(marker), false);
    await waitWindow(desktop, 'viewable');

    await closeMain(desktop);
    await waitWindow(desktop, 'unmapped');
    const notices = await waitUntil(() => desktop.calls('Notify').length && desktop.calls('Notify'), { what: 'the notice' });
    assert.deepEqual(
      notices.map((n) => [n.summary, n.body]),
      [['Zemro', NOTICE_EN]],
    );
    assert.equal(statSync(marker).size, 0);
    // Hidden, not gone: the page still answers.
    assert.ok((await app.invoke('app_instance_id')).ok);

    const { click, activate } = await trayOf(desktop);
    await click('Open Zemro');
    await waitWindow(desktop, 'viewable');

    await closeMain(desktop);
    await waitWindow(desktop, 'unmapped');
    await sleep(1000);
    assert.equal(desktop.calls('Notify').length, 1);

    await activate();
    await waitWindow(desktop, 'viewable');
    await closeMain(desktop);
    await waitWindow(desktop, 'unmapped');
    assert.equal(desktop.calls('Notify').length, 1);
  });

  it('takes a second start’s file, shows the window, and the second start ends at once', async () => {
    const folder = join(app.home, 'notes');
    mkdirSync(folder, { recursive: true });
    const file = join(folder, 'handed over.md');
    writeFileSync(file, '# handed over\n');
    const other = join(folder, 'relative.md');
    writeFileSync(other, 'relative\n');
    assert.deepEqual((await windowState(desktop)), ['unmapped']);
    // A page without the front end, whose intake would take the files before the test can.
    await app.navigate('zemro://localhost/zemro-logo.svg');
    // Had the front end come back (a reload of the page being left), its intake would take the files.
    assert.equal(await app.url(), 'zemro://localhost/zemro-logo.svg');

    const second = await runAgain(app.env, [file]);
    assert.deepEqual([second.code, second.signal], [0, null]);
    // Ended on the running instance's answer, not after the 10 s it waits out a holder that never answers.
    assert.ok(second.ms < 10000, `the second start took ${second.ms} ms`);
    await waitWindow(desktop, 'viewable');

    // A relative path means the second start's folder, not the running one's.
    const third = await runAgain(app.env, ['relative.md'], { cwd: folder });
    assert.deepEqual([third.code, third.signal], [0, null]);

    // Taking empties the queue, so what each look takes is kept until both have come.
    const taken = [];
    await waitUntil(async () => {
      const got = await app.invoke('take_opened_files');
      assert.ok(Array.isArray(got.ok), JSON.stringify(got));
      taken.push(...got.ok);
      return taken.length >= 2;
    }, { what: 'the handed-over files' });
    assert.deepEqual(
      taken.map((f) => f.key),
      [`ext:${realpathSync(file)}`, `ext:${realpathSync(other)}`],
    );
    assert.deepEqual((await app.invoke('take_opened_files')).ok, []);
  });

  it('brings the window back for a second start without a file', async () => {
    await closeMain(desktop);
    await waitWindow(desktop, 'unmapped');
    for (const args of [[], ['--no-file']]) {
      const again = await runAgain(app.env, args);
      assert.deepEqual([again.code, again.signal], [0, null], JSON.stringify(args));
    }
    await waitWindow(desktop, 'viewable');
    assert.deepEqual((await app.invoke('take_opened_files')).ok, []);
  });
});

describe('quitting from the tray', () => {
  let desktop;
  let home;
  before(async () => {
    desktop = await startDesktop();
    home = mkdtempSync(join(tmpdir(), 'zemro-e2e-'));
  });
  after(async () => {
    await desktop?.stop();
    // The web engine's helper processes outlive the program a while, writing their caches as they end;
    // a program that a failed test left running is ended.
    await waitUntil(() => processesInHome(home).length === 0, { timeout: 30000 }).catch(() => {
      for (const pid of processesInHome(home)) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {
          // Already ended.
        }
      }
    });
    rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  });

  it('ends the program with exit code 0, menu in German for a German locale', async () => {
    const env = { ...process.env, HOME: home, LANG: 'de_AT.UTF-8', DBUS_SESSION_BUS_ADDRESS: desktop.address };
    for (const [key, value] of Object.entries(LOCALE)) {
      if (value === undefined) delete env[key];
      else env[key] = value;
    }
    for (const [key, dir] of [
      ['XDG_DATA_HOME', '.local/share'],
      ['XDG_CONFIG_HOME', '.config'],
      ['XDG_CACHE_HOME', '.cache'],
      ['XDG_RUNTIME_DIR', 'run'],
    ]) {
      env[key] = join(home, dir);
      mkdirSync(env[key], { recursive: true, mode: 0o700 });
    }
    const run = runAgain(env, []);
    const { props, click } = await trayOf(desktop);
    assert.deepEqual(
      props.items.map((i) => i.label),
      ['Zemro öffnen', 'Zemro beenden'],
    );
    await waitWindow(desktop, 'viewable');
    // A bridge started after the quit must not find this run's port and token.
    const endpoint = join(env.XDG_DATA_HOME, 'com.zemro.app', 'mcp-endpoint.json');
    assert.equal(statSync(endpoint).mode & 0o777, 0o600);
    await click('Zemro beenden');
    const ended = await run;
    assert.deepEqual([ended.code, ended.signal], [0, null]);
    assert.equal(existsSync(endpoint), false);
  });
});

describe('a desktop without a tray', () => {
  let desktop;
  let app;
  before(async () => {
    desktop = await startDesktop({ watcher: false });
    app = await startProgram({ env: { ...LOCALE, LANG: 'en_US.UTF-8', DBUS_SESSION_BUS_ADDRESS: desktop.address } });
  });
  after(async () => {
    await app?.close();
    await desktop?.stop();
  });

  it('starts, and a close does not hide the main window out of reach', async () => {
    await waitWindow(desktop, 'viewable');
    await closeMain(desktop);
    await sleep(1000);
    // Minimized where a window manager runs; never hidden, never destroyed.
    assert.deepEqual(await windowState(desktop), ['viewable']);
    assert.ok((await app.invoke('app_instance_id')).ok);
    assert.equal(desktop.calls('Notify').length, 0);
    assert.equal(existsSync(join(app.env.XDG_DATA_HOME, 'com.zemro.app', 'tray-hint.done')), false);
  });
});
