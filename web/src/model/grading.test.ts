// gradeReview through the store, on a fixed clock: what is logged, how the
// page's stability moves, when the memory settings calibrate, what enters
// the calibration table, and the order in which quick answers are saved.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CALIBRATION_KEY, DEFAULT_MEMORY_SETTINGS, DEFAULT_PARAMS, MEMORY_SETTINGS_KEY, retrievabilityAt } from './memory';
import type { MemorySettings, ReviewLogEntry, WikiNode } from './types';
import { createAppStore, type AppStore } from '../store/appStore';
import { KnowledgeBaseSnapshot, type SnapshotSeed } from '../store/memoryRepository';
import { answer, MapStorage, page, quiz, VOLUME } from '../review/testing/fixtures';

const HOUR = 3_600_000;
const DAY = 24 * HOUR;
const T0 = Date.parse('2025-03-01T10:00:00.000Z');
const A = 'n_0001_aaaa';
const B = 'n_0002_bbbb';
/** The parameters of the default, automatic settings. */
const DEFAULT_PARAMS_AUTO = { ...DEFAULT_PARAMS, rho_target: 0.87 };
const QA0 = quiz(A, 0);
const QA1 = quiz(A, 1);
/** Every list given, so nothing is filled in from elsewhere. */
const EMPTY: SnapshotSeed = { nodes: [], edges: [], quizzes: [], sources: [], reviewLog: [], trees: [VOLUME] };

let clock = T0;
let storage: MapStorage;

beforeEach(() => {
  clock = T0;
  storage = new MapStorage();
  vi.stubGlobal('localStorage', storage);
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

async function loaded(seed: SnapshotSeed, settings?: Partial<MemorySettings>, repo = new KnowledgeBaseSnapshot({ ...EMPTY, ...seed })) {
  if (settings) storage.setItem(MEMORY_SETTINGS_KEY, JSON.stringify({ ...DEFAULT_MEMORY_SETTINGS, ...settings }));
  const store = createAppStore({ repository: () => repo, now: () => clock });
  await store.getState().hydrate();
  await store.getState().settleWrites();
  return { repo, store };
}

function cells(): Record<string, { n: number; correct: number; predSum: number }> {
  const text = storage.getItem(CALIBRATION_KEY);
  return text === null ? {} : JSON.parse(text).cells;
}

const pageA = (overrides: Partial<WikiNode> = {}) => page(A, { S: 2, createdAt: '2025-01-01T00:00:00.000Z', ...overrides });

async function saved(store: AppStore, repo: KnowledgeBaseSnapshot): Promise<{ log: ReviewLogEntry[]; S: number | undefined }> {
  await store.getState().settleWrites();
  return { log: await repo.loadReviewLog(), S: (await repo.loadNodes()).find((p) => p.id === A)?.S };
}

describe('grading an answer', () => {
  it('logs the first answer ever and moves S, but calibrates nothing', async () => {
    const { repo, store } = await loaded({ nodes: [pageA()], quizzes: [QA0, QA1] });
    store.getState().gradeReview(A, true, QA1.id);

    const entry = { nodeId: A, quizId: QA1.id, reviewedAt: new Date(T0).toISOString(), correct: true };
    // Two months after creation at S 2: a full step by g = 2.
    expect(store.getState().getNode(A)).toMatchObject({ S: 4, lastReviewedAt: entry.reviewedAt });
    expect(store.getState().reviewLog).toEqual([entry]);
    expect(store.getState().memorySettings).toEqual(DEFAULT_MEMORY_SETTINGS);
    expect(storage.getItem(CALIBRATION_KEY)).toBeNull();
    expect(storage.getItem(MEMORY_SETTINGS_KEY)).toBeNull();
    expect(await saved(store, repo)).toEqual({ log: [entry], S: 4 });
  });

  it('calibrates k_S on a new sitting after one earlier bout, and nothing on a second answer within 6 h', async () => {
    const earlier = answer(QA0, T0 - 3 * DAY);
    // An answer of the same quiz id kept on another page (moved there by a merge) counts too.
    const moved = { ...answer(QA0, T0 - 20 * DAY), nodeId: B };
    const { store } = await loaded({
      nodes: [pageA({ lastReviewedAt: earlier.reviewedAt }), page(B)],
      quizzes: [QA0, QA1],
      reviewLog: [earlier, moved],
    });
    const predicted = retrievabilityAt(3, 2);
    store.getState().gradeReview(A, true, QA0.id);
    const calibrated = 1 + 0.05 * (1 - predicted);
    expect(store.getState().memorySettings.autoKS).toBeCloseTo(calibrated, 12);
    expect(JSON.parse(storage.getItem(MEMORY_SETTINGS_KEY)!).autoKS).toBeCloseTo(calibrated, 12);
    expect(store.getState().getNode(A)!.S).toBe(4);

    clock = T0 + 2 * HOUR;
    store.getState().gradeReview(A, false, QA1.id);
    expect(store.getState().memorySettings.autoKS).toBeCloseTo(calibrated, 12);
    expect(store.getState().getNode(A)!.S).toBe(2);
    const second = retrievabilityAt(2 / 24, 4, { ...DEFAULT_PARAMS_AUTO, k_S: calibrated });
    expect(cells()).toEqual({
      [`${Math.floor(predicted * 10)}|first|q2+`]: { n: 1, correct: 1, predSum: predicted },
      [`${Math.floor(second * 10)}|sibling|q0`]: { n: 1, correct: 0, predSum: second },
    });
  });

  it('calibrates g after two or more earlier bouts, and never the settings in manual mode', async () => {
    const seed = {
      nodes: [pageA()],
      quizzes: [QA0],
      reviewLog: [answer(QA0, T0 - 10 * DAY), answer(QA0, T0 - 5 * DAY)],
    };
    const auto = await loaded(seed);
    auto.store.getState().gradeReview(A, false);
    const predicted = retrievabilityAt(5, 2, DEFAULT_PARAMS_AUTO);
    expect(auto.store.getState().memorySettings).toMatchObject({ autoKS: 1 });
    expect(auto.store.getState().memorySettings.autoG).toBeCloseTo(2 - 0.03 * predicted, 12);
    expect(auto.store.getState().reviewLog.at(-1)!.quizId).toBe(QA0.id);

    storage.map.clear();
    const manual = await loaded(seed, { auto: false, intensity: 'serious', forgetSpeed: 'fast' });
    manual.store.getState().gradeReview(A, true, QA0.id);
    expect(manual.store.getState().memorySettings).toMatchObject({ auto: false, autoKS: 1, autoG: 2 });
    // The table still learns from the answer, with the manual parameters' prediction.
    const manualPrediction = retrievabilityAt(5, 2, { ...DEFAULT_PARAMS_AUTO, rho_target: 0.95, k_S: 0.7, g: 2 });
    expect(cells()).toEqual({ [`${Math.floor(manualPrediction * 10)}|first|q2+`]: { n: 1, correct: 1, predSum: manualPrediction } });
  });

  it.each([
    ['a wrong answer at S 0.6 gives the floor 0.5', 0.6, false, 0.5],
    ['a wrong answer halves S above the floor', 3, false, 1.5],
    ['a right answer a day after the last one at S 1 doubles it', 1, true, 2],
  ])('%s', async (_, S, correct, next) => {
    const last = answer(QA0, T0 - DAY);
    const { store } = await loaded({ nodes: [pageA({ S, lastReviewedAt: last.reviewedAt })], quizzes: [QA0], reviewLog: [last] });
    store.getState().gradeReview(A, correct, QA0.id);
    expect(store.getState().getNode(A)!.S).toBeCloseTo(next, 12);
  });

  it('files an answer without a quiz id under the first quiz, or the page itself, and ignores a page in the trash', async () => {
    const { repo, store } = await loaded({ nodes: [pageA(), page(B)], quizzes: [QA1, QA0] });
    store.getState().gradeReview(A, true);
    store.getState().gradeReview(B, true);
    expect(store.getState().reviewLog.map((e) => e.quizId)).toEqual([QA1.id, `__node_${B}`]);

    await store.getState().deleteNode(A);
    const before = store.getState().reviewLog;
    store.getState().gradeReview(A, true, QA0.id);
    store.getState().gradeReview('n_9999_none', true);
    expect(store.getState().reviewLog).toBe(before);
    expect((await saved(store, repo)).log).toHaveLength(2);
  });

  it('saves quick answers on one page in the order given, so the newest stability lands last', async () => {
    class SlowFirstWrite extends KnowledgeBaseSnapshot {
      writes = 0;
      override async upsertNode(node: WikiNode): Promise<void> {
        // The first save of a page takes longer than the ones after it.
        if (this.writes++ === 0) await new Promise((resolve) => setTimeout(resolve, 40));
        return super.upsertNode(node);
      }
    }
    const repo = new SlowFirstWrite({ ...EMPTY, nodes: [pageA()], quizzes: [QA0, QA1] });
    const { store } = await loaded({}, undefined, repo);
    repo.writes = 0;
    store.getState().gradeReview(A, true, QA0.id);
    clock += 1000;
    store.getState().gradeReview(A, false, QA1.id);
    clock += 1000;
    store.getState().gradeReview(A, false, QA0.id);
    const { log, S } = await saved(store, repo);
    expect(store.getState().getNode(A)!.S).toBe(1);
    expect(S).toBe(1);
    expect(log.map((e) => [e.quizId, e.correct])).toEqual([
      [QA0.id, true],
      [QA1.id, false],
      [QA0.id, false],
    ]);
  });
});
