// Opening a 20,000-line page of three shapes in the real program, beside an
// ordinary page in the same run: the time from choosing the page to the first
// painted frame with its body, until the whole body is drawn, the longest
// time the page did not answer meanwhile (a timer's turns, taken every few
// milliseconds, further apart than that), after the first paint and over all,
// and when it first answered again after the first paint (a timer's turn).
// Each page is opened from the contents; the page of many sections is also
// opened as a reader meets it, by a real click on its link in an ordinary page.
//   xvfb-run -a -s "-screen 0 1920x1080x24" node web/bench/longPage.mjs
// ZEMRO_BINARY picks the executable (default build/zemro); ZEMRO_BEFORE names an
// earlier build whose openings alternate with it in the same run; ROUNDS the
// openings of each page per build (one more is made first and left out).
import { BINARY, startProgram, waitUntil } from '../../e2e/lib/harness.mjs';
import { bundledRepository, samplePage, seedAndReload } from '../../e2e/lib/pageSeed.mjs';
import { click, go, shown } from '../../e2e/lib/ui.mjs';
import { medianOf } from './timing.mjs';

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

/**
 * 20,000 lines, about 1.2 MB, as a model writes a long page: a `## Section N`
 * heading, a three-sentence paragraph, a list of six one-sentence items, in
 * every fourth section a ten-line fenced `js` block, then six one-sentence lines
 * in a row: 942 sections, one every 21 lines.
 */
function sectionsBody(lines) {
  const out = [];
  const said = (i) => `${sentence(i, 12)[0].toUpperCase()}${sentence(i, 12).slice(1)}.`;
  for (let s = 1; out.length < lines; s++) {
    out.push(`## Section ${s}`, '', [0, 1, 2].map((k) => said(s * 3 + k)).join(' '), '');
    out.push(...Array.from({ length: 6 }, (_, k) => `- ${said(s * 7 + k)}`), '');
    if (s % 4 === 0) out.push('```js', ...Array.from({ length: 10 }, (_, k) => `const ${WORDS[(s + k) % 16]}${k} = compute(${s}, ${k}); // ${sentence(s + k, 3)}`), '```', '');
    out.push(...Array.from({ length: 6 }, (_, k) => said(s * 11 + k)), '');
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
const SECTIONS = 'n_0004_sect';
const FROM = 'n_0005_from';
const SECTIONS_TITLE = 'Notes in many sections';
const long = longBody(20000);
const mixed = mixedBody(20000);
const sections = sectionsBody(20000);
// The ordinary page a reader follows the long page's link from: its text names the long page.
const from = `${sentence(3)}. More in ${SECTIONS_TITLE}, which goes on for a while.\n\n${ordinaryBody()}`;
const pages = [
  samplePage(LONG, 'A very long page', long),
  samplePage(SHORT, 'An ordinary page', ordinaryBody()),
  samplePage(MIXED, 'A long page of another shape', mixed),
  samplePage(SECTIONS, SECTIONS_TITLE, sections),
  samplePage(FROM, 'A page that links on', from),
];

// In the page: times an opening from `start` on, from the frame after the body appears to the whole body.
// `arguments[0]` is the page; `arguments[1]` says how the opening starts: by the route ("route"), or by
// a click on a link to the page (armed here, answered once the click has drawn the page).
const WATCH = `
  const [id, how] = arguments;
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const body = () => document.querySelector('[data-node-page="' + id + '"] .zp-measure [data-src]');
  window.__benchOpening = null;
  const measure = async (t0) => {
    // A timer's turns: the longest gap between two is the longest the page did not answer.
    const gaps = { all: 0, after: 0, painted: false, on: true, last: t0 };
    const tick = () => {
      const now = performance.now();
      gaps.all = Math.max(gaps.all, now - gaps.last);
      if (gaps.painted) gaps.after = Math.max(gaps.after, now - gaps.last);
      gaps.last = now;
      if (gaps.on) setTimeout(tick, 0);
    };
    setTimeout(tick, 0);
    while (!body()) await frame();
    await frame();
    const painted = performance.now() - t0;
    // The gap that ends with this paint still counts before it.
    await new Promise((r) => setTimeout(r, 0));
    const answered = performance.now() - t0;
    gaps.painted = true;
    while (document.querySelector('[data-run-pending]')) await frame();
    const whole = performance.now() - t0;
    // The last step's gap ends at the timer's next turn.
    await new Promise((r) => setTimeout(r, 20));
    gaps.on = false;
    return { painted, answered, whole, blocked: gaps.after, blockedAll: gaps.all, blocks: document.querySelectorAll('.zp-measure [data-src]').length };
  };
  if (how === 'route') {
    const t0 = performance.now();
    history.pushState(null, '', '/node/' + id);
    dispatchEvent(new PopStateEvent('popstate', { state: null }));
    return await measure(t0);
  }
  // The click's own moment: the program handles it in this same turn.
  const onClick = (e) => {
    if (!e.target.closest?.('a[href="/node/' + id + '"]')) return;
    removeEventListener('click', onClick, true);
    measure(performance.now()).then((got) => (window.__benchOpening = got), (e) => (window.__benchOpening = { __thrown: String(e) }));
  };
  addEventListener('click', onClick, true);
  return true;`;

const ROUNDS = Number(process.env.ROUNDS ?? 3);

/** Opens `id` from the contents by its route, or by a real click on its link in the page `via`. */
async function opening(app, id, via) {
  await go(app, via ? `/node/${via}` : '/toc');
  await shown(app, via ? `[data-node-page="${via}"] a[href="/node/${id}"]` : '[data-toc]', 30000);
  await new Promise((r) => setTimeout(r, 1500));
  if (!via) return app.execAsync(WATCH, [id, 'route']);
  await app.exec(WATCH, [id, 'link']);
  await click(app, `[data-node-page="${via}"] a[href="/node/${id}"]`);
  return waitUntil(() => app.exec('return window.__benchOpening'), { timeout: 60000, interval: 50, what: 'the opened page' });
}

const CASES = [
  { what: 'ordinary', id: SHORT, body: ordinaryBody() },
  { what: 'long', id: LONG, body: long },
  { what: 'long, other shape', id: MIXED, body: mixed },
  { what: 'long, many sections', id: SECTIONS, body: sections },
  { what: 'long, many sections, by its link', id: SECTIONS, body: sections, via: FROM },
];

const code = await bundledRepository();
const builds = [
  { name: BINARY, binary: BINARY },
  ...(process.env.ZEMRO_BEFORE ? [{ name: `before (${process.env.ZEMRO_BEFORE})`, binary: process.env.ZEMRO_BEFORE }] : []),
];
try {
  for (const build of builds) {
    build.app = await startProgram({ binary: build.binary });
    await seedAndReload(build.app, code, { pages });
    // An opening of an old build may take longer than the driver's default script limit.
    await build.app.request('POST', '/timeouts', { script: 300_000 });
    build.results = CASES.map(() => []);
  }
  for (let round = 0; round <= ROUNDS; round++) {
    for (const build of builds) {
      for (const [k, { id, via }] of CASES.entries()) {
        const got = await opening(build.app, id, via);
        if (got?.__thrown) throw new Error(got.__thrown);
        console.error(`${build.name} round ${round}: ${CASES[k].what}: ${JSON.stringify(got, (_, v) => (typeof v === 'number' ? Math.round(v) : v))}`);
        // The first round loads the screen's code and the page file: it is left out.
        if (round > 0) build.results[k].push(got);
      }
    }
  }
} finally {
  for (const build of builds) await build.app?.close();
}

const ms = (x) => `${x.toFixed(0)} ms`;
const span = (list, key) => `${ms(medianOf(list.map((r) => r[key])))} (${Math.min(...list.map((r) => r[key])).toFixed(0)}–${Math.max(...list.map((r) => r[key])).toFixed(0)})`;
const size = (body) => `${body.split('\n').length} lines, ${(body.length / 1e6).toFixed(2)} MB`;
const columns = [58, 22, 22, 24, 22, 13, 0];
const line = (cells) => console.log(cells.map((c, i) => String(c).padEnd(columns[i])).join(''));
for (const { name, results } of builds) {
  console.log(name);
  line(['page', 'first paint', 'answers at', 'whole body', 'longest no answer', 'after paint', 'blocks']);
  let ordinary = 0;
  for (const [k, { what, body }] of CASES.entries()) {
    const list = results[k];
    line([`${what} (${size(body)})`, span(list, 'painted'), span(list, 'answered'), span(list, 'whole'), span(list, 'blockedAll'), ms(Math.max(...list.map((r) => r.blocked))), list[0].blocks]);
    const painted = medianOf(list.map((r) => r.painted));
    if (k === 0) ordinary = painted;
    else console.log(`  first paint ${(painted / ordinary).toFixed(1)}× the ordinary page`);
  }
}
console.log(`medians of ${ROUNDS} (min–max); "answers at": the page's first timer turn after the first paint; "longest no answer": the longest time between two of its timer turns from the choice on, "after paint" the longest after the first paint (the longest of all rounds)`);
console.log('goals: a long page under 1000 ms to first paint, answering within 100 ms after it');
