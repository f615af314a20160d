// Seeding pages, quizzes, answers and versions into the real program through
// the front end's desktop repository, and driving its page screen.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

import { ROOT } from './harness.mjs';

/** The repository module as one script that defines `ZemroRepository` in the page. */
export async function bundledRepository() {
  const { rolldown } = await import(pathToFileURL(join(ROOT, 'web', 'node_modules', 'rolldown', 'dist', 'index.mjs')).href);
  const bundle = await rolldown({ input: join(ROOT, 'web', 'src', 'store', 'desktopRepository.ts'), platform: 'browser', logLevel: 'silent' });
  const { output } = await bundle.generate({ format: 'iife', name: 'ZemroRepository' });
  await bundle.close();
  return output[0].code;
}

const T0 = '2024-05-01T08:00:00.000Z';

export function samplePage(id, title, bodyMd, extra = {}) {
  return {
    id,
    title,
    categoryPath: 'Science',
    summary: '',
    tags: [],
    links: [],
    aliases: [],
    sourceIds: [],
    treeId: 't_0001',
    provenance: 'llm_unverified',
    locked: false,
    flag: 'none',
    R: 0,
    S: 2,
    D: 5,
    viewCount: 0,
    lastReviewedAt: null,
    lastViewedAt: null,
    createdAt: T0,
    updatedAt: T0,
    bodyMd,
    ...extra,
  };
}

/** The program's database file in a session's home. */
export const databaseOf = (app) => join(app.home, '.local/share/com.zemro.app/zemro.db');

/** Runs a query with the sqlite3 tool, waiting for the program's writes rather than failing on its lock. */
export function sql(db, query) {
  return execFileSync('sqlite3', ['-cmd', '.timeout 5000', '-separator', '|', db, query], { encoding: 'utf8' }).trim();
}

/** Waits until the program's store has loaded and the first screen is drawn. */
export function loaded(app) {
  return app.waitFor(
    () => app.exec('return document.readyState === "complete" && (document.getElementById("root")?.childElementCount ?? 0) > 0 && !document.querySelector("[data-boot-placeholder]")'),
    { timeout: 60000 },
  );
}

/**
 * Writes pages, their quizzes, answers, versions and sources through the
 * desktop repository, sets local storage keys, then reloads so the program's
 * store reads them (tour skipped).
 */
export async function seedAndReload(app, code, { pages = [], quizzes = {}, answers = [], versions = [], sources = [], storage = {} }) {
  await loaded(app);
  const seeded = await app.execAsync(
    `${code}
     const [pages, quizzes, answers, versions, sources] = arguments;
     const repo = new ZemroRepository.DesktopRepository();
     for (const p of pages) await repo.upsertNode(p);
     for (const [id, list] of Object.entries(quizzes)) await repo.replaceNodeQuizzes(id, list);
     for (const a of answers) await repo.appendReviewLog(a);
     for (const v of versions) await repo.addNodeVersion(v);
     for (const s of sources) await repo.upsertSource(s);
     return true;`,
    [pages, quizzes, answers, versions, sources],
  );
  if (seeded !== true) throw new Error(`seeding failed: ${JSON.stringify(seeded)}`);
  await app.exec(
    `for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem(k, v);
     localStorage.setItem("zemro.tourDone", "1"); location.reload(); return true;`,
    [storage],
  );
  await loaded(app);
}

/** Opens a page's route inside the running program, as its own links do, and waits for its body. */
export async function openPage(app, id) {
  await app.exec(`history.pushState(null, '', arguments[0]); dispatchEvent(new PopStateEvent('popstate', { state: null })); return true;`, [`/node/${id}`]);
  await app.waitFor(() => app.exec('return !!document.querySelector(`[data-node-page="${arguments[0]}"] .zp-measure [data-src]`)', [id]), { timeout: 30000 });
}

/** A real click on the first element a selector finds. */
export async function click(app, selector) {
  await app.waitFor(() => app.exec('return !!document.querySelector(arguments[0])', [selector]), { timeout: 20000 });
  const element = await app.request('POST', '/element', { using: 'css selector', value: selector });
  await app.request('POST', `/element/${Object.values(element)[0]}/click`, {});
}

/** Types into the first element a selector finds, after clearing it. */
export async function typeInto(app, selector, text) {
  const element = await app.request('POST', '/element', { using: 'css selector', value: selector });
  const id = Object.values(element)[0];
  await app.request('POST', `/element/${id}/clear`, {});
  await app.request('POST', `/element/${id}/value`, { text });
}
