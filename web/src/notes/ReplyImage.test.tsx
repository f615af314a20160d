// @vitest-environment jsdom
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import '../shell/i18n';
import { addDesktopTexts } from '../shell/i18n/desktopTexts';
import { useSourcesStore } from '../sources/sourcesStore';
import { DRAWING_SAVED_EVENT, ReplyImage } from './ReplyImage';
import { imageSource } from './replyImageSource';

const exported: string[] = [];
vi.mock('@excalidraw/excalidraw', () => ({
  exportToSvg: async ({ elements }: { elements: { id: string }[] }) => {
    exported.push(elements.map((el) => el.id).join(','));
    const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    svg.innerHTML = `<rect width="10" height="10"/><text font-family="Virgil">${elements.map((el) => el.id).join(',')}</text>`;
    return svg;
  },
}));

/** Texts and image bytes by path; a path in `errors` fails with its code, any other with "notFound". */
function host(files: Record<string, string | ArrayBuffer>, errors: Record<string, string> = {}) {
  const calls: string[] = [];
  window.__ZEMRO_IPC__ = {
    invoke: async <T,>(name: string, args?: unknown) => {
      const path = (args as { path: string }).path;
      calls.push(`${name} ${path}`);
      if (path in errors) throw errors[path];
      if (path in files) return files[path] as T;
      throw 'notFound';
    },
    listen: async () => () => {},
  };
  return calls;
}

const drawing = (...ids: string[]) => JSON.stringify({ type: 'excalidraw', elements: ids.map((id) => ({ id, type: 'rectangle' })), appState: {} });

async function show(src: string, alt = '') {
  const view = render(<ReplyImage src={src} alt={alt} />);
  await act(async () => {});
  return view.container;
}

beforeEach(() => {
  addDesktopTexts();
  exported.length = 0;
  useSourcesStore.setState({ workspace: '/home/u/ws', treeVersion: 0 });
});
afterEach(() => cleanup());

describe('imageSource', () => {
  it.each([
    ['plain relative path', 'Attachments/a.png', { kind: 'workspace', path: 'Attachments/a.png' }],
    ['%-encoded path', 'Attachments/a%20b.png', { kind: 'workspace', path: 'Attachments/a b.png' }],
    ['dot segments resolved', './Notes/../Attachments/a.png', { kind: 'workspace', path: 'Attachments/a.png' }],
    ['absolute path inside', '/home/u/ws/img/x.png', { kind: 'workspace', path: 'img/x.png' }],
    ['file address inside', 'file:///home/u/ws/img/x%20y.png', { kind: 'workspace', path: 'img/x y.png' }],
    ['absolute path outside', '/home/u/other/x.png', { kind: 'text', name: 'x.png' }],
    ['sibling folder sharing a prefix', '/home/u/ws2/x.png', { kind: 'text', name: 'x.png' }],
    ['climbing out', '../x.png', { kind: 'text', name: 'x.png' }],
    ['https', 'https://example.com/p/cat.png?x=1', { kind: 'direct', url: 'https://example.com/p/cat.png?x=1', name: 'cat.png' }],
    ['data image', 'data:image/png;base64,AAAA', { kind: 'direct', url: 'data:image/png;base64,AAAA' }],
    ['plain http', 'http://example.com/cat.png', { kind: 'text', name: 'cat.png' }],
    ['script address', 'javascript:alert(1)', { kind: 'text' }],
    ['other data', 'data:text/html,<b>x</b>', { kind: 'text' }],
  ])('%s', (_name, src, expected) => {
    expect(imageSource(src, '/home/u/ws')).toMatchObject(expected);
  });

  it('takes Windows drive paths case-blind, from file addresses and with backslashes', () => {
    expect(imageSource('file:///c:/Users/U/WS/img/x.png', 'C:\\Users\\u\\ws')).toMatchObject({ kind: 'workspace', path: 'img/x.png' });
    expect(imageSource('C:\\Users\\u\\ws\\img\\x.png', 'C:\\Users\\u\\ws\\')).toMatchObject({ kind: 'workspace', path: 'img/x.png' });
    expect(imageSource('D:\\x.png', 'C:\\Users\\u\\ws')).toMatchObject({ kind: 'text', name: 'x.png' });
    expect(imageSource('/x.png', null)).toMatchObject({ kind: 'text' });
  });
});

describe('ReplyImage', () => {
  it('shows a workspace image as a data address at most 20rem high', async () => {
    const calls = host({ 'img/x.png': new Uint8Array([1, 2, 3]).buffer });
    const image = (await show('/home/u/ws/img/x.png', 'chart')).querySelector('img')!;
    expect(calls).toEqual(['read_workspace_image img/x.png']);
    expect(image.getAttribute('src')).toBe('data:image/png;base64,AQID');
    expect(image.alt).toBe('chart');
    expect(image.style.maxHeight).toBe('20rem');
  });

  it.each([
    ['a missing file says it is gone', 'notFound', '', 'x.png is no longer there'],
    ['another error shows the alt text', 'tooLarge', 'the chart', 'the chart'],
    ['another error without alt shows the file name', 'outside', '', 'x.png'],
  ])('%s', async (_name, code, alt, text) => {
    host({}, { 'img/x.png': code });
    const container = await show('img/x.png', alt);
    expect(container.querySelector('img')).toBeNull();
    expect(container.textContent).toBe(text);
  });

  it('draws a drawing as an SVG picture and redraws it on its own save, focus and tree changes only', async () => {
    const files: Record<string, string> = { 'd/plan.excalidraw': drawing('a') };
    const calls = host(files);
    const container = await show('d/plan.excalidraw');
    const src = () => decodeURIComponent(container.querySelector('img')!.getAttribute('src')!);
    expect(src()).toMatch(/^data:image\/svg\+xml;charset=utf-8,<svg/);
    expect(src()).toContain('<rect rx="8"');
    expect(src()).not.toContain('Virgil');
    files['d/plan.excalidraw'] = drawing('a', 'b');
    await act(async () => void window.dispatchEvent(new CustomEvent(DRAWING_SAVED_EVENT, { detail: 'd/other.excalidraw' })));
    expect(exported).toEqual(['a']);
    await act(async () => void window.dispatchEvent(new CustomEvent(DRAWING_SAVED_EVENT, { detail: 'd/plan.excalidraw' })));
    expect(src()).toContain('a,b');
    await act(async () => void window.dispatchEvent(new Event('focus')));
    await act(async () => useSourcesStore.getState().refreshTree());
    expect(calls).toHaveLength(4);
  });

  it('shows a text that is no drawing as its alt text', async () => {
    host({ 'x.excalidraw': 'not json' });
    expect((await show('x.excalidraw', 'plan')).textContent).toBe('plan');
  });

  it('shows an HTML file as a page in a sandboxed frame', async () => {
    host({ 'pages/demo.html': '<p>hi</p>' });
    const frame = (await show('pages/demo.html')).querySelector('iframe')!;
    expect(frame.getAttribute('sandbox')).not.toContain('allow-same-origin');
  });

  it('loads web images lazily without referrer, falling back to the alt text or name', async () => {
    const calls = host({});
    let container = await show('https://example.com/cat.png');
    const image = container.querySelector('img')!;
    expect([image.getAttribute('loading'), image.getAttribute('referrerpolicy')]).toEqual(['lazy', 'no-referrer']);
    await act(async () => void fireEvent.error(image));
    expect(container.textContent).toBe('cat.png');
    cleanup();
    container = await show('ftp://example.com/cat.png', 'a cat');
    expect(container.textContent).toBe('a cat');
    expect(calls).toEqual([]);
  });
});
