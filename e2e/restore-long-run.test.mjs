// A save of an application window while the main window restores a backup
// file over a vault of eight thousand pages, through the settings page, in the
// real program: the run is long enough to be caught, unheld, while it checks the
// page files and while its committed files move. A file of its own, as the
// vault alone takes minutes to seed and restore.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, it } from 'node:test';

import { startProgram } from './lib/harness.mjs';
import { T0, wikiPage } from './lib/fixtures.mjs';
import { callSeen, watchCall } from './lib/ipcHold.mjs';
import { bundledRepository, databaseOf, sql, withRepository } from './lib/pageSeed.mjs';
import { chooseFile, chord, click, clickButton, CTRL, down, firstScreen, go, keys, move, openAppWindow, pointer, shown, skipTour, up, waitForValue } from './lib/ui.mjs';

const T1 = '2024-06-01T08:00:00.000Z';
const T2 = '2024-07-01T08:00:00.000Z';

describe('a save of an application window while a long restore runs', () => {
  const SAVED = 'n_0001_saved';
  const TYPED = ' Typed in the other window.';
  const body = (last) => `First paragraph of the page.\n\nSecond paragraph.\n\n${last}`;
  const MANY = Array.from({ length: 8000 }, (_, i) =>
    wikiPage({ id: `n_${String(i + 100).padStart(5, '0')}_many`, treeId: 't_0001', title: `Page ${i}`, bodyMd: `Body of page ${i}.`, sortOrder: i + 10 }),
  );
  const base = (last, at) => ({
    version: 2,
    nodes: [wikiPage({ id: SAVED, treeId: 't_0001', title: 'Saved page', bodyMd: body(last), updatedAt: at, sortOrder: 1 }), ...MANY],
    sources: [],
    trees: [{ id: 't_0001', name: '', status: 'active', createdAt: T0, archivedAt: null, updatedAt: T0 }],
    quizzes: [],
    reviewLog: [],
    tombstones: [],
  });

  // Two restores in a row, each caught at one moment: while it checks the page files it will replace, before it
  // announces a run (the save goes through, and the restore keeps it beside the page), and while the committed run
  // moves its files (the save is refused into a copy, and the window says so). The run's temp files being written is
  // held above.
  it('keeps the text saved while the restore checks the page files, and while it moves them, and the backup\'s change each time', async () => {
    const app = await startProgram();
    try {
      const code = await bundledRepository();
      const db = databaseOf(app);
      const { wikiRoot } = (await app.invoke('vault_status')).ok;
      const folder = join(wikiRoot, 't_0001');
      const dir = mkdtempSync(join(tmpdir(), 'zemro-e2e-restore-'));
      await firstScreen(app);
      // The vault is seeded by a restore of its own, longer than one script may run: it is waited for.
      await withRepository(app, code, 'repo.replaceKnowledgeBase(arguments[0]).then(() => (window.seeded = "done"), (e) => (window.seeded = String(e))); return true;', [
        base('Third paragraph.', T0),
      ]);
      assert.equal(await app.waitFor(() => app.exec('return window.seeded'), { timeout: 300000 }), 'done');
      await skipTour(app);
      const main = await app.request('GET', '/window');

      const editor = await openAppWindow(app, `/node/${SAVED}`);
      await app.request('POST', '/window', { handle: editor });
      await app.waitFor(() => app.exec('return !!document.querySelector(`[data-node-page="${arguments[0]}"] .zp-measure [data-src]`)', [SAVED]), { timeout: 60000 });
      await keys(app, chord(CTRL, 'e'));
      await app.waitFor(() => app.exec('return !!document.querySelector("[data-page-editor][data-ready] .cm-content")'), { timeout: 20000 });

      const moments = [
        { moment: 'checks the page files', state: '', refused: false, last: 'Third paragraph, as the first backup has it.' },
        { moment: 'moves its files', state: 'committed', refused: true, last: 'Third paragraph, as the second backup has it.' },
      ];
      for (const [n, { moment, state, refused, last }] of moments.entries()) {
        const file = join(dir, `backup-${n}.json`);
        writeFileSync(file, JSON.stringify(base(last, n === 0 ? T1 : T2)));
        await app.request('POST', '/window', { handle: editor });
        const sentenceEnd = await app.exec(`const line = document.querySelector('[data-page-editor] .cm-line');
          const b = line.getBoundingClientRect();
          return { x: Math.round(b.right - 2), y: Math.round(b.top + b.height / 2) };`);
        await pointer(app, [move(sentenceEnd), down, up]);

        await app.request('POST', '/window', { handle: main });
        await go(app, '/settings');
        // The restore looks at the page's file first of all before it announces its run.
        await watchCall(app, 'plugin:fs|stat', `/t_0001/${SAVED}.md`);
        await shown(app, '[data-restore-file]');
        await chooseFile(app, '[data-restore-file]', file);
        await shown(app, '[data-confirm-dialog]', 120000);
        await clickButton(app, 'Restore');
        if (state === '') await app.waitFor(() => callSeen(app), { timeout: 300000, interval: 20 });
        else await app.waitFor(() => sql(db, 'SELECT state FROM restore_run') === state, { timeout: 300000, interval: 20 });

        // Typed and saved at once, so the editor's own commit does not come first.
        await app.request('POST', '/window', { handle: editor });
        await keys(app, [...[...TYPED].flatMap((ch) => chord(ch)), ...chord(CTRL, 's')]);
        assert.equal(sql(db, 'SELECT state FROM restore_run'), state, `${moment}: the restore went on before the save; it must be longer`);

        await app.request('POST', '/window', { handle: main });
        await shown(app, '[data-restore-done]', 300000);
        // The editor window tells where a refused text went, and shows the restored page.
        await app.request('POST', '/window', { handle: editor });
        if (refused) {
          await app.waitFor(() => app.exec(`return /kept in .*${SAVED}\\.conflict-/.test(document.querySelector("[data-unsaved-changes]")?.textContent ?? "")`), {
            timeout: 60000,
          });
          await click(app, '[data-unsaved-changes] button');
        }
        // Reloading eight thousand pages after the restore takes a while on a busy machine.
        const shownText = await waitForValue(
          app,
          () => app.exec('return [...document.querySelectorAll("[data-page-editor] .cm-line")].map((l) => l.textContent).join("\\n")'),
          body(last),
          120000,
        );
        assert.equal(shownText, body(last), moment);
        const page = readFileSync(join(folder, `${SAVED}.md`), 'utf8');
        assert.ok(page.endsWith(`\n${last}\n`), `${moment}: ${page}`);
        const typed = `First paragraph of the page.${TYPED}`;
        const copies = readdirSync(folder)
          .filter((name) => name.startsWith(`${SAVED}.conflict-`))
          .map((name) => readFileSync(join(folder, name), 'utf8'));
        assert.equal(copies.filter((kept) => kept.includes(typed)).length, n + 1, `${moment}: typed text not kept: ${JSON.stringify(copies)}`);
      }
    } finally {
      await app.close();
    }
  });
});
