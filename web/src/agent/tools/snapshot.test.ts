import { describe, expect, it } from 'vitest';
import type { Repository } from '../../store/repository';
import type { ReviewLogEntry, Source, Volume } from '../../model/types';
import { unloadedCopy } from '../../store/bodyMark';
import { readWikiSnapshot } from './snapshot';
import { page, toolEnv, VOLUME } from './testing/toolEnv';

const SHELF: Volume = { ...VOLUME, id: 't_0002', name: 'Shelf', status: 'archived', archivedAt: '2024-02-01T00:00:00.000Z' };
const source: Source = { id: 's_0001_aaaa', importedAt: '', title: 'A chat', summaryMd: '', updatedAt: '' } as Source;

function base() {
  const pages = [
    page('B page', { id: 'n_b', categoryPath: 'Z', sourceIds: [source.id] }),
    page('A page', { id: 'n_a', categoryPath: 'A', summary: '  gist  ', aliases: [' ', ' Alias '] }),
    page('Shelved', { id: 'n_s', treeId: SHELF.id }),
    page('Trashed', { id: 'n_t', deletedAt: '2024-03-01T00:00:00.000Z' }),
  ];
  const log: ReviewLogEntry[] = [
    { nodeId: 'n_a', quizId: 'n_a_q1', reviewedAt: '2024-01-01T00:00:00.000Z', correct: false },
    { nodeId: 'n_a', quizId: 'n_a_q1', reviewedAt: '2024-02-01T00:00:00.000Z', correct: true },
    { nodeId: 'n_a', quizId: '', reviewedAt: '2024-01-05T00:00:00.000Z', correct: true },
    { nodeId: 'n_s', quizId: '', reviewedAt: '2024-01-05T00:00:00.000Z', correct: true },
  ];
  return { pages, log };
}

/** A repository over the base; `bodies: false` answers whole loads only, `unreadable` leaves pages out of loadBodies. */
function repository(options: { bodies?: boolean; unreadable?: string[] } = {}): Repository {
  const { pages, log } = base();
  const repo: Partial<Repository> = {
    loadTrees: async () => [VOLUME, SHELF],
    loadNodes: async () => pages,
    loadQuizzes: async () => [],
    loadReviewLog: async () => log,
    loadSources: async () => [source],
  };
  if (options.bodies !== false) {
    repo.loadNodeIndex = async () => pages.map(unloadedCopy);
    repo.loadBodies = async (ids) => new Map(pages.filter((p) => ids.includes(p.id) && !options.unreadable?.includes(p.id)).map((p) => [p.id, p.bodyMd]));
  }
  return repo as Repository;
}

function unloadedEnv(repo: Repository) {
  const env = toolEnv();
  const state = { ...env.store.getState(), hydrated: false };
  return { ...env, store: { getState: () => state }, repository: () => repo };
}

describe('the wiki snapshot', () => {
  it.each([
    ['whole loads', repository({ bodies: false })],
    ['the page index with bodies', repository()],
  ])('reads the active volume from the repository before the store loaded, through %s', async (_name, repo) => {
    const snapshot = await readWikiSnapshot(unloadedEnv(repo));
    expect(snapshot.backup.nodes.map((p) => p.id).sort()).toEqual(['n_a', 'n_b']);
    expect(snapshot.backup.nodes.every((p) => p.bodyMd.startsWith('Body of'))).toBe(true);
    expect(snapshot.backup.trees).toEqual([VOLUME]);
    expect(snapshot.backup.reviewLog).toEqual([
      { nodeId: 'n_a', quizId: 'n_a_q1', reviewedAt: '2024-02-01T00:00:00.000Z', correct: true },
      { nodeId: 'n_a', quizId: '', reviewedAt: '2024-01-05T00:00:00.000Z', correct: true },
    ]);
    expect(snapshot.backup.sources).toEqual([source]);
    expect(snapshot.outline).toEqual([
      { id: 'n_a', title: 'A page', categoryPath: 'A', summary: 'gist', aliases: ['Alias'] },
      { id: 'n_b', title: 'B page', categoryPath: 'Z' },
    ]);
  });

  it('fails the call when a page of the active volume cannot be read', async () => {
    await expect(readWikiSnapshot(unloadedEnv(repository({ unreadable: ['n_b'] })))).rejects.toThrow('Page n_b could not be read from disk');
    await expect(readWikiSnapshot(unloadedEnv(repository({ unreadable: ['n_s'] })))).resolves.toBeDefined();
    const env = toolEnv({ pages: [page('Kept'), unloadedCopy(page('Lost', { id: 'n_lost' }))] });
    await expect(readWikiSnapshot(env)).rejects.toThrow('Page n_lost could not be read from disk');
  });

  it('loads the active volume of the loaded store and takes no sources from it', async () => {
    let loads = 0;
    const env = toolEnv({ pages: base().pages });
    const state = { ...env.store.getState(), ensureActiveVolumeLoaded: async () => void loads++ };
    const snapshot = await readWikiSnapshot({ ...env, store: { getState: () => state } });
    expect(loads).toBe(1);
    expect(snapshot.backup.nodes.map((p) => p.id).sort()).toEqual(['n_a', 'n_b']);
    expect(snapshot.backup.sources).toEqual([]);
  });
});
