// The store's actions over many records: adding the sample wiki, rewriting the
// onboarding pages into another language, resetting what was learned,
// clearing the active volume and going back to a first visit.

import { afterEach, describe, expect, it, vi } from 'vitest';
import type { InternalizedEvent, Quiz, ReviewLogEntry, Source, Tombstone, Volume, WikiNode } from '../model/types';
import { createAppStore, type AppStore } from './appStore';
import { EMPTY_SEED, KnowledgeBaseSnapshot, type SnapshotSeed } from './memoryRepository';
import { ONBOARDING_TIME, onboardingSeed } from './starter/onboarding';
import { SAMPLE_WIKI } from './starter/sample';
import { contractPage } from './testing/repositoryContract';

const T0 = Date.parse('2026-08-01T10:00:00.000Z');
const NOW = new Date(T0).toISOString();
const VOLUME: Volume = { id: 't_0001', name: '', status: 'active', createdAt: '2026-01-01T00:00:00.000Z', archivedAt: null };
const OTHER: Volume = { ...VOLUME, id: 't_0002_othr' };

afterEach(() => vi.unstubAllGlobals());

/** The in-memory base that also keeps the seed language and can fail a member on demand. */
class Base extends KnowledgeBaseSnapshot {
  seedLangs: string[] = [];
  calls: string[] = [];
  failing = new Set<string>();

  async setSeedLang(lang: string): Promise<void> {
    this.seedLangs.push(lang);
  }
}

function base(seed: SnapshotSeed): Base {
  const repo = new Base({ ...EMPTY_SEED, trees: [VOLUME, OTHER], ...seed });
  for (const member of ['upsertNode', 'upsertSource', 'replaceNodeQuizzes', 'deleteNode', 'deleteSource', 'putTombstone', 'deleteReviewLogForNode', 'deleteInternalizedEvents'] as const) {
    const original = repo[member].bind(repo) as (...args: unknown[]) => Promise<void>;
    (repo as unknown as Record<string, unknown>)[member] = async (...args: unknown[]) => {
      repo.calls.push(member);
      if (repo.failing.has(member)) throw new Error(`${member} refused by the test`);
      return original(...args);
    };
  }
  return repo;
}

async function storeOver(repo: Base): Promise<AppStore> {
  const store = createAppStore({ repository: () => repo, now: () => T0 });
  await store.getState().hydrate();
  await store.getState().settleWrites();
  repo.calls.length = 0;
  return store;
}

const page = (id: string, overrides: Partial<WikiNode> = {}) => contractPage(id, { sortOrder: 1, ...overrides });
const quiz = (nodeId: string, n: number): Quiz => ({ id: `${nodeId}_q${n}`, nodeId, kind: 'truefalse', prompt: `Claim ${n}`, answer: 'true' });
const source = (id: string): Source => ({ id, importedAt: NOW, summaryMd: `Source ${id}`, updatedAt: NOW });

describe('importDemoSeed', () => {
  it('adds a copy under ids above those in use each time it runs, with quizzes and edges', async () => {
    const repo = base({ nodes: [page('n_0120_x1y2'), page('n_0003_gone', { deletedAt: NOW })], sources: [source('s_0004_abcd')] });
    const store = await storeOver(repo);

    await store.getState().importDemoSeed();
    expect(store.getState().edges).toHaveLength(155);
    await store.getState().importDemoSeed();
    const s = store.getState();
    const copies = s.nodes.filter((p) => p.id !== 'n_0120_x1y2');
    expect(copies).toHaveLength(176);
    expect(new Set(copies.map((p) => p.id)).size).toBe(176);
    expect(copies[0].id.slice(0, 6)).toBe('n_0121');
    expect(copies[88].id.slice(0, 6)).toBe('n_0209');
    expect(copies[175].id.slice(0, 6)).toBe('n_0296');
    expect(copies.every((p) => p.treeId === 't_0001')).toBe(true);
    expect(s.sources.map((x) => x.id.slice(0, 6))).toEqual([
      's_0004',
      ...Array.from({ length: 30 }, (_, i) => `s_${String(5 + i).padStart(4, '0')}`),
    ]);
    expect(s.quizzes).toHaveLength(546);
    // The copy keeps the sample's memory state; the sample's review log is not added.
    expect(copies[5]).toMatchObject({ S: SAMPLE_WIKI.pages[5].S, lastReviewedAt: SAMPLE_WIKI.pages[5].lastReviewedAt });
    expect(s.reviewLog).toEqual([]);

    // Everything was stored: one source, page and quiz list per record.
    expect(repo.calls.filter((c) => c === 'upsertSource')).toHaveLength(30);
    expect(repo.calls.filter((c) => c === 'upsertNode')).toHaveLength(176);
    expect(repo.calls.filter((c) => c === 'replaceNodeQuizzes')).toHaveLength(176);
    const stored = await repo.loadNodes();
    expect(stored).toHaveLength(178);
    expect((await repo.loadQuizzes()).filter((q) => q.nodeId === copies[0].id).map((q) => q.id)).toEqual(
      ['_q0', '_q1', '_q2'].map((suffix) => copies[0].id + suffix),
    );
  });

  it('stores before it changes memory, so a failed write leaves memory without the copy', async () => {
    const repo = base({ nodes: [page('n_0001_aaaa')] });
    const store = await storeOver(repo);
    repo.failing.add('upsertNode');
    await expect(store.getState().importDemoSeed()).rejects.toThrow('upsertNode refused by the test');
    const s = store.getState();
    expect(s.nodes.map((p) => p.id)).toEqual(['n_0001_aaaa']);
    expect(s.sources).toEqual([]);
    expect(s.quizzes).toEqual([]);
    expect(repo.calls.filter((c) => c === 'replaceNodeQuizzes')).toEqual([]);
  });
});

describe('relanguageOnboarding', () => {
  const en = onboardingSeed('en');
  const de = onboardingSeed('de');
  const [WELCOME, CAPTURE, WIKI, PAGE, RECALL] = en.pages.map((p) => p.id);

  /** The English chapter as accepted, one page edited by the user, one with an edited body, one quiz edited. */
  function acceptedEnglish(): SnapshotSeed {
    const pages = en.pages.map((p, i) => ({ ...p, sortOrder: i + 1 }));
    pages[3] = { ...pages[3], provenance: 'user_edited' };
    pages[4] = { ...pages[4], bodyMd: `${pages[4].bodyMd}\n\nMy own note.`, updatedAt: '2026-07-20T00:00:00.000Z' };
    // Accepted before the ids were pinned: another id, the English text, and quizzes numbered the usual way.
    const early = { ...en.pages[1], id: 'n_0007_erly', categoryPath: 'Inbox finds', updatedAt: '2026-07-05T00:00:00.000Z', sortOrder: 9 };
    const quizzes: Quiz[] = en.quizzes.map(({ source: _source, ...q }) => q);
    quizzes[1] = { ...quizzes[1], prompt: 'An account is required, right?' };
    const earlyQuizzes = en.quizzes
      .filter((q) => q.nodeId === CAPTURE)
      .map(({ source: _source, ...q }, i) => ({ ...q, id: `${early.id}_q${i}`, nodeId: early.id }));
    return { nodes: [...pages, early], quizzes: [...quizzes, ...earlyQuizzes] };
  }

  it('rewrites untouched pages and quizzes once, leaving edited ones alone, and stores the language each time', async () => {
    const repo = base(acceptedEnglish());
    const store = await storeOver(repo);

    await store.getState().relanguageOnboarding('de');
    const s = store.getState();
    const byId = (id: string) => s.nodes.find((p) => p.id === id)!;
    for (const [id, k] of [
      [WELCOME, 0],
      [CAPTURE, 1],
      [WIKI, 2],
    ] as const) {
      expect(byId(id)).toMatchObject({
        title: de.pages[k].title,
        summary: de.pages[k].summary,
        bodyMd: de.pages[k].bodyMd,
        links: de.pages[k].links,
        categoryPath: 'Erste Schritte mit Zemro',
        updatedAt: ONBOARDING_TIME,
      });
    }
    // Edited by the user, or with a body of its own: left in English.
    expect(byId(PAGE).title).toBe(en.pages[3].title);
    expect(byId(RECALL).title).toBe(en.pages[4].title);
    // Recognised by title and body: rewritten, its own chapter kept, its time now.
    expect(byId('n_0007_erly')).toMatchObject({ title: de.pages[1].title, bodyMd: de.pages[1].bodyMd, categoryPath: 'Inbox finds', updatedAt: NOW });

    const quizText = (id: string) => s.quizzes.find((q) => q.id === id) as Quiz & { source?: unknown };
    expect(quizText('q_welcome_1')).toMatchObject({
      prompt: de.quizzes[0].prompt,
      options: de.quizzes[0].options,
      answer: de.quizzes[0].answer,
      explanation: de.quizzes[0].explanation,
      source: { categoryPath: 'Erste Schritte mit Zemro' },
    });
    // The quiz the user edited keeps its text.
    expect(quizText('q_welcome_4').prompt).toBe('An account is required, right?');
    // Quizzes of a page left alone stay English.
    expect(quizText('q_page_1').prompt).toBe(en.quizzes[9].prompt);
    // The early page's quizzes follow by position, under its own chapter.
    expect(quizText('n_0007_erly_q1')).toMatchObject({ prompt: de.quizzes[4].prompt, answer: de.quizzes[4].answer, source: { categoryPath: 'Inbox finds' } });

    const stored = await repo.loadNodes();
    expect(stored.find((p) => p.id === WELCOME)?.title).toBe('Willkommen bei Zemro');
    expect((await repo.loadQuizzes()).find((q) => q.id === 'q_wiki_2')?.prompt).toBe(de.quizzes[7].prompt);
    expect(repo.calls.filter((c) => c === 'upsertNode')).toHaveLength(4);
    expect(repo.calls.filter((c) => c === 'replaceNodeQuizzes')).toHaveLength(4);
    expect(repo.seedLangs).toEqual(['de']);

    // Again: every page already equals its target, so nothing is written but the language.
    repo.calls.length = 0;
    const before = store.getState().nodes;
    await store.getState().relanguageOnboarding('de');
    expect(repo.calls).toEqual([]);
    expect(store.getState().nodes).toBe(before);
    expect(repo.seedLangs).toEqual(['de', 'de']);

    // And back to English through the German text.
    await store.getState().relanguageOnboarding('en');
    expect(store.getState().nodes.find((p) => p.id === WELCOME)?.title).toBe('Welcome to Zemro');
    expect(store.getState().quizzes.find((q) => q.id === 'q_welcome_1')?.prompt).toBe(en.quizzes[0].prompt);
  });

  it('leaves a locked page and pages of other volumes found only by title alone', async () => {
    const repo = base({
      nodes: [
        { ...en.pages[0], locked: true, sortOrder: 1 },
        { ...en.pages[1], id: 'n_0002_shlf', treeId: OTHER.id, sortOrder: 2 },
      ],
      trees: [VOLUME, { ...OTHER, status: 'archived', archivedAt: NOW }],
    });
    const store = await storeOver(repo);
    await store.getState().relanguageOnboarding('zh');
    expect(store.getState().nodes.map((p) => p.title)).toEqual([en.pages[0].title, en.pages[1].title]);
    expect(repo.calls).toEqual([]);
    expect(repo.seedLangs).toEqual(['zh']);
  });
});

describe('resetActiveVolumeState', () => {
  it('forgets what was learned in the active volume and writes one "reviewLog" tombstone per live and trashed page', async () => {
    const learned = { R: 0.9, S: 12, D: 4, viewCount: 3, lastReviewedAt: NOW, lastViewedAt: NOW, firstViewedAt: NOW };
    const entry = (nodeId: string): ReviewLogEntry => ({ nodeId, quizId: `${nodeId}_q0`, reviewedAt: NOW, correct: true });
    const event = (nodeId: string, treeId: string): InternalizedEvent => ({ id: `${nodeId}|entered|${NOW}`, nodeId, treeId, at: NOW, kind: 'entered' });
    const repo = base({
      nodes: [
        page('n_0001_aaaa', learned),
        page('n_0002_bbbb', learned),
        page('n_0003_cccc', { ...learned, deletedAt: NOW }),
        page('n_0004_dddd', { ...learned, treeId: OTHER.id }),
      ],
      quizzes: ['n_0001_aaaa', 'n_0002_bbbb', 'n_0003_cccc', 'n_0004_dddd'].map((id) => quiz(id, 0)),
      reviewLog: ['n_0001_aaaa', 'n_0002_bbbb', 'n_0003_cccc', 'n_0004_dddd'].map(entry),
    });
    await repo.putInternalizedEvents([event('n_0001_aaaa', 't_0001'), event('n_0004_dddd', OTHER.id)]);
    const store = await storeOver(repo);

    await store.getState().resetActiveVolumeState();
    const s = store.getState();
    const fresh = { R: 0.05, S: 1.5, D: 5, viewCount: 0, lastReviewedAt: null, lastViewedAt: null, firstViewedAt: null };
    expect(s.nodes.find((p) => p.id === 'n_0001_aaaa')).toMatchObject(fresh);
    expect(s.trashedNodes.find((p) => p.id === 'n_0003_cccc')).toMatchObject(fresh);
    expect(s.nodes.find((p) => p.id === 'n_0004_dddd')).toMatchObject(learned);
    expect(s.reviewLog.map((e) => e.nodeId)).toEqual(['n_0004_dddd']);
    expect(s.internalizedEvents.map((e) => e.nodeId)).toEqual(['n_0004_dddd']);
    expect(s.quizzes).toHaveLength(4);

    const tombstones = await repo.loadTombstones();
    expect(tombstones.map((t: Tombstone) => [t.kind, t.id]).sort()).toEqual([
      ['reviewLog', 'n_0001_aaaa'],
      ['reviewLog', 'n_0002_bbbb'],
      ['reviewLog', 'n_0003_cccc'],
    ]);
    expect(new Set(tombstones.map((t) => t.deletedAt))).toEqual(new Set([NOW]));
    expect((await repo.loadReviewLog()).map((e) => e.nodeId)).toEqual(['n_0004_dddd']);
    expect((await repo.loadInternalizedEvents()).map((e) => e.nodeId)).toEqual(['n_0004_dddd']);
    expect((await repo.loadNodes()).find((p) => p.id === 'n_0003_cccc')).toMatchObject(fresh);
    // Live pages first, then the trash.
    expect(repo.calls.filter((c) => c === 'upsertNode')).toHaveLength(3);
  });

  it('does nothing in a volume without pages', async () => {
    const repo = base({ nodes: [page('n_0004_dddd', { treeId: OTHER.id })], trees: [VOLUME, { ...OTHER, status: 'archived' }] });
    const store = await storeOver(repo);
    await store.getState().resetActiveVolumeState();
    expect(repo.calls).toEqual([]);
  });
});

describe('clearActiveVolume and resetToFirstVisit', () => {
  function volumeWithSources(): Base {
    return base({
      nodes: [
        ...onboardingSeed('en').pages.slice(0, 2).map((p, i) => ({ ...p, sortOrder: i + 1 })),
        page('n_0001_aaaa', { sourceIds: ['s_0001_only', 's_0002_shrd'] }),
        page('n_0002_bbbb', { sourceIds: ['s_0001_only'] }),
        page('n_0003_cccc', { treeId: OTHER.id, sourceIds: ['s_0002_shrd'] }),
        page('n_0004_dddd', { deletedAt: NOW, sourceIds: ['s_0003_trsh'] }),
      ],
      sources: ['s_0001_only', 's_0002_shrd', 's_0003_trsh', 's_0004_none'].map(source),
      quizzes: [quiz('n_0001_aaaa', 0), quiz('n_0003_cccc', 0)],
      reviewLog: [{ nodeId: 'n_0001_aaaa', quizId: 'n_0001_aaaa_q0', reviewedAt: NOW, correct: true }],
    });
  }

  it('deletes the live pages but the onboarding ones, and the sources no live page names any more', async () => {
    const repo = volumeWithSources();
    const store = await storeOver(repo);
    store.getState().setPageUndoStack('n_0001_aaaa', { past: [], future: [], revision: null });

    await store.getState().clearActiveVolume();
    const s = store.getState();
    expect(s.nodes.map((p) => p.id)).toEqual(['n_ob_01_welcome', 'n_ob_03_capture', 'n_0003_cccc']);
    expect(s.trashedNodes.map((p) => p.id)).toEqual(['n_0004_dddd']);
    expect(s.sources.map((x) => x.id)).toEqual(['s_0002_shrd']);
    expect(s.quizzes.map((q) => q.id)).toEqual(['n_0003_cccc_q0']);
    expect(s.reviewLog).toEqual([]);
    expect(s.pageUndoStacks.size).toBe(0);

    const tombstones = (await repo.loadTombstones()).map((t) => `${t.kind}:${t.id}`).sort();
    expect(tombstones).toEqual(['node:n_0001_aaaa', 'node:n_0002_bbbb', 'source:s_0001_only', 'source:s_0003_trsh', 'source:s_0004_none']);
    expect((await repo.loadNodes()).map((p) => p.id).sort()).toEqual(['n_0003_cccc', 'n_0004_dddd', 'n_ob_01_welcome', 'n_ob_03_capture']);
    expect((await repo.loadSources()).map((x) => x.id)).toEqual(['s_0002_shrd']);
  });

  it('changes nothing in a volume that holds only onboarding pages', async () => {
    const repo = base({ nodes: onboardingSeed('zh').pages.map((p, i) => ({ ...p, sortOrder: i + 1 })), sources: [source('s_0001_free')] });
    const store = await storeOver(repo);
    const before = store.getState();
    await store.getState().clearActiveVolume();
    expect(repo.calls).toEqual([]);
    expect(store.getState().nodes).toBe(before.nodes);
    expect(store.getState().sources).toBe(before.sources);
  });

  it('returns to a first visit: cleared, the starter item forgotten, loaded again and the inbox pulled', async () => {
    const storage = new Map<string, string>([['zemro.starterInbox', 'consumed']]);
    vi.stubGlobal('localStorage', {
      getItem: (key: string) => storage.get(key) ?? null,
      setItem: (key: string, value: string) => void storage.set(key, value),
      removeItem: (key: string) => void storage.delete(key),
    });
    const repo = volumeWithSources();
    const store = await storeOver(repo);
    const order: string[] = [];
    const hydrate = store.getState().hydrate;
    store.setState({
      hydrate: async () => {
        order.push('hydrate');
        await hydrate();
      },
      loadInbox: async () => {
        order.push(`loadInbox:${storage.get('zemro.starterInbox') ?? 'none'}`);
      },
    });
    store.getState().setPageUndoStack('n_ob_01_welcome', { past: [], future: [], revision: null });

    await store.getState().resetToFirstVisit();
    expect(order).toEqual(['hydrate', 'loadInbox:none']);
    expect(store.getState().nodes.map((p) => p.id)).toEqual(['n_ob_01_welcome', 'n_ob_03_capture', 'n_0003_cccc']);
    expect(store.getState().pageUndoStacks.size).toBe(0);
  });
});
