// The page's side of the Word document benchmark (wordDocuments.mjs), built
// into one script and run inside the program: where a document's time goes,
// step by step (inflating its text part, parsing that as XML, converting it),
// each step started apart so the driver reads the figures between them.

import { docxToMarkdown } from '../src/sources/documents/docx';
import { openZip } from '../src/sources/documents/zip';

type Step = { ms: number; error?: string };
const state: { bytes?: Uint8Array; xml?: string; steps: Record<string, Step> } = { steps: {} };

async function timed(name: string, work: () => Promise<unknown> | unknown): Promise<void> {
  const t0 = performance.now();
  try {
    await work();
    state.steps[name] = { ms: Math.round(performance.now() - t0) };
  } catch (error) {
    state.steps[name] = { ms: Math.round(performance.now() - t0), error: String((error as { problem?: string }).problem ?? error) };
  }
}

/** Fetches the document's bytes from the workspace, as the reader does. */
export function load(path: string): void {
  state.steps = {};
  void timed('read', async () => {
    const ipc = (window as unknown as { __ZEMRO_IPC__: { invoke(n: string, a: unknown): Promise<ArrayBuffer> } }).__ZEMRO_IPC__;
    state.bytes = new Uint8Array(await ipc.invoke('read_workspace_document', { path }));
  });
}

/** Starts one step: "unzip" (inflate and decode the text part), "parse" (the XML parser) or "convert" (the whole conversion). */
export function start(step: 'unzip' | 'parse' | 'convert'): void {
  const bytes = state.bytes!;
  if (step === 'unzip') void timed(step, async () => (state.xml = await openZip(bytes).text('word/document.xml')));
  if (step === 'parse') void timed(step, () => new DOMParser().parseFromString(state.xml!, 'application/xml'));
  if (step === 'convert') {
    state.xml = undefined;
    void timed(step, () => docxToMarkdown(bytes, { image: '' }));
  }
}

/** The steps finished so far. */
export function steps(): Record<string, Step> {
  return state.steps;
}

/**
 * Notes the page's longest wait for a turn of its event loop from now on: a
 * timer asks every 10 ms, and the longest time between two of its turns, less
 * the 10 ms, is how long the page held its thread.
 */
export function watchBlocks(): void {
  const watch = window as unknown as { __longestBlock: number; __blockTimer?: number };
  if (watch.__blockTimer) clearInterval(watch.__blockTimer);
  watch.__longestBlock = 0;
  let last = performance.now();
  watch.__blockTimer = window.setInterval(() => {
    const now = performance.now();
    watch.__longestBlock = Math.max(watch.__longestBlock, now - last - 10);
    last = now;
  }, 10);
}

export function longestBlock(): number {
  return Math.round((window as unknown as { __longestBlock: number }).__longestBlock);
}
