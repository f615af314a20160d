import { describe, expect, it } from 'vitest';

import { base64Of, imageDataUrl, readFileStable, STABLE_READ_TRIES } from './fileLoading';

/** A path whose save lands during each of the first `racing` reads. */
function racingSaves(racing: number) {
  let count = 0;
  let reads = 0;
  return {
    reads: () => reads,
    deps: {
      waitForPath: () => Promise.resolve(),
      settledWriteCount: () => count,
      read: async () => {
        reads++;
        if (reads <= racing) count++;
        return `text ${reads}`;
      },
    },
  };
}

describe('readFileStable', () => {
  it.each([
    [0, 1, 'text 1', 0],
    [2, 3, 'text 3', 2],
    [9, STABLE_READ_TRIES, 'text 5', 4],
  ])('with %i racing saves reads %i times', async (racing, reads, text, written) => {
    const fake = racingSaves(racing);
    await expect(readFileStable('a.md', fake.deps)).resolves.toEqual({ text, written });
    expect(fake.reads()).toBe(reads);
  });
});

describe('images', () => {
  it('encodes large images in chunks, with the type of their extension', () => {
    const bytes = new Uint8Array(100_000).map((_, i) => i % 256);
    expect(base64Of(bytes)).toBe(Buffer.from(bytes).toString('base64'));
    expect(imageDataUrl('a/b.SVG', new Uint8Array([60, 115])).startsWith('data:image/svg+xml;base64,PHM=')).toBe(true);
    expect(imageDataUrl('a/b.tiff', new Uint8Array([1]))).toBe('data:application/octet-stream;base64,AQ==');
  });
});
