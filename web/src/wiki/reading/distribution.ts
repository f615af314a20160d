// Which rendered piece of a page (lead, then each section) may mark each
// annotation; annotations that belong to fenced code are offered to none.
import { fencedRanges } from '../../model/sections';
import { anchorQuote } from '../markdown/annotations';

interface Quoted {
  id: string;
  quote: string;
  prefix: string;
  suffix: string;
}

/** Keeps line breaks and replaces every other character with a space, so offsets stay. */
const blank = (text: string) =>
  text
    .split('\n')
    .map((line) => ' '.repeat(line.length))
    .join('\n');

function splitByFences(text: string): { code: string; prose: string } {
  let code = '';
  let prose = '';
  let at = 0;
  for (const [from, to] of fencedRanges(text)) {
    code += blank(text.slice(at, from)) + text.slice(from, to);
    prose += text.slice(at, from) + blank(text.slice(from, to));
    at = to;
  }
  code += blank(text.slice(at));
  prose += text.slice(at);
  return { code, prose };
}

function bestScore(texts: readonly string[], a: Quoted): { score: number; piece: number } | undefined {
  let best: { score: number; piece: number } | undefined;
  texts.forEach((text, piece) => {
    const hit = anchorQuote(text, a.quote, a.prefix, a.suffix);
    if (hit && (!best || hit.score > best.score)) best = { score: hit.score, piece };
  });
  return best;
}

export interface Distribution<T> {
  /** Per piece, the annotations offered to it, in the order given. */
  pieces: T[][];
  /** Ids of annotations that belong to fenced code. */
  inCode: Set<string>;
}

export function distributeAnnotations<T extends Quoted>(pieceTexts: readonly string[], annotations: readonly T[]): Distribution<T> {
  // Most pages have no annotations: a long body is then not copied twice over for nothing.
  if (annotations.length === 0) return { pieces: pieceTexts.map(() => []), inCode: new Set() };
  const split = pieceTexts.map(splitByFences);
  const code = split.map((s) => s.code);
  const prose = split.map((s) => s.prose);
  const pieces: T[][] = pieceTexts.map(() => []);
  const inCode = new Set<string>();
  for (const annotation of annotations) {
    const inFences = bestScore(code, annotation);
    const outside = bestScore(prose, annotation);
    if (inFences && (!outside || inFences.score > outside.score || (inFences.score === outside.score && inFences.score > 0))) {
      inCode.add(annotation.id);
      continue;
    }
    const from = outside ? outside.piece : 0;
    for (let k = from; k < pieces.length; k++) pieces[k].push(annotation);
  }
  return { pieces, inCode };
}

/**
 * The annotations a page lists as unanchored: of those the rendered page did
 * not mark, every one whose quote no longer matches the body or that belongs to
 * fenced code.
 */
export function unanchoredIds<T extends Quoted>(body: string, annotations: readonly T[], anchored: ReadonlyMap<string, unknown>): Set<string> {
  const { inCode } = distributeAnnotations([body], annotations);
  const out = new Set<string>();
  for (const a of annotations) {
    if (anchored.has(a.id)) continue;
    if (inCode.has(a.id) || !anchorQuote(body, a.quote, a.prefix, a.suffix)) out.add(a.id);
  }
  return out;
}
