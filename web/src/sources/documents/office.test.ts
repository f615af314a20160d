// @vitest-environment jsdom
// The readers on files LibreOffice and python-docx wrote (testing/office/), not
// on our own byte-built packages: what real office programs put in a package.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

import { docxToMarkdown } from './docx';
import { odtToMarkdown } from './odt';
import { openWorkbook } from './workbook';

const file = (name: string) => new Uint8Array(readFileSync(join(import.meta.dirname, 'testing', 'office', name)));

describe('files made by office programs', () => {
  it.each([
    [
      'a Word file with a heading, a table, a Heading 2 and a two-level list',
      () => docxToMarkdown(file('report.docx'), { image: 'image not shown here' }),
      '# Quarterly report\n\nSales by region.\n\n| Region | Sales |\n| --- | --- |\n| North | 120 |\n| South | 95 |\n\n## Next steps\n\n- Hire\n   - Two engineers\n- Ship\n',
    ],
    [
      'a Word file from python-docx whose lists are numbered by their paragraph styles',
      () => docxToMarkdown(file('lists.docx'), { image: 'image not shown here' }),
      'Shopping\n\n- Bread\n- Rye\n- Milk\n\nSteps\n\n1. Mix\n1. Bake\n',
    ],
    [
      'an OpenDocument text with a title, a heading, a nested list and a bold span',
      () => odtToMarkdown(file('notes.odt'), { image: 'image not shown here' }),
      '# Field notes\n\n## Birds seen\n\n- Robin\n   - two in the garden\n- Wren\n\nA **bold** closing line\n',
    ],
  ])('%s', async (_name, convert, markdown) => {
    expect((await convert()).markdown).toBe(markdown);
  });

  it('reads a workbook: the hidden sheet left out, dates, times and grouped decimals in their formats, the merge and the total', async () => {
    const book = await openWorkbook(file('book.xlsx'));
    expect(book.sheets).toEqual(['Data']);
    const cursor = await book.sheet(0);
    expect(cursor.total).toBe(3);
    expect(await cursor.next(10)).toEqual([
      ['Day', 'Time', 'Amount'],
      ['2024-03-05', '6:00 AM', '1,234.50'],
      // LibreOffice writes TRUE as the number 1 in the General format.
      ['Merged note', '', '1'],
    ]);
    expect(await cursor.allMerges()).toEqual([{ r0: 2, c0: 0, r1: 2, c1: 1 }]);
  });
});
