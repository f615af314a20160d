// Benchmark of the reply parser at the largest paste it must handle (256 KiB),
// run on demand rather than as a timed test:
//   npx vitest bench --run src/ingest/replyParser.bench.ts
// The parser runs on every keystroke in the paste box, so each case should stay
// in the low milliseconds; the hostile case would take seconds with naive
// regular expressions for the citation marks.

import { bench, describe } from 'vitest';
import { parseIngestReply } from './replyParser';

const PASTE_BYTES = 262_144;

const utf8 = new TextEncoder();
function byteLength(s: string): number {
  return utf8.encode(s).length;
}

/** Builds the paste with `pad` extra ASCII letters so that it is exactly PASTE_BYTES long. */
function exactly(make: (pad: number) => string): string {
  const pad = PASTE_BYTES - byteLength(make(0));
  if (pad < 0) throw new Error('bench input too large before padding');
  const text = make(pad);
  if (byteLength(text) !== PASTE_BYTES) throw new Error(`bench input is ${byteLength(text)} bytes`);
  return text;
}

const QUIZZES = [
  {
    kind: 'mcq',
    prompt: 'Why does clipping by the global norm keep the update direction intact?',
    options: [
      'It scales every gradient by one shared factor',
      'It caps each coordinate at its own fixed bound',
      'It drops the largest gradients from the batch',
      'It lowers the learning rate for the large steps',
    ],
    answer: 'It scales every gradient by one shared factor',
    explanation: 'All components shrink by the same factor.',
  },
  { kind: 'truefalse', prompt: 'Global-norm clipping changes the update direction.', answer: false },
];

function page(i: number, body: string) {
  return {
    title: `Concept ${i}`,
    category_path: `Topic ${i % 7}/Concept ${i}`,
    summary: `The gist of concept ${i} in one line [oaicite:${i}] .`,
    body_md: body,
    links: [`Concept ${i + 1}`],
    tags: ['bench'],
    quizzes: QUIZZES,
  };
}

function typicalBody(i: number): string {
  return (
    `Concept ${i} is explained here in a lead paragraph with a {brace} and a trailing comma,} in code.[^1]:contentReference[oaicite:${i}]{index=${i}}\n\n` +
    '## How it works\n\n' +
    'A mechanism described in plain prose 【4†source】 with a few sentences of detail [ref 1, 2]. '.repeat(20) +
    '\n\n## References\n\n[^1]: [Source](https://example.com/source)'
  );
}

function reply(pages: unknown[]): string {
  return JSON.stringify({ conversation: { title: 'Bench', summary: 'A long chat.' }, nodes: pages }, null, 2);
}

function typicalPaste(pad: number): string {
  const pages = Array.from({ length: 50 }, (_, i) => page(i, typicalBody(i)));
  pages[0].body_md += 'x'.repeat(pad);
  return 'Here is the filing:\n```json\n' + reply(pages) + '\n```\nAnything else?';
}

// Each piece defeats one naive pattern: long runs of spaces and tabs before a
// non-match (the leading "[ \t]*"), many openings that never close, dagger
// marks without a closing bracket, and reference words with endless number lists.
const HOSTILE_PIECES = [
  ' \t'.repeat(4000) + 'x',
  '[oaicite:'.repeat(1500),
  ':contentReference['.repeat(800),
  ':contentReference[a]'.repeat(700),
  '【†'.repeat(2000),
  '[ref 1' + ' , 2'.repeat(3000) + ' x',
  '[sources'.repeat(1500),
  '【参考'.repeat(2000) + ' '.repeat(3000),
];

function hostileText(bytes: number): string {
  let s = '';
  for (let k = 0; byteLength(s) < bytes; k++) s += HOSTILE_PIECES[k % HOSTILE_PIECES.length];
  return s;
}

function hostilePaste(pad: number): string {
  const body = hostileText(200_000);
  const doc = page(0, body + 'x'.repeat(pad));
  doc.summary = hostileText(20_000);
  return '```json\n' + reply([doc]) + '\n```';
}

const typical = exactly(typicalPaste);
const hostile = exactly(hostilePaste);
// The same typical reply cut in the middle of a page: the auto-close and the
// salvage walk the whole text as well.
const cut = (() => {
  const text = typical.slice(0, Math.floor(typical.length * 0.9));
  return text + 'x'.repeat(PASTE_BYTES - byteLength(text));
})();

// Formulas written with single backslashes in every page: the strict repairs
// fail and the whole reply goes through jsonrepair, as does the same reply cut.
const FORMULA = String.raw`With $\Delta x = \frac{a}{b}$ here.\n\n`;
const unescaped = exactly((pad) => typicalPaste(pad).replace(/## How it works/g, (heading) => FORMULA + heading));
const unescapedCut = unescaped.slice(0, Math.floor(unescaped.length * 0.9));

describe(`parseIngestReply on ${PASTE_BYTES.toLocaleString('en')}-byte pastes`, () => {
  bench('typical reply, 50 pages with citation marks', () => {
    parseIngestReply(typical);
  });
  bench('reply cut in the middle of a page', () => {
    parseIngestReply(cut);
  });
  bench('hostile citation marks in body and summary', () => {
    parseIngestReply(hostile);
  });
  bench('LaTeX left unescaped in every page', () => {
    parseIngestReply(unescaped);
  });
  bench('LaTeX left unescaped, cut in the middle of a page', () => {
    parseIngestReply(unescapedCut);
  });
});
