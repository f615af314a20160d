import { deflateSync } from 'node:zlib';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { hostReadPages, PACKED_READ_PAGES, type PageRef } from '../store/desktop/platform';
import { invokeDeflated } from './deflated';

// A host that answers `deflate: true` as the real one does: the JSON text's zlib stream, as an array buffer.
function stubHost(answer: (name: string, args: Record<string, unknown>) => unknown) {
  const calls: { name: string; args: Record<string, unknown> }[] = [];
  vi.stubGlobal('window', {
    __ZEMRO_IPC__: {
      invoke: (name: string, args: Record<string, unknown>) => {
        calls.push({ name, args });
        const value = answer(name, args);
        if (args.deflate !== true) return Promise.resolve(value);
        const bytes = deflateSync(Buffer.from(JSON.stringify(value), 'utf8'), { level: 1 });
        return Promise.resolve(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength));
      },
      listen: () => Promise.resolve(() => {}),
    },
  });
  return calls;
}

describe('answers carried compressed', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  const long = Array.from({ length: 3000 }, (_, i) => `line ${(i * 7919) % 100003} Grüße 你 "\n`).join('');
  it.each([
    ['page texts, missing and unreadable', ['# One\r\nbody', '', null, '\uFEFFtext', 'a\uFFFDb']],
    ['a long text', [long]],
    ['nothing', []],
    ['rows as lists', { columns: ['k', 'v'], rows: [[1, 'a'], [2, null]] }],
  ])('inflates to the plain answer: %s', async (_, value) => {
    const calls = stubHost(() => value);
    const plain = await window.__ZEMRO_IPC__!.invoke('read_wiki_pages', { pages: [] });
    await expect(invokeDeflated('read_wiki_pages', { pages: [] })).resolves.toEqual(plain);
    expect(calls.map((c) => c.args.deflate)).toEqual([undefined, true]);
  });

  it('asks plainly where the page cannot inflate', async () => {
    const calls = stubHost(() => ['text']);
    vi.stubGlobal('DecompressionStream', undefined);
    await expect(invokeDeflated('read_wiki_pages', { pages: [['t_0001', 'n_1']] })).resolves.toEqual(['text']);
    expect(calls).toEqual([{ name: 'read_wiki_pages', args: { pages: [['t_0001', 'n_1']] } }]);
  });

  it('reads a volume of page files compressed and a few plainly', async () => {
    const refs = (n: number): PageRef[] => Array.from({ length: n }, (_, i) => ['t_0001', `n_${i}`]);
    const calls = stubHost((_, args) => (args.pages as PageRef[]).map(([, id]) => `# ${id}\n`));
    for (const n of [1, PACKED_READ_PAGES - 1, PACKED_READ_PAGES, 1000]) {
      await expect(hostReadPages(refs(n))).resolves.toEqual(refs(n).map(([, id]) => `# ${id}\n`));
    }
    expect(calls.map((c) => c.args.deflate)).toEqual([undefined, undefined, true, true]);
  });
});
