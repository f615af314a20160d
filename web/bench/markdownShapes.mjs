// The Markdown pipeline's time against the text's size for each shape that
// costs a parser more than its length (e2e/lib/longText allMarkdownShapes),
// beside an ordinary paragraph, ordinary paragraphs and ordinary lists of the
// same sizes. "whole on page": the whole drawing of MarkdownView (bounds
// check, parse, stages, elements) to static markup on one thread, as every
// text was drawn before parses went to a worker. "page": what the page's
// thread does now (the bounds of a text up to 16 KiB, copying the worker's
// trees, the page's stages, elements); "worker": the cut of a longer text and
// the parse off the page's thread, a part past its deadline drawn plain. And
// how the text was drawn, as Markdown or as plain text.
//   cd web && node bench/markdownShapes.mjs
// Then the texts that once held the page or were drawn wrong
// (e2e/lib/hostileMarkdown foundCases), each at its own length.
// SIZES lists the sizes in KiB (default "4,8,16,32,64"); a shape whose drawing
// passes CAP_S seconds (default 20) is not drawn at larger sizes; SHAPES, a
// pattern, draws only the shapes and texts whose names match it.
import { createServer } from 'vite';

import { foundCases } from '../../e2e/lib/hostileMarkdown.mjs';
import { allMarkdownShapes, ordinaryParagraph, paragraphs, readingList } from '../../e2e/lib/longText.mjs';
import { median } from './timing.mjs';

const SIZES = (process.env.SIZES ?? '4,8,16,32,64').split(',').map(Number);
const CAP_S = Number(process.env.CAP_S ?? 20);
const ONLY = new RegExp(process.env.SHAPES ?? '');
const root = new URL('..', import.meta.url).pathname;
// A server's loader, not runnerImport: the view imports style sheets, which only a server leaves out.
const server = await createServer({ root, logLevel: 'error', server: { middlewareMode: true, hmr: false }, appType: 'custom', optimizeDeps: { noDiscovery: true } });
const module = await server.ssrLoadModule('/bench/markdownShapesDraw.tsx');

const shapes = new Map([
  ['ordinary paragraph', (chars) => ordinaryParagraph(chars)],
  ['ordinary paragraphs', (chars) => paragraphs(chars, 'end')],
  // 64 KiB of it is 900 items.
  ['ordinary reading list', (chars) => readingList(Math.ceil(chars / 74))],
]);
for (const [name] of allMarkdownShapes(1024)) shapes.set(name, (chars) => new Map(allMarkdownShapes(chars)).get(name));
// The delimiter shapes again in paragraphs of 128 characters, within the bounds: drawn as Markdown.
for (const [name, unit] of [['strikethrough', '~a'], ['emphasis', 'a**b'], ['link openers', '[a]('], ['code openers', '`a']]) {
  shapes.set(`${name}, 128-char paragraphs`, (chars) => Array.from({ length: Math.ceil(chars / 130) }, () => unit.repeat(Math.floor(128 / unit.length))).join('\n\n'));
}

const cell = (text, width) => String(text).padStart(width);
const WIDTH = 24;
console.log(`${'shape'.padEnd(34)}${SIZES.map((kib) => cell(`${kib} KiB ms`, WIDTH)).join('')}${cell('µs/char at the largest', 24)}  drawn as`);
console.log(`${''.padEnd(34)}${SIZES.map(() => cell('whole on page/page/worker', WIDTH)).join('')}`);
for (const [name, make] of shapes) {
  if (!ONLY.test(name)) continue;
  const row = [];
  let capped = false;
  let drawnAs = '';
  let perChar = '';
  for (const kib of SIZES) {
    if (capped) {
      row.push(cell('-', WIDTH));
      continue;
    }
    const text = make(kib * 1024);
    let result;
    let now;
    try {
      result = median(() => module.draw(text), kib <= 16 ? 3 : 1);
      now = median(() => module.drawOffThread(text), kib <= 16 ? 3 : 1);
    } catch (error) {
      row.push(cell('throws', WIDTH));
      drawnAs = String(error.message ?? error).slice(0, 40);
      capped = true;
      continue;
    }
    const { parse, page, out } = now.out;
    row.push(cell(`${result.ms.toFixed(0)}/${page.toFixed(0)}/${parse.toFixed(0)}`, WIDTH));
    perChar = ((page * 1000) / text.length).toFixed(2);
    drawnAs = `${result.out} → ${out}`;
    if (result.ms > CAP_S * 1000) capped = true;
  }
  console.log(`${name.padEnd(34)}${row.join('')}${cell(perChar, 24)}  ${drawnAs}`);
}
console.log(`\n${'text'.padEnd(72)}${cell('KiB', 8)}${cell('whole on page/page/worker ms', 30)}  drawn as`);
for (const { name, text } of foundCases()) {
  if (!ONLY.test(name)) continue;
  const whole = median(() => module.draw(text), 1);
  const { page, parse, out } = module.drawOffThread(text);
  console.log(`${name.padEnd(72)}${cell((text.length / 1024).toFixed(0), 8)}${cell(`${whole.ms.toFixed(0)}/${page.toFixed(0)}/${parse.toFixed(0)}`, 30)}  ${whole.out} → ${out}`);
}
await server.close();
console.log('ms: medians; µs/char: the page\'s share now; drawn as: Markdown, plain text, or both, at the largest size drawn, all on the page → parsed in the worker.');
