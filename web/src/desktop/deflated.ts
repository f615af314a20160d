// Host answers carried compressed. A command that takes `deflate` answers a
// large value as its JSON text's zlib stream, which the page inflates here: the
// web view hands a large answer over in small pieces, and carrying those took
// longer than inflating.

import { invoke } from './ipc';

/** The command's answer, asked for compressed where the page can inflate it and plain elsewhere. */
export async function invokeDeflated<T>(name: string, args: Record<string, unknown>): Promise<T> {
  if (typeof DecompressionStream !== 'function') return invoke<T>(name, args);
  const packed = await invoke<ArrayBuffer>(name, { ...args, deflate: true });
  // Read as text and parsed apart: the web view's own `json()` of an inflated stream took about a third longer.
  const text = await new Response(new Blob([packed]).stream().pipeThrough(new DecompressionStream('deflate'))).text();
  return JSON.parse(text) as T;
}
