// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { XML_ATTRIBUTE_LIMIT, XML_DEPTH_LIMIT, parseXmlTree, type XmlElement } from './xmlTree';

const now = async () => {};

/** What the DOM's own parser makes of a text, in the shape the tree is compared in. */
function domShape(node: Node): unknown {
  if (node.nodeType === 3 || node.nodeType === 4) return { type: node.nodeType, value: node.nodeValue };
  const el = node as Element;
  return {
    name: el.localName,
    ns: el.namespaceURI,
    attributes: Array.from(el.attributes).map((a) => [a.localName, a.value]),
    children: Array.from(el.childNodes)
      .filter((c) => [1, 3, 4].includes(c.nodeType))
      .map(domShape),
  };
}

function treeShape(node: XmlElement | { nodeType: 3 | 4; nodeValue: string }): unknown {
  if (node.nodeType !== 1) return { type: node.nodeType, value: node.nodeValue };
  return {
    name: node.localName,
    ns: node.namespaceURI,
    attributes: node.attributes.map((a) => [a.localName, a.value]),
    children: node.childNodes.map(treeShape),
  };
}

function domOf(text: string): Element | undefined {
  const doc = new DOMParser().parseFromString(text, 'application/xml');
  return doc.getElementsByTagName('parsererror').length > 0 ? undefined : doc.documentElement;
}

const W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"';

/** A seeded generator of small well-formed parts: nested prefixed elements, attributes, text, escapes, CDATA, comments. */
function randomPart(seed: number): string {
  let s = seed;
  const next = () => ((s = (s * 1103515245 + 12345) >>> 0) / 2 ** 32);
  const pick = <T,>(xs: readonly T[]) => xs[Math.floor(next() * xs.length)];
  const texts = ['a', ' ', '\n', 'x &amp; y', '&lt;b&gt;', '&#x1F600;', 'é', '\r\n', ' two  spaces '];
  const element = (depth: number): string => {
    const name = pick(['w:p', 'w:r', 'w:t', 'w:br', 'plain', 'o:x']);
    const attrs = next() < 0.5 ? ` w:val="${pick(['1', 'on', 'a&amp;b', ''])}"` : '';
    if (depth > 4 || next() < 0.2) return `<${name}${attrs}/>`;
    let inner = '';
    const n = Math.floor(next() * 4);
    for (let i = 0; i < n; i++) {
      const r = next();
      if (r < 0.4) inner += element(depth + 1);
      else if (r < 0.8) inner += pick(texts);
      else if (r < 0.9) inner += `<![CDATA[${pick(['<raw>', 'c'])}]]>`;
      else inner += '<!-- note -->';
    }
    return `<${name}${attrs}>${inner}</${name}>`;
  };
  return `<?xml version="1.0"?><w:document ${W} xmlns:o="urn:o">${element(0)}${element(0)}</w:document>`;
}

describe('parseXmlTree', () => {
  it('makes of every part the tree the DOM parser makes: fixtures and 300 seeded parts', async () => {
    const fixtures = [
      `<w:document ${W}><w:body><w:p><w:r><w:t xml:space="preserve"> a b </w:t><w:br/></w:r></w:p></w:body></w:document>`,
      '<a xmlns="urn:d"><b x="1" y="&quot;2&quot;">t&#65;</b><c:c xmlns:c="urn:c" c:z="3"/></a>',
      ...Array.from({ length: 300 }, (_v, n) => randomPart(n + 1)),
    ];
    for (const text of fixtures) {
      const root = await parseXmlTree(text, now);
      expect(root, text).toBeDefined();
      expect(root!.children).toHaveLength(1);
      expect(treeShape(root!.children[0]), text).toEqual(domShape(domOf(text)!));
      expect(root!.textContent, text).toBe(domOf(text)!.textContent);
    }
  });

  it.each([
    ['not well-formed', '<a><b></a>'],
    ['an unbound prefix', '<w:a/>'],
    ['two roots', '<a/><b/>'],
    ['no element', '   '],
    ['an entity of its own', '<!DOCTYPE a [<!ENTITY e "eee">]><a>&e;</a>'],
    ['an unknown entity', '<a>&nbsp;</a>'],
  ])('answers none for %s', async (_name, text) => {
    expect(await parseXmlTree(text, now)).toBeUndefined();
  });

  it('finds descendants by namespace and local name in document order, never the element itself', async () => {
    const root = (await parseXmlTree('<a:x xmlns:a="urn:a" xmlns:b="urn:b"><a:y n="1"><b:y n="2"/><a:y n="3"/></a:y><a:x/></a:x>', now))!;
    const names = (els: XmlElement[]) => els.map((el) => el.attributes.find((a) => a.localName === 'n')?.value);
    expect(names(root.getElementsByTagNameNS('*', 'y'))).toEqual(['1', '2', '3']);
    expect(names(root.getElementsByTagNameNS('urn:b', 'y'))).toEqual(['2']);
    expect(root.children[0].getElementsByTagNameNS('*', 'x')).toHaveLength(1);
  });

  it('gives the page a turn between slices of a long part, and keeps characters split at a slice edge', async () => {
    const line = '<w:t>😀 é&amp;</w:t><w:br/>\r\n';
    const text = `<w:document ${W}><w:p>${line.repeat(8_000)}</w:p></w:document>`;
    let turns = 0;
    const root = await parseXmlTree(text, async () => {
      turns++;
    });
    expect(turns).toBeGreaterThan(text.length / 65_536);
    expect(root!.textContent).toBe(domOf(text)!.textContent);
    expect(root!.getElementsByTagNameNS('*', 'br')).toHaveLength(8_000);
  });

  it('takes elements nested as deep as the limit and refuses one level more as too large, without reading on', async () => {
    const nested = (depth: number, after = '') => `${'<a>'.repeat(depth)}x${'</a>'.repeat(depth)}${after}`;
    const root = (await parseXmlTree(nested(XML_DEPTH_LIMIT), now))!;
    expect(root.textContent).toBe('x');
    expect(root.getElementsByTagNameNS('*', 'a')).toHaveLength(XML_DEPTH_LIMIT);
    await expect(parseXmlTree(nested(XML_DEPTH_LIMIT + 1), now)).rejects.toMatchObject({ problem: 'tooLarge' });
    // Refused within its first slice.
    let turns = 0;
    await expect(parseXmlTree(nested(1_000_000), async () => void turns++)).rejects.toMatchObject({ problem: 'tooLarge' });
    expect(turns).toBe(0);
  });

  it.each([
    ['attributes', (n: number) => `a${n}=""`],
    ['namespace declarations', (n: number) => `xmlns:p${n}="urn:${n}"`],
  ])('takes an element of as many %s as the limit and refuses one more, within the first slice of a long start tag', async (_kind, attribute) => {
    const element = (count: number) => `<r>${'<x/>'.repeat(10)}<a ${Array.from({ length: count }, (_v, n) => attribute(n)).join(' ')}/></r>`;
    const root = (await parseXmlTree(element(XML_ATTRIBUTE_LIMIT), now))!;
    expect(root.getElementsByTagNameNS('*', 'a')[0].attributes).toHaveLength(XML_ATTRIBUTE_LIMIT);
    await expect(parseXmlTree(element(XML_ATTRIBUTE_LIMIT + 1), now)).rejects.toMatchObject({ problem: 'tooLarge' });
    // The parser would hand all of them over at once where the tag ends, many slices on.
    let turns = 0;
    await expect(parseXmlTree(element(300_000), async () => void turns++)).rejects.toMatchObject({ problem: 'tooLarge' });
    expect(turns).toBe(0);
  });
});
