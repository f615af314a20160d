// Diagrams, and Markdown and formulas drawn in steps, draw after the document
// is in the page; printing waits for them, but never for ever: one that hangs
// is printed as it stands.

export const PENDING_SELECTOR = '[data-mermaid-pending], [data-svg-pending], [data-md-pending], [data-formula-pending]';
export const POLL_MS = 60;
export const LIMIT_MS = 20_000;
export const SETTLE_MS = 400;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * Resolves once the root holds no pending diagram (checked every 60 ms, at
 * most 20 s), then 400 ms more; answers whether diagrams were still pending
 * when the wait gave up.
 */
export async function waitForDiagrams(root: ParentNode): Promise<boolean> {
  const started = Date.now();
  let pending = root.querySelector(PENDING_SELECTOR) !== null;
  while (pending && Date.now() - started < LIMIT_MS) {
    await sleep(POLL_MS);
    pending = root.querySelector(PENDING_SELECTOR) !== null;
  }
  await sleep(SETTLE_MS);
  return pending;
}
