// What a view drew of a Markdown text: its end shown, runs still waiting to be
// drawn brought into view until none waits, and counts of the ordinary blocks of
// longText.mjs (ordinaryBlocks, ordinaryMarkdown) as the elements Markdown
// makes of them, beside what the same counts must be by the text. Text drawn
// plain makes no elements, so a block drawn plain is missing from the counts.
// And a text shown with the page's thread watched, and the blocks of any text
// as drawn beside the same counts in the tree of the whole text parsed at once.
import { pageWatch, stopPageWatch, watchPage } from './pageWatch.mjs';

/**
 * Waits until the worker has found the blocks of all of a reply at `css`
 * (`data-reply-blocks`; until then its tail shows as plain pieces), or until
 * `ms` went by: past the worker's deadline a reply stays plain from where it
 * missed it. A block too long for Markdown stays plain pieces for good.
 */
export async function replyParsed(app, css, ms) {
  await app
    .waitFor(() => app.exec('return !!document.querySelector(arguments[0] + " [data-reply-blocks]")', [css]), { timeout: ms, interval: 100, what: `the blocks of ${css} found` })
    .catch(() => {});
}

/** Waits until a view at `css` shows `mark` (the end of its text) in its text. */
export function drawnThrough(app, css, mark, { timeout = 60000 } = {}) {
  return app.waitFor(() => app.exec('return [...document.querySelectorAll(arguments[0])].some((e) => e.textContent.includes(arguments[1]))', [css, mark]), {
    timeout,
    what: `${mark} in ${css}`,
  });
}

/**
 * Brings the first run still waiting in `css` into view until none waits (a
 * reply draws only runs near the view), and no text waits for its parse nor
 * formula to be set.
 */
export async function drawPendingRuns(app, css, { timeout = 60000 } = {}) {
  await app.waitFor(
    () =>
      app.exec(
        `const pending = document.querySelector(arguments[0] + ' [data-run-pending]');
         if (!pending) return !document.querySelector(arguments[0] + ' [data-md-pending], ' + arguments[0] + ' [data-formula-pending]');
         pending.scrollIntoView({ block: 'center' });
         return false;`,
        [css],
      ),
    { timeout, interval: 50, what: `every run of ${css} drawn` },
  );
}

/** The counts of `drawnCounts` that `text` must show when every ordinary block of it is drawn as Markdown. */
export function expectedCounts(text) {
  const count = (pattern) => (text.match(pattern) ?? []).length;
  return {
    sections: count(/^## Section \d+\.\d+$/gm),
    pointLists: count(/^- first \*point\* \d+$/gm),
    formulas: count(/^x_\d+ = \\frac\{a\}\{b\}$/gm),
    papers: count(/^- \*\*\[Title of paper \d+\]\(https:\/\/example\.com\/papers\/\d+\)\*\* — \*short note\*$/gm),
    tasks: count(/^- \[[ x]\] \*\*Task \d+\*\*: run `make check-\d+`/gm),
    steps: count(/^\d+\. Step \d+: open \*the file\* and set `value_\d+`/gm),
    boldBeforeList: count(/^A paragraph with \*\*bold\*\* words just before the list\.$/gm),
    footnoteCites: count(/cites it\.\[\^1\]/g),
  };
}

/**
 * What the view at `css` drew: the texts of its headings, the counts of
 * `expectedCounts` as elements, the footnote sections and the ids given twice.
 */
export function drawnCounts(app, css) {
  return app.exec(
    `const root = document.querySelector(arguments[0]);
     const all = (q) => [...root.querySelectorAll(q)];
     const ids = all('[id]').map((e) => e.id);
     const headings = all('h1, h2, h3, h4, h5, h6').map((h) => (h.querySelector('.wiki-heading-text') ?? h).textContent.trim());
     return {
       headings,
       sections: headings.filter((h) => /^Section \\d+\\.\\d+$/.test(h)).length,
       pointLists: all('li > em').filter((e) => e.textContent === 'point' && /^first point \\d+$/.test(e.parentElement.textContent.trim())).length,
       formulas: all('.katex-display').filter((e) => /^x_\\d+=/.test(e.querySelector('annotation')?.textContent.replace(/\\s/g, '') ?? '')).length,
       papers: all('li > strong > a[href^="https://example.com/papers/"]').filter((a) => a.parentElement.nextElementSibling?.textContent === 'short note').length,
       tasks: all('li input[type=checkbox]').filter((box) => box.closest('li').querySelector('code')?.textContent.startsWith('make check-')).length,
       steps: all('ol > li > code').filter((c) => c.textContent.startsWith('value_')).length,
       boldBeforeList: all('p > strong').filter((s) => s.textContent === 'bold' && s.parentElement.textContent.startsWith('A paragraph with bold words')).length,
       footnoteCites: all('sup a[data-footnote-ref]').length,
       footnoteSections: all('section[data-footnotes]').length,
       repeatedIds: ids.filter((id, i) => ids.indexOf(id) !== i).length,
     };`,
    [css],
  );
}

/**
 * Shows a text with the page's main thread watched (pageWatch.mjs): `show()`,
 * then waits until the view at `css` shows `end` and every run of it is drawn;
 * with `settled`, waits for it and for the runs again; answers the watch as it
 * stopped, `through` the ms from its start until the end was shown.
 */
export async function watchedDrawing(app, show, css, end, { timeout = 240000, settled } = {}) {
  await watchPage(app, { shown: [css, 1] });
  await show();
  await drawnThrough(app, css, end, { timeout });
  const through = (await pageWatch(app)).elapsed;
  await drawPendingRuns(app, css, { timeout });
  if (settled) {
    await settled();
    await drawPendingRuns(app, css, { timeout });
  }
  return { ...(await stopPageWatch(app)), through };
}

// The blocks `blockCounts` counts, footnotes aside (they stand elsewhere when a text is drawn in runs).
const COUNTED = { headings: 'h1, h2, h3, h4, h5, h6', items: 'li', tables: 'table', quotes: 'blockquote', code: 'pre' };

/**
 * How many headings, list items, tables, quotes and code blocks the view at
 * `css` drew, outside footnotes, and how many of its blocks it drew as plain
 * text.
 */
export function blockCounts(app, css) {
  return app.exec(
    `const root = document.querySelector(arguments[0]);
     const counts = {};
     for (const [name, q] of Object.entries(arguments[1])) counts[name] = [...root.querySelectorAll(q)].filter((e) => !e.closest('section[data-footnotes], [data-zemro-nosource]')).length;
     counts.plain = root.querySelectorAll('.md-plain, .za-reply-plain, .za-reply-piece').length;
     return counts;`,
    [css, COUNTED],
  );
}

/** The counts of `blockCounts` in an HTML tree of the whole text parsed at once (diagram fences are drawn as diagrams, not code); self-contained, to run in the page. */
export function treeBlockCounts(tree) {
  const counts = { headings: 0, items: 0, tables: 0, quotes: 0, code: 0, plain: 0 };
  const tags = { h1: 'headings', h2: 'headings', h3: 'headings', h4: 'headings', h5: 'headings', h6: 'headings', li: 'items', table: 'tables', blockquote: 'quotes', pre: 'code' };
  const diagram = (pre) =>
    pre.children.some((c) => c.type === 'element' && c.tagName === 'code' && [].concat(c.properties?.className ?? []).some((n) => /^language-(?:mermaid|animation|svg)$/.test(n)));
  const walk = (node) => {
    if (node.type === 'element') {
      if (node.tagName === 'section' && node.properties?.dataFootnotes !== undefined) return;
      if (tags[node.tagName] && !(node.tagName === 'pre' && diagram(node))) counts[tags[node.tagName]]++;
    } else if (node.type !== 'root') return;
    for (const child of node.children ?? []) walk(child);
  };
  walk(tree);
  return counts;
}

/**
 * The counts of `blockCounts` for each text, in the tree of the whole text
 * parsed at once by the wiki's pipeline (`pipeline`, the bundle of
 * web/src/wiki/markdown/pipeline.ts defining ZemroPipeline), run in the page
 * of `app` once the drawing is done.
 */
export async function wholeTextCounts(app, pipeline, texts) {
  await app.exec(`${pipeline}; window.zemroWholeCounts = (text) => (${treeBlockCounts.toString()})(ZemroPipeline.markdownToHast(text)); return true;`);
  const counts = [];
  // A few at a time, within the driver's time for a script.
  for (let at = 0; at < texts.length; at += 8) counts.push(...(await app.exec('return arguments[0].map((text) => window.zemroWholeCounts(text))', [texts.slice(at, at + 8)])));
  return counts;
}
