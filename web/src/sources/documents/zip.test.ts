import { describe, expect, it } from 'vitest';
import { ReaderProblem } from './rowCursor';
import { openZip } from './zip';
import { zerosDeflated, zipBytes } from './testing/zipBytes';

const problemOf = async (run: () => unknown): Promise<string | undefined> => {
  try {
    await run();
    return undefined;
  } catch (error) {
    return error instanceof ReaderProblem ? error.problem : String(error);
  }
};

describe('openZip', () => {
  it('reads stored and deflated entries in directory order, a later duplicate winning', async () => {
    const zip = openZip(
      zipBytes([
        { name: 'word/document.xml', data: '<w:document/>'.repeat(50) },
        { name: 'media/ü.png', data: new Uint8Array([1, 2, 3]), method: 0 },
        { name: 'word/document.xml', data: 'second', method: 0 },
      ]),
    );
    expect(zip.names).toEqual(['word/document.xml', 'media/ü.png']);
    expect(await zip.text('word/document.xml')).toBe('second');
    expect(await zip.read('media/ü.png')).toEqual(new Uint8Array([1, 2, 3]));
    expect(await zip.read('missing.xml')).toBeUndefined();
  });

  it('finds the directory end behind a trailing comment-sized gap', async () => {
    const zip = openZip(zipBytes([{ name: 'a', data: 'x' }], { trailing: 60_000 }));
    expect(await zip.text('a')).toBe('x');
  });

  it.each([
    ['a compound file (password-protected Office)', () => openZip(new Uint8Array([0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1])), 'encrypted'],
    ['text named .docx', () => openZip(new TextEncoder().encode('just some text, not a package')), 'damaged'],
    ['the directory end more than 64 KiB back', () => openZip(zipBytes([{ name: 'a', data: 'x' }], { trailing: 70_000 })), 'damaged'],
    ['a truncated directory', () => openZip(zipBytes([{ name: 'a', data: 'x' }]).subarray(0, 40)), 'damaged'],
  ])('%s → %s', async (_name, run, problem) => {
    expect(await problemOf(run)).toBe(problem);
  });

  it.each([
    ['a local header out of place', zipBytes([{ name: 'a', data: 'x' }], { shiftLocal: 3 }), 'damaged'],
    ['an unknown method', zipBytes([{ name: 'a', data: 'x', method: 12 }]), 'damaged'],
    ['broken deflate data', zipBytes([{ name: 'a', data: 'x', raw: new Uint8Array([0xff, 0xff, 0xff, 0xff]) }]), 'damaged'],
  ])('reading an entry with %s → %s', async (_name, archive, problem) => {
    expect(await problemOf(() => openZip(archive).read('a'))).toBe(problem);
  });

  it('tells an entry over its limit from its declared size, before inflating it', async () => {
    // Data that would fail as damaged once inflating began.
    const zip = openZip(zipBytes([{ name: 'sheet.xml', data: '', raw: new Uint8Array([0xff, 0xff, 0xff, 0xff]), size: 300 * 1024 * 1024 }]));
    expect(zip.size('sheet.xml')).toBe(300 * 1024 * 1024);
    expect(await problemOf(() => zip.read('sheet.xml'))).toBe('tooLarge');
  });

  it('finds an entry damaged that inflates past the size it declares', async () => {
    const zip = openZip(zipBytes([{ name: 'liar', data: '', raw: zerosDeflated(200_000), size: 10 }]));
    expect(await problemOf(() => zip.read('liar'))).toBe('damaged');
  });

  it('stops an entry that inflates past its limit', async () => {
    const zip = openZip(zipBytes([{ name: 'bomb', data: new Uint8Array(200_000) }]), { entry: 100_000, archive: 1e9 });
    expect(await problemOf(() => zip.read('bomb'))).toBe('tooLarge');
  });

  it('caps what one archive inflates in total, however many entries share it', async () => {
    const entries = ['a', 'b', 'c'].map((name) => ({ name, data: new Uint8Array(80_000) }));
    const zip = openZip(zipBytes(entries), { entry: 100_000, archive: 200_000 });
    expect((await zip.read('a'))?.length).toBe(80_000);
    expect((await zip.read('b'))?.length).toBe(80_000);
    expect(await problemOf(() => zip.read('c'))).toBe('tooLarge');
  });
});
