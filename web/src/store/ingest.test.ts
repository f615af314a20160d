// Committing an ingest through the store over the in-memory repository: the
// step-by-step write of a repository without batches, and the starter message.

import { afterEach, describe, expect, it, vi } from 'vitest';
import { toIngestCandidates, type IngestCandidate } from '../model/replyParser';
import { collapsedSectionsFor, setInboxStorage } from '../model/changeInbox';
import type { Volume, WikiNode } from '../model/types';
import { createAppStore } from './appStore';
import { KnowledgeBaseSnapshot, type SnapshotSeed } from './memoryRepository';
import type { Repository } from './repository';
import { onboardingIndex, starterCandidates, starterInboxItem } from './starter/onboarding';
import { contractPage } from './testing/repositoryContract';

const T0 = Date.parse('2025-03-01T10:00:00.000Z');
const A = 'n_0001_aaaa';
const VOLUME: Volume = { id: 't_0001', name: '', status: 'active', createdAt: '2024-01-01T00:00:00.000Z', archivedAt: null };

afterEach(() => {
  vi.restoreAllMocks();
  setInboxStorage(undefined);
});

function seed(nodes: WikiNode[] = []): SnapshotSeed {
  return { nodes, edges: [], quizzes: [], sources: [], trees: [VOLUME], reviewLog: [] };
}

function candidate(title: string, body: string, extra: Partial<IngestCandidate> = {}): IngestCandidate {
  return { title, category_path: 'Cloud', summary: '', body_md: body, links: [], tags: [], disposition: 'new', target_id: null, quizzes: [], ...extra };
}

/** A snapshot whose nth call of a member fails. */
function failingCall(base: KnowledgeBaseSnapshot, member: keyof Repository, nth: number): Repository {
  let calls = 0;
  return new Proxy(base, {
    get(target, key, receiver) {
      const value = Reflect.get(target, key, receiver) as unknown;
      if (key !== member || typeof value !== 'function') return value;
      return async (...args: unknown[]) => {
        if (++calls === nth) throw new Error(`${String(key)} refused by the test`);
        return (value as (...a: unknown[]) => unknown).apply(target, args);
      };
    },
  }) as Repository;
}

describe('a repository without batches', () => {
  it('undoes the steps already written when a later page fails, and leaves memory alone', async () => {
    const base = new KnowledgeBaseSnapshot(seed([contractPage(A, { title: 'Storage', categoryPath: 'Cloud', bodyMd: 'Blocks.', sortOrder: 1 })]));
    // The first page is written; the second is refused.
    const repo = failingCall(base, 'upsertNode', 2);
    const store = createAppStore({ repository: () => repo, now: () => T0 });
    await store.getState().hydrate();
    const before = { nodes: await base.loadNodes(), sources: await base.loadSources(), quizzes: await base.loadQuizzes() };
    const memory = store.getState().nodes;
    const errors = vi.spyOn(console, 'error');

    await expect(
      store.getState().commitIngest([candidate('Storage', 'Objects too.'), candidate('Queues', 'Decoupling.')], { title: 'Chat' }),
    ).rejects.toThrow('upsertNode refused by the test');
    expect({ nodes: await base.loadNodes(), sources: await base.loadSources(), quizzes: await base.loadQuizzes() }).toEqual(before);
    expect(store.getState().nodes).toBe(memory);
    expect(store.getState().sources).toEqual([]);
    expect(await base.listActionLog('t_0001')).toEqual([]);
    expect(errors).not.toHaveBeenCalled();
  });
});

describe('the starter message', () => {
  it('brings a deleted onboarding page back under its id after the deletion, with its fixed quiz ids and collapsed sections', async () => {
    const kept = new Map<string, string>();
    setInboxStorage({ getItem: (key) => kept.get(key) ?? null, setItem: (key, value) => void kept.set(key, value) });
    const repo = new KnowledgeBaseSnapshot(seed());
    await repo.putTombstone({ id: 'n_ob_01_welcome', kind: 'node', deletedAt: '2026-08-01T00:00:00.000Z' });
    const store = createAppStore({ repository: () => repo, now: () => T0 });
    await store.getState().hydrate();
    const item = starterInboxItem('en', new Date(T0).toISOString());
    store.setState({ inboxItems: [item], pendingReview: { inboxId: item.id, candidates: [], conversation: null, createdAt: item.createdAt } });

    const result = await store.getState().commitIngest(toIngestCandidates(starterCandidates('en')), null, { overwriteUpdates: true });

    const welcome = result.persisted.find((entry) => entry.node.id === 'n_ob_01_welcome')?.node;
    expect(welcome?.updatedAt).toBe('2026-08-01T00:00:00.001Z');
    expect(result.persisted.every((entry) => entry.node.id.startsWith('n_ob_'))).toBe(true);
    const quizIds = new Set(onboardingIndex().quizByPrompt.values());
    expect(store.getState().quizzes.length).toBeGreaterThan(0);
    expect(store.getState().quizzes.every((quiz) => quizIds.has(quiz.id))).toBe(true);
    expect([...collapsedSectionsFor('n_ob_01_welcome')].length).toBeGreaterThan(0);
    const [entry] = await repo.listActionLog('t_0001');
    expect(entry).toMatchObject({ source: 'zemro', item: { id: 'local_starter', source: 'zemro' } });
  });
});
