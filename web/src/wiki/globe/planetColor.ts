// Colour helpers on CSS colour texts, for the globe's dots and the screens
// that draw memory colours the same way. Each reads the first three integers
// of the text as red, green and blue; a text with fewer comes back unchanged.

function channels(color: string): [number, number, number] | null {
  const found = String(color).match(/\d+/g);
  if (!found || found.length < 3) return null;
  return [Number(found[0]), Number(found[1]), Number(found[2])];
}

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

export function withAlpha(color: string, alpha: number): string {
  const rgb = channels(color);
  if (!rgb) return color;
  return `rgba(${rgb[0]}, ${rgb[1]}, ${rgb[2]}, ${alpha})`;
}

function toHsl([r, g, b]: [number, number, number]): [number, number, number] {
  const rn = r / 255;
  const gn = g / 255;
  const bn = b / 255;
  const max = Math.max(rn, gn, bn);
  const min = Math.min(rn, gn, bn);
  const l = (max + min) / 2;
  if (max === min) return [0, 0, l];
  const d = max - min;
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  let h: number;
  if (max === rn) h = (gn - bn) / d + (gn < bn ? 6 : 0);
  else if (max === gn) h = (bn - rn) / d + 2;
  else h = (rn - gn) / d + 4;
  return [h / 6, s, l];
}

function hueToChannel(p: number, q: number, t: number): number {
  let u = t;
  if (u < 0) u += 1;
  if (u > 1) u -= 1;
  if (u < 1 / 6) return p + (q - p) * 6 * u;
  if (u < 1 / 2) return q;
  if (u < 2 / 3) return p + (q - p) * (2 / 3 - u) * 6;
  return p;
}

function fromHsl(h: number, s: number, l: number): [number, number, number] {
  if (s === 0) return [l * 255, l * 255, l * 255];
  const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const p = 2 * l - q;
  return [hueToChannel(p, q, h + 1 / 3) * 255, hueToChannel(p, q, h) * 255, hueToChannel(p, q, h - 1 / 3) * 255];
}

/** Saturation times (1 + saturation), capped at 1; lightness raised towards 1 or lowered by the shift. */
export function shiftColor(color: string, saturation: number, lightness: number): string {
  const rgb = channels(color);
  if (!rgb) return color;
  const [h, s, l] = toHsl(rgb);
  const s2 = Math.min(1, s * (1 + saturation));
  const l2 = clamp01(lightness > 0 ? l + lightness * (1 - l) : l + lightness);
  const [r, g, b] = fromHsl(h, s2, l2).map(Math.round);
  return `rgb(${r}, ${g}, ${b})`;
}

export function darkenColor(color: string, amount: number): string {
  const rgb = channels(color);
  if (!rgb) return color;
  const [r, g, b] = rgb.map((c) => Math.round(c * (1 - amount)));
  return `rgb(${r}, ${g}, ${b})`;
}
