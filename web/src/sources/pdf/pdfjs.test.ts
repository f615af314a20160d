import { describe, expect, it } from 'vitest';
import { addStreamIteration } from './pdfjs';

// A stream as WebKitGTK has it: a reader, but no async iteration.
class ReaderOnlyStream {
  released = 0;
  constructor(private readonly chunks: unknown[]) {}
  getReader() {
    let next = 0;
    return {
      read: async () => (next < this.chunks.length ? { done: false, value: this.chunks[next++] } : { done: true, value: undefined }),
      releaseLock: () => void (this.released += 1),
    } as unknown as ReadableStreamDefaultReader<unknown>;
  }
}
addStreamIteration(ReaderOnlyStream.prototype);

describe('stream iteration for pdf.js', () => {
  it('yields every chunk in order and lets go of the reader, also when the loop stops early', async () => {
    const whole = new ReaderOnlyStream(['a', 'b', 'c']);
    const seen: unknown[] = [];
    for await (const chunk of whole as unknown as AsyncIterable<unknown>) seen.push(chunk);
    expect(seen).toEqual(['a', 'b', 'c']);
    expect(whole.released).toBe(1);

    const cut = new ReaderOnlyStream(['a', 'b', 'c']);
    for await (const chunk of cut as unknown as AsyncIterable<unknown>) if (chunk === 'a') break;
    expect(cut.released).toBe(1);
  });

  it('leaves a stream that iterates by itself alone', () => {
    const own = async function* () {};
    const proto = { getReader: () => null as never, [Symbol.asyncIterator]: own };
    addStreamIteration(proto);
    expect(proto[Symbol.asyncIterator]).toBe(own);
  });
});
