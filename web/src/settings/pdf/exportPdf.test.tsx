// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { testNode } from '../../model/testing/node';
import { i18n } from '../../shell/i18n';
import { defaultPdfTitle, exportPdf } from './exportPdf';

const pages = [
  testNode({ id: 'n_1', title: 'Cells', categoryPath: 'Biology', bodyMd: 'Cells divide.[^1]\n\n[^1]: https://example.org/cells' }),
  testNode({ id: 'n_2', title: 'Atoms', categoryPath: 'Chemistry', bodyMd: 'Atoms bond.' }),
];
const volume = { id: 't_0001', emptyCategories: [], categoryOrder: {} };
const printRoot = () => document.getElementById('print-root');
const dark = () => document.documentElement.classList.contains('dark');

describe('PDF export in a browser', () => {
  beforeEach(async () => {
    await i18n.changeLanguage('en');
    vi.useFakeTimers();
    document.documentElement.classList.add('dark');
  });
  afterEach(() => {
    vi.useRealTimers();
    document.documentElement.classList.remove('dark');
    printRoot()?.remove();
  });

  it('prints the document in the light theme, and takes it away with the theme restored when printing ended', async () => {
    let seen: { title: string | null | undefined; anchors: string[]; dark: boolean } | null = null;
    const run = exportPdf({
      title: 'My volume',
      volume,
      language: 'en',
      now: new Date('2026-03-01T10:00:00'),
      loadPages: async () => pages,
      print: async () => {
        const root = printRoot();
        seen = {
          title: root?.querySelector('h1')?.textContent,
          anchors: [...(root?.querySelectorAll('[data-print-contents] a') ?? [])].map((a) => a.getAttribute('href') ?? ''),
          dark: dark(),
        };
      },
    });
    await vi.advanceTimersByTimeAsync(400);
    await run;
    expect(seen).toEqual({ title: 'My volume', anchors: ['#pdf-n_1', '#pdf-n_2'], dark: false });
    expect(printRoot()?.textContent).toContain('Exported 3/1/2026 · 2 pages');
    window.dispatchEvent(new Event('afterprint'));
    expect(printRoot()).toBeNull();
    expect(dark()).toBe(true);
  });

  it('takes the document away after 60 s when the page never hears that printing ended', async () => {
    const run = exportPdf({ title: 'T', volume, language: 'en', loadPages: async () => pages, print: async () => {} });
    await vi.advanceTimersByTimeAsync(400);
    await run;
    await vi.advanceTimersByTimeAsync(59_999);
    expect(printRoot()).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(printRoot()).toBeNull();
    expect(dark()).toBe(true);
  });

  it('cleans up and passes the failure on when printing cannot start', async () => {
    const run = exportPdf({
      title: 'T',
      volume,
      language: 'en',
      loadPages: async () => pages,
      print: async () => {
        throw new Error('no printer');
      },
    });
    const failed = expect(run).rejects.toThrow('no printer');
    await vi.advanceTimersByTimeAsync(400);
    await failed;
    expect(printRoot()).toBeNull();
    expect(dark()).toBe(true);
  });
});

describe('the default PDF title', () => {
  it.each([
    [{ name: ' Field notes ', createdAt: '2026-01-02T10:00:00Z' }, '2025-12-30', 'Field notes'],
    // The bookshelf's name for the volume, in its date form: no slashes in a file name.
    [{ name: '', createdAt: '2026-01-02T10:00:00' }, '2025-12-30 → 01-02', '2025-12-30 → 01-02'],
    [{ name: '', createdAt: '2026-01-02T10:00:00' }, '', '2026-01-02'],
    [{ name: '', createdAt: 'garbage' }, '', ''],
    [undefined, '', ''],
  ])('of %j on the shelf as %j is %j', (volumeFields, shelfName, title) => {
    expect(defaultPdfTitle(volumeFields, shelfName)).toBe(title);
  });
});
