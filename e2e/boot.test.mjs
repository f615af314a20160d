// The start-up mark: the host's own mark over the main window, its hand-over to the
// boot page, the 5 s fallback, and the first screen with the mark gone. The host's
// mark is native, so these tests look at the X screen itself, on a display of their
// own with a known size and depth.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { capture, near, startDisplay } from './lib/display.mjs';
import { BINARY, sleep, startProgram } from './lib/harness.mjs';

const SHOTS = process.env.ZEMRO_E2E_SHOTS ?? join(tmpdir(), 'zemro-e2e-shots');
mkdirSync(SHOTS, { recursive: true });

const BACKGROUND = [0xf5, 0xf7, 0xfa];
const INK = [0x1a, 0x1e, 0x27];
const GOLD = [0xff, 0xd6, 0x33];

// The program's window: the part of the (black) screen that is not black.
function windowRect(shot) {
  let x0 = shot.width, y0 = shot.height, x1 = -1, y1 = -1;
  for (let y = 0; y < shot.height; y += 2) {
    for (let x = 0; x < shot.width; x += 2) {
      const [r, g, b] = shot.at(x, y);
      if (r + g + b > 30) {
        x0 = Math.min(x0, x);
        y0 = Math.min(y0, y);
        x1 = Math.max(x1, x);
        y1 = Math.max(y1, y);
      }
    }
  }
  return x1 < 0 ? null : { x: x0, y: y0, width: x1 - x0 + 2, height: y1 - y0 + 2 };
}

// Where the mark's parts lie on the screen, for a window at 96 DPI: the mark is
// centred on the client area, its dot 34.51 px above the centre.
function markPoints(rect) {
  const cx = rect.x + rect.width / 2;
  const cy = rect.y + rect.height / 2 - 82.51 + 48;
  return {
    dot: [cx, cy],
    ringLeft: [cx - 35.06, cy],
    ringGap: [cx + 35.06, cy],
    corner: [rect.x + 20, rect.y + 20],
    cy,
    cx,
  };
}

function showsMark(shot, rect) {
  const p = markPoints(rect);
  return (
    near(shot.at(...p.corner), BACKGROUND) &&
    near(shot.at(...p.dot), GOLD) &&
    near(shot.at(...p.ringLeft), INK) &&
    near(shot.at(...p.ringGap), BACKGROUND)
  );
}

// Width of the gold run through the dot's centre.
function dotWidth(shot, rect) {
  const { cx, cy } = markPoints(rect);
  let width = 0;
  for (let x = Math.round(cx - 25); x <= cx + 25; x++) if (near(shot.at(x, cy), GOLD, 40)) width++;
  return width;
}

// Something other than the flat background fills a fair part of the window.
function drawn(shot, rect) {
  let other = 0, all = 0;
  for (let y = rect.y; y < rect.y + rect.height; y += 16) {
    for (let x = rect.x; x < rect.x + rect.width; x += 16) {
      all++;
      if (!near(shot.at(x, y), BACKGROUND, 3)) other++;
    }
  }
  return other > all * 0.05;
}

function tempHome() {
  const home = mkdtempSync(join(tmpdir(), 'zemro-e2e-'));
  const env = { HOME: home };
  for (const [key, dir] of [
    ['XDG_DATA_HOME', '.local/share'],
    ['XDG_CONFIG_HOME', '.config'],
    ['XDG_CACHE_HOME', '.cache'],
    ['XDG_RUNTIME_DIR', 'run'],
  ]) {
    env[key] = join(home, dir);
    mkdirSync(env[key], { recursive: true, mode: 0o700 });
  }
  return { home, env };
}

function childrenNamed(pid, prefix) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'latin1');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid && name.startsWith(prefix)) found.push(Number(entry));
    } catch {
      // Gone meanwhile.
    }
  }
  return found;
}

describe('start-up mark', () => {
  let screen;
  before(async () => {
    screen = await startDisplay({ size: '1280x800x24', args: ['-br'] });
  });
  after(() => screen?.stop());

  it('draws the host mark from the first frame, breathing, and removes it after 5 s when the page never reports', async () => {
    const { home, env } = tempHome();
    const started = Date.now();
    const program = spawn(BINARY, [], { env: { ...process.env, ...env, DISPLAY: screen.display }, stdio: 'ignore' });
    const stopped = [];
    try {
      // Freeze the page's process before it can load anything: the page then never
      // paints and never reports, as when the front end fails to load.
      while (stopped.length === 0 && Date.now() - started < 10000) {
        for (const pid of childrenNamed(program.pid, 'WebKitWebProces')) {
          process.kill(pid, 'SIGSTOP');
          stopped.push(pid);
        }
        if (stopped.length === 0) await sleep(2);
      }
      assert.ok(stopped.length > 0, 'the web process did not start');

      let rect = null;
      let shot;
      while (!rect && Date.now() - started < 15000) {
        shot = capture(screen.display);
        rect = windowRect(shot);
      }
      assert.ok(rect, 'the main window did not show');
      // The window's first frames already show the mark.
      await sleep(100);
      shot = capture(screen.display, join(SHOTS, 'boot-native-mark.ppm'));
      assert.ok(showsMark(shot, rect), 'the host mark on the background');

      // Until the fallback, the mark stays and its dot breathes; nobody reports, so the
      // fallback takes it away 5 s after setup started, never sooner.
      const widths = [];
      let goneAt = null;
      while (goneAt === null && Date.now() - started < 30000) {
        const at = Date.now() - started;
        shot = capture(screen.display);
        if (near(shot.at(...markPoints(rect).dot), GOLD, 40)) widths.push([at, dotWidth(shot, rect)]);
        else goneAt = at;
        await sleep(40);
      }
      assert.ok(goneAt !== null, 'the fallback did not remove the mark');
      assert.ok(goneAt >= 5000, `removed after ${goneAt} ms`);
      // Widths seen over two thirds of a breath differ (a loaded machine may show the
      // window too late for that).
      if (widths.length >= 4 && widths.at(-1)[0] - widths[0][0] >= 1200) {
        const seen = widths.map(([, w]) => w);
        assert.ok(Math.max(...seen) - Math.min(...seen) >= 2, `dot widths ${seen}`);
      }
      shot = capture(screen.display, join(SHOTS, 'boot-after-fallback.ppm'));
      assert.ok(near(shot.at(...markPoints(rect).ringLeft), BACKGROUND), 'the ring is gone too');
    } finally {
      for (const pid of stopped) process.kill(pid, 'SIGCONT');
      program.kill('SIGKILL');
      rmSync(home, { recursive: true, force: true });
    }
  });

  it('hands over to the boot page, which gives way to the first screen', async () => {
    const app = await startProgram({ env: { DISPLAY: screen.display } });
    try {
      const first = await app.invoke('boot_elapsed');
      assert.ok(Number.isInteger(first.ok) && first.ok > 0, JSON.stringify(first));
      // The page already reported; another report changes nothing.
      assert.deepEqual(await app.invoke('boot_shown'), { ok: null });

      await app.waitFor(() => app.exec('return document.querySelector("nav.zs-rail") !== null'), { timeout: 20000 });
      await app.waitFor(() => app.exec('return document.getElementById("zemro-boot") === null'), { timeout: 20000 });
      // Still counting after the hand-over.
      const later = await app.invoke('boot_elapsed');
      assert.ok(later.ok > first.ok);

      // The X screen lags the page: wait for the first screen to reach it, with no
      // mark left over it.
      await app.waitFor(
        () => {
          const shot = capture(screen.display);
          const rect = windowRect(shot);
          return rect && drawn(shot, rect) && !showsMark(shot, rect) && !near(shot.at(...markPoints(rect).dot), GOLD, 10);
        },
        { timeout: 20000, interval: 200 },
      );
      capture(screen.display, join(SHOTS, 'boot-first-screen.ppm'));
      await app.screenshot(join(SHOTS, 'boot-first-screen.png'));
    } finally {
      await app.close();
    }
  });
});
