// What the program asked the system to open: test builds write a line per request
// to the opener log in the program's HOME ("open " and the address, "reveal " and
// a path) instead of starting a browser or a file manager.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { waitUntil } from './harness.mjs';

/** The addresses opened so far, oldest first. */
export function openedAddresses(app) {
  let log = '';
  try {
    log = readFileSync(join(app.home, 'opener.log'), 'utf8');
  } catch {
    // Nothing opened yet.
  }
  return log
    .split('\n')
    .filter((line) => line.startsWith('open '))
    .map((line) => line.slice('open '.length));
}

/** Waits until an address matching `pattern` was opened, and answers it. */
export function openedAddress(app, pattern, timeout = 20000) {
  return waitUntil(() => openedAddresses(app).find((line) => pattern.test(line)), { timeout, what: `an address matching ${pattern} in the opener log` });
}
