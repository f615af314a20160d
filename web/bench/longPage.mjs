// Opening a 20,000-line page in the real program, beside an ordinary page in
// the same run: the time from choosing the page to the first painted frame
// with its body, and until the whole body is drawn.
//   xvfb-run -a -s "-screen 0 1920x1080x24" node web/bench/longPage.mjs
// ZEMRO_BINARY picks the executable (default build/zemro).
import { startProgram } from '../../e2e/lib/harness.mjs';
import { bundledRepository, samplePage, seedAndReload } from '../../e2e/lib/pageSeed.mjs';
import { go, shown } from '../../e2e/lib/ui.mjs';

const WORDS = 'alpha beta gamma delta river stone cloud memory graph index paper light tree field node value'.split(' ');
const sentence = (i, n = 22) => Array.from({ length: n }, (_, k) => WORDS[(i * 31 + k * 7 + ((i * k) % 5)) % WORDS.length]).join(' ');

/** About `lines` lines of ordinary page text: paragraphs, lists, code, tables, quotes and headings. */
function longBody(lines) {
  const out = [];
  for (let i = 0; out.length < lines; i++) {
    if (i % 400 === 0) out.push(`## Part ${i / 400 + 1}`, '');
    else if (i % 40 === 0) out.push(`### Topic ${i}`, '');
    switch (i % 8) {
      case 3:
        out.push(...Array.from({ length: 5 }, (_, k) => `- ${sentence(i + k, 8)} **${WORDS[k]}**`), '');
        break;
      case 5:
        out.push('```js', `const value${i} = ${i};`, `function f${i}(x) {`, '  return x * 2;', '}', '```', '');
        break;
      case 6:
        out.push('| name | value | note |', '| --- | --- | --- |', `| a${i} | ${i} | ${sentence(i, 3)} |`, `| b${i} | ${i * 2} | ${sentence(i + 1, 3)} |`, '');
        break;
      case 7:
        out.push(`> ${sentence(i, 14)}`, '');
        break;
      default:
        out.push(`${sentence(i)} *${WORDS[i % WORDS.length]}* and \`code${i}\` (${i}).`, '');
    }
  }
  return out.join('\n');
}

function ordinaryBody() {
  return [
    sentence(1),
    '',
    '## Overview',
    '',
    ...Array.from({ length: 12 }, (_, i) => [sentence(i + 2), '']).flat(),
    '## Details',
    '',
    '- one',
    '- two',
    '',
    '```js',
    'const x = 1;',
    '```',
    '',
    ...Array.from({ length: 12 }, (_, i) => [sentence(i + 20), '']).flat(),
  ].join('\n');
}

const LONG = 'n_0001_long';
const SHORT = 'n_0002_shrt';
const long = longBody(20000);
const pages = [samplePage(LONG, 'A very long page', long), samplePage(SHORT, 'An ordinary page', ordinaryBody())];

// In the page: open the route, then wait for the frame after the body appears, and for the whole body.
const OPEN = `
  const id = arguments[0];
  const t0 = performance.now();
  history.pushState(null, '', '/node/' + id);
  dispatchEvent(new PopStateEvent('popstate', { state: null }));
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const body = () => document.querySelector('[data-node-page="' + id + '"] .zp-measure [data-src]');
  while (!body()) await frame();
  await frame();
  const painted = performance.now() - t0;
  while (document.querySelector('[data-run-pending]')) await frame();
  return { painted, whole: performance.now() - t0, blocks: document.querySelectorAll('.zp-measure [data-src]').length };`;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const [code, app] = await Promise.all([bundledRepository(), startProgram()]);
const results = {};
try {
  await seedAndReload(app, code, { pages });
  for (let round = 0; round < 4; round++) {
    for (const id of [SHORT, LONG]) {
      await go(app, '/toc');
      await shown(app, '[data-toc]', 30000);
      await new Promise((r) => setTimeout(r, 1500));
      const got = await app.execAsync(OPEN, [id]);
      if (got?.__thrown) throw new Error(got.__thrown);
      // The first round loads the screen's code and the page file: it is left out.
      if (round > 0) (results[id] ??= []).push(got);
    }
  }
} finally {
  await app.close();
}

const row = (what, list) => {
  const painted = median(list.map((r) => r.painted));
  const whole = median(list.map((r) => r.whole));
  console.log(`${what.padEnd(34)}${`${painted.toFixed(0)} ms`.padEnd(16)}${`${whole.toFixed(0)} ms`.padEnd(16)}${list[0].blocks}`);
  return painted;
};
console.log(`${'page'.padEnd(34)}${'first paint'.padEnd(16)}${'whole body'.padEnd(16)}blocks drawn`);
const ordinary = row(`ordinary (${ordinaryBody().split('\n').length} lines, reference)`, results[SHORT]);
const longest = row(`long (${long.split('\n').length} lines)`, results[LONG]);
console.log(`long / ordinary first paint: ${(longest / ordinary).toFixed(1)}×; goal: long page under 1000 ms to first paint (median of 3)`);
