// What the benchmarks take from the program's build: the front-end output that
// the executable named by ZEMRO_BINARY (build/zemro by default) carries.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';

import { BINARY } from '../../e2e/lib/harness.mjs';

/** The file name, under the page's "/assets/", of the program's part worker script; ZEMRO_WEB_DIST names the output folder instead. */
export function partWorkerScript() {
  const cache = readFileSync(join(dirname(BINARY), 'CMakeCache.txt'), 'utf8');
  const dist = process.env.ZEMRO_WEB_DIST ?? /^ZEMRO_WEB_DIST:\w+=(.*)$/m.exec(cache)?.[1];
  const script = readdirSync(join(dist, 'assets')).find((name) => /^partWorker-[\w-]+\.js$/.test(name));
  if (!script) throw new Error(`no part worker script in ${dist}/assets`);
  return script;
}
