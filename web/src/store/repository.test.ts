import { describe, expect, it } from 'vitest';
import type { Quiz } from '../model/types';
import { EMPTY_SEED, KnowledgeBaseSnapshot } from './memoryRepository';
import { getRepository, noteWindowFocused, onRepositoryInstalled, setRepository, takeFocusFlag } from './repository';
import { SAMPLE_WIKI, sampleReviewLog } from './starter/sample';
import { contractPage, describeRepositoryContract } from './testing/repositoryContract';
import { BODY_UNLOADED, isBodyUnloaded, unloadedCopy, withBody, withoutMark } from './bodyMark';
import { reviewLogFromPages } from '../model/memory';

describeRepositoryContract('in-memory snapshot', () => ({ repository: new KnowledgeBaseSnapshot(EMPTY_SEED) }));

describe('the unloaded-body mark', () => {
  it('travels with copies but never into JSON', () => {
    const page = contractPage('n_0001_aaaa');
    const marked = unloadedCopy(page);
    expect(marked.bodyMd).toBe('');
    expect(isBodyUnloaded(marked)).toBe(true);
    expect(isBodyUnloaded(page)).toBe(false);
    const copied = { ...marked, title: 'Edited' };
    expect(isBodyUnloaded(copied)).toBe(true);
    expect(Object.keys(marked)).toEqual(Object.keys(page));
    expect(JSON.parse(JSON.stringify(marked))).toEqual({ ...page, bodyMd: '' });
    expect(BODY_UNLOADED).toBe(Symbol.for('zemro.bodyUnloaded'));
  });

  it('goes when a body is attached or the record is stored', () => {
    const marked = unloadedCopy(contractPage('n_0001_aaaa'));
    const attached = withBody(marked, 'Body');
    expect(attached.bodyMd).toBe('Body');
    expect(isBodyUnloaded(attached)).toBe(false);
    expect(isBodyUnloaded(marked)).toBe(true);
    expect(isBodyUnloaded(withoutMark(marked))).toBe(false);
  });
});

describe('KnowledgeBaseSnapshot', () => {
  it('copies its seed and removes links with their page', async () => {
    const a = contractPage('n_0001_aaaa');
    const b = contractPage('n_0002_bbbb');
    const seed = {
      ...EMPTY_SEED,
      nodes: [a, b],
      edges: [
        { srcId: a.id, dstId: b.id, type: 'related' },
        { srcId: b.id, dstId: 'n_0003_cccc', type: 'related' },
      ],
    };
    const snapshot = new KnowledgeBaseSnapshot(seed);
    seed.nodes[0].title = 'changed after';
    expect((await snapshot.loadNodes())[0].title).toBe('Page n_0001_aaaa');
    expect(await snapshot.loadQuizzes()).toEqual([]);
    await snapshot.deleteNode(a.id);
    expect(await snapshot.loadEdges()).toEqual([{ srcId: b.id, dstId: 'n_0003_cccc', type: 'related' }]);
  });

  it('writes a new page with an unloaded mark as an empty body', async () => {
    const snapshot = new KnowledgeBaseSnapshot(EMPTY_SEED);
    await snapshot.upsertNode(unloadedCopy(contractPage('n_0001_aaaa')));
    const [stored] = await snapshot.loadNodes();
    expect(stored.bodyMd).toBe('');
    expect(isBodyUnloaded(stored)).toBe(false);
  });

  it('fills the lists its seed leaves out with the sample wiki, and the default repository its review log', async () => {
    const sample = new KnowledgeBaseSnapshot();
    expect(await sample.loadNodes()).toEqual(SAMPLE_WIKI.pages);
    expect(await sample.loadEdges()).toHaveLength(155);
    expect(await sample.loadQuizzes()).toHaveLength(273);
    expect(await sample.loadSources()).toHaveLength(15);
    expect(await sample.loadTrees()).toEqual([SAMPLE_WIKI.volume]);
    expect(await sample.loadReviewLog()).toEqual([]);

    const mine = contractPage('n_0200_mine');
    const partial = new KnowledgeBaseSnapshot({ nodes: [mine], reviewLog: [] });
    await partial.upsertSource({ id: 's_0099_mine', importedAt: '2026-01-01T00:00:00.000Z', summaryMd: '' });
    expect((await partial.loadNodes()).map((page) => page.id)).toEqual([mine.id]);
    expect(await partial.loadQuizzes()).toHaveLength(273);
    // A write made before the sample was read in lands on top of it.
    expect((await partial.loadSources()).map((source) => source.id).slice(-2)).toEqual(['s_0015', 's_0099_mine']);

    const installed = getRepository();
    expect(await installed.loadReviewLog()).toEqual(sampleReviewLog);
    expect(sampleReviewLog.length).toBeGreaterThan(150);
  });

  it('derives a review log from reviewed pages: one correct answer per quiz', () => {
    const reviewed = contractPage('n_0001_aaaa', { lastReviewedAt: '2024-04-01T09:00:00.000Z' });
    const fresh = contractPage('n_0002_bbbb');
    const quizzes: Quiz[] = ['n_0001_aaaa_q1', 'n_0001_aaaa_q2', 'n_0002_bbbb_q1'].map((id) => ({
      id,
      nodeId: id.slice(0, 11),
      kind: 'truefalse',
      prompt: 'p',
      answer: 'true',
    }));
    expect(reviewLogFromPages([reviewed, fresh], quizzes)).toEqual([
      { nodeId: reviewed.id, quizId: 'n_0001_aaaa_q1', reviewedAt: '2024-04-01T09:00:00.000Z', correct: true },
      { nodeId: reviewed.id, quizId: 'n_0001_aaaa_q2', reviewedAt: '2024-04-01T09:00:00.000Z', correct: true },
    ]);
  });
});

describe('installation', () => {
  it('starts with the in-memory base and tells listeners of each installation', async () => {
    const initial = getRepository();
    expect(initial).toBeInstanceOf(KnowledgeBaseSnapshot);
    expect(getRepository()).toBe(initial);
    const seen: unknown[] = [];
    const stop = onRepositoryInstalled((repository) => seen.push(repository));
    const next = new KnowledgeBaseSnapshot();
    setRepository(next);
    expect(getRepository()).toBe(next);
    expect(seen).toEqual([next]);
    stop();
    setRepository(initial);
    expect(seen).toHaveLength(1);
  });

  it('reads and clears the focus flag in one step', () => {
    // Set at start.
    expect(takeFocusFlag()).toBe(true);
    expect(takeFocusFlag()).toBe(false);
    noteWindowFocused();
    expect(takeFocusFlag()).toBe(true);
    expect(takeFocusFlag()).toBe(false);
  });
});
