// The starter wiki's store actions over the desktop repository, on a temporary
// vault and zemro.db, with rows and page files checked where they are kept.

import { readFileSync } from 'node:fs';
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Quiz, ReviewLogEntry, WikiNode } from '../model/types';
import { createAppStore, type AppStore } from './appStore';
import type { DesktopRepository } from './desktop/repository';
import { ONBOARDING_TIME, onboardingSeed } from './starter/onboarding';
import { disposeTemplate, openTestVault, type TestVault } from './testing/nodeVault';
import { contractPage } from './testing/repositoryContract';

vi.setConfig({ testTimeout: 60_000, hookTimeout: 60_000 });
afterAll(() => disposeTemplate());

const T0 = Date.parse('2026-08-01T10:00:00.000Z');
let vault: TestVault;

beforeEach(async () => {
  vault = await openTestVault();
});
afterEach(() => vault.dispose());

function q<T = Record<string, unknown>>(sql: string): T[] {
  return vault.db.query<T>(sql);
}

function storeOver(repository: DesktopRepository): AppStore {
  return createAppStore({ repository: () => repository, now: () => T0 });
}

async function seed(repository: DesktopRepository, pages: WikiNode[], quizzes: Quiz[] = [], log: ReviewLogEntry[] = []) {
  for (const page of pages) await repository.upsertNode(page);
  for (const id of new Set(quizzes.map((x) => x.nodeId))) await repository.replaceNodeQuizzes(id, quizzes.filter((x) => x.nodeId === id));
  for (const entry of log) await repository.appendReviewLog(entry);
}

describe('the starter wiki over the desktop repository', () => {
  it('relanguageOnboarding("de") twice rewrites the untouched pages and quizzes once and leaves an edited page and quiz alone', async () => {
    const en = onboardingSeed('en');
    const de = onboardingSeed('de');
    const pages = en.pages.map((page, i) => ({ ...page, sortOrder: i + 1 }));
    pages[2] = { ...pages[2], provenance: 'user_edited' };
    const quizzes: Quiz[] = en.quizzes.map(({ source: _source, ...quiz }) => quiz);
    quizzes[0] = { ...quizzes[0], prompt: 'My own question about Zemro' };
    const repo = vault.repository();
    await seed(repo, pages, quizzes);
    const store = storeOver(repo);
    await store.getState().hydrate();
    expect(store.getState().hydrateError).toBeNull();

    await store.getState().relanguageOnboarding('de');
    await store.getState().settleWrites();
    const titles = () => q<{ id: string; title: string }>('SELECT id, title FROM nodes ORDER BY id');
    expect(titles()).toEqual([
      { id: 'n_ob_01_welcome', title: 'Willkommen bei Zemro' },
      { id: 'n_ob_03_capture', title: 'Gelerntes nach Zemro bringen' },
      { id: 'n_ob_04_wiki', title: en.pages[2].title },
      { id: 'n_ob_05_page', title: 'Seiten und Kapitel selbst gestalten' },
      { id: 'n_ob_06_recall', title: 'Erinnerungsfarben und Wiederholung' },
    ]);
    expect(q('SELECT DISTINCT updated_at FROM nodes')).toEqual([{ updated_at: ONBOARDING_TIME }]);
    const welcomeFile = readFileSync(vault.file('t_0001', 'n_ob_01_welcome.md'), 'utf8');
    expect(welcomeFile.endsWith(de.pages[0].bodyMd) || welcomeFile.endsWith(`${de.pages[0].bodyMd}\n`)).toBe(true);
    const prompt = (id: string) => q<{ prompt: string }>(`SELECT prompt FROM quiz WHERE id = '${id}'`)[0]?.prompt;
    expect(prompt('q_welcome_1')).toBe('My own question about Zemro');
    expect(prompt('q_welcome_4')).toBe(de.quizzes[1].prompt);
    expect(prompt('q_wiki_1')).toBe(en.quizzes[6].prompt);
    expect(prompt('q_recall_3')).toBe(de.quizzes[14].prompt);

    // The second run finds every page equal to its target and writes nothing.
    const rows = q('SELECT * FROM nodes ORDER BY id');
    const quizRows = q('SELECT * FROM quiz ORDER BY id');
    const marks = q('SELECT COUNT(*) AS n FROM sync_mark');
    await store.getState().relanguageOnboarding('de');
    await store.getState().settleWrites();
    expect(q('SELECT * FROM nodes ORDER BY id')).toEqual(rows);
    expect(q('SELECT * FROM quiz ORDER BY id')).toEqual(quizRows);
    expect(q('SELECT COUNT(*) AS n FROM sync_mark')).toEqual(marks);
  });

  it('resetting the active volume writes one "reviewLog" tombstone per live and trashed page and clears their answers', async () => {
    const reviewed = { S: 20, R: 0.9, viewCount: 2, lastReviewedAt: '2026-07-01T08:00:00.000Z', lastViewedAt: '2026-07-02T08:00:00.000Z' };
    const ids = ['n_0001_aaaa', 'n_0002_bbbb', 'n_0003_cccc'];
    const quiz = (nodeId: string): Quiz => ({ id: `${nodeId}_q0`, nodeId, kind: 'truefalse', prompt: `About ${nodeId}`, answer: 'true' });
    const repo = vault.repository();
    await seed(
      repo,
      [contractPage(ids[0], reviewed), contractPage(ids[1], reviewed), contractPage(ids[2], { ...reviewed, deletedAt: '2026-07-20T00:00:00.000Z' })],
      ids.map(quiz),
      ids.map((nodeId) => ({ nodeId, quizId: `${nodeId}_q0`, reviewedAt: reviewed.lastReviewedAt, correct: true })),
    );
    const store = storeOver(repo);
    await store.getState().hydrate();

    await store.getState().resetActiveVolumeState();
    await store.getState().settleWrites();
    expect(q('SELECT kind, id, deleted_at FROM tombstones ORDER BY id')).toEqual(
      ids.map((id) => ({ kind: 'reviewLog', id, deleted_at: new Date(T0).toISOString() })),
    );
    expect(q('SELECT COUNT(*) AS n FROM review_log')).toEqual([{ n: 0 }]);
    expect(q('SELECT id, s, view_count, last_reviewed_at FROM nodes ORDER BY id')).toEqual(
      ids.map((id) => ({ id, s: 1.5, view_count: 0, last_reviewed_at: null })),
    );
    expect(q('SELECT COUNT(*) AS n FROM quiz')).toEqual([{ n: 3 }]);
  });
});
