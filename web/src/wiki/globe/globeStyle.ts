// The chip styles of the globe, added to the document once, and the look of
// one dot: its noise texture over a lit gradient, its shading and glow.
import { darkenColor, shiftColor, withAlpha } from './planetColor';
import { textureShift, type LabelLook } from './globeModel';

export const GLOBE_STYLE_ID = 'zq-globe-style';

/**
 * The chip classes; chips drawn as pictures carry them into their picture too.
 * A sliding label (`zq-scroll`) follows zqMarquee's motion from a timer
 * (marquee.ts), a pixel at a time, rather than running it as an animation.
 */
export const GLOBE_CSS = `
.zq-chip{position:absolute;padding:8px;cursor:pointer;user-select:none;-webkit-user-select:none;transition:opacity .3s;transform:translate(-50%,-50%);touch-action:none}
.zq-chip.is-still{transition:none}
.zq-chip.zq-drawn{opacity:1!important;transition:none}
.zq-chip.zq-drawn>*{visibility:hidden}
.zq-chip.zq-drawn.zq-own-label>.zq-win{visibility:visible}
.zq-dot{border-radius:50%;background-blend-mode:overlay,normal;background-repeat:repeat,no-repeat}
.zq-win{position:absolute;left:50%;bottom:calc(100% - 4px);transform:translateX(-50%);max-width:87px;overflow:hidden;white-space:nowrap}
.zq-win>canvas{position:absolute;left:0;top:0}
.zq-win[data-cut=right]{-webkit-mask-image:linear-gradient(90deg,#000 calc(100% - 8px),transparent);mask-image:linear-gradient(90deg,#000 calc(100% - 8px),transparent)}
.zq-win[data-cut=left]{-webkit-mask-image:linear-gradient(90deg,transparent,#000 8px);mask-image:linear-gradient(90deg,transparent,#000 8px)}
.zq-win[data-cut=both]{-webkit-mask-image:linear-gradient(90deg,transparent,#000 8px,#000 calc(100% - 8px),transparent);mask-image:linear-gradient(90deg,transparent,#000 8px,#000 calc(100% - 8px),transparent)}
.zq-win.zq-painted>.zq-txt{visibility:hidden}
.zq-txt{display:inline-block;color:#dbe2f0;text-shadow:0 1px 2px rgba(0,0,0,.85),0 0 6px rgba(0,0,0,.6);font-weight:500;white-space:nowrap}
.zq-chip:hover .zq-txt{color:#fff}
.zq-flash{animation:zqFlash 1.8s ease-in-out infinite}
@keyframes zqMarquee{0%,12%{transform:translateX(0)}88%,100%{transform:translateX(var(--zq-shift))}}
@keyframes zqFlash{0%,100%{filter:brightness(1)}50%{filter:brightness(1.35)}}
@media (prefers-reduced-motion: reduce){.zq-flash{animation:none}}
`;

let measuring: CanvasRenderingContext2D | null | undefined;

/** A label's drawn width in the page's font at a size, or null where text cannot be measured. */
export function labelWidth(text: string, fontSize: number): number | null {
  if (measuring === undefined) {
    try {
      measuring = document.createElement('canvas').getContext('2d');
    } catch {
      measuring = null;
    }
  }
  if (!measuring) return null;
  measuring.font = `500 ${fontSize}px ${getComputedStyle(document.body).fontFamily}`;
  return measuring.measureText(text).width;
}

/**
 * A label's width as the page draws it, in the font it really gets (a web font
 * or the platform's fallback), once it is in the document; the canvas measure
 * before that. Null where neither can measure.
 */
export function drawnLabelWidth(text: HTMLElement, fontSize: number): number | null {
  if (text.isConnected) {
    const at = parseFloat(text.style.fontSize);
    // The slide's transform moves the label but leaves its width alone.
    const width = text.getBoundingClientRect().width;
    if (width > 0 && at > 0) return (width * fontSize) / at;
  }
  return labelWidth(text.textContent ?? '', fontSize);
}

/** Gives a label its size, and its slide when it is wider than its window. */
export function applyLabelLook(text: HTMLElement, look: LabelLook): void {
  text.style.fontSize = `${look.fontSize}px`;
  text.classList.toggle('zq-scroll', look.shift < 0);
  if (look.shift < 0) {
    text.style.setProperty('--zq-shift', `${look.shift}px`);
    text.style.setProperty('--zq-dur', `${look.duration}s`);
  } else {
    text.style.removeProperty('--zq-shift');
    text.style.removeProperty('--zq-dur');
  }
}

export function ensureGlobeStyle(): void {
  if (typeof document === 'undefined' || document.getElementById(GLOBE_STYLE_ID)) return;
  const style = document.createElement('style');
  style.id = GLOBE_STYLE_ID;
  style.textContent = GLOBE_CSS;
  document.head.appendChild(style);
}

/** The dots' fractal noise texture, a 64-pixel tile. */
export const NOISE_URL =
  "data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' width='64' height='64'%3E%3Cfilter id='n'%3E%3CfeTurbulence type='fractalNoise' baseFrequency='0.22' numOctaves='3' seed='7' stitchTiles='stitch'/%3E%3CfeColorMatrix type='saturate' values='0'/%3E%3CfeComponentTransfer%3E%3CfeFuncR type='linear' slope='1.7' intercept='-0.35'/%3E%3CfeFuncG type='linear' slope='1.7' intercept='-0.35'/%3E%3CfeFuncB type='linear' slope='1.7' intercept='-0.35'/%3E%3C/feComponentTransfer%3E%3C/filter%3E%3Crect width='64' height='64' filter='url(%23n)'/%3E%3C/svg%3E";
const NOISE = `url("${NOISE_URL}")`;

export interface DotLook {
  color: string;
  /** The state's brightness, 0 without a state. */
  r: number;
  mastered: boolean;
  flagged: boolean;
}

/** A dot's painted layers: its lit gradient, the noise's shift, its inner shading and its glow (box-shadow lists). */
export interface DotLayers {
  gradient: string;
  shift: [number, number];
  insets: string;
  glow: string;
}

export function dotLayers(id: string, t: number, look: DotLook): DotLayers {
  const { color, r, mastered } = look;
  const gradient = `radial-gradient(circle at 36% 32%, ${shiftColor(color, 0.55, 0.16)} 0%, ${shiftColor(color, 0.5, 0.07)} 38%, ${shiftColor(color, 0.45, 0)} 72%, ${shiftColor(color, 0.4, -0.09)} 100%)`;
  const glow = mastered
    ? `0 0 ${1.2 * t}px ${0.55 * t}px ${withAlpha(color, 0.6)}`
    : `0 0 ${t * (0.45 + 0.5 * r)}px ${t * (0.1 + 0.3 * r)}px ${withAlpha(color, 0.16 + 0.4 * r)}`;
  const insets = [
    `inset 0 0 0 1px ${withAlpha(shiftColor(color, 0.6, 0.18), 0.6)}`,
    `inset ${0.08 * t}px ${0.06 * t}px ${0.3 * t}px ${withAlpha(shiftColor(color, 0.6, 0.22), 0.4)}`,
    `inset ${-0.2 * t}px ${-0.16 * t}px ${0.42 * t}px ${withAlpha(darkenColor(color, 0.55), 0.55)}`,
  ].join(', ');
  return { gradient, shift: textureShift(id), insets, glow };
}

/** Inline styles of a dot of t pixels. */
export function dotStyle(id: string, t: number, look: DotLook): Partial<CSSStyleDeclaration> {
  const { gradient, shift, insets, glow } = dotLayers(id, t, look);
  return {
    width: `${t}px`,
    height: `${t}px`,
    backgroundImage: `${NOISE}, ${gradient}`,
    backgroundPosition: `${shift[0]}px ${shift[1]}px, 0 0`,
    backgroundSize: '64px 64px, 100% 100%',
    boxShadow: `${insets}, ${glow}`,
    outline: look.flagged ? '2px dashed #8b5cf6' : '',
    outlineOffset: look.flagged ? '1px' : '',
  };
}
