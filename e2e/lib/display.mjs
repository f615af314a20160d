// A private X display. Xvfb picks a free display number itself (-displayfd),
// so displays started at the same moment by parallel runs never collide.
import { execFileSync, spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';

/** Starts Xvfb with one screen of `size`; answers its `display` name and `stop()`. */
export async function startDisplay({ size = '1920x1080x24', args = [] } = {}) {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', size, '-nolisten', 'tcp', ...args], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const ended = new Promise((resolve) => server.once('exit', resolve));
  const number = await new Promise((resolve, reject) => {
    let text = '';
    server.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(text.trim());
    });
    server.once('error', reject);
    ended.then(() => reject(new Error('Xvfb ended')));
  });
  return {
    display: `:${number}`,
    stop: () => {
      server.kill('SIGKILL');
      return ended;
    },
  };
}

/** The whole screen of `display` as RGB pixels (`at(x, y)` → [r, g, b]); written to `file` as PPM when given. */
export function capture(display, file) {
  const ppm = execFileSync('import', ['-display', display, '-window', 'root', '-depth', '8', 'ppm:-'], {
    maxBuffer: 64 << 20,
  });
  if (file) writeFileSync(file, ppm);
  const header = ppm.subarray(0, 64).toString('latin1').match(/^P6\s+(\d+)\s+(\d+)\s+(\d+)\s/);
  const [width, height] = [Number(header[1]), Number(header[2])];
  const data = ppm.subarray(header[0].length);
  const at = (x, y) => {
    const i = (Math.round(y) * width + Math.round(x)) * 3;
    return [data[i], data[i + 1], data[i + 2]];
  };
  return { width, height, at };
}

/** Whether two RGB colours differ by at most `tolerance` in every channel. */
export const near = (a, b, tolerance = 6) => a.every((v, i) => Math.abs(v - b[i]) <= tolerance);
