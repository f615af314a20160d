// A stand-in desktop for the program: a private session bus with the test
// desktop tool (built beside the program) serving notifications and the tray
// watcher on it, and the program's tray item read and clicked through it.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';

import { BINARY, waitUntil } from './harness.mjs';

export const DESKTOP = process.env.ZEMRO_TEST_DESKTOP ?? join(dirname(BINARY), 'zemro_test_desktop');

function firstLine(stream) {
  return new Promise((resolve, reject) => {
    let text = '';
    const onData = (chunk) => {
      text += chunk;
      const end = text.indexOf('\n');
      if (end >= 0) {
        stream.off('data', onData);
        resolve(text.slice(0, end));
      }
    };
    stream.setEncoding('utf8');
    stream.on('data', onData);
    stream.on('end', () => reject(new Error(`stream ended before a line: ${text}`)));
  });
}

/** A private session bus and the stand-in desktop on it; `watcher` false leaves out the tray watcher. */
export async function startDesktop({ watcher = true } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'zemro-desktop-'));
  // A process group of its own: the services the bus starts on demand (the program's
  // accessibility bus and registry) are in it, and end with it.
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
    detached: true,
  });
  const endBus = () => {
    try {
      process.kill(-bus.pid, 'SIGTERM');
    } catch {
      // Already ended.
    }
  };
  const address = (await firstLine(bus.stdout)).trim();
  // Those services inherit this output too; held open by one, it would keep the test file from ending.
  bus.stdout.destroy();
  const log = join(dir, 'calls.jsonl');
  writeFileSync(log, '');
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address };
  const server = spawn(DESKTOP, ['serve', '--log', log, ...(watcher ? [] : ['--no-watcher'])], {
    env,
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  try {
    assert.equal(await firstLine(server.stdout), 'ready');
  } catch (error) {
    // A bus left running would keep the test file from ever ending.
    server.kill('SIGKILL');
    endBus();
    throw error;
  }
  return {
    address,
    calls: (name) =>
      readFileSync(log, 'utf8')
        .split('\n')
        .filter(Boolean)
        .map((line) => JSON.parse(line))
        .filter((c) => c.call === name),
    run: (...args) =>
      new Promise((resolve, reject) => {
        execFile(DESKTOP, args, { env }, (error, stdout, stderr) =>
          error ? reject(new Error(`${args[0]}: ${stderr || error.message}`)) : resolve(stdout.trim()),
        );
      }),
    async stop() {
      await new Promise((r) => {
        server.once('exit', r);
        server.kill('SIGTERM');
      });
      endBus();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/**
 * The first tray item registered on the desktop: its properties and menu, `click`
 * of a menu entry by its label, and `activate` (a middle click on the icon).
 */
export async function trayOf(desktop) {
  const item = await waitUntil(() => desktop.calls('RegisterStatusNotifierItem')[0], { what: 'the tray item' });
  const dest = item.sender;
  const path = item.service.startsWith('/') ? item.service : '/StatusNotifierItem';
  const props = JSON.parse(await desktop.run('tray', '--dest', dest, '--path', path));
  const click = (label) => {
    const entry = props.items.find((i) => i.label === label);
    assert.ok(entry, `menu item ${label}`);
    return desktop.run('click', '--dest', dest, '--path', props.Menu, '--id', String(entry.id));
  };
  const activate = () => desktop.run('activate', '--dest', dest, '--path', path);
  return { props, click, activate };
}

// The main window: its title, and the program's identifier as its window class.
const MAIN_WINDOW = ['--title', 'Zemro', '--class', 'com.zemro.app'];

/** The map states of the main windows on the display, as the window system reports them. */
export const mainWindowStates = async (desktop) => JSON.parse(await desktop.run('window-state', ...MAIN_WINDOW));

/** Asks the main windows on the display to close, as the title bar's close button does. */
export const closeMainWindows = (desktop) => desktop.run('close-window', ...MAIN_WINDOW);
