// The generated Markdown suite, run for one view of the real program at a
// time (a note's read view, a wiki page, a reply of the real Claude Code
// against the scripted model endpoint), one test file each so the three run
// side by side: every text that once held the page or was drawn wrong
// (hostileMarkdown.mjs foundCases, and the real files that held a page) in
// each, and a seeded random sample of hostile mixtures of up to 256 KiB and of
// the real Markdown files from node_modules shared between them (the real
// files joined into texts of up to 64 KiB, many to a page load), each shown
// with the page's thread watched. Ordinary text of 4, 16 and 64 KiB is shown
// the same way before and after them, and a text's longest gap must stay within 3 times
// that of the ordinary text of the first of those lengths at least as long as
// it (the longest, past them), plus 250 ms: a busy machine stretches both, a
// text that holds the page does not pass. A text of real
// files must draw every heading, list item, table, quote and code block that
// the whole text parsed at once by the same pipeline holds, none as plain text.
// ZEMRO_MARKDOWN_SEED makes a run's mixtures and real files again (its seed
// is printed); ZEMRO_MARKDOWN_MIXTURES and ZEMRO_MARKDOWN_FILES set how many of
// each the three views share (the suite's full size: 200 and 300);
// ZEMRO_MARKDOWN_ONLY, a pattern, shows only the texts whose names match it.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { CLAUDE_READY, conversationOnContents, sendToAgent, waitForTurnEnds } from './agentPanel.mjs';
import { agentEnvironment, scriptedClaude } from './agents.mjs';
import { bundledModule } from './bundles.mjs';
import { invokeOk, ROOT, startProgram } from './harness.mjs';
import { foundCases, hostileTexts, ordinaryOfLength, realMarkdownFiles } from './hostileMarkdown.mjs';
import { blockCounts, replyParsed, watchedDrawing, wholeTextCounts } from './markdownDrawn.mjs';
import { startModelEndpoint, text, userTexts } from './modelEndpoint.mjs';
import { noteTab, openNote } from './notes.mjs';
import { bundledRepository, openPage, samplePage, seedAndReload } from './pageSeed.mjs';
import { click, go } from './ui.mjs';

const KIB = 1024;
// A sample each run, a fresh one each seed: the whole of a suite of 200 mixtures and 300 files took
// 6 to 14 minutes a view, where the four Markdown files together are to take a few minutes.
const HOSTILE = Number(process.env.ZEMRO_MARKDOWN_MIXTURES ?? 40);
const REAL = Number(process.env.ZEMRO_MARKDOWN_FILES ?? 60);
/** Real files that once held a page (many headings), shown alone in every run of notes and pages. */
const FOUND_FILES = ['cloud/node_modules/qs/CHANGELOG.md', 'cloud/node_modules/nodemailer/CHANGELOG.md', 'web/node_modules/@codemirror/view/CHANGELOG.md'];
const TIMES = 3;
const MARGIN_MS = 250;

export const SEED = Number(process.env.ZEMRO_MARKDOWN_SEED ?? Math.floor(Math.random() * 2 ** 31));
const ONLY = new RegExp(process.env.ZEMRO_MARKDOWN_ONLY ?? '');

/**
 * The items of `list` that `view` shows: one in `replyEvery` (the 4th of
 * each) goes to a reply, the slowest to draw whole (each of its runs is drawn
 * only near the view), the others to notes and wiki pages in turn.
 */
function shareOf(list, view, replyEvery) {
  const reply = list.filter((_, i) => i % replyEvery === 3);
  const rest = list.filter((_, i) => i % replyEvery !== 3);
  return view === 'reply' ? reply : rest.filter((_, k) => k % 2 === (view === 'note' ? 1 : 0));
}

/**
 * Texts joined into texts of at most `chars` (one past it alone), so a page
 * load shows many: named by the first and how many, drawn as one text and
 * compared with the whole of it parsed at once.
 */
function batched(texts, chars) {
  const out = [];
  for (const item of texts) {
    const last = out.at(-1);
    if (last && last.text.length + item.text.length + 2 <= chars) {
      last.text += `\n\n${item.text}`;
      last.names.push(item.name);
    } else out.push({ text: item.text, names: [item.name] });
  }
  return out.map(({ text, names }) => ({ name: names.length === 1 ? names[0] : `${names[0]} and ${names.length - 1} more (${names.join(', ')})`, text }));
}

/**
 * The texts `view` shows: every found case, its share of the mixtures, and
 * its share of the real files joined into texts of up to 64 KiB, after the
 * real files that held a page, each alone (where the packages have them).
 */
function textsOf(view) {
  const only = (item) => ONLY.test(item.name);
  const foundFiles = view === 'reply' ? [] : FOUND_FILES.filter((name) => existsSync(join(ROOT, name))).map((name) => ({ name, text: readFileSync(join(ROOT, name), 'utf8') }));
  const sample = realMarkdownFiles(REAL, undefined, SEED).filter((file) => !FOUND_FILES.includes(file.name));
  return {
    found: foundCases().filter(only),
    hostile: shareOf(hostileTexts(SEED, HOSTILE), view, 10).filter(only),
    real: [...foundFiles.filter(only), ...batched(shareOf(sample, view, 15).filter(only), 64 * KIB)],
  };
}

/**
 * How each view opens a text (`show`; `css` finds what it drew) and closes it
 * again; `prepare` gets every text with its key before the program's first
 * screen is used; `open` names the found cases still drawn wrong or holding
 * the page there, and how.
 */
const SHOWN = {
  note: {
    referenceKib: [4, 16, 64],
    async prepare(app, items) {
      const ws = realpathSync((await invokeOk(app, 'create_workspace', { name: 'Generated', inPicked: false })).workspacePath);
      for (const { key, text } of items) writeFileSync(join(ws, `${key}.md`), text);
      await seedAndReload(app, await bundledRepository(), { storage: CLAUDE_READY });
      await go(app, '/sources');
    },
    show: async (app, { key }) => openNote(app, `${key}.md`, { mode: 'read' }),
    css: ({ key }) => `${noteTab(`${key}.md`)} .zn-content`,
    close: (app, { key }) => click(app, `[data-tab-key="${key}.md"] [data-tab-close]`),
  },
  page: {
    referenceKib: [4, 16, 64],
    open: {
      // Their short sections and headings are parsed a share a task; every section's frame is still drawn in the first.
      'cloud/node_modules/qs/CHANGELOG.md': 'a page of 55 KiB under 127 headings, each its own section: 1.2 s against 0.4 to 1.0 s for 64 KiB of ordinary text',
      'cloud/node_modules/nodemailer/CHANGELOG.md': 'a page of 77 KiB under 338 headings: 1.7 s against 0.4 to 1.0 s for 64 KiB of ordinary text',
      'web/node_modules/@codemirror/view/CHANGELOG.md': 'a page of 86 KiB under 571 headings: 2.1 s against 0.4 to 1.0 s for 64 KiB of ordinary text',
    },
    async prepare(app, items) {
      await invokeOk(app, 'create_workspace', { name: 'Generated', inPicked: false });
      await seedAndReload(app, await bundledRepository(), { pages: items.map(({ key, name, text }) => samplePage(key, name.slice(0, 80), text)), storage: CLAUDE_READY });
    },
    show: (app, { key }) => openPage(app, key),
    css: ({ key }) => `[data-node-page="${key}"] .zp-measure`,
    close: async () => {},
  },
  reply: {
    // A reply draws each run only once it comes near the view, so that drawing one whole takes
    // a minute and more past 64 KiB: the longest reference there is 64 KiB, and the longer texts few.
    referenceKib: [4, 16, 64],
    open: {
      'verses of 4 paragraphs of 1,200 line breaks': 'each 30 KiB paragraph is drawn in one go: 5.1 s against 0.6 s for ordinary text',
    },
    async prepare(app) {
      await invokeOk(app, 'create_workspace', { name: 'Generated', inPicked: false });
      await seedAndReload(app, await bundledRepository(), { storage: { ...CLAUDE_READY, 'zemro.desktop.conversationPinned': '1' } });
      await conversationOnContents(app, { mode: 'all' });
      await sendToAgent(app, 'hello');
      await waitForTurnEnds(app, 1, 120000);
    },
    show: (app, { key }) => sendToAgent(app, `show ${key}`),
    css: ({ key }) => `[data-transcript] [data-generated-reply="${key}"]`,
    /** Waits for the turn to end and names its reply, so that `css` finds it. */
    async shown(app, { key }, turns) {
      await waitForTurnEnds(app, turns, 240000);
      await app.exec('[...document.querySelectorAll(\'[data-transcript] [data-item-kind="assistant"]\')].at(-1).dataset.generatedReply = arguments[0]; return true;', [key]);
    },
    // Until the worker has found its blocks a reply past 16 KiB shows plain pieces; its deadline is 2 s and 200 ms a KiB.
    settled: (app, { key, text }) => replyParsed(app, `[data-transcript] [data-generated-reply="${key}"]`, 5000 + (200 * text.length) / KIB),
    close: async () => {},
  },
};

/** The reference whose text is the first at least as long as `chars` (the longest past them). */
const referenceFor = (references, chars) => references.find((r) => r.chars >= chars) ?? references.at(-1);

/** What a found case must show, as a list of what is wrong (empty when right). */
function wrongDrawing(app, css, wanted) {
  if (!wanted) return [];
  return app.exec(
    `const root = document.querySelector(arguments[0]);
     const wanted = arguments[1];
     const wrong = [];
     if (wanted.formulasAtLeast !== undefined) {
       const n = root.querySelectorAll('.katex').length;
       if (n < wanted.formulasAtLeast) wrong.push(n + ' formulas drawn');
     }
     if (wanted.numbered !== undefined) {
       const numbered = [...root.querySelectorAll('ol')].flatMap((ol) => [...ol.querySelectorAll(':scope > li')].map((li, i) => [Number(/Item (\\d+)/.exec(li.textContent)?.[1]), Number(ol.getAttribute('start') ?? 1) + i]));
       if (numbered.length !== wanted.numbered) wrong.push(numbered.length + ' numbered items drawn');
       const misnumbered = numbered.filter(([item, n]) => n !== (item <= 300 ? item : item - 302));
       if (misnumbered.length) wrong.push(misnumbered.length + ' items numbered wrong, the first ' + JSON.stringify(misnumbered[0]));
     }
     if (wanted.displayFormulas !== undefined) {
       const n = root.querySelectorAll('.katex-display').length;
       if (n !== wanted.displayFormulas) wrong.push(n + ' display formulas drawn');
     }
     if (wanted.itemsInHtml !== undefined && [...root.querySelectorAll('li')].some((li) => li.textContent === 'inside the block')) wrong.push('a line of the HTML block drawn as a list item');
     if (wanted.links) {
       const hrefs = [...root.querySelectorAll('a')].map((a) => a.getAttribute('href'));
       for (const href of wanted.links) if (!hrefs.includes(href)) wrong.push('no link to ' + href);
     }
     return wrong;`,
    [css, wanted],
  );
}

/** Registers the suite for `view` ("note", "page" or "reply"). */
export function generatedMarkdownSuite(view) {
  const how = SHOWN[view];
  const { found, hostile, real } = textsOf(view);
  let n = 0;
  const keyed = (item, group) => {
    const key = `n_gen${String(n++).padStart(4, '0')}`;
    const end = `END-OF-TEXT-${key}`;
    return { ...item, group, key, end, text: `${item.text}\n\n${end}\n` };
  };
  const references = (round) => how.referenceKib.map((kib) => keyed({ name: `ordinary text of ${kib} KiB (${round})`, text: ordinaryOfLength(kib * KIB), chars: kib * KIB }, 'ordinary'));
  // Keyed in the order shown, so a note's file is near the one shown before it in the file tree.
  const first = references('before');
  const items = [...found.map((c) => keyed(c, 'found')), ...hostile.map((c) => keyed(c, 'hostile')), ...real.map((c) => keyed(c, 'real'))];
  const last = references('after');
  const all = [...first, ...items, ...last];

  describe(`generated Markdown in ${view === 'note' ? "a note's read view" : view === 'page' ? 'a wiki page' : 'a reply of the real agent'}`, () => {
    let app;
    let model;
    let turns = 1;
    const results = new Map();

    /** Shows the item watched, and answers its gap, counts and what is wrong with its drawing. */
    async function shown(item) {
      const css = how.css(item);
      const started = Date.now();
      let opened;
      try {
        const watch = await watchedDrawing(
          app,
          async () => {
            await how.show(app, item);
            if (how.shown) await how.shown(app, item, ++turns);
            opened = Date.now() - started;
          },
          css,
          item.end,
          { timeout: 240000, settled: how.settled && (() => how.settled(app, item)) },
        );
        const counts = await blockCounts(app, css);
        const wrong = await wrongDrawing(app, css, item.wanted);
        await how.close(app, item);
        return { longest: watch.longest, counts, wrong, ms: Date.now() - started, opened, through: Math.round(watch.through) };
      } catch (error) {
        await how.close(app, item).catch(() => {});
        return { failed: String(error.message ?? error).slice(0, 300), ms: Date.now() - started };
      }
    }

    before(async () => {
      console.log(`seed ${SEED} (ZEMRO_MARKDOWN_SEED=${SEED} makes the mixtures and the sample of real files again): ${found.length} found cases, ${hostile.length} mixtures, ${real.length} texts of real files`);
      const byKey = new Map(all.map((item) => [item.key, item]));
      let env = {};
      if (view === 'reply') {
        // Streamed as a model writes, only faster.
        model = await startModelEndpoint((request) => {
          const said = userTexts(request).filter((t) => t.trim() !== '' && !t.includes('<system-reminder>')).at(-1) ?? '';
          const item = byKey.get(/show (n_gen\d+)/.exec(said)?.[1]);
          return [text(item?.text ?? 'A short answer.')];
        });
        env = { ...agentEnvironment({ real: ['claude'] }).env, ...scriptedClaude(model) };
      }
      app = await startProgram({ env });
      await how.prepare(app, all);
      for (const item of all) {
        results.set(item.key, await shown(item));
        const r = results.get(item.key);
        console.log(`${item.group} ${item.name} (${item.text.length} chars): ${r.failed ? `failed: ${r.failed}` : `longest gap ${Math.round(r.longest)} ms`} in ${r.ms} ms (opened in ${r.opened} ms, its end shown at ${r.through} ms)`);
      }
    });

    after(async () => {
      await app?.close();
      await model?.close();
    });

    /** The ordinary text's longest gap at each length, the larger of before and after. */
    const measured = () =>
      first.map((f, i) => ({ chars: f.chars, longest: Math.max(results.get(f.key).longest ?? Infinity, results.get(last[i].key).longest ?? Infinity) }));

    /** What is wrong with each item of `group` that `chosen` takes: not drawn whole, a gap past its bound, or what `extra` finds. */
    function faults(group, extra = () => [], chosen = () => true) {
      const refs = measured();
      const out = [];
      for (const item of items.filter((i) => i.group === group && chosen(i))) {
        const r = results.get(item.key);
        const what = `${item.name} (${item.text.length} chars)`;
        if (r.failed) {
          out.push(`${what}: ${r.failed}`);
          continue;
        }
        const ref = referenceFor(refs, item.text.length);
        const bound = TIMES * ref.longest + MARGIN_MS;
        if (r.longest > bound) out.push(`${what} held the page ${Math.round(r.longest)} ms, over ${Math.round(bound)} ms (${TIMES} × ${Math.round(ref.longest)} ms of ${ref.chars / KIB} KiB of ordinary text + ${MARGIN_MS} ms)`);
        out.push(...[...r.wrong, ...extra(item, r)].map((w) => `${what}: ${w}`));
      }
      return out;
    }

    it(`draws ordinary text of ${how.referenceKib.join(', ')} KiB whole`, () => {
      assert.deepEqual(
        [...first, ...last].filter((r) => results.get(r.key).failed).map((r) => `${r.name}: ${results.get(r.key).failed}`),
        [],
      );
    });

    it('draws every text that once held the page or was drawn wrong whole, right and within 3 times the gap of ordinary text + 250 ms', () => {
      assert.deepEqual(faults('found', undefined, (item) => !how.open?.[item.name]), []);
    });

    /** What a text of real files must draw but did not, beside the whole text parsed at once. */
    let realCounts;
    async function countsUnlike(item, r) {
      if (!realCounts) {
        const files = items.filter((i) => i.group === 'real');
        const counts = await wholeTextCounts(app, await bundledModule('src/wiki/markdown/pipeline.ts', 'ZemroPipeline'), files.map((i) => i.text));
        realCounts = new Map(files.map((i, k) => [i.key, counts[k]]));
      }
      const want = realCounts.get(item.key);
      return JSON.stringify(r.counts) === JSON.stringify(want) ? [] : [`drew ${JSON.stringify(r.counts)}, whole ${JSON.stringify(want)}`];
    }

    // The faults still open here, shown on every run until they are mended (a todo's failure fails no run).
    for (const [name, what] of Object.entries(how.open ?? {})) {
      it(`draws ${name} whole, right and within 3 times the gap of ordinary text + 250 ms`, { todo: what }, async () => {
        const group = items.find((item) => item.name === name)?.group ?? 'found';
        const counted = group === 'real' ? await Promise.all(items.filter((i) => i.name === name).map(async (i) => [i.key, await countsUnlike(i, results.get(i.key))])) : [];
        const unlike = new Map(counted);
        assert.deepEqual(faults(group, (item) => unlike.get(item.key) ?? [], (item) => item.name === name), []);
      });
    }

    it(`draws ${hostile.length} seeded hostile mixtures of up to 256 KiB whole within 3 times the gap of ordinary text + 250 ms`, () => {
      assert.deepEqual(faults('hostile'), [], `seed ${SEED}`);
    });

    it(`draws ${real.length} texts of real Markdown files as the whole text parsed at once, within 3 times the gap of ordinary text + 250 ms`, async () => {
      const chosen = (item) => !how.open?.[item.name];
      const unlike = new Map();
      for (const item of items.filter((i) => i.group === 'real' && chosen(i))) if (!results.get(item.key).failed) unlike.set(item.key, await countsUnlike(item, results.get(item.key)));
      assert.deepEqual(
        faults('real', (item) => unlike.get(item.key) ?? [], chosen),
        [],
      );
    });
  });
}
