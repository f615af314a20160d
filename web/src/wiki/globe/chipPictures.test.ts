// @vitest-environment jsdom
// A chip's picture is the chip as the page draws it, taken out of the globe's
// pinning: the SVG keeps its look and drops where and how the globe placed it.
import { describe, expect, it } from 'vitest';

import { chipSvg, glowMargin, labelPainter, labelSvg, pictureFrame, slidBy } from './chipPictures';
import { GLOBE_CSS } from './globeStyle';

/** A chip laid out as in the document: jsdom lays nothing out, so the sizes are given. */
function chip({ dot = 20, chipSize = 36, win = [60, 18] as [number, number] } = {}) {
  const el = document.createElement('div');
  el.className = 'zq-chip zq-drawn is-still';
  el.dataset.globeChip = 'n_1';
  Object.assign(el.style, { transform: 'translate(-50%, -50%) translate(120px, 80px)', opacity: '0.5', zIndex: '7', pointerEvents: 'auto' });
  el.innerHTML = '<div class="zq-dot" style="width: 20px; background-image: url(&quot;noise.svg&quot;), linear-gradient(red, blue)"></div><div class="zq-win"><span class="zq-txt">Light &amp; <shade></span></div>';
  el.querySelector('.zq-txt')!.textContent = 'Light & <shade>';
  const size = (node: Element, w: number, h: number) => {
    Object.defineProperty(node, 'offsetWidth', { value: w });
    Object.defineProperty(node, 'offsetHeight', { value: h });
  };
  size(el, chipSize, chipSize);
  size(el.querySelector('.zq-dot')!, dot, dot);
  size(el.querySelector('.zq-win')!, win[0], win[1]);
  return el;
}

const parse = (svg: string) => new DOMParser().parseFromString(svg, 'image/svg+xml');

describe('chip pictures', () => {
  it.each([
    { what: 'a label wider than the chip', win: [87, 18] as [number, number], left: glowMargin(20) + 26 },
    { what: 'a label narrower than the chip', win: [20, 18] as [number, number], left: glowMargin(20) },
  ])('leave room for the glow all round and for $what above', ({ win, left }) => {
    const frame = pictureFrame(chip({ win }));
    expect(frame.left).toBe(left);
    expect(frame.top).toBe(glowMargin(20) + 14);
    expect(frame.width).toBe(36 + 2 * left);
    expect(frame.height).toBe(36 + frame.top + glowMargin(20));
  });

  it('draw the chip unpinned at its place in the picture, with the dot layer given, as well-formed SVG', () => {
    const el = chip();
    const frame = pictureFrame(el);
    const svg = chipSvg(el, frame, 'font-family:"Noto Sans", sans-serif;font-size:14px;', { backgroundImage: 'none', boxShadow: 'inset 0 0 0 1px red' }, true);
    const doc = parse(svg);
    expect(doc.querySelector('parsererror')).toBeNull();
    const copy = doc.querySelector<HTMLElement>('.zq-chip')!;
    expect(copy.hasAttribute('data-globe-chip')).toBe(false);
    expect([...copy.classList]).toEqual(['zq-chip']);
    expect(copy.getAttribute('style')).toContain(`left: ${frame.left}px`);
    expect(copy.getAttribute('style')).toContain('transform: none');
    expect(copy.getAttribute('style')).not.toMatch(/opacity|z-index|translate|pointer-events/);
    const dot = doc.querySelector('.zq-dot')!.getAttribute('style')!;
    expect(dot).toContain('background-image: none');
    expect(dot).toContain('inset 0 0 0 1px red');
    expect(doc.querySelector('.zq-txt')!.textContent).toBe('Light & <shade>');
    expect(doc.querySelector('style')!.textContent).toBe(GLOBE_CSS);
    expect(doc.querySelector('foreignObject > div')!.getAttribute('style')).toContain('font-family:"Noto Sans", sans-serif');
    // The element in the page keeps its own pinning.
    expect(el.dataset.globeChip).toBe('n_1');
    expect(el.style.opacity).toBe('0.5');
  });

  it('keep a label in its own line height, not the line height in pixels the frame carries for the chip', () => {
    const el = chip();
    const text = el.querySelector<HTMLElement>('.zq-txt')!;
    // As a unitless line height on the page gives it at the label's own font size.
    text.style.lineHeight = '18px';
    Object.defineProperties(text, { offsetWidth: { value: 117 }, offsetHeight: { value: 18 } });
    const font = 'font-size:16px;line-height:24px;';
    const inChip = parse(chipSvg(el, pictureFrame(el), font, {}, true)).querySelector('.zq-txt')!;
    const alone = parse(labelSvg(text, font).svg).querySelector('.zq-txt')!;
    for (const copy of [inChip, alone]) expect(copy.getAttribute('style')).toContain('line-height: 18px');
  });

  it('leave the label out of a layer drawn over the dot alone', () => {
    const el = chip();
    const doc = parse(chipSvg(el, pictureFrame(el), '', {}, false));
    expect(doc.querySelector('.zq-win')!.getAttribute('style')).toContain('visibility: hidden');
  });

  it('take a sliding label whole, unslid, with room for its shadow', () => {
    const el = chip();
    const text = el.querySelector<HTMLElement>('.zq-txt')!;
    text.classList.add('zq-scroll');
    text.style.setProperty('--zq-shift', '-30px');
    text.style.transform = 'translateX(-12px)';
    Object.defineProperty(text, 'offsetWidth', { value: 117 });
    Object.defineProperty(text, 'offsetHeight', { value: 16 });
    const { svg, width, height } = labelSvg(text, '', 8);
    expect([width, height]).toEqual([133, 32]);
    const copy = parse(svg).querySelector('.zq-txt')!;
    expect([...copy.classList]).toEqual(['zq-txt']);
    expect(copy.getAttribute('style')).not.toMatch(/translate|--zq/);
    expect(copy.getAttribute('style')).toContain('left: 8px');
    expect(text.style.transform).toBe('translateX(-12px)');
  });

  it.each([
    ['translateX(-12px)', -12],
    ['translateX(-3.5px)', -3.5],
    ['translateX(0px)', 0],
    ['', 0],
  ])('read a slide of %s as %s pixels', (transform, x) => {
    const text = document.createElement('span');
    text.style.transform = transform;
    expect(slidBy(text)).toBe(x);
  });
});

describe('labelPainter', () => {
  it('draws the whole label once where it lies unslid in its window, and slides it by moving the canvas, a layer of its own', () => {
    const calls: unknown[][] = [];
    const context = {
      setTransform: () => undefined,
      clearRect: (...args: unknown[]) => calls.push(['clear', ...args]),
      drawImage: (...args: unknown[]) => calls.push(['draw', ...args.slice(1)]),
    };
    const canvas = document.createElement('canvas');
    canvas.getContext = (() => context) as unknown as HTMLCanvasElement['getContext'];
    const image = document.createElement('canvas');
    const label = { image, width: 140, height: 30, x: 20, y: 6, window: { x: 28, y: 14, width: 87, height: 15 }, text: document.createElement('span') };
    const slide = labelPainter(label, canvas);
    const { width, height, left, top } = canvas.style;
    expect([canvas.width, canvas.height, width, height, left, top]).toEqual([140, 30, '140px', '30px', '-8px', '-8px']);
    expect(canvas.style.willChange).toBe('transform');
    expect(calls).toEqual([['draw', 0, 0, 140, 30]]);
    slide(-12);
    expect(canvas.style.transform).toBe('translateX(-12px)');
    slide(0);
    expect(canvas.style.transform).toBe('translateX(0px)');
    // Each drawing on a canvas would keep the engine's display refresh running.
    expect(calls).toHaveLength(1);
  });
});
