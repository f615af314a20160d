// Checks an SVG source and turns it into an image address. As an image,
// nothing inside the SVG can run or load anything.

export const SVG_MAX_BYTES = 262_144;
const SVG_NS = 'http://www.w3.org/2000/svg';
const BASE64_SLICE = 32_768;

export interface PreparedSvg {
  /** The text the image shows (with the SVG namespace declared when it was missing). */
  text: string;
  dataUrl: string;
  naturalWidth?: number;
  naturalHeight?: number;
  alt: string;
}

export function base64Utf8(value: string): string {
  const bytes = new TextEncoder().encode(value);
  let binary = '';
  for (let i = 0; i < bytes.length; i += BASE64_SLICE) {
    binary += String.fromCharCode(...bytes.subarray(i, i + BASE64_SLICE));
  }
  return btoa(binary);
}

/** Width and height of a viewBox attribute: four finite numbers, the last two positive. */
export function viewBoxSize(value: string | null): { width: number; height: number } | undefined {
  if (value === null) return undefined;
  const parts = value.trim().split(/[\s,]+/);
  if (parts.length !== 4) return undefined;
  const numbers = parts.map((part) => (part === '' ? Number.NaN : Number(part)));
  if (!numbers.every(Number.isFinite)) return undefined;
  const [, , width, height] = numbers;
  return width > 0 && height > 0 ? { width, height } : undefined;
}

/**
 * A copy of the tree with every element that had no namespace put into the SVG
 * one, so that the serialiser declares it once on the root (the image would
 * otherwise be read as plain XML and show nothing).
 */
function inSvgNamespace(doc: Document, node: Element): Element {
  const copy = doc.createElementNS(SVG_NS, node.localName);
  for (const attr of [...node.attributes]) {
    if (attr.name === 'xmlns') continue;
    copy.setAttributeNS(attr.namespaceURI, attr.name, attr.value);
  }
  for (const child of [...node.childNodes]) {
    if (child.nodeType === 1 && (child as Element).namespaceURI === null) copy.appendChild(inSvgNamespace(doc, child as Element));
    else copy.appendChild(child.cloneNode(true));
  }
  return copy;
}

/** The image form of an SVG source, or undefined when the source is refused. */
export function prepareSvg(source: string): PreparedSvg | undefined {
  if (source.trim() === '' || new TextEncoder().encode(source).length > SVG_MAX_BYTES) return undefined;
  if (/<!doctype/i.test(source)) return undefined;
  let doc: Document;
  try {
    doc = new DOMParser().parseFromString(source, 'image/svg+xml');
  } catch {
    return undefined;
  }
  const root = doc.documentElement;
  if (!root || doc.getElementsByTagName('parsererror').length > 0 || root.localName.toLowerCase() !== 'svg') return undefined;
  let text = source;
  if (root.namespaceURI !== SVG_NS) text = new XMLSerializer().serializeToString(inSvgNamespace(doc, root));
  const size = viewBoxSize(root.getAttribute('viewBox'));
  const title = [...root.children].find((child) => child.localName === 'title');
  const prepared: PreparedSvg = {
    text,
    dataUrl: `data:image/svg+xml;base64,${base64Utf8(text)}`,
    alt: title?.textContent?.trim() ?? '',
  };
  if (size) {
    prepared.naturalWidth = size.width;
    prepared.naturalHeight = size.height;
  }
  return prepared;
}
