// Helpers of the inbox's end-to-end tests.
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

import { ROOT } from './harness.mjs';
import { click, fill, go, shown } from './ui.mjs';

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

/** Opens the Ingest page's Manual tab, pastes a chatbot's reply into it and continues to the review. */
export async function pasteReply(app, text) {
  await go(app, '/ingest');
  await shown(app, '[data-ingest-page] [data-tour="manual"]');
  await click(app, '[data-tour="manual"]');
  await shown(app, '[data-paste-box]');
  await fill(app, '[data-paste-box]', text);
  await app.waitFor(() => app.exec('return !document.querySelector("[data-unreadable]") && document.querySelector("[data-step=paste]").className === "is-done"'));
  await click(app, '[data-continue]');
  await shown(app, '[data-candidate-review]');
}
