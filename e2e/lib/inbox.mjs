// Helpers of the inbox's end-to-end tests.
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

import { ROOT } from './harness.mjs';

/** The desktop repository module as one script that defines `ZemroRepository` in the page. */
export async function bundledRepository() {
  const { rolldown } = await import(pathToFileURL(join(ROOT, 'web', 'node_modules', 'rolldown', 'dist', 'index.mjs')).href);
  const bundle = await rolldown({ input: join(ROOT, 'web', 'src', 'store', 'desktopRepository.ts'), platform: 'browser', logLevel: 'silent' });
  const { output } = await bundle.generate({ format: 'iife', name: 'ZemroRepository' });
  await bundle.close();
  return output[0].code;
}

/** Waits until the program's store has loaded and the first screen is drawn. */
export function firstScreen(app) {
  return app.waitFor(
    () =>
      app.exec(
        'return document.readyState === "complete" && (document.getElementById("root")?.childElementCount ?? 0) > 0 && !document.querySelector("[data-boot-placeholder]")',
      ),
    { timeout: 60000 },
  );
}
