// Texts whose shapes cost a Markdown parser far more than their length
// (nested quotes and lists, delimiter runs of each kind, wide table rows,
// unclosed link openers), at 16 and 64 KiB, shown in a note's read view and on
// a wiki page: each shows whole, as Markdown or as plain text, while the
// page's longest gap stays within a few times that of ordinary paragraphs of
// the same size shown the same way in the same run (a busy machine stretches
// both; the shapes' fault held the page for minutes).
import assert from 'node:assert/strict';
import { realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { invokeOk, startProgram } from './lib/harness.mjs';
import { markdownShapes, paragraphs } from './lib/longText.mjs';
import { noteTab, openNote } from './lib/notes.mjs';
import { bundledRepository, openPage, samplePage, seedAndReload } from './lib/pageSeed.mjs';
import { assertNear, stopPageWatch, watchPage } from './lib/pageWatch.mjs';
import { go } from './lib/ui.mjs';

const END = 'END-OF-TEXT';
const SIZES = [16, 64];
/** Every shape at `kib` KiB, each after a heading of its own, and the mark that ends the text. */
const shapesText = (kib) => `${markdownShapes(kib * 1024).map(([name, text]) => `## ${name}\n\n${text}`).join('\n\n')}\n\n${END}\n`;
/** Ordinary paragraphs as long as the shapes' text. */
const ordinaryText = (kib) => `${paragraphs(shapesText(kib).length, 'end')}\n\n${END}\n`;

describe('pathological Markdown shapes', () => {
  let app;
  const watched = async (show, css) => {
    await watchPage(app, { shown: [css, 1] });
    await show();
    await app.waitFor(async () => (await app.exec('return [...document.querySelectorAll(arguments[0])].some((e) => e.textContent.includes(arguments[1]))', [css, END])), {
      timeout: 240000,
      what: `${END} in ${css}`,
    });
    return stopPageWatch(app);
  };

  before(async () => {
    app = await startProgram();
    const ws = realpathSync((await invokeOk(app, 'create_workspace', { name: 'Shapes', inPicked: false })).workspacePath);
    const pages = [];
    for (const kib of SIZES) {
      writeFileSync(join(ws, `shapes-${kib}.md`), shapesText(kib));
      writeFileSync(join(ws, `ordinary-${kib}.md`), ordinaryText(kib));
      pages.push(samplePage(`n_0001_shapes${kib}`, `Shapes ${kib}`, shapesText(kib)), samplePage(`n_0002_ordinary${kib}`, `Ordinary ${kib}`, ordinaryText(kib)));
    }
    await seedAndReload(app, await bundledRepository(), { pages });
  });

  after(async () => {
    await app?.close();
  });

  for (const kib of SIZES) {
    it(`shows the shapes at ${kib} KiB in a note's read view within a few times the gap of ordinary paragraphs`, async () => {
      await go(app, '/sources');
      const ordinary = await watched(() => openNote(app, `ordinary-${kib}.md`, { mode: 'read' }), noteTab(`ordinary-${kib}.md`));
      const shapes = await watched(() => openNote(app, `shapes-${kib}.md`, { mode: 'read' }), noteTab(`shapes-${kib}.md`));
      assertNear(shapes.longest, ordinary.longest, { times: 5, margin: 1000, what: 'the shapes held the page' });
    });

    it(`shows the shapes at ${kib} KiB on a wiki page within a few times the gap of ordinary paragraphs`, async () => {
      const ordinary = await watched(() => openPage(app, `n_0002_ordinary${kib}`), `[data-node-page="n_0002_ordinary${kib}"]`);
      const shapes = await watched(() => openPage(app, `n_0001_shapes${kib}`), `[data-node-page="n_0001_shapes${kib}"]`);
      assertNear(shapes.longest, ordinary.longest, { times: 5, margin: 1000, what: 'the shapes held the page' });
    });
  }
});
