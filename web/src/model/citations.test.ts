import { describe, expect, it } from 'vitest';
import { stripCitationArtifacts } from './citations';

describe('stripCitationArtifacts', () => {
  it.each([
    // Content references with their braced tail, and the spaces before them.
    ['Attention scales. \t:contentReference[oaicite:0]{index=0}', 'Attention scales.'],
    ['a:contentReference[x] stays without a brace', 'a:contentReference[x] stays without a brace'],
    ['a:contentReference[x] {index=0} needs the brace directly', 'a:contentReference[x] {index=0} needs the brace directly'],
    ['It converges [oaicite:3].', 'It converges.'],
    ['open [oaicite:3 never closed', 'open [oaicite:3 never closed'],
    ['Claim【4†source】 and more【12:0†L1-L5】.', 'Claim and more.'],
    ['keep 【4】 without a dagger', 'keep 【4】 without a dagger'],
    ['keep 【4】 with a † only after it】', 'keep 【4】 with a † only after it】'],
    // Bracketed reference words followed by numbers or "needed".
    ['x [sources 3] y', 'x y'],
    ['x [ref: 1, 2] y', 'x y'],
    ['x [Citation needed] y', 'x y'],
    ['x 【参考 4-6】 y', 'x y'],
    ['x [References 1 – 3, 7] y', 'x y'],
    ['x [Quelle：2] y', 'x y'],
    ['x [REFS.1] y', 'x y'],
    ['x [referenz 2] and [Referenzen 4] y', 'x and y'],
    ['x [来源 9】 y', 'x y'],
    ['x [参考文献 1] y', 'x y'],
    ['keep [3] and [note 3] and [ref] and [ref 1,] and [sources three]', 'keep [3] and [note 3] and [ref] and [ref 1,] and [sources three]'],
    ['back to back [ref 1][ref 2] [cite 3].', 'back to back.'],
    // Tidying, for texts that do not keep their white space.
    ['two  spaces\tand\t\ttabs ( inside ) end .', 'two spaces\tand tabs ( inside) end.'],
    ['  padded \n', 'padded'],
  ])('%j → %j', (input, expected) => {
    expect(stripCitationArtifacts(input)).toBe(expected);
  });

  it('keeps double spaces and line breaks when asked to preserve white space', () => {
    const body = '  Lead  sentence [ref 1] .\n\n## Section\n\n    code  block [oaicite:2]\n';
    expect(stripCitationArtifacts(body, { preserveWhitespace: true })).toBe('Lead  sentence .\n\n## Section\n\n    code  block');
  });

  it('leaves the full stop directly after the last word when a marker sat between them', () => {
    expect(stripCitationArtifacts('It holds for all inputs [oaicite:7].')).toBe('It holds for all inputs.');
    expect(stripCitationArtifacts('It holds for all inputs [oaicite:7].', { preserveWhitespace: true })).toBe('It holds for all inputs.');
  });

  it('applies the patterns in turn, so removing one mark can complete another', () => {
    expect(stripCitationArtifacts('x [ref[oaicite:1] 2] y')).toBe('x y');
  });
});

// The plain regular expressions these scanners replace: same results, but
// quadratic on hostile input. Used here only as the reference on short texts.
const REFERENCE_PATTERNS = [
  /[ \t]*:contentReference\[[^\]]*\]\{[^}]*\}/g,
  /[ \t]*\[oaicite:[^\]]*\]/g,
  /[ \t]*【[^】]*†[^】]*】/g,
  /[ \t]*[[【](?:references|reference|refs|ref|citations|citation|cites|cite|sources|source|quellen|quelle|referenzen|referenz|参考文献|参考|引用|来源|出处)[\s.:：]*(?:needed|\d+(?:\s*[,\-–]\s*\d+)*)[\]】]/gi,
];

function referenceStrip(text: string, preserveWhitespace: boolean): string {
  let s = text;
  for (const pattern of REFERENCE_PATTERNS) s = s.replace(pattern, '');
  if (!preserveWhitespace) s = s.replace(/[ \t]{2,}/g, ' ').replace(/[ \t]+(?=[.,;:)])/g, '');
  return s.trim();
}

describe('stripCitationArtifacts against the plain patterns', () => {
  const tokens = [
    ' ', ' ', '\t', '\n', '[', ']', '【', '】', '†', ':', '：', '{', '}', '.', ',', '-', '–', ')',
    'ref', 'REFS', 'Sources', 'quelle', '参考', '参考文献', 'needed', 'Needed', '1', '23', 'x',
    'oaicite:', '[oaicite:', ':contentReference[', ']{', 'referenz', 'en',
  ];

  it('agrees on thousands of random texts made of the tricky pieces', () => {
    let seed = 0x2545f491;
    const next = () => {
      seed = (seed * 1103515245 + 12345) >>> 0;
      return seed / 2 ** 32;
    };
    for (let round = 0; round < 4000; round++) {
      let text = '';
      const n = 1 + Math.floor(next() * 24);
      for (let k = 0; k < n; k++) text += tokens[Math.floor(next() * tokens.length)];
      const preserve = round % 2 === 0;
      expect(stripCitationArtifacts(text, { preserveWhitespace: preserve }), JSON.stringify(text)).toBe(
        referenceStrip(text, preserve),
      );
    }
  });
});
