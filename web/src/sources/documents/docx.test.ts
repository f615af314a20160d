// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { docxToMarkdown } from './docx';
import { DOCUMENT_IMAGE_BUDGET } from './markdownText';
import { zerosDeflated, zipBytes } from './testing/zipBytes';

const W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"';
const STYLES = `<w:styles ${W}>
  <w:style w:styleId="Heading2"><w:name w:val="heading 2"/></w:style>
  <w:style w:styleId="Title"><w:name w:val="Title"/></w:style>
  <w:style w:styleId="Chapter"><w:name w:val="Chapter"/><w:pPr><w:outlineLvl w:val="2"/></w:pPr></w:style>
  <w:style w:styleId="ListBullet"><w:name w:val="List Bullet"/><w:pPr><w:numPr><w:numId w:val="1"/></w:numPr></w:pPr></w:style>
  <w:style w:styleId="Inner"><w:name w:val="Inner"/><w:pPr><w:numPr><w:ilvl w:val="1"/><w:numId w:val="1"/></w:numPr></w:pPr></w:style>
  <w:style w:styleId="ListNumber"><w:name w:val="List Number"/><w:pPr><w:numPr><w:numId w:val="2"/></w:numPr></w:pPr></w:style>
  <w:style w:styleId="Steps"><w:name w:val="Steps"/><w:basedOn w:val="ListNumber"/></w:style>
  <w:style w:styleId="LoopA"><w:name w:val="Loop A"/><w:basedOn w:val="LoopB"/></w:style>
  <w:style w:styleId="LoopB"><w:name w:val="Loop B"/><w:basedOn w:val="LoopA"/></w:style>
</w:styles>`;
const NUMBERING = `<w:numbering ${W}>
  <w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:numFmt w:val="bullet"/></w:lvl><w:lvl w:ilvl="1"><w:numFmt w:val="bullet"/></w:lvl></w:abstractNum>
  <w:abstractNum w:abstractNumId="1"><w:lvl w:ilvl="0"><w:numFmt w:val="decimal"/></w:lvl></w:abstractNum>
  <w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>
  <w:num w:numId="2"><w:abstractNumId w:val="1"/></w:num>
</w:numbering>`;
const RELS = `<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
  <Relationship Id="rIdWeb" Target="https://example.org/a b?x=&lt;y&gt;" TargetMode="External"/>
  <Relationship Id="rIdJs" Target="javascript:alert(1)" TargetMode="External"/>
  <Relationship Id="rIdImg" Target="media/image1.png"/>
  <Relationship Id="rIdGone" Target="media/gone.png"/>
  <Relationship Id="rIdEmf" Target="media/chart.emf"/>
</Relationships>`;

const p = (inner: string, pPr = '') => `<w:p>${pPr ? `<w:pPr>${pPr}</w:pPr>` : ''}${inner}</w:p>`;
const r = (text: string, rPr = '') => `<w:r>${rPr ? `<w:rPr>${rPr}</w:rPr>` : ''}<w:t xml:space="preserve">${text}</w:t></w:r>`;
const item = (text: string, numId: number, ilvl: number) => p(r(text), `<w:numPr><w:ilvl w:val="${ilvl}"/><w:numId w:val="${numId}"/></w:numPr>`);
const image = (rel: string, descr: string) =>
  `<w:r><w:drawing><wp:inline><wp:docPr id="1" descr="${descr}"/><a:graphic><a:blip r:embed="${rel}"/></a:graphic></wp:inline></w:drawing></w:r>`;

async function convert(body: string) {
  const bytes = zipBytes([
    { name: 'word/document.xml', data: `<w:document ${W}><w:body>${body}</w:body></w:document>` },
    { name: 'word/_rels/document.xml.rels', data: RELS },
    { name: 'word/styles.xml', data: STYLES },
    { name: 'word/numbering.xml', data: NUMBERING },
    { name: 'word/media/image1.png', data: new Uint8Array([0x89, 0x50, 0x4e, 0x47]), method: 0 },
  ]);
  return docxToMarkdown(bytes, { image: 'image not shown here' });
}

describe('docxToMarkdown', () => {
  it.each([
    ['a Heading 2 paragraph', p(r('Results'), '<w:pStyle w:val="Heading2"/>'), '## Results\n'],
    ['a title', p(r('Report'), '<w:pStyle w:val="Title"/>'), '# Report\n'],
    ['a style by outline level', p(r('Part'), '<w:pStyle w:val="Chapter"/>'), '### Part\n'],
    ['a paragraph’s own outline level', p(r('Own'), '<w:outlineLvl w:val="0"/>'), '# Own\n'],
    ['a two-level list', item('one', 1, 0) + item('inner', 1, 1) + item('two', 1, 0), '- one\n   - inner\n- two\n'],
    ['a numbered list after a paragraph', p(r('Steps')) + item('first', 2, 0), 'Steps\n\n1. first\n'],
    [
      'lists numbered by their paragraph styles, a based-on style and a style’s level included',
      p(r('bread'), '<w:pStyle w:val="ListBullet"/>') + p(r('rye'), '<w:pStyle w:val="Inner"/>') + p(r('mix'), '<w:pStyle w:val="ListNumber"/>') + p(r('bake'), '<w:pStyle w:val="Steps"/>'),
      '- bread\n   - rye\n1. mix\n1. bake\n',
    ],
    [
      'a paragraph’s own numbering over its style’s, numId 0 taking it away, a loop of styles none',
      p(r('deep'), '<w:pStyle w:val="ListNumber"/><w:numPr><w:ilvl w:val="1"/><w:numId w:val="1"/></w:numPr>') + p(r('plain'), '<w:pStyle w:val="ListBullet"/><w:numPr><w:numId w:val="0"/></w:numPr>') + p(r('loop'), '<w:pStyle w:val="LoopA"/>'),
      '   - deep\n\nplain\n\nloop\n',
    ],
    ['bold, italic and both, spaces outside the markers', r('a ') + r('bold ', '<w:b/>') + r('it', '<w:i/>') + r(' both', '<w:b/><w:i/>') + r('x', '<w:b w:val="0"/>'), 'a **bold** *it* ***both***x\n'],
    ['escaped plain text', r('a*b_[c]'), 'a\\*b\\_\\[c\\]\n'],
    ['a paragraph that would read as a list', r('1. not a list'), '1\\. not a list\n'],
    ['tabs, no-break hyphens and a line break, page breaks dropped', `<w:r><w:t>a</w:t><w:tab/><w:t>b</w:t><w:noBreakHyphen/><w:t>c</w:t><w:br/><w:t>d</w:t><w:br w:type="page"/></w:r>`, 'a b-c  \nd\n'],
    ['empty paragraphs give nothing', p('') + p(r('  ')) + p(r('x')), 'x\n'],
    ['deleted text is left out, inserted text kept', `<w:del><w:r><w:delText>gone</w:delText></w:r></w:del><w:ins>${r('new')}</w:ins>`, 'new\n'],
    ['math as inline code', '<m:oMath xmlns:m="http://schemas.openxmlformats.org/officeDocument/2006/math"><m:r><m:t>a`b</m:t></m:r></m:oMath>', "`a'b`\n"],
  ])('%s', async (_name, body, markdown) => {
    const inParagraph = body.startsWith('<w:p>') || body.startsWith('<w:p><') ? body : p(body);
    expect((await convert(inParagraph)).markdown).toBe(markdown);
  });

  it('writes tables with spans filled and the first row as header', async () => {
    const tc = (text: string, span = 1) => `<w:tc>${span > 1 ? `<w:tcPr><w:gridSpan w:val="${span}"/></w:tcPr>` : ''}${p(r(text))}</w:tc>`;
    const body = `<w:tbl><w:tr>${tc('Name')}${tc('Qty')}${tc('Note')}</w:tr><w:tr>${tc('Both', 2)}${tc('')}</w:tr><w:tr>${tc('x')}</w:tr></w:tbl>`;
    expect((await convert(body)).markdown).toBe('| Name | Qty | Note |\n| --- | --- | --- |\n| Both |   |   |\n| x |   |   |\n');
  });

  it.each([
    ['an external https link', 'rIdWeb', '[site](<https://example.org/a b?x=%3Cy%3E>)'],
    ['a script link keeps only its text', 'rIdJs', 'site'],
    ['a link without a relationship', 'rIdNone', 'site'],
  ])('%s', async (_name, id, markdown) => {
    expect((await convert(p(`<w:hyperlink r:id="${id}">${r('site')}</w:hyperlink>`))).markdown).toBe(`${markdown}\n`);
  });

  it('keeps images as media keys, one per part, and marks the ones it cannot show', async () => {
    const doc = await convert(p(image('rIdImg', 'A chart') + image('rIdImg', 'again') + image('rIdGone', '') + image('rIdEmf', '')));
    expect(doc.markdown).toBe(
      '![A chart](docx-media:0)![again](docx-media:0)*image not shown here**image not shown here*\n',
    );
    expect(doc.media).toEqual({ 'docx-media:0': 'data:image/png;base64,iVBORw==' });
  });

  it('marks the images past the document’s budget not shown, without inflating them', async () => {
    // Five pictures of 250 MiB each in a file of about 8 MB: each under the entry
    // limit, together far past the budget. The small one before them is shown.
    const huge = 250 * 1024 * 1024;
    const zeros = zerosDeflated(huge);
    const rels = Array.from({ length: 6 }, (_v, n) => `<Relationship Id="rId${n}" Target="media/image${n}.png"/>`).join('');
    const bytes = zipBytes([
      { name: 'word/document.xml', data: `<w:document ${W}><w:body>${p(Array.from({ length: 6 }, (_v, n) => image(`rId${n}`, `p${n}`)).join(''))}</w:body></w:document>` },
      { name: 'word/_rels/document.xml.rels', data: `<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">${rels}</Relationships>` },
      { name: 'word/media/image0.png', data: new Uint8Array([0x89, 0x50, 0x4e, 0x47]) },
      ...[1, 2, 3, 4, 5].map((n) => ({ name: `word/media/image${n}.png`, data: '', raw: zeros, size: huge })),
    ]);
    expect(huge).toBeLessThan(DOCUMENT_IMAGE_BUDGET * 4);
    // Within the test's time limit: inflating them took the page over 90 s.
    const doc = await docxToMarkdown(bytes, { image: 'image not shown here' });
    expect(doc.markdown).toBe(`![p0](docx-media:0)${'*image not shown here*'.repeat(5)}\n`);
    expect(Object.keys(doc.media)).toEqual(['docx-media:0']);
  });

  it('shows images while they fit the budget, and not one that lies about its size', async () => {
    const rels = `<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">${[0, 1, 2, 3].map((n) => `<Relationship Id="rId${n}" Target="media/i${n}.png"/>`).join('')}</Relationships>`;
    const bytes = zipBytes([
      { name: 'word/document.xml', data: `<w:document ${W}><w:body>${p([0, 1, 2, 3].map((n) => image(`rId${n}`, '')).join(''))}</w:body></w:document>` },
      { name: 'word/_rels/document.xml.rels', data: rels },
      { name: 'word/media/i0.png', data: '', raw: zerosDeflated(1000), size: 10 },
      ...[1, 2, 3].map((n) => ({ name: `word/media/i${n}.png`, data: '', raw: zerosDeflated(1001), size: 1001 })),
    ]);
    // The liar's declared 10 bytes count; the third picture no longer fits 3,000.
    const doc = await docxToMarkdown(bytes, { image: 'gone', imageBudget: 3000 });
    expect(doc.markdown).toBe('*gone*![](docx-media:0)![](docx-media:1)*gone*\n');
  });

  it.each([
    ['its text', 'word/document.xml'],
    ['its styles', 'word/styles.xml'],
    ['its relationships', 'word/_rels/document.xml.rels'],
  ])('says a document is too large to show where %s nest deeper than is read', async (_name, deep) => {
    const nested = `<w:tbl>${'<w:tr><w:tc><w:tbl>'.repeat(90)}${'</w:tbl></w:tc></w:tr>'.repeat(90)}</w:tbl>`;
    const parts: Record<string, string> = {
      'word/document.xml': `<w:document ${W}><w:body>${p(r('a'))}</w:body></w:document>`,
      'word/styles.xml': STYLES,
      'word/_rels/document.xml.rels': RELS,
    };
    const whole = { ...parts, [deep]: parts[deep].replace(/<\/([\w:]+)>$/, `<w:x ${W}>${nested}</w:x></$1>`) };
    await expect(docxToMarkdown(zipBytes(Object.entries(parts).map(([name, data]) => ({ name, data }))), { image: '' })).resolves.toBeDefined();
    await expect(docxToMarkdown(zipBytes(Object.entries(whole).map(([name, data]) => ({ name, data }))), { image: '' })).rejects.toMatchObject({ problem: 'tooLarge' });
  });

  it('lets the page answer while a long document converts', async () => {
    let answered = false;
    setTimeout(() => (answered = true), 0);
    const body = Array.from({ length: 4000 }, (_v, n) => p(r(`paragraph ${n}`))).join('');
    const doc = await convert(body);
    expect(doc.markdown.startsWith('paragraph 0\n\nparagraph 1\n')).toBe(true);
    expect(answered).toBe(true);
  });

  it('puts text boxes after their paragraph', async () => {
    const box = `<w:r><w:drawing><wps:txbx xmlns:wps="urn:wps"><w:txbxContent>${p(r('boxed'))}</w:txbxContent></wps:txbx></w:drawing></w:r>`;
    expect((await convert(p(r('before') + box))).markdown).toBe('before\n\nboxed\n');
  });

  it.each([
    ['no document part', [{ name: 'word/other.xml', data: '<x/>' }]],
    ['a document without a body', [{ name: 'word/document.xml', data: `<w:document ${W}/>` }]],
    ['a broken document part', [{ name: 'word/document.xml', data: '<w:document' }]],
  ])('%s is damaged', async (_name, entries) => {
    await expect(docxToMarkdown(zipBytes(entries), { image: '' })).rejects.toMatchObject({ problem: 'damaged' });
  });

  it('reads a numbering part of many numbers naming one abstract numbering of many levels in the time of one naming as many of one level', async () => {
    // Each number's levels were once copied out one by one: 4,000 numbers of 4,000 levels held the page for seconds.
    const numbering = (levels: number) =>
      `<w:numbering ${W}><w:abstractNum w:abstractNumId="0">${'<w:lvl w:ilvl="0"><w:numFmt w:val="decimal"/></w:lvl>'.repeat(levels)}</w:abstractNum>` +
      `<w:abstractNum w:abstractNumId="1"><w:lvl w:ilvl="0"><w:numFmt w:val="decimal"/></w:lvl></w:abstractNum>` +
      `${Array.from({ length: 4_000 }, (_v, n) => `<w:num w:numId="${n + 1}"><w:abstractNumId w:val="${levels > 1 ? 0 : 1}"/></w:num>`).join('')}</w:numbering>`;
    const timed = async (levels: number) => {
      const bytes = zipBytes([
        { name: 'word/document.xml', data: `<w:document ${W}><w:body>${item('first', 4_000, 0)}</w:body></w:document>` },
        { name: 'word/numbering.xml', data: numbering(levels) },
      ]);
      const started = performance.now();
      const { markdown } = await docxToMarkdown(bytes, { image: 'image not shown here' });
      return { markdown, ms: performance.now() - started };
    };
    await timed(1);
    const one = await timed(1);
    const many = await timed(4_000);
    expect([one.markdown, many.markdown]).toEqual(['1. first\n', '1. first\n']);
    expect(many.ms, `many levels ${many.ms} ms, one ${one.ms} ms`).toBeLessThan(3 * one.ms + 1_000);
  });
});
