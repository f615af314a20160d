// Files dragged onto the program from another program: the test desktop's GTK
// drag source, moved with xdotool as a user's pointer would.
import { spawn, execFileSync } from 'node:child_process';

import { DESKTOP } from './desktop.mjs';

const xdotool = (app, ...args) => execFileSync('xdotool', args.map(String), { env: app.env }).toString();

/** The screen rectangle of the visible window titled `title` of the process `pid`, with the window's id. */
export function programWindowBox(app, pid, title = 'Zemro') {
  const ids = xdotool(app, 'search', '--onlyvisible', '--pid', pid, '--name', '').trim().split('\n');
  const id = ids.find((w) => xdotool(app, 'getwindowname', w).trim() === title);
  if (!id) throw new Error(`no visible window titled ${title}`);
  const geometry = xdotool(app, 'getwindowgeometry', '--shell', id);
  const value = (key) => Number(geometry.match(new RegExp(`${key}=(\\d+)`))[1]);
  return { id, x: value('X'), y: value('Y'), width: value('WIDTH'), height: value('HEIGHT') };
}

/**
 * Drags the files from a drag source at the screen's top left to the screen
 * point `to` and drops them there (with `leave`, carries them back and lets go
 * over the source instead); resolves once the source is gone.
 */
export async function dragFiles(app, paths, to, { leave = false } = {}) {
  const source = spawn(DESKTOP, ['drag-source', '--title', 'zemro-drag-source', '--files', paths.join('\n')], {
    env: app.env,
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  await new Promise((resolve, reject) => {
    source.stdout.on('data', (d) => d.toString().includes('ready') && resolve());
    source.on('exit', (code) => reject(new Error(`drag source ended with ${code}`)));
  });
  try {
    xdotool(app, 'mousemove', '--sync', 100, 100);
    xdotool(app, 'mousedown', 1);
    // The drag begins once the pointer has moved past GTK's threshold.
    for (const [x, y] of [[110, 110], [130, 130], [200, 200], [to.x - 10, to.y - 10], [to.x, to.y]]) {
      xdotool(app, 'mousemove', '--sync', x, y);
      await new Promise((r) => setTimeout(r, 50));
    }
    if (leave) {
      for (const [x, y] of [[to.x - 10, to.y - 10], [200, 200], [100, 100]]) {
        xdotool(app, 'mousemove', '--sync', x, y);
        await new Promise((r) => setTimeout(r, 50));
      }
    }
    xdotool(app, 'mouseup', 1);
  } finally {
    await new Promise((r) => setTimeout(r, 300));
    source.kill();
  }
}
