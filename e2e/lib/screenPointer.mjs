// Real pointer presses through the X server, as a user's mouse gives them: the
// window system and WebKit decide what is hit, where WebDriver's clicks are
// sent to the element WebDriver picked.
import { execFileSync } from 'node:child_process';

import { programWindowBox } from './fileDrag.mjs';
import { programPid } from './harness.mjs';

/** Moves the pointer to a viewport point of the program's main window and clicks there. */
export async function clickOnScreen(app, point) {
  const box = programWindowBox(app, programPid(app));
  const scale = await app.exec('return window.devicePixelRatio');
  const x = box.x + Math.round(point.x * scale);
  const y = box.y + Math.round(point.y * scale);
  execFileSync('xdotool', ['mousemove', '--sync', String(x), String(y), 'click', '1'], { env: app.env });
}
