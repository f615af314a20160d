// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { JSDOM } from 'jsdom';
import { afterEach, describe, expect, it, vi } from 'vitest';
import AnimationBlock, { frameHeight, nextNaturalWidth } from './AnimationBlock';
import { ANIMATION_CSP, buildAnimationDocument } from './animationDocument';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const frameOf = (container: HTMLElement) => container.querySelector('iframe') as HTMLIFrameElement;

function fromFrame(frame: HTMLIFrameElement, data: unknown) {
  act(() => {
    window.dispatchEvent(new MessageEvent('message', { data, source: frame.contentWindow }));
  });
}

describe('AnimationBlock', () => {
  it('runs the source in a frame sandboxed to scripts, with no referrer, no permissions and the policy', () => {
    const { container } = render(<AnimationBlock source="<p>hi</p>" />);
    const frame = frameOf(container);
    expect(frame.getAttribute('sandbox')).toBe('allow-scripts');
    expect(frame.getAttribute('referrerpolicy')).toBe('no-referrer');
    expect(frame.getAttribute('allow')).toBe('');
    expect(frame.getAttribute('loading')).toBe('lazy');
    expect(frame.getAttribute('title')).toBe('Interactive content');
    expect(frame.getAttribute('srcdoc')).toBe(buildAnimationDocument('<p>hi</p>', 'light'));
    expect(frame.style.height).toBe('240px');
    expect(container.firstElementChild!.hasAttribute('data-zemro-nosource')).toBe(true);
  });

  it.each([
    ['empty', '  \n '],
    ['over 64 KiB', 'x'.repeat(70_000)],
    ['over 64 KiB in UTF-8 only', '知'.repeat(22_000)],
  ])('does not run a source that is %s', (_name, source) => {
    const onEditSource = vi.fn();
    const { container } = render(<AnimationBlock source={source} onEditSource={onEditSource} />);
    expect(container.querySelector('iframe')).toBeNull();
    expect(screen.getByText('Interactive content unavailable')).toBeTruthy();
    fireEvent.click(screen.getByLabelText('Edit the source'));
    expect(onEditSource).toHaveBeenCalled();
  });

  it('sizes the frame from the reports of its own frame only', () => {
    const { container } = render(<AnimationBlock source="<p>hi</p>" />);
    const frame = frameOf(container);
    fromFrame(frame, { __zemroAnim: 1, height: 5000 });
    expect(frame.style.height).toBe('2000px');
    fromFrame(frame, { __zemroAnim: 1, height: 123.2 });
    expect(frame.style.height).toBe('124px');
    fromFrame(frame, { __zemroAnim: 1 });
    expect(frame.style.height).toBe('124px');
    act(() => {
      window.dispatchEvent(new MessageEvent('message', { data: { __zemroAnim: 1, height: 900 }, source: window }));
    });
    expect(frame.style.height).toBe('124px');
  });

  it('offers run and pause over a document that moves, and tells the frame', () => {
    const { container } = render(<AnimationBlock source="<canvas></canvas>" />);
    const frame = frameOf(container);
    expect(container.querySelector('[data-embed-toggle]')).toBeNull();
    const post = vi.spyOn(frame.contentWindow!, 'postMessage');
    fromFrame(frame, { __zemroAnim: 'live', live: true });
    const toggle = screen.getByLabelText('Run interactive content');
    expect(toggle.getAttribute('data-embed-toggle')).toBe('play');
    expect(toggle.getAttribute('aria-pressed')).toBe('false');
    expect(toggle.textContent).toBe('▶');

    fireEvent.click(toggle);
    expect(post).toHaveBeenLastCalledWith({ __zemroAnim: 'play' }, '*');
    const pause = screen.getByLabelText('Pause');
    expect(pause.getAttribute('data-embed-toggle')).toBe('pause');
    expect(pause.getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(pause);
    expect(post).toHaveBeenLastCalledWith({ __zemroAnim: 'pause' }, '*');
  });

  it('lays a wide document out at its natural width, scaled down to the block', () => {
    vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(function (this: HTMLElement) {
      return this.classList.contains('animation-block') ? 502 : 0;
    });
    const { container } = render(<AnimationBlock source="<div style='width:600px'></div>" />);
    const frame = frameOf(container);
    fromFrame(frame, { __zemroAnim: 1, height: 100, width: 550 });
    expect(frameOf(container)).toBe(frame);
    expect(frame.style.width).toBe('550px');
    const clip = container.querySelector('.animation-clip') as HTMLElement;
    const scale = 500 / 550;
    expect(parseFloat(clip.style.width)).toBeCloseTo(550 * scale, 3);
    expect(parseFloat(clip.style.height)).toBeCloseTo(100 * scale, 3);
    fromFrame(frame, { __zemroAnim: 1, height: 100, width: 520 });
    expect(frame.style.width).toBe('550px');
  });

  it.each([
    [5000, 2000],
    [10, 40],
    [Number.NaN, 40],
    [Number.POSITIVE_INFINITY, 40],
    [300.1, 301],
  ])('frame height for a report of %s is %s', (reported, expected) => {
    expect(frameHeight(reported)).toBe(expected);
  });

  it.each([
    [undefined, 400, 500, undefined],
    [undefined, 499, 500, undefined],
    [undefined, 500, 500, 500],
    [600, 550, 500, 600],
    [600, 9000, 500, 4000],
  ])('natural width %s after a report of %s in a %s px block is %s', (current, reported, block, expected) => {
    expect(nextNaturalWidth(current, reported, block)).toBe(expected);
  });
});

describe('the animation document', () => {
  it('declares the policy before any content and reports its size last', () => {
    const doc = buildAnimationDocument('<p id="body">x</p>', 'dark');
    expect(ANIMATION_CSP).toBe(
      "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:; font-src data:; media-src data:; base-uri 'none'; form-action 'none'",
    );
    expect(doc.startsWith('<!doctype html><html><head><meta charset="utf-8"><meta http-equiv="Content-Security-Policy" content="')).toBe(true);
    expect(doc).toContain('color:#e6e9ee;color-scheme:dark;');
    expect(buildAnimationDocument('', 'light')).toContain('color:#1a1e27;}');
    const body = doc.indexOf('<p id="body">');
    expect(doc.indexOf('__zemroAnim: \'live\'')).toBeLessThan(body);
    expect(doc.lastIndexOf('__zemroAnim: 1')).toBeGreaterThan(body);
  });

  // The motion gate's own behaviour, in a window of its own. At the top level
  // the parent is the window itself, so its messages come back to it.
  async function loadDocument(html: string) {
    const dom = new JSDOM(buildAnimationDocument(html, 'light'), { runScripts: 'dangerously', pretendToBeVisual: true });
    const messages: unknown[] = [];
    dom.window.addEventListener('message', (event: MessageEvent) => messages.push(event.data));
    await new Promise((resolve) => dom.window.addEventListener('load', resolve));
    const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
    // The report comes 300 ms after load; under load it may come later.
    const report = async () => {
      for (let i = 0; i < 100; i++) {
        const live = messages.find((m) => (m as { __zemroAnim?: unknown }).__zemroAnim === 'live');
        if (live) return live;
        await wait(50);
      }
      throw new Error('no motion report');
    };
    // jsdom gives posted messages no source; a command from the page is sent as one from the parent.
    const command = (name: string, source: unknown = dom.window) =>
      dom.window.dispatchEvent(new dom.window.MessageEvent('message', { data: { __zemroAnim: name }, source: source as Window }));
    return { dom, messages, wait, command, report };
  }

  it('holds a moving document at its first frame until told to play, and pauses it again', async () => {
    const { dom, messages, wait, command, report } = await loadDocument(
      '<script>window.frames_ = 0; function draw() { window.frames_++; requestAnimationFrame(draw); } requestAnimationFrame(draw);</script>',
    );
    expect(await report()).toEqual({ __zemroAnim: 'live', live: true });
    const win = dom.window as unknown as { frames_: number };
    expect(win.frames_).toBe(1);
    expect(messages).toContainEqual(expect.objectContaining({ __zemroAnim: 1 }));

    command('play', null);
    await wait(150);
    expect(win.frames_).toBe(1);
    command('play');
    await wait(150);
    expect(win.frames_).toBeGreaterThan(3);
    command('pause');
    await wait(50);
    const held = win.frames_;
    await wait(150);
    expect(win.frames_).toBe(held);
    dom.window.close();
  });

  it('sets a still document playing at once and says it does not move', async () => {
    const { dom, report } = await loadDocument('<p>still</p>');
    expect(await report()).toEqual({ __zemroAnim: 'live', live: false });
    dom.window.close();
  });

  it('counts an interval timer as motion', async () => {
    const { dom, report } = await loadDocument('<script>setInterval(function () {}, 1000);</script>');
    expect(await report()).toEqual({ __zemroAnim: 'live', live: true });
    dom.window.close();
  });
});
