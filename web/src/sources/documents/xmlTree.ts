// XML parts of office packages as a small tree, parsed in slices with the page
// answering between them: the web view's own parser takes a whole part in one
// task, and a part of 16 MiB held the page for seconds. The tree offers the few
// DOM members the readers use, under the same names, and nothing walks it by
// recursion, so a deep part cannot overflow the stack here.
import { SaxesParser } from 'saxes';
import { ReaderProblem } from './rowCursor';

export interface XmlAttribute {
  readonly localName: string;
  readonly value: string;
}

/** Character data; CDATA sections keep their own node type, as in the DOM. */
export interface XmlText {
  readonly nodeType: 3 | 4;
  readonly nodeValue: string;
}

export type XmlNode = XmlElement | XmlText;

export class XmlElement {
  readonly nodeType = 1 as const;
  /** Child elements, in order. */
  readonly children: XmlElement[] = [];
  /** Child elements and character data, in order. */
  readonly childNodes: XmlNode[] = [];

  constructor(
    readonly localName: string,
    readonly namespaceURI: string | null,
    readonly attributes: readonly XmlAttribute[],
  ) {}

  /** The character data of every descendant, in document order. */
  get textContent(): string {
    let out = '';
    const stack: XmlNode[] = [...this.childNodes].reverse();
    for (let node = stack.pop(); node; node = stack.pop()) {
      if (node.nodeType === 1) for (let i = node.childNodes.length - 1; i >= 0; i--) stack.push(node.childNodes[i]);
      else out += node.nodeValue;
    }
    return out;
  }

  /** Descendants (not this element) of the namespace and local name, `*` matching any, in document order. */
  getElementsByTagNameNS(namespace: string, name: string): XmlElement[] {
    const out: XmlElement[] = [];
    const stack: XmlElement[] = [...this.children].reverse();
    for (let el = stack.pop(); el; el = stack.pop()) {
      if ((name === '*' || el.localName === name) && (namespace === '*' || el.namespaceURI === namespace)) out.push(el);
      for (let i = el.children.length - 1; i >= 0; i--) stack.push(el.children[i]);
    }
    return out;
  }
}

/** Characters handed to the parser between two chances for the page to answer. */
const SLICE = 65_536;

/**
 * The deepest nesting taken, far past any office part's: the parser looks a
 * name's prefix up through the open elements, so depth costs its square.
 */
export const XML_DEPTH_LIMIT = 256;

/**
 * The most attributes, namespace declarations among them, one element takes,
 * far past any office part's: the parser hands an element's attributes over
 * all at once as its start tag ends, in whatever slice that falls.
 */
export const XML_ATTRIBUTE_LIMIT = 1_024;

/**
 * Parses an XML text into a tree under an unnamed root (as a document holds its
 * element), awaiting `pace` between slices. Not well-formed, or entities of its
 * own declaring: none. Elements nested past `XML_DEPTH_LIMIT` or with more
 * attributes than `XML_ATTRIBUTE_LIMIT` may be well-formed but are more than is
 * read: "tooLarge", thrown as the readers' other limits are.
 */
export async function parseXmlTree(text: string, pace: () => Promise<void>): Promise<XmlElement | undefined> {
  const root = new XmlElement('', null, []);
  const open: XmlElement[] = [root];
  const parser = new SaxesParser({ xmlns: true, position: false });
  // A fault ends the slice at once: the parser would otherwise read on to its end.
  const refused = new Error('refused');
  const tooLarge = new ReaderProblem('tooLarge');
  parser.on('error', () => {
    throw refused;
  });
  let attributeCount = 0;
  parser.on('opentagstart', () => {
    attributeCount = 0;
  });
  parser.on('attribute', () => {
    if (++attributeCount > XML_ATTRIBUTE_LIMIT) throw tooLarge;
  });
  parser.on('opentag', (tag) => {
    const attributes = Object.values(tag.attributes).map((a) => ({ localName: a.local, value: a.value }));
    const el = new XmlElement(tag.local, tag.uri || null, attributes);
    const parent = open[open.length - 1];
    parent.children.push(el);
    parent.childNodes.push(el);
    if (!tag.isSelfClosing) open.push(el);
    if (open.length > XML_DEPTH_LIMIT + 1) throw tooLarge;
  });
  parser.on('closetag', (tag) => {
    if (!tag.isSelfClosing) open.pop();
  });
  parser.on('text', (value) => {
    if (open.length > 1) open[open.length - 1].childNodes.push({ nodeType: 3, nodeValue: value });
  });
  parser.on('cdata', (value) => {
    if (open.length > 1) open[open.length - 1].childNodes.push({ nodeType: 4, nodeValue: value });
  });
  try {
    for (let at = 0; at < text.length; at += SLICE) {
      parser.write(text.slice(at, at + SLICE));
      await pace();
    }
    parser.close();
  } catch (error) {
    if (error === tooLarge) throw error;
    return undefined;
  }
  return root.children.length === 1 ? root : undefined;
}
