import { describe, expect, it } from 'vitest';
import type { DrawingSvg } from '../../sources/drawingSvg';
import { BITMAP_PROBLEM, checkBodyFigures, convertFigures, type FigureFiles } from './figures';
import { classifyTarget, maskCode } from './figureScan';

const DRAWING_SVG = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="10"/></svg>';
const ARROW_SVG = '<?xml version="1.0"?>\n<!-- made by hand -->\n<svg viewBox="0 0 4 4"><path d="M0 0L4 4"/></svg>';

/** A workspace of a few files; drawings export to DRAWING_SVG unless their text names a problem. */
function workspace(entries: Record<string, string>, folder = '/home/u/ws'): FigureFiles & { reads: string[] } {
  const reads: string[] = [];
  return {
    reads,
    async read(path) {
      reads.push(path);
      if (path === 'Big/huge.excalidraw') throw 'tooLarge';
      if (!(path in entries)) throw 'notFound';
      return entries[path];
    },
    workspaceFolder: async () => folder,
    async drawingToSvg(text): Promise<DrawingSvg> {
      const problem = /^problem:(\w+)$/.exec(text)?.[1];
      return problem ? { problem: problem as 'empty' } : { svg: DRAWING_SVG };
    },
  };
}

const files = workspace({
  'Notes/attention.excalidraw': '{"type":"excalidraw"}',
  'Notes/arrow.svg': ARROW_SVG,
  'Notes/my figure.svg': '<svg viewBox="0 0 1 1"><title>Own</title></svg>',
  'Notes/empty.excalidraw': 'problem:empty',
  'Notes/photo.excalidraw': 'problem:hasImage',
  'Notes/photo.svg': '<svg><image href="x.png"/></svg>',
  'Notes/page.svg': '<html><body/></html>',
});

const PNG_BASE64 = `iVBORw0KGgo${'A'.repeat(200)}`;

describe('the figure check of a page body', () => {
  it.each([
    ['an svg fence and a web image', '# T\n\n```svg\n<svg/>\n```\n\n![web](https://example.com/a.png)'],
    ['a data address of an SVG', '![s](data:image/svg+xml;utf8,%3Csvg%3E%3C/svg%3E)'],
    ['a short PNG data address in inline code', 'Write `data:image/png;base64,iVBO` like this.'],
    ['a link to a Markdown note', 'See ![x](Notes/other.md).'],
    ['an image link inside a fenced block', '~~~\n![p](shot.png)\n~~~'],
  ])('leaves %s unchanged', async (_name, body) => {
    expect(await checkBodyFigures(body, files)).toEqual({ body });
  });

  it('turns a drawing link into an svg fence titled by its alt text', async () => {
    const result = await checkBodyFigures('Before.\n\n![Attention](Notes/attention.excalidraw)\n\n\n\nAfter.', files);
    expect(result).toEqual({
      body: 'Before.\n\n```svg\n<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><title>Attention</title><rect width="10" height="10"/></svg>\n```\n\nAfter.',
    });
  });

  it.each([
    ['an embed with "|" alt text', 'Look: ![[Notes/arrow.svg|Arrow <one> & "two"]]', '<svg viewBox="0 0 4 4"><title>Arrow &lt;one&gt; &amp; &quot;two&quot;</title>'],
    ['an absolute path inside the workspace', '![A](/home/u/ws/Notes/arrow.svg)', '<svg viewBox="0 0 4 4"><title>A</title>'],
    ['a file address with URL-encoded segments', '![x](file:///home/u/ws/Notes/my%20figure.svg)', '<svg viewBox="0 0 1 1"><title>Own</title>'],
    ['an angle-bracket target with a title', '![](<Notes/arrow.svg> "An arrow")', '```svg\n<svg viewBox="0 0 4 4"><path'],
  ])('inlines %s', async (_name, body, expected) => {
    const result = await checkBodyFigures(body, files);
    expect('body' in result && result.body).toContain(expected);
  });

  it('reads a path linked twice only once, and fences with more backquotes than the SVG holds', async () => {
    const ticks = workspace({ 'a.svg': '<svg><text>```` code</text></svg>' });
    const result = await checkBodyFigures('![one](a.svg)\n\n![[a.svg]]', ticks);
    expect(ticks.reads).toEqual(['a.svg']);
    expect('body' in result && result.body.split('`````svg').length).toBe(3);
  });

  it.each([
    ['a PNG link', 'See ![shot](Notes/shot.png).', 'The page links the image file Notes/shot.png of this computer.'],
    ['a JPEG reference definition', 'Text.\n\n[fig]: <Pictures/photo.JPEG>', 'The page links the image file Pictures/photo.JPEG of this computer.'],
    ['a Base64 PNG inside a code block', `\`\`\`\n${PNG_BASE64}\n\`\`\``, BITMAP_PROBLEM],
    ['a long data address in inline code', `\`data:image/png;base64,${'A'.repeat(64)}\``, BITMAP_PROBLEM],
    ['a data address being assembled', 'const src = "data:image/jpeg;base64," + bytes;', BITMAP_PROBLEM],
    ['a short data address outside code', '![x](data:image/gif;base64,R0lG)', BITMAP_PROBLEM],
    ['an SVG data address holding an image', `![x](data:image/svg+xml;base64,${btoa('<svg><image href="a"/></svg>')})`, BITMAP_PROBLEM],
    ['a missing drawing', '![Flow](Notes/flow.excalidraw)', 'The drawing Notes/flow.excalidraw is not in the workspace. Name a file by its path in the workspace, e.g. ![Attention](Notes/attention.excalidraw).'],
    ['a link leading out of the workspace', '![x](../secrets/plan.svg)', 'The image ../secrets/plan.svg is not in the workspace.'],
    ['an encoded step out', '![x](Notes/%2e%2e/%2E%2E/etc.svg)', 'The image Notes/%2e%2e/%2E%2E/etc.svg is not in the workspace.'],
    ['an absolute path elsewhere', '![x](/etc/figure.svg)', 'The image /etc/figure.svg is not in the workspace.'],
    ['a drawing too large to read', '![x](Big/huge.excalidraw)', 'The drawing Big/huge.excalidraw is too large to read.'],
    ['an empty drawing', '![[Notes/empty.excalidraw]]', 'The drawing Notes/empty.excalidraw is empty.'],
    ['a drawing with a photo', '![p](Notes/photo.excalidraw)', 'The drawing Notes/photo.excalidraw holds a picture (a screenshot or a photo)'],
    ['an SVG with an image element', '![p](Notes/photo.svg)', 'The SVG Notes/photo.svg carries a picture (an image inside it); the wiki keeps figures as vector source only.'],
    ['a file that is no SVG', '![p](Notes/page.svg)', 'The image Notes/page.svg is not an SVG Zemro can read.'],
  ])('refuses %s', async (_name, body, problem) => {
    const result = await checkBodyFigures(body, files);
    expect('problem' in result && result.problem).toContain(problem);
  });

  it('refuses a figure whose SVG is over 256 KB once titled', async () => {
    const big = workspace({ 'big.svg': `<svg>${'<g/>'.repeat(65_536)}</svg>` });
    const result = await checkBodyFigures('![x](big.svg)', big);
    expect(result).toEqual({ problem: 'The figure big.svg is too large for a wiki page (over 256 KB).' });
  });
});

describe('converting the figures of drafts', () => {
  it('converts every body, or on the first problem refuses with the verb and changes none', async () => {
    const drafts = [
      { title: 'A', body_md: '![a](Notes/attention.excalidraw)' },
      { target: { title: 'B page' }, body_md: '![b](b.png)' },
    ];
    const refusal = await convertFigures(drafts, 'queued', files);
    expect(refusal?.isError).toBe(true);
    expect(refusal?.content[0]).toEqual({
      type: 'text',
      text: expect.stringMatching(/^Nothing was queued\. "B page": The page links the image file b\.png .* Fix the page and call again, and tell the user why if it cannot be fixed\.$/),
    });
    expect(refusal?.structuredContent).toEqual({ queued: false, problem: expect.stringContaining('b.png') });
    expect(drafts[0].body_md).toBe('![a](Notes/attention.excalidraw)');

    const fine = [{ body_md: '![a](Notes/attention.excalidraw)' }];
    expect(await convertFigures(fine, 'saved', files)).toBeUndefined();
    expect(fine[0].body_md).toMatch(/^```svg\n<svg/);
    expect((await convertFigures([{ body_md: '![x](y.gif)' }], 'saved', files))?.content[0]).toMatchObject({ text: expect.stringMatching(/^Nothing was saved\. A page: /) });
  });
});

describe('reading targets', () => {
  it.each([
    ['https://example.com/a.png', 'external', ''],
    ['data:image/png;base64,AAAA', 'external', ''],
    ['file:///C:/Users/u/ws/a.PNG', 'image', 'C:/Users/u/ws/a.PNG'],
    ['C:\\Users\\u\\d.Excalidraw', 'drawing', 'C:\\Users\\u\\d.Excalidraw'],
    ['Notes/a%20b.svg?raw=1#frag', 'svg', 'Notes/a b.svg'],
    ['Notes/readme.md', 'other', 'Notes/readme.md'],
  ])('%s is %s', (target, kind, path) => {
    expect(classifyTarget(target)).toMatchObject({ kind, path });
  });

  it('masks fenced blocks and inline spans to spaces of the same length', () => {
    const body = 'a `b` c\n```js\nx\n```\n`` d ` e ``';
    const masked = maskCode(body);
    expect(masked).toHaveLength(body.length);
    expect(masked).toBe(`a     c\n     \n \n   \n${' '.repeat(11)}`);
  });
});
