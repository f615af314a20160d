// Chips drawn as pictures. Without compositing, every frame of the turning
// globe paints again each chip's element (its dot, label, clip and shadows),
// about a millisecond each; a picture of the chip, taken once by the engine
// itself (its element drawn inside an SVG image), costs one copy per frame on
// the globe's canvas. The element stays where it is, its own drawing hidden,
// and still takes the pointer.
import { GLOBE_CSS, NOISE_URL, type DotLayers } from './globeStyle';

export interface ChipPicture {
  image: CanvasImageSource;
  /** The picture's size in CSS pixels. */
  width: number;
  height: number;
  /** Where the chip's centre (the point the globe pins) lies in the picture. */
  anchorX: number;
  anchorY: number;
  /** A sliding label, drawn apart: its whole text, placed by the slide and cut to its window. */
  label?: LabelPicture;
  /** Where the label's window lies in the picture, sliding or not (for keeping labels off each other). */
  labelWindow?: { x: number; y: number; width: number; height: number };
}

export interface LabelPicture {
  image: CanvasImageSource;
  width: number;
  height: number;
  /** Where the picture's top left lies, unslid, in the chip's picture. */
  x: number;
  y: number;
  /** The window the label is cut to, in the chip's picture. */
  window: { x: number; y: number; width: number; height: number };
  /** The label in the page, whose slide the picture follows. */
  text: HTMLElement;
}

/**
 * Draws `label` whole on `canvas` once, at the screen's pixel ratio, where the
 * unslid label lies in its window, and answers what slides it by x pixels:
 * the canvas moves, and the window's edges cut it as they cut the label.
 * Moved rather than drawn again, since each drawing on a canvas keeps the
 * engine's display refresh running for about a third of a second after it,
 * about as long as between two steps of the labels, while a moved element is
 * only painted.
 */
export function labelPainter(label: LabelPicture, canvas: HTMLCanvasElement): (x: number) => void {
  const ratio = window.devicePixelRatio || 1;
  canvas.width = Math.round(label.width * ratio);
  canvas.height = Math.round(label.height * ratio);
  canvas.style.width = `${label.width}px`;
  canvas.style.height = `${label.height}px`;
  canvas.style.left = `${label.x - label.window.x}px`;
  canvas.style.top = `${label.y - label.window.y}px`;
  // A layer of its own: where the page is composited a step moves the layer and paints nothing.
  // Without compositing it changes nothing.
  canvas.style.willChange = 'transform';
  const context = canvas.getContext('2d');
  context?.setTransform(ratio, 0, 0, ratio, 0, 0);
  context?.drawImage(label.image, 0, 0, label.width, label.height);
  return (x) => {
    canvas.style.transform = `translateX(${x}px)`;
  };
}

/** The room a label's text shadow takes around it. */
const SHADOW_ROOM = 8;

/** How far a sliding label's text is slid now, read from its transform. */
export const slidBy = (text: HTMLElement) => parseFloat(/translateX\((-?[\d.]+)px\)/.exec(text.style.transform)?.[1] ?? '0') || 0;

/** The margin a chip's glow and dashed border may take around its box, for a dot of t pixels. */
export const glowMargin = (t: number) => Math.ceil(1.8 * t) + 3;

/** Where a picture puts the chip, and its size: room for the glow all round and for the label above. */
export function pictureFrame(chip: HTMLElement): { width: number; height: number; left: number; top: number } {
  const dot = chip.querySelector<HTMLElement>('.zq-dot');
  const win = chip.querySelector<HTMLElement>('.zq-win');
  const chipW = chip.offsetWidth;
  const chipH = chip.offsetHeight;
  const margin = glowMargin(dot?.offsetWidth ?? chipW);
  // The label window sits above the chip, 4 pixels over its top, centred.
  const left = margin + Math.max(0, Math.ceil(((win?.offsetWidth ?? 0) - chipW) / 2));
  const top = margin + Math.max(0, (win?.offsetHeight ?? 0) - 4);
  return { width: chipW + 2 * left, height: chipH + top + margin, left, top };
}

/**
 * The SVG that draws `chip` (a chip element laid out in the document) at
 * `left`, `top` of a picture, its dot restyled by `dot` (a part of its layers)
 * and its label left out where `label` is false.
 */
export function chipSvg(chip: HTMLElement, frame: { width: number; height: number; left: number; top: number }, fontCss: string, dot: Partial<CSSStyleDeclaration>, label: boolean): string {
  const clone = chip.cloneNode(true) as HTMLElement;
  clone.removeAttribute('data-globe-chip');
  clone.classList.remove('zq-drawn', 'zq-own-label', 'is-still');
  for (const property of ['transform', 'transform-origin', 'opacity', 'z-index', 'display', 'pointer-events']) clone.style.removeProperty(property);
  Object.assign(clone.style, { left: `${frame.left}px`, top: `${frame.top}px`, transform: 'none', transition: 'none' });
  const dotClone = clone.querySelector<HTMLElement>('.zq-dot');
  if (dotClone) Object.assign(dotClone.style, dot);
  const text = chip.querySelector<HTMLElement>('.zq-txt');
  const textClone = clone.querySelector<HTMLElement>('.zq-txt');
  if (text && textClone) textClone.style.lineHeight = ownLineHeight(text);
  const win = clone.querySelector<HTMLElement>('.zq-win');
  win?.classList.remove('zq-painted');
  win?.querySelectorAll('canvas').forEach((canvas) => canvas.remove());
  if (win && !label) win.style.visibility = 'hidden';
  return svgOf(clone, frame.width, frame.height, fontCss);
}

function svgOf(element: HTMLElement, width: number, height: number, fontCss: string): string {
  const html = new XMLSerializer().serializeToString(element);
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}">` +
    `<foreignObject x="0" y="0" width="${width}" height="${height}">` +
    `<div xmlns="http://www.w3.org/1999/xhtml" style="position:relative;width:${width}px;height:${height}px;${escapeAttribute(fontCss)}">` +
    `<style>${escapeText(GLOBE_CSS)}</style>${html}</div></foreignObject></svg>`
  );
}

/** The SVG of a label's whole text with its shadows, unslid and uncut, at `room` from the picture's edges. */
export function labelSvg(text: HTMLElement, fontCss: string, room = SHADOW_ROOM): { svg: string; width: number; height: number } {
  const clone = text.cloneNode(true) as HTMLElement;
  clone.classList.remove('zq-scroll');
  for (const property of ['transform', '--zq-shift', '--zq-dur']) clone.style.removeProperty(property);
  Object.assign(clone.style, { position: 'absolute', left: `${room}px`, top: `${room}px`, lineHeight: ownLineHeight(text) });
  const width = text.offsetWidth + 2 * room;
  const height = text.offsetHeight + 2 * room;
  return { svg: svgOf(clone, width, height, fontCss), width, height };
}

/**
 * A label's line height as the page gives it. The picture's frame carries the
 * chip's line height in pixels, which the label, in a smaller font, would
 * inherit in place of its own share of it and sit lower in its line.
 */
const ownLineHeight = (text: HTMLElement) => getComputedStyle(text).lineHeight;

const escapeText = (text: string) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
const escapeAttribute = (text: string) => escapeText(text).replace(/"/g, '&quot;');

/** The inherited text properties a chip takes from the page, which an SVG image does not have. */
export function inheritedFont(chip: HTMLElement): string {
  const style = getComputedStyle(chip);
  return `font-family:${style.fontFamily};font-size:${style.fontSize};line-height:${style.lineHeight};letter-spacing:${style.letterSpacing};`;
}

let noiseTile: Promise<HTMLCanvasElement | null> | null = null;

/** The dots' noise texture drawn once, at the screen's pixel ratio; null where it cannot be. */
export function drawnNoise(): Promise<HTMLCanvasElement | null> {
  noiseTile ??= new Promise((resolve) => {
    const image = new Image();
    image.onload = () => {
      const ratio = window.devicePixelRatio || 1;
      const canvas = document.createElement('canvas');
      canvas.width = canvas.height = Math.round(64 * ratio);
      const context = canvas.getContext('2d');
      context?.drawImage(image, 0, 0, canvas.width, canvas.height);
      resolve(context ? canvas : null);
    };
    image.onerror = () => resolve(null);
    image.src = NOISE_URL;
  });
  return noiseTile;
}

/**
 * Loads an SVG picture, handing it to `draw` once loaded. The picture comes
 * from a blob given up once drawn: a data URL would keep every picture's
 * document in the page's memory cache after its pixels were copied.
 */
function withSvg<T>(svg: string, draw: (image: HTMLImageElement) => T): Promise<T | null> {
  return new Promise((resolve) => {
    const image = new Image();
    const url = URL.createObjectURL(new Blob([svg], { type: 'image/svg+xml' }));
    const done = (value: T | null) => {
      URL.revokeObjectURL(url);
      image.removeAttribute('src');
      resolve(value);
    };
    image.onload = () => done(draw(image));
    image.onerror = () => done(null);
    image.src = url;
  });
}

/** Draws an SVG picture on a new canvas of `width` × `height` at the pixel ratio. */
function svgCanvas(svg: string, width: number, height: number, ratio: number): Promise<HTMLCanvasElement | null> {
  return withSvg(svg, (image) => {
    const canvas = document.createElement('canvas');
    canvas.width = Math.ceil(width * ratio);
    canvas.height = Math.ceil(height * ratio);
    canvas.getContext('2d')?.drawImage(image, 0, 0, canvas.width, canvas.height);
    return canvas;
  });
}

/**
 * Takes the picture of a chip, drawn at the screen's pixel ratio in the order
 * the engine paints the dot: the chip with the dot's glow and gradient, the
 * noise blended over the gradient, then the dot's inner shading. An image
 * inside an SVG picture arrives after the picture itself, so the noise is
 * blended here rather than drawn inside it. Null where the engine cannot draw it.
 */
export async function takeChipPicture(chip: HTMLElement, layers: DotLayers): Promise<ChipPicture | null> {
  if (!chip.isConnected || chip.offsetWidth === 0) return null;
  const noise = await drawnNoise();
  const dot = chip.querySelector<HTMLElement>('.zq-dot');
  if (!chip.isConnected || !dot) return null;
  const frame = pictureFrame(chip);
  const font = inheritedFont(chip);
  // A sliding label is drawn apart, over the chip, where its slide has it at each frame.
  const text = chip.querySelector<HTMLElement>('.zq-txt');
  const win = chip.querySelector<HTMLElement>('.zq-win');
  const sliding = text?.classList.contains('zq-scroll') && win ? labelSvg(text, font) : null;
  const ratio = window.devicePixelRatio || 1;
  const [base, shading, slider] = await Promise.all([
    svgCanvas(chipSvg(chip, frame, font, { backgroundImage: layers.gradient, backgroundPosition: '0 0', backgroundSize: '100% 100%', boxShadow: layers.glow }, !sliding), frame.width, frame.height, ratio),
    svgCanvas(chipSvg(chip, frame, font, { backgroundImage: 'none', boxShadow: layers.insets, outline: 'none' }, false), frame.width, frame.height, ratio),
    sliding ? svgCanvas(sliding.svg, sliding.width, sliding.height, ratio) : Promise.resolve(null),
  ]);
  if (!base || !shading || (sliding && !slider)) return null;
  // The chip's own picture is the base layer's canvas, with the noise and the shading laid over it.
  const canvas = base;
  const context = canvas.getContext('2d');
  if (!context) return null;
  context.scale(ratio, ratio);
  const x = frame.left + dot.offsetLeft;
  const y = frame.top + dot.offsetTop;
  const t = dot.offsetWidth;
  const pattern = noise ? context.createPattern(noise, 'repeat') : null;
  if (pattern) {
    pattern.setTransform(new DOMMatrix([1 / ratio, 0, 0, 1 / ratio, x + layers.shift[0], y + layers.shift[1]]));
    context.save();
    context.beginPath();
    context.arc(x + t / 2, y + t / 2, t / 2, 0, 2 * Math.PI);
    context.clip();
    context.globalCompositeOperation = 'overlay';
    context.fillStyle = pattern;
    context.fillRect(x, y, t, t);
    context.restore();
  }
  context.drawImage(shading, 0, 0, frame.width, frame.height);
  shading.width = shading.height = 0;
  const picture: ChipPicture = { image: canvas, width: frame.width, height: frame.height, anchorX: frame.left + chip.offsetWidth / 2, anchorY: frame.top + chip.offsetHeight / 2 };
  // The window is centred by a transform, which its offsets leave out; its box on screen has it.
  const chipBox = chip.getBoundingClientRect();
  const winBox = win?.getBoundingClientRect();
  const windowX = frame.left + (winBox?.left ?? 0) - chipBox.left;
  const windowY = frame.top + (winBox?.top ?? 0) - chipBox.top;
  if (win && win.offsetWidth > 0) picture.labelWindow = { x: windowX, y: windowY, width: win.offsetWidth, height: win.offsetHeight };
  if (sliding && slider && text && win) {
    const label = slider;
    picture.label = {
      image: label,
      width: sliding.width,
      height: sliding.height,
      x: windowX + text.offsetLeft - SHADOW_ROOM,
      y: windowY + text.offsetTop - SHADOW_ROOM,
      window: { x: windowX, y: windowY, width: win.offsetWidth, height: win.offsetHeight },
      text,
    };
  }
  return picture;
}
