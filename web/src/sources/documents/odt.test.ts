// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { odtToMarkdown } from './odt';
import { zipBytes } from './testing/zipBytes';

const NS = [
  'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"',
  'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"',
  'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"',
  'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"',
  'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"',
  'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"',
  'xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"',
  'xmlns:xlink="http://www.w3.org/1999/xlink"',
].join(' ');

const SHARED_STYLES = `<office:document-styles ${NS}><office:styles>
  <style:style style:name="Title" style:family="paragraph"/>
  <style:style style:name="Heading_20_2" style:display-name="Heading 2" style:family="paragraph"/>
  <style:style style:name="Strong" style:family="text"><style:text-properties fo:font-weight="700"/></style:style>
  <text:list-style style:name="Bullets"><text:list-level-style-bullet text:level="1"/><text:list-level-style-bullet text:level="2"/></text:list-style>
  <text:list-style style:name="Numbers"><text:list-level-style-number text:level="1" style:num-format="1"/></text:list-style>
</office:styles></office:document-styles>`;

const AUTOMATIC = `<office:automatic-styles>
  <style:style style:name="T1" style:family="text" style:parent-style-name="Strong"/>
  <style:style style:name="T2" style:family="text"><style:text-properties fo:font-style="italic"/></style:style>
  <style:style style:name="P1" style:family="paragraph" style:parent-style-name="Heading_20_2"/>
</office:automatic-styles>`;

async function convert(body: string, extra: { name: string; data: string | Uint8Array; method?: number }[] = []) {
  return odtToMarkdown(
    zipBytes([
      { name: 'content.xml', data: `<office:document-content ${NS}>${AUTOMATIC}<office:body><office:text>${body}</office:text></office:body></office:document-content>` },
      { name: 'styles.xml', data: SHARED_STYLES },
      ...extra,
    ]),
    { image: 'image not shown here' },
  );
}

const p = (text: string, style = '') => `<text:p${style ? ` text:style-name="${style}"` : ''}>${text}</text:p>`;
const item = (...children: string[]) => `<text:list-item>${children.join('')}</text:list-item>`;

describe('odtToMarkdown', () => {
  it.each([
    ['a title', p('Annual report', 'Title'), '# Annual report\n'],
    ['a heading by outline level', '<text:h text:outline-level="2">Scope</text:h>', '## Scope\n'],
    ['a heading level past six', '<text:h text:outline-level="9">Deep</text:h>', '###### Deep\n'],
    ['a paragraph whose parent style is a heading', p('Inherited', 'P1'), '## Inherited\n'],
    [
      'a two-level bullet list',
      `<text:list text:style-name="Bullets">${item(p('one'), `<text:list>${item(p('inner'))}</text:list>`)}${item(p('two'))}</text:list>`,
      '- one\n   - inner\n- two\n',
    ],
    ['a numbered list', `<text:list text:style-name="Numbers">${item(p('first'))}</text:list>`, '1. first\n'],
    ['an item of two paragraphs', `<text:list text:style-name="Bullets">${item(p('lead'), p('more'))}</text:list>`, '- lead\n   more\n'],
    ['a list header has no marker', `<text:list text:style-name="Bullets"><text:list-header>${p('head')}</text:list-header></text:list>`, '   head\n'],
    ['styled spans through their parents', p('a <text:span text:style-name="T1">bold</text:span> <text:span text:style-name="T2">it</text:span>'), 'a **bold** *it*\n'],
    ['collapsed white space, counted spaces and tabs', p('a \n\t b<text:s text:c="3"/>c<text:tab/>d'), 'a b   c d\n'],
    ['notes and bookmarks are skipped', p('x<text:note><text:note-body>' + p('n') + '</text:note-body></text:note><text:bookmark text:name="b"/>y'), 'xy\n'],
    ['a safe link and an unsafe one', p('<text:a xlink:href="mailto:a@b.c">mail</text:a> <text:a xlink:href="javascript:x()">js</text:a>'), '[mail](<mailto:a@b.c>) js\n'],
    ['sections are walked through', `<text:section>${p('inside')}</text:section>`, 'inside\n'],
    ['a paragraph that would read as a list', p('- not a list'), '\\- not a list\n'],
  ])('%s', async (_name, body, markdown) => {
    expect((await convert(body)).markdown).toBe(markdown);
  });

  it('writes tables with spanned cells filled and covered cells skipped', async () => {
    const cell = (text: string, span = '') => `<table:table-cell${span}>${p(text)}</table:table-cell>`;
    const body = `<table:table><table:table-header-rows><table:table-row>${cell('A')}${cell('B')}</table:table-row></table:table-header-rows>
      <table:table-row>${cell('wide', ' table:number-columns-spanned="2"')}<table:covered-table-cell/></table:table-row></table:table>`;
    expect((await convert(body)).markdown).toBe('| A | B |\n| --- | --- |\n| wide |   |\n');
  });

  it('keeps package images as media and marks outside ones', async () => {
    const frame = (href: string) => `<draw:frame><draw:image xlink:href="${href}"/><svg:title>Logo</svg:title></draw:frame>`;
    const doc = await convert(p(frame('Pictures/logo.gif') + frame('https://example.org/x.png')), [
      { name: 'Pictures/logo.gif', data: new Uint8Array([0x47, 0x49, 0x46]), method: 0 },
    ]);
    expect(doc.markdown).toBe('![Logo](docx-media:0)*image not shown here*\n');
    expect(doc.media['docx-media:0']).toBe('data:image/gif;base64,R0lG');
  });

  it.each([
    ['an encrypted package', [{ name: 'META-INF/manifest.xml', data: '<manifest:encryption-data/>' }, { name: 'content.xml', data: 'x' }], 'encrypted'],
    ['no content part', [{ name: 'styles.xml', data: '<x/>' }], 'damaged'],
    ['content without office text', [{ name: 'content.xml', data: `<office:document-content ${NS}/>` }], 'damaged'],
  ])('%s → %s', async (_name, entries, problem) => {
    await expect(odtToMarkdown(zipBytes(entries), { image: '' })).rejects.toMatchObject({ problem });
  });
});
