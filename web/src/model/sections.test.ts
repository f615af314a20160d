import { describe, expect, it } from 'vitest';
import {
  codeRanges,
  fencedRanges,
  headingSlug,
  insertParagraphAfter,
  isReferencesHeading,
  mathSourceMap,
  normalizeMathDelimiters,
  parsePageSections,
  spliceText,
  unescapeFences,
  type TextRange,
} from './sections';

const slice = (text: string, range: TextRange | undefined) => (range ? text.slice(range[0], range[1]) : undefined);

describe('parsePageSections', () => {
  it('cuts a body into lead and sections with ranges that point back into it', () => {
    const body = '  Lead text \n\n## Alpha\n\n  alpha body \n### Beta\nbeta one\n#### deep\nbeta two\n## Gamma\n';
    const parsed = parsePageSections(body);
    expect(parsed.lead).toBe('Lead text');
    expect(slice(body, parsed.leadRange)).toBe('Lead text');
    expect(parsed.topSectionCount).toBe(2);
    expect(parsed.sections.map(({ level, text, id, content }) => ({ level, text, id, content }))).toEqual([
      { level: 2, text: 'Alpha', id: 'alpha', content: 'alpha body' },
      { level: 3, text: 'Beta', id: 'beta', content: 'beta one\n#### deep\nbeta two' },
      { level: 2, text: 'Gamma', id: 'gamma', content: '' },
    ]);
    for (const section of parsed.sections) {
      expect(slice(body, section.headingRange)).toMatch(/^#{2,3} /);
      expect(slice(body, section.contentRange) ?? '').toBe(section.content);
    }
    expect(parsed.sections[2].contentRange).toBeUndefined();
  });

  it('has no lead when the first line is a heading, and numbers repeated ids', () => {
    const parsed = parsePageSections('## Intro\none\n## Intro\ntwo\n## ???\n## Intro-2\n## Intro');
    expect(parsed.lead).toBe('');
    expect(parsed.leadRange).toBeUndefined();
    expect(parsed.sections.map((s) => s.id)).toEqual(['intro', 'intro-2', 'section', 'intro-2-2', 'intro-3']);
  });

  it.each([
    ['a heading inside a fenced block', 'Lead\n```md\n## Not a section\n```\n## Real', ['Real']],
    ['an unclosed fence hiding every later heading', '## One\n~~~\n## Two\n## Three', ['One']],
    ['a tilde fence not closed by backticks', '~~~\n```\n## Hidden\n~~~\n## Shown', ['Shown']],
    ['a backtick line with a backtick in its info, which opens nothing', '``` a`b\n## Shown', ['Shown']],
    ['a closing fence that must be as long as the opening', '````\n```\n## Hidden\n````\n## Shown', ['Shown']],
    ['level 1, level 4 and headings without space or text', '# Title\n#### Deep\n##Tight\n##   \n## Kept', ['Kept']],
    ['a heading indented by a space', ' ## Indented\n## Kept', ['Kept']],
  ])('ignores %s', (_name, body, texts) => {
    expect(parsePageSections(body).sections.map((s) => s.text)).toEqual(texts);
  });

  it('marks sections appended by ingest', () => {
    const parsed = parsePageSections('## Added (2024-05-01)\nx\n## added  (from chat)\n## Additional notes\n## Added');
    expect(parsed.sections.map((s) => s.appended)).toEqual([true, true, false, false]);
  });

  it('keeps carriage returns out of heading ranges and texts', () => {
    const body = 'Lead\r\n## Title\r\nBody line\r\n';
    const [section] = parsePageSections(body).sections;
    expect(section.text).toBe('Title');
    expect(slice(body, section.headingRange)).toBe('## Title');
    expect(section.content).toBe('Body line');
    expect(parsePageSections(body).lead).toBe('Lead');
  });

  it('treats an empty body as an empty lead', () => {
    expect(parsePageSections('')).toEqual({ lead: '', topSectionCount: 0, sections: [] });
  });
});

describe('headingSlug', () => {
  it.each([
    ['Hello, World!', 'hello-world'],
    ['  C++ & Rust  ', 'c-rust'],
    ['量子 力学', '量子-力学'],
    ['--a -- b--', 'a-b'],
    ['snake_case-kebab', 'snake_case-kebab'],
    ['Ärger über Öl', 'rger-ber-l'],
    ['???', 'section'],
  ])('%j → %j', (text, slug) => {
    expect(headingSlug(text)).toBe(slug);
  });
});

describe('fencedRanges', () => {
  it.each([
    ['a\n```js\n## x\n```\nb', [[2, 16]]],
    ['```\nopen', [[0, 8]]],
    ['   ```\nx\n   ```   \n    ```\nnot a fence', [[0, 18]]],
    ['no fences', []],
  ])('%j', (text, expected) => {
    expect(fencedRanges(text)).toEqual(expected);
  });
});

describe('text edits', () => {
  it('splices', () => {
    expect(spliceText('abcdef', 1, 3, 'XY')).toBe('aXYdef');
    expect(spliceText('abc', 3, 3, '!')).toBe('abc!');
  });

  it.each([
    ['A\n\nB', 1, '  new  ', 'A\n\nnew\n\nB'],
    ['A\n\n  \nB', 1, 'p', 'A\n\np\n\nB'],
    ['A\n', 1, 'p', 'A\n\np\n'],
    ['A \n  ', 1, 'p', 'A\n\np'],
    ['A', 1, 'p', 'A\n\np'],
    ['A\nB', 1, '   ', 'A\nB'],
  ])('inserts into %j at %s', (text, offset, paragraph, expected) => {
    expect(insertParagraphAfter(text, offset, paragraph)).toBe(expected);
  });

  it.each([
    ['## References', true],
    ['# Quellen', true],
    ['###### referenzen  ', true],
    ['### 参考文献', true],
    ['## 参考资料\r', true],
    ['####### References', false],
    ['References', false],
    ['##References', false],
    ['## Further references', false],
  ])('%j is a references heading: %s', (line, expected) => {
    expect(isReferencesHeading(line)).toBe(expected);
  });
});

describe('unescapeFences', () => {
  it.each([
    ['two escaped fence lines', 'Text\n\\`\\`\\`python\ncode\n  \\`\\`\\`\nend', 'Text\n```python\ncode\n  ```\nend'],
    ['only the leading run of a line', '\\`\\`\\` a \\` b\nx\n\\`\\`\\`', '``` a \\` b\nx\n```'],
    ['a single escaped fence line', 'Text\n\\`\\`\\`python\ncode', 'Text\n\\`\\`\\`python\ncode'],
    ['lines inside a real fence, which do not count', '```\n\\`\\`\\`\n```\n\\`\\`\\`x', '```\n\\`\\`\\`\n```\n\\`\\`\\`x'],
    ['a line indented by four spaces', '    \\`\\`\\`\n\\`\\`\\`', '    \\`\\`\\`\n\\`\\`\\`'],
    ['carriage returns', '\\`\\`\\`\r\nx\r\n\\`\\`\\`\r\n', '```\r\nx\r\n```\r\n'],
  ])('%s', (_name, input, expected) => {
    expect(unescapeFences(input)).toBe(expected);
  });
});

describe('normalizeMathDelimiters', () => {
  it.each([
    ['a display formula', 'Euler: \\[ e^{i\\pi} + 1 = 0 \\] done', 'Euler: \n\n$$\ne^{i\\pi} + 1 = 0\n$$\n\n done'],
    ['a display formula across lines', '\\[\n  a = b\n\\]', '\n\n$$\na = b\n$$\n\n'],
    ['inline formulas, shortest match', 'where \\( x_1 \\) and \\(y\\) hold', 'where $x_1$ and $y$ hold'],
    ['display before inline', '\\[ \\(a\\) \\]', '\n\n$$\n$a$\n$$\n\n'],
    ['text without delimiters', 'plain $x$ text', 'plain $x$ text'],
    ['an unclosed delimiter', 'open \\( x', 'open \\( x'],
  ])('rewrites %s', (_name, input, expected) => {
    expect(normalizeMathDelimiters(input)).toBe(expected);
  });

  it.each([
    ['a fenced block', 'Match digits:\n```js\nconst re = /\\(\\d+\\)/;\nconst m = /\\[a-z\\]/;\n```\n'],
    ['a tilde fence', '~~~\n\\[ not math \\]\n~~~'],
    ['an unclosed fence', 'x\n```\n\\(a\\)\n'],
    ['inline code', 'Use `\\(\\d+\\)` to capture.'],
    ['inline code with a double backtick run', 'See ``a ` \\(x\\)`` here'],
  ])('leaves %s untouched', (_name, input) => {
    expect(normalizeMathDelimiters(input)).toBe(input);
  });

  it.each([
    ['code beside math', '`\\(x\\)` and \\(y\\)', '`\\(x\\)` and $y$'],
    ['math after a fence', '```\n\\(a\\)\n```\n\\(b\\)', '```\n\\(a\\)\n```\n$b$'],
    ['an unmatched backtick', 'a ` \\(x\\)', 'a ` $x$'],
    ['a backtick run that a blank line cuts off', '` a\n\n\\(x\\) `', '` a\n\n$x$ `'],
    ['an escaped backtick', '\\` \\(x\\) `', '\\` $x$ `'],
  ])('still rewrites math outside code: %s', (_name, input, expected) => {
    expect(normalizeMathDelimiters(input)).toBe(expected);
  });

  it('finds code ranges of both kinds in order', () => {
    const text = '`a` x\n```\nb\n```\n``c``';
    expect(codeRanges(text).map((range) => slice(text, range))).toEqual(['`a`', '```\nb\n```', '``c``']);
  });
});

describe('mathSourceMap', () => {
  it('maps plain text by distance and formulas to their start', () => {
    const source = 'ab \\(x\\) cd';
    const map = mathSourceMap(source)!;
    expect(map.text).toBe('ab $x$ cd');
    expect([0, 2, 3, 4, 5, 6, 8, 9, 50].map(map.toSource)).toEqual([0, 2, 3, 3, 3, 8, 10, 11, 11]);
  });

  it('composes display and inline rewrites', () => {
    const source = 'A \\[x\\] B \\(y\\) C';
    const map = mathSourceMap(source)!;
    expect(map.text).toBe(normalizeMathDelimiters(source));
    const out = map.text;
    expect(map.toSource(out.indexOf('$$'))).toBe(source.indexOf('\\['));
    expect(map.toSource(out.indexOf('x'))).toBe(source.indexOf('\\['));
    expect(map.toSource(out.indexOf('B'))).toBe(source.indexOf('B'));
    expect(map.toSource(out.indexOf('y'))).toBe(source.indexOf('\\('));
    expect(map.toSource(out.indexOf('C'))).toBe(source.indexOf('C'));
  });

  it('maps code through unchanged', () => {
    const source = '`\\(c\\)` \\(x\\) end';
    const map = mathSourceMap(source)!;
    expect(map.text).toBe('`\\(c\\)` $x$ end');
    expect(map.toSource(3)).toBe(3);
    expect(map.toSource(map.text.indexOf('end'))).toBe(source.indexOf('end'));
  });

  it('gives an identity map without delimiters and none for overlapping ones', () => {
    expect(mathSourceMap('plain')!.toSource(3)).toBe(3);
    expect(mathSourceMap('\\( a \\[ b \\) c \\]')).toBeUndefined();
  });

  it.each(['\\(a\\)\\[b\\]\\(c\\)', '\\[\\]\\(\\)', 'x \\[ y', '`\\[` \\[z\\] `', '\\(\\(a\\)\\)'])(
    'agrees with normalizeMathDelimiters on %j',
    (source) => {
      const map = mathSourceMap(source);
      if (map) expect(map.text).toBe(normalizeMathDelimiters(source));
    },
  );
});
