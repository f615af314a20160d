// A private X display. Xvfb picks a free display number itself (-displayfd),
// so displays started at the same moment by parallel runs never collide.
import { spawn } from 'node:child_process';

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
