// Finding figures in a page body an agent proposes: code masked out, the
// image links, embeds and reference definitions outside code, what kind of
// target each names, and whether the text carries a bitmap. Pure text work;
// nothing here reads a file or throws.

/** Every character of fenced blocks and inline code spans replaced by a space (line breaks kept), so offsets stay offsets of the body. */
export function maskCode(body: string): string {
  const blank = (text: string) => text.replace(/[^\n]/g, ' ');
  const lines = body.split('\n');
  let open: { char: string; size: number } | null = null;
  const masked = lines.map((line) => {
    if (open) {
      const close = /^ {0,3}(`{3,}|~{3,})[ \t]*\r?$/.exec(line);
      if (close && close[1][0] === open.char && close[1].length >= open.size) open = null;
      return blank(line);
    }
    const start = /^ {0,3}(`{3,}|~{3,})/.exec(line);
    if (start) {
      open = { char: start[1][0], size: start[1].length };
      return blank(line);
    }
    return line;
  });
  // Inline spans: a run of backquotes, any text, the same run (not part of a longer one).
  return masked.join('\n').replace(/(?<!`)(`+)(?!`)([\s\S]*?)(?<!`)\1(?!`)/g, (span) => blank(span));
}

export interface FigureLink {
  start: number;
  end: number;
  target: string;
  alt: string;
}

const IMAGE = /!\[([^\]\n]*)\]\(\s*(<[^>\n]*>|(?:[^\s()]|\([^\s()]*\))+)(?:\s+(?:"[^"\n]*"|'[^'\n]*'|\([^)\n]*\)))?\s*\)/g;
const EMBED = /!\[\[([^\]|#\n]+)(?:#[^\]|\n]*)?(?:\|([^\]\n]*))?\]\]/g;
const REFERENCE = /^ {0,3}\[[^\]\n]+\]:[ \t]*(<[^>\n]*>|\S+)/gm;

const unbracket = (target: string) => (target.startsWith('<') && target.endsWith('>') ? target.slice(1, -1) : target);

function linksIn(masked: string, pattern: RegExp, read: (match: RegExpExecArray) => { target: string; alt: string }): FigureLink[] {
  const out: FigureLink[] = [];
  for (const match of masked.matchAll(new RegExp(pattern.source, pattern.flags))) {
    out.push({ start: match.index, end: match.index + match[0].length, ...read(match as RegExpExecArray) });
  }
  return out;
}

/** Markdown images outside code, in order. */
export function imageLinks(body: string): FigureLink[] {
  return linksIn(maskCode(body), IMAGE, (m) => ({ alt: m[1], target: unbracket(m[2]) }));
}

/** Embeds ("![[target#fragment|alt]]") outside code, in order. */
export function embedLinks(body: string): FigureLink[] {
  return linksIn(maskCode(body), EMBED, (m) => ({ alt: m[2] ?? '', target: m[1].trim() }));
}

/** Targets of reference definitions outside code. */
export function referenceTargets(body: string): string[] {
  return linksIn(maskCode(body), REFERENCE, (m) => ({ alt: '', target: unbracket(m[1]) })).map((link) => link.target);
}

export type TargetKind = 'external' | 'drawing' | 'svg' | 'image' | 'other';

const BITMAP_EXTENSIONS = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'avif', 'apng', 'heic', 'heif', 'ico', 'tif', 'tiff'];

function decodeSegment(segment: string): string {
  try {
    return decodeURIComponent(segment);
  } catch {
    return segment;
  }
}

/**
 * A target's kind and, unless external, its path: without a leading "file:"
 * and slashes, cut at the first "?" or "#", each "/"-segment URL-decoded.
 * `rooted` tells that slashes were taken off the front.
 */
export function classifyTarget(target: string): { kind: TargetKind; path: string; rooted: boolean } {
  const trimmed = target.trim();
  const isFile = /^file:/i.test(trimmed);
  const isDrive = /^[a-z]:[\\/]/i.test(trimmed);
  if (!isFile && !isDrive && /^[a-z][a-z0-9+.-]*:/i.test(trimmed)) return { kind: 'external', path: '', rooted: false };
  const bare = trimmed.replace(/^file:/i, '');
  const rooted = /^[\\/]/.test(bare);
  const path = bare
    .replace(/^[\\/]+/, '')
    .split(/[?#]/)[0]
    .split('/')
    .map(decodeSegment)
    .join('/');
  const lower = path.toLowerCase();
  const extension = /\.([a-z0-9]+)$/.exec(lower)?.[1] ?? '';
  const kind: TargetKind =
    extension === 'excalidraw' ? 'drawing' : extension === 'svg' ? 'svg' : BITMAP_EXTENSIONS.includes(extension) ? 'image' : 'other';
  return { kind, path, rooted };
}

// ---- Bitmaps ----

const DATA_BITMAP = /data:image\/(?!svg\+xml)[a-z0-9.+-]*[^,\s"'()]*,/gi;
const ENCODED = /^[A-Za-z0-9+/=%]*/;
const SIGNED_RUN = /(?<![A-Za-z0-9+/])(?:iVBORw0KGgo|\/9j\/4|R0lGODlh|R0lGODdh|UklGR)[A-Za-z0-9+/=]*/g;
const SVG_DATA = /data:image\/svg\+xml(;base64)?(?:;[^,\s"'()]*)?,([^\s"')]*)/gi;
const IMAGE_ELEMENT = /<(?:[\w-]+:)?(?:image|feImage)\b/i;

/** A non-SVG image data address followed by at least `least` encoded characters, or (when `assembled`) by a quote and "+". */
function hasDataBitmap(text: string, least: number, assembled: boolean): boolean {
  for (const match of text.matchAll(DATA_BITMAP)) {
    const rest = text.slice(match.index + match[0].length);
    if ((ENCODED.exec(rest)?.[0].length ?? 0) >= least) return true;
    if (assembled && /^["'`]\s*\+/.test(rest)) return true;
  }
  return false;
}

function decodeSvgData(base64: boolean, data: string): string {
  try {
    if (base64) return new TextDecoder().decode(Uint8Array.from(atob(decodeURIComponent(data)), (c) => c.charCodeAt(0)));
    return decodeURIComponent(data);
  } catch {
    return '';
  }
}

/** Bitmap tests that look everywhere, code included. */
function carriesBitmapAnywhere(text: string, depth: number): boolean {
  if (hasDataBitmap(text, 64, true)) return true;
  for (const match of text.matchAll(SIGNED_RUN)) if (match[0].length >= 200) return true;
  if (depth > 2) return false;
  for (const match of text.matchAll(SVG_DATA)) {
    const svg = decodeSvgData(Boolean(match[1]), match[2]);
    if (IMAGE_ELEMENT.test(svg) || carriesBitmapAnywhere(svg, depth + 1)) return true;
  }
  return false;
}

/** Whether an SVG text holds a bitmap or an image element. */
export function svgCarriesPicture(svg: string): boolean {
  return IMAGE_ELEMENT.test(svg) || carriesBitmapAnywhere(svg, 0);
}

/** Whether a body carries a bitmap: long data or signed Base64 anywhere, any image data address outside code, or an SVG data address holding one. */
export function bodyCarriesBitmap(body: string): boolean {
  return carriesBitmapAnywhere(body, 0) || hasDataBitmap(maskCode(body), 4, false);
}
