// Seeding pages, quizzes, answers and versions into the real program through
// the front end's desktop repository, and driving its page screen.
import { execFileSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';

import { wikiPage } from './fixtures.mjs';
import { find, firstScreen, go, reloadPage } from './ui.mjs';

export { bundledRepository } from './bundles.mjs';
// The click waits for its target itself; `loaded` is the first screen.
export { click, firstScreen as loaded } from './ui.mjs';

export const samplePage = (id, title, bodyMd, extra = {}) => wikiPage({ id, title, bodyMd, categoryPath: 'Science', S: 2, ...extra });

const SEED_SLICE = 100;

/** The program's database file in a session's home. */
export const databaseOf = (app) => join(app.home, '.local/share/com.zemro.app/zemro.db');

/** Runs a query with the sqlite3 tool, waiting for the program's writes rather than failing on its lock. */
export function sql(db, query) {
  return execFileSync('sqlite3', ['-cmd', '.timeout 5000', '-separator', '|', db, query], { encoding: 'utf8' }).trim();
}

/** The rows of a query as objects by column name, read with the sqlite3 tool as `sql` reads. */
export function sqlRows(db, query) {
  const out = execFileSync('sqlite3', ['-cmd', '.timeout 5000', '-json', db, query], { encoding: 'utf8' }).trim();
  return out === '' ? [] : JSON.parse(out);
}

/**
 * The page files under the wiki root and the page rows, each as "id|volume"
 * and sorted (a row without volume reads "id|"), the temp files of restore and
 * batch runs, and the runs and steps still journalled. Conflict copies are not
 * page files.
 */
export function pageFilesAndRows(app, wikiRoot) {
  const db = databaseOf(app);
  const rows = sql(db, "SELECT id || '|' || tree_id FROM nodes ORDER BY id").split('\n').filter(Boolean);
  const files = [];
  const temps = [];
  for (const volume of readdirSync(wikiRoot, { withFileTypes: true }).filter((entry) => entry.isDirectory())) {
    for (const name of readdirSync(join(wikiRoot, volume.name))) {
      if (name.endsWith('.restore-tmp')) temps.push(name);
      else if (name.endsWith('.md') && !name.includes('.conflict-')) files.push(`${name.slice(0, -3)}|${volume.name}`);
    }
  }
  const journalled = Number(sql(db, 'SELECT count(*) FROM restore_run')) + Number(sql(db, 'SELECT count(*) FROM restore_step'));
  return { files: files.sort(), rows, temps, journalled };
}

/**
 * Writes pages, their quizzes, answers, versions, sources and agent inbox
 * rows through the desktop repository, sets local storage keys, then reloads
 * so the program's store and inbox read them (tour skipped).
 */
export async function seedAndReload(app, code, { pages = [], quizzes = {}, answers = [], versions = [], sources = [], inbox = [], storage = {} }) {
  await firstScreen(app);
  // Pages go in slices, so that a large volume stays inside the driver's script time limit;
  // the records that hang on them go with the last slice.
  const slices = [];
  for (let start = 0; start < pages.length; start += SEED_SLICE) slices.push(pages.slice(start, start + SEED_SLICE));
  if (slices.length === 0) slices.push([]);
  for (const [i, slice] of slices.entries()) {
    const last = i === slices.length - 1;
    const seeded = await app.execAsync(
      `${code}
       const [pages, quizzes, answers, versions, sources, inbox] = arguments;
       const repo = new ZemroRepository.DesktopRepository();
       for (const p of pages) await repo.upsertNode(p);
       for (const [id, list] of Object.entries(quizzes)) await repo.replaceNodeQuizzes(id, list);
       for (const a of answers) await repo.appendReviewLog(a);
       for (const v of versions) await repo.addNodeVersion(v);
       for (const s of sources) await repo.upsertSource(s);
       for (const row of inbox) await repo.putAgentInbox(row);
       return true;`,
      [slice, ...(last ? [quizzes, answers, versions, sources, inbox] : [{}, [], [], [], []])],
    );
    if (seeded !== true) throw new Error(`seeding failed: ${JSON.stringify(seeded)}`);
  }
  await reloadPage(
    app,
    `for (const [k, v] of Object.entries(${JSON.stringify(storage)})) localStorage.setItem(k, v);
     localStorage.setItem("zemro.tourDone", "1");`,
  );
  await firstScreen(app);
}

/**
 * Runs `body` (an async function body; `arguments` are `args`) in the page with one desktop
 * repository built from the bundle `code`, kept across calls as `repo`; `replaced` lists what its
 * onKnowledgeBaseReplaced heard. Answers the body's value, or { thrown: "Name: message" }.
 */
export function withRepository(app, code, body, args = []) {
  return app.execAsync(
    `${code}
     window.zemroTestRepository ??= { repo: new ZemroRepository.DesktopRepository(), replaced: [] };
     const { repo, replaced } = window.zemroTestRepository;
     repo.onKnowledgeBaseReplaced = (tookOver) => replaced.push(tookOver);
     try { return await (async () => { ${body} })(); }
     catch (e) { return { thrown: e.name + ': ' + e.message }; }`,
    args,
  );
}

/** Opens a page's route inside the running program, as its own links do, and waits for its body. */
export async function openPage(app, id) {
  await go(app, `/node/${id}`);
  await app.waitFor(() => app.exec('return !!document.querySelector(`[data-node-page="${arguments[0]}"] .zp-measure [data-src]`)', [id]), { timeout: 30000 });
}

/** Types into the first element a selector finds, after clearing it. */
export async function typeInto(app, selector, text) {
  const id = await find(app, selector);
  await app.request('POST', `/element/${id}/clear`, {});
  await app.request('POST', `/element/${id}/value`, { text });
}
