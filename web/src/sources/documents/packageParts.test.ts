import { describe, expect, it } from 'vitest';
import { resolveTarget, tagAttributes, unescapeXml } from './packageParts';

describe('unescapeXml', () => {
  it.each([
    ['named entities', '&lt;a&gt; &amp; &quot;b&quot; &apos;c&apos;', '<a> & "b" \'c\''],
    ['decimal and hex references', '&#65;&#x1F600;', 'A😀'],
    ['a reference past the last code point stays', '&#x110000;', '&#x110000;'],
    ['Office escapes', '_x000D__x0041_', '\rA'],
    ['an unknown entity stays', '&nbsp;', '&nbsp;'],
  ])('%s', (_name, input, output) => expect(unescapeXml(input)).toBe(output));
});

describe('resolveTarget', () => {
  it.each([
    ['word', 'media/image1.png', 'word/media/image1.png'],
    ['word', '../customXml/item.xml', 'customXml/item.xml'],
    ['xl', '/xl/worksheets/sheet1.xml', 'xl/worksheets/sheet1.xml'],
    ['xl', './worksheets//sheet2.xml', 'xl/worksheets/sheet2.xml'],
    ['', 'Pictures/a.png', 'Pictures/a.png'],
  ])('%s + %s', (folder, target, resolved) => expect(resolveTarget(folder, target)).toBe(resolved));
});

it('reads attributes without their prefix', () => {
  expect(tagAttributes(' r:id="rId1" name=\'A &amp; B\' s="2"')).toEqual({ id: 'rId1', name: 'A & B', s: '2' });
});
