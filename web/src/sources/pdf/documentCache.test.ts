import { describe, expect, it, vi } from 'vitest';

import { PdfDocumentCache, pdfHasText, type PdfCachePlatform } from './documentCache';
import { openTinyPdf, tinyPdf } from './testing/tinyPdf';

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

interface FakeDoc {
  name: string;
  destroy: ReturnType<typeof vi.fn<() => void>>;
}

function platform() {
  const stamps = new Map<string, number>();
  let opened = 0;
  const p = {
    stamps,
    reads: [] as string[],
    stamp: async (path: string) => ({ size: 10, modified: stamps.get(path) ?? 1 }),
    read: async (path: string) => {
      p.reads.push(path);
      if (path === 'big.pdf') throw new Error('tooLarge');
      return new ArrayBuffer(1);
    },
    open: async (): Promise<FakeDoc> => ({ name: `doc${++opened}`, destroy: vi.fn<() => void>() }),
  } satisfies PdfCachePlatform<FakeDoc> & Record<string, unknown>;
  return p;
}

describe('PdfDocumentCache', () => {
  it('shares a document per stamp and keeps at most two idle ones, closing the oldest', async () => {
    const p = platform();
    const cache = new PdfDocumentCache(p);
    const a = await cache.acquire('a.pdf');
    expect(await cache.acquire('a.pdf')).toBe(a);
    const b = await cache.acquire('b.pdf');
    const c = await cache.acquire('c.pdf');
    expect(p.reads).toEqual(['a.pdf', 'b.pdf', 'c.pdf']);

    cache.release('a.pdf', a);
    cache.release('a.pdf', a);
    cache.release('b.pdf', b);
    cache.release('c.pdf', c);
    await settle();
    expect(a.destroy).toHaveBeenCalledTimes(1);
    expect(b.destroy).not.toHaveBeenCalled();
    expect(cache.openCount).toBe(2);
    // An idle document is reused without another read.
    expect(await cache.acquire('b.pdf')).toBe(b);
    expect(p.reads).toHaveLength(3);
  });

  it('reads a changed file again and closes the old document with its last user', async () => {
    const p = platform();
    const cache = new PdfDocumentCache(p);
    const old = await cache.acquire('a.pdf');
    p.stamps.set('a.pdf', 2);
    const fresh = await cache.acquire('a.pdf');
    expect(fresh).not.toBe(old);
    expect(p.reads).toEqual(['a.pdf', 'a.pdf']);
    await settle();
    expect(old.destroy).not.toHaveBeenCalled();
    cache.release('a.pdf', old);
    await settle();
    expect(old.destroy).toHaveBeenCalledTimes(1);
    expect(fresh.destroy).not.toHaveBeenCalled();
    // An unused changed entry is closed at once.
    cache.release('a.pdf', fresh);
    p.stamps.set('a.pdf', 3);
    await cache.acquire('a.pdf');
    await settle();
    expect(fresh.destroy).toHaveBeenCalledTimes(1);
  });

  it("passes the host's error on and forgets the failed entry", async () => {
    const p = platform();
    const cache = new PdfDocumentCache(p);
    await expect(cache.acquire('big.pdf')).rejects.toThrow('tooLarge');
    await expect(cache.acquire('big.pdf')).rejects.toThrow('tooLarge');
    expect(p.reads).toEqual(['big.pdf', 'big.pdf']);
    expect(cache.openCount).toBe(0);
  });
});

describe('pdfHasText', () => {
  const page = { width: 200, height: 100 };
  it.each([
    { name: 'text on page 3', pages: [page, page, { ...page, text: 'Hello' }], n: 3, want: true },
    { name: 'text only on page 4', pages: [page, page, page, { ...page, text: 'Hello' }], n: 3, want: false },
    { name: 'blank text only', pages: [{ ...page, text: '   ' }], n: 3, want: false },
    { name: 'one page asked', pages: [page, { ...page, text: 'Hello' }], n: 1, want: false },
  ])('$name', async ({ pages, n, want }) => {
    const doc = await openTinyPdf(tinyPdf(pages));
    expect(await pdfHasText(doc, n)).toBe(want);
    await doc.destroy();
  });
});
