// Texts whose shapes cost a Markdown parser far more than their length
// (longText.mjs: nested containers, delimiter runs of each kind and length,
// wide tables, unclosed openers, long lists, lazy lines, hard breaks,
// definitions cited everywhere, e-mail autolinks), at 16 and 64 KiB, each
// alone and each between ordinary paragraphs, headings, lists and formulas,
// shown in a note's read view (all in one note, each under a heading) and on
// a wiki page (a page each): each shows whole, its block as Markdown or as
// plain text, while the page's longest gap stays within a few times that of
// ordinary text of the same size (a paragraph as long as a shape, then
// paragraphs) shown the same way in the same run (a busy machine stretches
// both; the shapes' faults held the page for seconds to minutes), and every
// heading and ordinary block around a shape is drawn as Markdown. Ordinary
// Markdown the bounds once drew as plain text (a 310-item reading list, a
// checklist, numbered steps, a paragraph just before a deep list) is drawn as
// Markdown in a note, on a wiki page and in a reply of the real Claude Code
// against the scripted model endpoint, and a footnote cited all over a long
// text is drawn once.
import assert from 'node:assert/strict';
import { realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { isDeepStrictEqual } from 'node:util';
import { after, before, describe, it } from 'node:test';

import { CLAUDE_READY, conversationOnContents, sendToAgent, waitForTurnEnds } from './lib/agentPanel.mjs';
import { agentEnvironment, offlineNamespace, scriptedClaude } from './lib/agents.mjs';
import { invokeOk, startProgram } from './lib/harness.mjs';
import { allMarkdownShapes, betweenOrdinary, blockShapes, ordinaryMarkdown, ordinaryParagraph, paragraphs, uncountedShapes } from './lib/longText.mjs';
import { drawnCounts, drawnThrough, drawPendingRuns, expectedCounts, replyParsed } from './lib/markdownDrawn.mjs';
import { startModelEndpoint, text, userTexts } from './lib/modelEndpoint.mjs';
import { noteTab, openNote } from './lib/notes.mjs';
import { bundledRepository, openPage, samplePage, seedAndReload } from './lib/pageSeed.mjs';
import { assertNear, stopPageWatch, watchPage } from './lib/pageWatch.mjs';
import { click, go } from './lib/ui.mjs';

offlineNamespace();

const END = 'END-OF-TEXT';
const SIZES = [16, 64];
const ending = (text) => `${text}\n\n${END}\n`;
/** Every shape at `kib` KiB, alone under a heading of its own, or between ordinary blocks. */
const TEXTS = {
  alone: (kib) => ending(allMarkdownShapes(kib * 1024).map(([name, shape]) => `## ${name}\n\n${shape}`).join('\n\n')),
  between: (kib) => ending(allMarkdownShapes(kib * 1024).map(([name, shape]) => `## ${name}\n\n${betweenOrdinary(shape)}`).join('\n\n')),
};
/**
 * Ordinary text as long as a text of shapes of `kib` KiB: one paragraph as long
 * as a shape (a block the page cannot draw in parts either), then paragraphs.
 */
const ordinaryAs = (text, kib) => ending(`${ordinaryParagraph(kib * 1024)}\n\n${paragraphs(text.length - kib * 1024, 'end')}`);
/** Ordinary Markdown that must stay Markdown, and a footnote cited in every part of a long text. */
const ORDINARY_MARKDOWN = ending(
  [...ordinaryMarkdown(), ['footnote cited everywhere', new Map(blockShapes(16 * 1024)).get('footnote cited everywhere')]].map(([name, block]) => `## ${name}\n\n${block}`).join('\n\n'),
);
/** Each note of shapes, by the file that holds it. */
const texts = SIZES.flatMap((kib) => Object.entries(TEXTS).map(([variant, make]) => ({ variant, kib, text: make(kib), file: `${variant}-${kib}.md` })));
/**
 * A page of each shape, alone or between ordinary blocks, at each size: the
 * reading view draws a page's runs a step at a time from its first lines, so a
 * page of many shapes of few lines would draw most of them at once.
 */
const shapePages = (kib) =>
  allMarkdownShapes(kib * 1024).flatMap(([name, shape], i) => [
    { name: `${name} alone`, id: `n_${kib}${String(2 * i).padStart(2, '0')}_alone`, text: ending(shape) },
    { name: `${name} between ordinary blocks`, id: `n_${kib}${String(2 * i + 1).padStart(2, '0')}_between`, text: ending(betweenOrdinary(shape)) },
  ]);
/** The page of ordinary text as long as the longest page of shapes at `kib` KiB. */
const ordinaryPage = (kib) => ({ id: `n_${kib}99_ordinary`, text: ordinaryAs(shapePages(kib).reduce((longest, p) => (p.text.length > longest.length ? p.text : longest), ''), kib) });
const MARKDOWN_PAGE = 'n_0001_markdown';
/** The shapes no count of the bounds sees: a note of them all at each size, and a page of each, beside ordinary text as long. */
const uncountedNotes = SIZES.map((kib) => ({
  kib,
  text: ending(uncountedShapes(kib * 1024).map(([name, shape]) => `## ${name}\n\n${shape}`).join('\n\n')),
  file: `uncounted-${kib}.md`,
}));
const uncountedPages = (kib) => uncountedShapes(kib * 1024).map(([name, shape], i) => ({ name, id: `n_${kib}${String(i).padStart(2, '0')}_uncounted`, text: ending(shape) }));
const uncountedOrdinaryPage = (kib) => ({ id: `n_${kib}98_ordinary`, text: ordinaryAs(uncountedPages(kib).reduce((longest, p) => (p.text.length > longest.length ? p.text : longest), ''), kib) });

/** The headings and ordinary blocks around the shapes in `text` as `drawn` shows them (the shapes' own blocks may be drawn as plain text). */
const around = (text, drawn) => ({ missingHeadings: missingHeadings(text, drawn), sections: drawn.sections, pointLists: drawn.pointLists, formulas: drawn.formulas });
/** What `around` must answer for `text`: every heading and ordinary block drawn as Markdown. */
const aroundWanted = (text) => {
  const { sections, pointLists, formulas } = expectedCounts(text);
  return { missingHeadings: [], sections, pointLists, formulas };
};
/** The headings of `text` that `drawn` lacks. */
const missingHeadings = (text, drawn) => [...new Set((text.match(/^## .+$/gm) ?? []).map((h) => h.slice(3)))].filter((h) => !drawn.headings.includes(h));
/** What the ordinary Markdown must show: all of it as Markdown, the footnote's text once. */
const MARKDOWN_WANTED = { missingHeadings: [], ...expectedCounts(ORDINARY_MARKDOWN), footnoteSections: 1, repeatedIds: 0 };
const markdownDrawn = ({ headings, ...counts }) => ({ missingHeadings: missingHeadings(ORDINARY_MARKDOWN, { headings }), ...counts });

describe('Markdown shapes', () => {
  let app;
  let model;
  const watched = async (show, css) => {
    await watchPage(app, { shown: [css, 1] });
    await show();
    await drawnThrough(app, css, END, { timeout: 240000 });
    await drawPendingRuns(app, css);
    return stopPageWatch(app);
  };
  const closeNote = (path) => click(app, `[data-tab-key="${path}"] [data-tab-close]`);
  /** Opens a note in its read view, watched, and answers the watch and what it drew before closing it. */
  const note = async (path) => {
    const watch = await watched(() => openNote(app, path, { mode: 'read' }), noteTab(path));
    const drawn = await drawnCounts(app, noteTab(path));
    await closeNote(path);
    return { ...watch, drawn };
  };
  /** Opens a page, watched, and answers the watch and what it drew. */
  const page = async (id) => {
    const css = `[data-node-page="${id}"]`;
    const watch = await watched(() => openPage(app, id), css);
    return { ...watch, drawn: await drawnCounts(app, css) };
  };

  before(async () => {
    // Streamed as a model writes, only faster.
    model = await startModelEndpoint((request) => [
      text(userTexts(request).some((t) => t.includes('ordinary Markdown')) ? ORDINARY_MARKDOWN : 'A short answer.', { delta: 2048, pause: 5 }),
    ]);
    app = await startProgram({ env: { ...agentEnvironment({ real: ['claude'] }).env, ...scriptedClaude(model) } });
    const ws = realpathSync((await invokeOk(app, 'create_workspace', { name: 'Shapes', inPicked: false })).workspacePath);
    const pages = [samplePage(MARKDOWN_PAGE, 'Ordinary Markdown', ORDINARY_MARKDOWN)];
    writeFileSync(join(ws, 'markdown.md'), ORDINARY_MARKDOWN);
    for (const { file, kib, text } of [...texts, ...uncountedNotes]) {
      writeFileSync(join(ws, file), text);
      writeFileSync(join(ws, `ordinary-${file}`), ordinaryAs(text, kib));
    }
    for (const kib of SIZES) {
      for (const { name, id, text } of [...shapePages(kib), { name: 'ordinary', ...ordinaryPage(kib) }, ...uncountedPages(kib), { name: 'ordinary', ...uncountedOrdinaryPage(kib) }]) {
        pages.push(samplePage(id, name, text));
      }
    }
    await seedAndReload(app, await bundledRepository(), { pages, storage: { ...CLAUDE_READY, 'zemro.desktop.conversationPinned': '1' } });
  });

  after(async () => {
    await app?.close();
    await model?.close();
  });

  it('draws ordinary lists, a paragraph before a deep list and a footnote cited everywhere as Markdown in a reply of the real agent', async () => {
    await conversationOnContents(app);
    await sendToAgent(app, 'show some ordinary Markdown');
    await waitForTurnEnds(app, 1, 120000);
    const reply = '[data-transcript] [data-item-kind="assistant"]';
    await drawnThrough(app, reply, END);
    // A reply past 16 KiB shows plain pieces until the worker has found its blocks (a deadline of 2 s and 200 ms a KiB).
    await replyParsed(app, reply, 5000 + (200 * ORDINARY_MARKDOWN.length) / 1024);
    await drawPendingRuns(app, reply);
    assert.deepEqual(markdownDrawn(await drawnCounts(app, reply)), MARKDOWN_WANTED);
  });

  it('draws ordinary lists, a paragraph before a deep list and a footnote cited everywhere as Markdown in a note and on a wiki page', async () => {
    await go(app, '/sources');
    assert.deepEqual(markdownDrawn((await note('markdown.md')).drawn), MARKDOWN_WANTED, 'in the note');
    assert.deepEqual(markdownDrawn((await page(MARKDOWN_PAGE)).drawn), MARKDOWN_WANTED, 'on the wiki page');
  });

  for (const { variant, kib, text, file } of texts) {
    it(`shows every shape ${variant === 'alone' ? 'alone' : 'between ordinary blocks'} at ${kib} KiB whole in a note's read view within a few times the gap of ordinary text, the blocks around as Markdown`, async () => {
      await go(app, '/sources');
      const ordinary = await note(`ordinary-${file}`);
      const drawn = await note(file);
      console.log(`# ${file} in a note: longest gap ${Math.round(drawn.longest)} ms, ordinary text's ${Math.round(ordinary.longest)} ms`);
      assertNear(drawn.longest, ordinary.longest, { times: 5, margin: 1000, what: 'the shapes held the page' });
      assert.deepEqual(around(text, drawn.drawn), aroundWanted(text));
    });
  }

  for (const kib of SIZES) {
    it(`shows every shape at ${kib} KiB, alone and between ordinary blocks, whole on a wiki page within a few times the gap of ordinary text, the blocks around as Markdown`, async () => {
      // The ordinary page before and after the shapes, the longer gap counting: the machine's load moves while they are shown.
      const first = await page(ordinaryPage(kib).id);
      const shown = [];
      for (const { name, id, text } of shapePages(kib)) shown.push({ name, text, ...(await page(id)) });
      const ordinary = Math.max(first.longest, (await page(ordinaryPage(kib).id)).longest);
      const worst = shown.reduce((a, b) => (b.longest > a.longest ? b : a));
      console.log(`# ${kib} KiB on pages: longest gap ${Math.round(worst.longest)} ms (${worst.name}), ordinary text's ${Math.round(ordinary)} ms`);
      const bound = 5 * ordinary + 1000;
      assert.deepEqual(
        shown.filter((s) => s.longest > bound).map((s) => `${s.name} held the page ${Math.round(s.longest)} ms, over ${Math.round(bound)} ms (5 × ${Math.round(ordinary)} ms + 1000 ms)`),
        [],
      );
      assert.deepEqual(
        shown.filter((s) => !isDeepStrictEqual(around(s.text, s.drawn), aroundWanted(s.text))).map((s) => ({ name: s.name, drawn: around(s.text, s.drawn), wanted: aroundWanted(s.text) })),
        [],
      );
    });
  }

  // Parsed in the worker under a deadline, these hold the page no longer than ordinary text does: the bound is tighter than the counted shapes'.
  for (const { kib, text, file } of uncountedNotes) {
    it(`shows formulas of macros, a footnote past the bounds cited, a padded definition, a line of spaces and closers after escapes at ${kib} KiB in a note and on pages within three times the gap of ordinary text and a quarter second`, async () => {
      const times = 3;
      const margin = 250;
      await go(app, '/sources');
      // Ordinary text before and after, the longer gap counting: the machine's load moves meanwhile.
      const before = await note(`ordinary-${file}`);
      const drawn = await note(file);
      const ordinaryNote = Math.max(before.longest, (await note(`ordinary-${file}`)).longest);
      console.log(`# ${file} in a note: longest gap ${Math.round(drawn.longest)} ms, ordinary text's ${Math.round(ordinaryNote)} ms`);
      assertNear(drawn.longest, ordinaryNote, { times, margin, what: 'the shapes held the page' });
      assert.deepEqual(missingHeadings(text, drawn.drawn), []);

      const first = await page(uncountedOrdinaryPage(kib).id);
      const shown = [];
      for (const { name, id } of uncountedPages(kib)) shown.push({ name, ...(await page(id)) });
      const ordinary = Math.max(first.longest, (await page(uncountedOrdinaryPage(kib).id)).longest);
      const bound = times * ordinary + margin;
      console.log(`# ${kib} KiB on pages: ${shown.map((s) => `${s.name} ${Math.round(s.longest)} ms`).join(', ')}; ordinary text's ${Math.round(ordinary)} ms`);
      assert.deepEqual(
        shown.filter((s) => s.longest > bound).map((s) => `${s.name} held the page ${Math.round(s.longest)} ms, over ${Math.round(bound)} ms (${times} × ${Math.round(ordinary)} ms + ${margin} ms)`),
        [],
      );
    });
  }
});
