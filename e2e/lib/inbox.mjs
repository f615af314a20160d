// Helpers of the inbox's end-to-end tests; they live in bundles.mjs and ui.mjs.
export { bundledRepository } from './bundles.mjs';
export { firstScreen } from './ui.mjs';

import { click, fill, go, shown } from './ui.mjs';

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
