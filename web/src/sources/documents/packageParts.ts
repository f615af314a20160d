// Rules shared by the Word, OpenDocument and Excel readers: XML parts parsed in
// slices with the page answering between them, elements matched by local name,
// attributes read without their prefix, escapes undone, and relationship
// targets resolved inside the package.
import { ReaderProblem } from './rowCursor';
import { parseXmlTree, type XmlElement } from './xmlTree';
import type { ZipArchive } from './zip';

const NAMED: Record<string, string> = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" };

/** Undoes XML entities, character references and Office's "_xHHHH_" escapes. */
export function unescapeXml(value: string): string {
  return value
    .replace(/&(amp|lt|gt|quot|apos|#\d+|#x[0-9a-f]+);/gi, (whole, name: string) => {
      if (name[0] !== '#') return NAMED[name.toLowerCase()] ?? whole;
      const code = name[1] === 'x' || name[1] === 'X' ? parseInt(name.slice(2), 16) : parseInt(name.slice(1), 10);
      return code <= 0x10ffff ? String.fromCodePoint(code) : whole;
    })
    .replace(/_x([0-9a-f]{4})_/gi, (_whole, hex: string) => String.fromCharCode(parseInt(hex, 16)));
}

/** Attributes of a start tag's text, keyed by name without prefix, values unescaped. */
export function tagAttributes(tag: string): Record<string, string> {
  const out: Record<string, string> = {};
  for (const m of tag.matchAll(/([\w.-]+:)?([\w.-]+)\s*=\s*(?:"([^"]*)"|'([^']*)')/g)) {
    out[m[2]] = unescapeXml(m[3] ?? m[4] ?? '');
  }
  return out;
}

/** An element's attribute by local name, whatever its prefix. */
export function attr(element: XmlElement, name: string): string | undefined {
  for (const a of element.attributes) if (a.localName === name) return a.value;
  return undefined;
}

export function byLocalName(root: XmlElement, name: string): XmlElement[] {
  return root.getElementsByTagNameNS('*', name);
}

/** Parses an XML part under an unnamed root, `pace` awaited between slices; none when missing or not well-formed. */
export async function parseXml(text: string | undefined, pace: () => Promise<void>): Promise<XmlElement | undefined> {
  return text === undefined ? undefined : parseXmlTree(text, pace);
}

/** Resolves a target against a part's folder ("" for the package root). */
export function resolveTarget(folder: string, target: string): string {
  const parts = target.startsWith('/') ? [] : folder.split('/');
  const out: string[] = [];
  for (const part of [...parts, ...target.split('/')]) {
    if (part === '' || part === '.') continue;
    if (part === '..') out.pop();
    else out.push(part);
  }
  return out.join('/');
}

export interface Relationship {
  target: string;
  external: boolean;
}

/** Id → relationship of a relationships part; a missing or broken one is empty. */
export async function relationships(text: string | undefined, pace: () => Promise<void>): Promise<Map<string, Relationship>> {
  const out = new Map<string, Relationship>();
  const doc = await parseXml(text, pace);
  if (!doc) return out;
  for (const el of byLocalName(doc, 'Relationship')) {
    const id = attr(el, 'Id');
    if (id) out.set(id, { target: attr(el, 'Target') ?? '', external: attr(el, 'TargetMode') === 'External' });
  }
  return out;
}

/**
 * Reads the named parts of a text document as text, none past `limit` bytes:
 * the sizes all of them declare are looked at before any inflates, and the
 * bytes counted again as they come. Each is decoded chunk by chunk as it
 * inflates, `pace` awaited between chunks, so the page answers meanwhile. A
 * missing part is none; past the limit "tooLarge"; any other failure "damaged".
 */
export async function limitedPartTexts(zip: ZipArchive, names: readonly string[], limit: number, pace: () => Promise<void>): Promise<(string | undefined)[]> {
  if (names.some((name) => (zip.size(name) ?? 0) > limit)) throw new ReaderProblem('tooLarge');
  const out: (string | undefined)[] = [];
  for (const name of names) {
    const chunks = zip.chunks(name);
    if (!chunks) {
      out.push(undefined);
      continue;
    }
    const decoder = new TextDecoder('utf-8');
    let text = '';
    let bytes = 0;
    try {
      for await (const chunk of chunks) {
        bytes += chunk.length;
        if (bytes > limit) throw new ReaderProblem('tooLarge');
        text += decoder.decode(chunk, { stream: true });
        await pace();
      }
      out.push(text + decoder.decode());
    } catch (error) {
      throw error instanceof ReaderProblem ? error : new ReaderProblem('damaged');
    }
  }
  return out;
}

/** Reads a part's text, turning a reading failure other than a problem into "damaged". */
export async function partText(zip: ZipArchive, name: string): Promise<string | undefined> {
  try {
    return await zip.text(name);
  } catch (error) {
    throw error instanceof ReaderProblem ? error : new ReaderProblem('damaged');
  }
}
