// Opening a 20,000-line page of two shapes in the real program, beside an
// ordinary page in the same run: the time from choosing the page to the first
// painted frame with its body, until the whole body is drawn, and the longest
// time the page did not answer meanwhile (a timer's turns, taken every few
// milliseconds, further apart than that), after the first paint and over all.
//   xvfb-run -a -s "-screen 0 1920x1080x24" node web/bench/longPage.mjs
// ZEMRO_BINARY picks the executable (default build/zemro); ZEMRO_BEFORE names an
// earlier build whose openings alternate with it in the same run.
import { BINARY, startProgram } from '../../e2e/lib/harness.mjs';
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

/**
 * About `lines` lines of another shape, about 1.2 MB at 20,000: sections of long
 * paragraphs with links, long lists with nested items, and long code blocks.
 */
function mixedBody(lines) {
  const out = [];
  for (let i = 0; out.length < lines; i++) {
    if (i % 60 === 0) out.push(`## Chapter ${i / 60 + 1}`, '');
    else if (i % 12 === 0) out.push(`### Section ${i}`, '');
    switch (i % 4) {
      case 1:
        out.push(...Array.from({ length: 12 }, (_, k) => `${k % 3 === 2 ? '  ' : ''}- ${sentence(i + k, 7)} \`item${k}\``), '');
        break;
      case 3:
        out.push('```python', ...Array.from({ length: 16 }, (_, k) => `    result_${k} = compute(${sentence(i + k, 3).replace(/ /g, ', ')})  # step ${k}`), '```', '');
        break;
      default:
        out.push(...Array.from({ length: 3 }, (_, k) => `${sentence(i * 3 + k, 20)} **${WORDS[(i + k) % 16]}** [link ${k}](https://example.com/${i}/${k}).`), '');
    }
  }
  return out.slice(0, lines).join('\n');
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
const MIXED = 'n_0003_mixd';
const long = longBody(20000);
const mixed = mixedBody(20000);
const pages = [samplePage(LONG, 'A very long page', long), samplePage(SHORT, 'An ordinary page', ordinaryBody()), samplePage(MIXED, 'A long page of another shape', mixed)];

// In the page: open the route, then wait for the frame after the body appears, and for the whole body.
const OPEN = `
  const id = arguments[0];
  // A timer's turns: the longest gap between two is the longest the page did not answer.
  const gaps = { all: 0, after: 0, painted: false, on: true, last: performance.now() };
  const tick = () => {
    const now = performance.now();
    gaps.all = Math.max(gaps.all, now - gaps.last);
    if (gaps.painted) gaps.after = Math.max(gaps.after, now - gaps.last);
    gaps.last = now;
    if (gaps.on) setTimeout(tick, 0);
  };
  setTimeout(tick, 0);
  const t0 = performance.now();
  history.pushState(null, '', '/node/' + id);
  dispatchEvent(new PopStateEvent('popstate', { state: null }));
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const body = () => document.querySelector('[data-node-page="' + id + '"] .zp-measure [data-src]');
  while (!body()) await frame();
  await frame();
  const painted = performance.now() - t0;
  // The gap that ends with this paint still counts before it.
  await new Promise((r) => setTimeout(r, 0));
  gaps.painted = true;
  while (document.querySelector('[data-run-pending]')) await frame();
  const whole = performance.now() - t0;
  // The last step's gap ends at the timer's next turn.
  await new Promise((r) => setTimeout(r, 20));
  gaps.on = false;
  return { painted, whole, blocked: gaps.after, blockedAll: gaps.all, blocks: document.querySelectorAll('.zp-measure [data-src]').length };`;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const code = await bundledRepository();
const builds = [
  { name: BINARY, binary: BINARY },
  ...(process.env.ZEMRO_BEFORE ? [{ name: `before (${process.env.ZEMRO_BEFORE})`, binary: process.env.ZEMRO_BEFORE }] : []),
];
try {
  for (const build of builds) {
    build.app = await startProgram({ binary: build.binary });
    await seedAndReload(build.app, code, { pages });
    build.results = {};
  }
  for (let round = 0; round < 4; round++) {
    for (const build of builds) {
      for (const id of [SHORT, LONG, MIXED]) {
        const { app } = build;
        await go(app, '/toc');
        await shown(app, '[data-toc]', 30000);
        await new Promise((r) => setTimeout(r, 1500));
        const got = await app.execAsync(OPEN, [id]);
        if (got?.__thrown) throw new Error(got.__thrown);
        // The first round loads the screen's code and the page file: it is left out.
        if (round > 0) (build.results[id] ??= []).push(got);
      }
    }
  }
} finally {
  for (const build of builds) await build.app?.close();
}

const ms = (x) => `${x.toFixed(0)} ms`;
const row = (what, list) => {
  const painted = median(list.map((r) => r.painted));
  const blocked = Math.max(...list.map((r) => r.blocked));
  const blockedAll = Math.max(...list.map((r) => r.blockedAll));
  console.log(
    `${what.padEnd(44)}${ms(painted).padEnd(13)}${ms(median(list.map((r) => r.whole))).padEnd(12)}${ms(blocked).padEnd(19)}${ms(blockedAll).padEnd(12)}${list[0].blocks}`,
  );
  return painted;
};
const size = (body) => `${body.split('\n').length} lines, ${(body.length / 1e6).toFixed(2)} MB`;
for (const { name, results } of builds) {
  console.log(name);
  console.log(`${'page'.padEnd(44)}${'first paint'.padEnd(13)}${'whole body'.padEnd(12)}${'no answer after'.padEnd(19)}${'over all'.padEnd(12)}blocks drawn`);
  const ordinary = row(`ordinary (${ordinaryBody().split('\n').length} lines, reference)`, results[SHORT]);
  for (const [what, id, body] of [['long', LONG, long], ['long, other shape', MIXED, mixed]]) {
    const painted = row(`${what} (${size(body)})`, results[id]);
    console.log(`  first paint ${(painted / ordinary).toFixed(1)}× the ordinary page`);
  }
}
console.log('first paint and whole body: medians of 3; no answer: the longest of 3, after the first paint and from the route on');
console.log('goals: a long page under 1000 ms to first paint, answering within 100 ms after it');
