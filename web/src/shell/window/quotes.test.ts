import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { registerSourcesTabStore, type SourcesTabState } from '../neighbours';
import { askAboutPage, askAllowed, askImageFileName, attachAskImages, normalizeQuoteLines, QUOTE_LIMIT, quoteStore } from './quotes';

beforeEach(() => {
  quoteStore.getState().clear();
});

describe('normalizeQuoteLines', () => {
  it.each([
    ['CR LF and lone CR become LF', 'one\r\ntwo\rthree', 'one\ntwo\nthree'],
    ['three or more empty lines become one', 'first\n\n\n\nsecond', 'first\n\nsecond'],
    ['blanks inside prose fold, leading ones stay', '  -  item   with\t\tgaps  \nnext', '  - item with gaps\nnext'],
    ['no-break spaces are spaces', 'a\u00a0\u00a0b', 'a b'],
    ['one line is trimmed at both ends', '   lonely words   ', 'lonely words'],
    ['leading line breaks and trailing white space go', '\n\n\ntext\nmore  \n\n', 'text\nmore'],
    [
      'fenced code keeps its inner spacing and only loses trailing blanks',
      'Run:\n```js\nif (a)  {\n    return   b;   \n}\n```\nDone  now',
      'Run:\n```js\nif (a)  {\n    return   b;\n}\n```\nDone now',
    ],
    ['a tilde fence counts too', '~~~\n  x    y\n~~~', '~~~\n  x    y\n~~~'],
  ])('%s', (_, input, want) => {
    expect(normalizeQuoteLines(input)).toBe(want);
  });
});

describe('quoteStore', () => {
  it('keeps the first 4,000 characters, adds nothing for blank text, and removes by id', () => {
    const { add } = quoteStore.getState();
    add({ source: 'file', path: 'a.md', text: 'x'.repeat(5_000), locator: {} });
    add({ source: 'web', url: 'https://e.test', title: 'E', text: '     \n  ', locator: {} });
    add({ source: 'web', url: 'https://e.test', title: 'E', text: 'line one\n  line   two', locator: {} });
    const { quotes } = quoteStore.getState();
    expect(quotes).toHaveLength(2);
    expect(quotes[0].text).toHaveLength(QUOTE_LIMIT);
    // A web quote loses its line breaks.
    expect(quotes[1].text).toBe('line one line two');
    expect(quotes[0].id).not.toBe(quotes[1].id);
    quoteStore.getState().remove(quotes[0].id);
    expect(quoteStore.getState().quotes.map((q) => q.text)).toEqual(['line one line two']);
  });

  it('takes a page selection with its lines', () => {
    askAboutPage({ pageId: 'n_0001_abcd', title: 'Plan', text: 'Intro\n\n\n\n```\n  code  here\n```' });
    expect(quoteStore.getState().quotes).toMatchObject([
      { source: 'page', pageId: 'n_0001_abcd', title: 'Plan', text: 'Intro\n\n```\n  code  here\n```', locator: {} },
    ]);
  });
});

describe('asking', () => {
  it.each([
    [null, false],
    [{ setupDone: false, providers: [{ installed: true }] }, false],
    [{ setupDone: true }, true],
    [{ setupDone: true, providers: [] }, true],
    [{ setupDone: true, providers: [{ installed: false }, { installed: true }] }, true],
    [{ setupDone: true, providers: [{ installed: false }, { installed: false }] }, false],
  ])('is offered for %j: %s', (state, want) => {
    expect(askAllowed(state)).toBe(want);
  });
});

describe('images of a selection', () => {
  it.each([
    ['an address ending in a file name keeps it, capitals and all', { src: 'https://e.test/img/Photo%20One.JPG?v=2#x', alt: 'p' }, 'image/jpeg', 'Photo One.JPG'],
    ['a data address is named after its alternative text', { src: 'data:image/png;base64,AAAA', alt: 'a/b: c' }, 'image/png', 'a-b-c.png'],
    ['an address without an image name too', { src: 'https://e.test/render?id=4', alt: '  Chart of Q3  ' }, 'image/svg+xml', 'Chart-of-Q3.svg'],
    ['jpeg is written jpg', { src: 'blob:zemro://x/123', alt: '' }, 'image/jpeg', 'image.jpg'],
    ['no subtype gives png', { src: 'data:,x', alt: 'dot' }, 'image/', 'dot.png'],
    ['long texts are cut to 60 characters', { src: 'data:image/gif;base64,R0', alt: 'w'.repeat(80) }, 'image/gif', `${'w'.repeat(60)}.gif`],
  ])('%s', (_, image, type, want) => {
    expect(askImageFileName(image, type)).toBe(want);
  });

  afterEach(() => {
    registerSourcesTabStore(null);
    vi.restoreAllMocks();
    delete (globalThis as { window?: unknown }).window;
  });

  it('mentions workspace images, stages the others in order and mentions what was attached', async () => {
    const mentioned: string[] = [];
    const state = { mention: (p: string) => mentioned.push(p) } as unknown as SourcesTabState;
    registerSourcesTabStore({ getState: () => state, subscribe: () => () => {} });
    const calls: { name: string; args: unknown; headers?: Record<string, string> }[] = [];
    (globalThis as { window?: unknown }).window = {
      __ZEMRO_IPC__: {
        invoke: async (name: string, args: unknown, options?: { headers?: Record<string, string> }) => {
          calls.push({ name, args, headers: options?.headers });
          if (name === 'check_attachments') return { count: 1, conflicts: 0, folders: 0, tooLarge: 0 };
          if (name === 'attach_pending') return { copied: ['Attachments/a-b-c.png'] };
          return null;
        },
        listen: async () => () => {},
      },
    };
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await attachAskImages([
      { src: 'zemro://x/ignored.png', alt: 'local', path: 'pics/local.png' },
      { src: 'data:image/png;base64,iVBORw0KGgo=', alt: 'a/b: c' },
      { src: 'data:text/plain,hello', alt: 'not an image' },
      { src: 'data:image/png;base64,%%%', alt: 'broken' },
    ]);
    expect(calls.map((c) => c.name)).toEqual(['stage_pasted', 'check_attachments', 'attach_pending']);
    expect(calls[0].headers).toEqual({ 'x-name': 'a-b-c.png', 'x-index': '0' });
    expect(calls[0].args).toBeInstanceOf(Uint8Array);
    expect(calls[2].args).toEqual({ onConflict: 'keepBoth' });
    expect(mentioned).toEqual(['pics/local.png', 'Attachments/a-b-c.png']);
    expect(warn.mock.calls.map((c) => c[0])).toEqual(['[ask] image not read']);
  });

  it('logs a failed hand-over and keeps the text quote', async () => {
    (globalThis as { window?: unknown }).window = {
      __ZEMRO_IPC__: { invoke: async () => Promise.reject('unavailable'), listen: async () => () => {} },
    };
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    askAboutPage({ pageId: 'n1', title: 'T', text: 'words', images: [{ src: 'data:image/png;base64,iVBORw0KGgo=', alt: '' }] });
    expect(quoteStore.getState().quotes).toHaveLength(1);
    await vi.waitFor(() => expect(warn).toHaveBeenCalledWith('[ask] images not attached', 'unavailable'));
  });
});
