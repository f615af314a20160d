// The store's publishing actions over the desktop repository and a real
// database, against the real cloud service (throwaway PostgreSQL) through
// the program's own publisher on supabase-js.
import type { SupabaseClient } from '@supabase/supabase-js';
import { afterAll, afterEach, describe, expect, it, vi } from 'vitest';

import { cloudPublisher } from '../cloud/community';
import { cloudServiceForFile } from '../cloud/testing/cloudService';
import type { Quiz, Translation, Volume, WikiNode } from '../model/types';
import { createAppStore } from './appStore';
import { setCommunityPublisher } from './slices/community';
import { setSyncRequests } from './syncRequests';
import { contractPage } from './testing/repositoryContract';
import { disposeTemplate, openTestVault, type TestVault } from './testing/nodeVault';

vi.setConfig({ testTimeout: 120_000, hookTimeout: 120_000 });

const service = cloudServiceForFile();
afterAll(() => disposeTemplate());

const vaults: TestVault[] = [];
afterEach(() => {
  for (const vault of vaults.splice(0)) vault.dispose();
  setCommunityPublisher(null);
  setSyncRequests(null);
});

const shelf = (id: string, over: Partial<Volume> = {}): Volume => ({
  id,
  name: 'Shelved',
  status: 'archived',
  createdAt: '2024-01-01T00:00:00.000Z',
  archivedAt: '2024-06-01T00:00:00.000Z',
  ...over,
});
const page = (id: string, treeId: string, over: Partial<WikiNode> = {}) => contractPage(id, { treeId, sortOrder: null, ...over });

/** A device: a store over its own vault, its volumes and pages stored first. */
async function device(client: SupabaseClient | null, seed: { volumes?: Volume[]; pages?: WikiNode[]; quizzes?: Quiz[]; translations?: Translation[] }) {
  const vault = await openTestVault();
  vaults.push(vault);
  const repo = vault.repository();
  for (const volume of seed.volumes ?? []) await repo.upsertTree(volume);
  for (const p of seed.pages ?? []) await repo.upsertNode(p);
  const byPage = new Map<string, Quiz[]>();
  for (const q of seed.quizzes ?? []) byPage.set(q.nodeId, [...(byPage.get(q.nodeId) ?? []), q]);
  for (const [nodeId, list] of byPage) await repo.replaceNodeQuizzes(nodeId, list);
  for (const t of seed.translations ?? []) await repo.upsertTranslation(t);
  const store = createAppStore({ repository: () => repo });
  await store.getState().hydrate();
  expect(store.getState().hydrateError).toBeNull();
  setCommunityPublisher(client ? cloudPublisher(client) : null);
  const syncs: string[] = [];
  setSyncRequests({ queueSync: async () => void syncs.push('queue'), syncNow: async () => void syncs.push('now') });
  return { store, repo, syncs };
}

const form = { title: 'Cells', description: 'About cells', language: 'English', tags: ['bio'], authorName: 'Ada', discipline: 'Science' };
const storedVolume = async (repo: { loadTrees(): Promise<Volume[]> }, id: string) => (await repo.loadTrees()).find((v) => v.id === id);

describe('publishing from the store', () => {
  it('refuses while signed out or after the session ended, and a volume whose pages are all in the trash', async () => {
    const signedOut = await device(null, { volumes: [shelf('t_0002_abcd')], pages: [page('n_0001_abcd', 't_0002_abcd')] });
    await expect(signedOut.store.getState().publishVolumeToCommunity('t_0002_abcd', form)).rejects.toThrow('Sign in to publish');
    await expect(signedOut.store.getState().unpublishVolumeFromCommunity('t_0002_abcd')).rejects.toThrow('Sign in first');

    const ended = await service().signedIn('ended');
    const afterSignOut = await device(ended.client, { volumes: [shelf('t_0002_abcd')], pages: [page('n_0001_abcd', 't_0002_abcd')] });
    await ended.client.auth.signOut({ scope: 'local' });
    await expect(afterSignOut.store.getState().publishVolumeToCommunity('t_0002_abcd', form)).rejects.toThrow('Sign in to publish');

    const { client } = await service().signedIn('empty');
    const trashed = await device(client, {
      volumes: [shelf('t_0002_abcd')],
      pages: [page('n_0001_abcd', 't_0002_abcd', { deletedAt: '2026-01-01T00:00:00.000Z' })],
    });
    await expect(trashed.store.getState().publishVolumeToCommunity('t_0002_abcd', form)).rejects.toThrow('Needs at least one page');
    await expect(trashed.store.getState().publishVolumeToCommunity('t_9999_none', form)).rejects.toThrow('Volume not found');
  });

  it('publishes the live pages with quizzes and translations, links the volume, republishes as version 2, withdraws', async () => {
    const { client, id } = await service().signedIn('author');
    const { store, repo, syncs } = await device(client, {
      volumes: [shelf('t_0002_abcd')],
      pages: [
        page('n_0001_abcd', 't_0002_abcd', { title: 'Mitosis', categoryPath: 'Cells', bodyMd: 'Split.[^1]\n[^1]: https://claude.ai/chat/1' }),
        page('n_0002_abcd', 't_0002_abcd', { title: 'Gone', deletedAt: '2026-01-01T00:00:00.000Z' }),
        page('n_0003_abcd', 't_0001', { title: 'Elsewhere' }),
      ],
      quizzes: [{ id: 'n_0001_abcd_q1', nodeId: 'n_0001_abcd', kind: 'truefalse', prompt: 'Cells split?', answer: 'true' }],
      translations: [{ id: 'n_0001_abcd:de', nodeId: 'n_0001_abcd', lang: 'de', summary: '', bodyMd: 'Teilung', createdAt: '', updatedAt: '' }],
    });
    const { slug } = await store.getState().publishVolumeToCommunity('t_0002_abcd', form);
    expect(slug).toMatch(/^cells-[0-9a-f]{8}$/);
    const copyId = (await storedVolume(repo, 't_0002_abcd'))?.publishedVolumeId;
    expect(copyId).toBeTruthy();
    expect(store.getState().trees.find((v) => v.id === 't_0002_abcd')?.publishedVolumeId).toBe(copyId);
    expect(syncs).toContain('now');
    const [row] = await service().sql('select owner_id, author_name, discipline, source_tree_id, latest_version_id from public.volumes where id = $1', [copyId]);
    expect(row).toMatchObject({ owner_id: id, author_name: 'Ada', discipline: 'Science', source_tree_id: 't_0002_abcd' });
    const [version] = await service().sql('select content_ref from public.volume_versions where id = $1', [row.latest_version_id]);
    const { data } = await client.storage.from('volumes').download(String(version.content_ref));
    const snapshot = JSON.parse(await data!.text());
    expect(snapshot.nodes).toEqual([
      {
        title: 'Mitosis',
        categoryPath: 'Cells',
        summary: expect.any(String),
        bodyMd: 'Split.',
        order: expect.any(Number),
        links: expect.any(Array),
        tags: expect.any(Array),
        quizzes: [{ kind: 'truefalse', prompt: 'Cells split?', answer: 'true' }],
        translations: [{ lang: 'de', summary: '', bodyMd: 'Teilung' }],
      },
    ]);

    await store.getState().publishVolumeToCommunity('t_0002_abcd', { ...form, discipline: null });
    expect((await storedVolume(repo, 't_0002_abcd'))?.publishedVolumeId).toBe(copyId);
    const versions = await service().sql('select version_no from public.volume_versions where volume_id = $1 order by version_no', [copyId]);
    expect(versions.map((v) => v.version_no)).toEqual([1, 2]);
    expect((await service().sql('select discipline from public.volumes where id = $1', [copyId]))[0].discipline).toBe('Science');

    await store.getState().unpublishVolumeFromCommunity('t_0002_abcd');
    expect(await service().sql('select id from public.volumes where id = $1', [copyId])).toEqual([]);
    expect((await storedVolume(repo, 't_0002_abcd'))?.publishedVolumeId).toBeUndefined();
  });

  it('deleting a published volume withdraws its copy', async () => {
    const { client } = await service().signedIn('deleter');
    const { store } = await device(client, { volumes: [shelf('t_0002_abcd')], pages: [page('n_0001_abcd', 't_0002_abcd')] });
    await store.getState().publishVolumeToCommunity('t_0002_abcd', form);
    const copyId = store.getState().trees.find((v) => v.id === 't_0002_abcd')?.publishedVolumeId;
    await store.getState().deleteTree('t_0002_abcd');
    expect(store.getState().trees.some((v) => v.id === 't_0002_abcd')).toBe(false);
    expect(await service().sql('select id from public.volumes where id = $1', [copyId])).toEqual([]);
  });
});

describe('reconcilePublishedVolumes', () => {
  it('links only the account’s own copies, and drops a link once the copy is gone', async () => {
    const a = await service().signedIn('owner-a');
    const b = await service().signedIn('owner-b');
    const first = await device(a.client, { pages: [page('n_0001_abcd', 't_0001')] });
    await first.store.getState().publishVolumeToCommunity('t_0001', form);
    const copyId = first.store.getState().trees.find((v) => v.id === 't_0001')?.publishedVolumeId;
    expect(copyId).toBeTruthy();

    // A second device of the same account learns the link.
    const second = await device(await service().signIn(a.email), { pages: [page('n_0001_abcd', 't_0001')] });
    await second.store.getState().reconcilePublishedVolumes();
    expect((await storedVolume(second.repo, 't_0001'))?.publishedVolumeId).toBe(copyId);
    expect(second.syncs).toContain('now');

    // Another account has a "t_0001" too; a published copy of someone else is never linked.
    const other = await device(b.client, { pages: [page('n_0001_abcd', 't_0001')] });
    await other.store.getState().reconcilePublishedVolumes();
    expect((await storedVolume(other.repo, 't_0001'))?.publishedVolumeId).toBeUndefined();
    expect(other.syncs).toEqual([]);

    // The copy is withdrawn on the web (its snapshots first, as a volume holding some stays): the next reconciliation drops the link.
    await service().sql("delete from storage.objects where bucket_id = 'volumes' and name like $1", [`${copyId}/%`]);
    await service().sql('delete from public.volumes where id = $1', [copyId]);
    await first.store.getState().reconcilePublishedVolumes();
    expect((await storedVolume(first.repo, 't_0001'))?.publishedVolumeId).toBeUndefined();
    expect(first.store.getState().trees.find((v) => v.id === 't_0001')?.publishedVolumeId).toBeUndefined();
  });

  it('changes nothing when the rows cannot be read', async () => {
    const a = await service().signedIn('unreadable');
    const d = await device(a.client, { volumes: [shelf('t_0002_abcd', { publishedVolumeId: '11111111-1111-1111-1111-111111111111' })] });
    await service().sql('alter table public.volumes rename to volumes_away');
    try {
      await d.store.getState().reconcilePublishedVolumes();
    } finally {
      await service().sql('alter table public.volumes_away rename to volumes');
    }
    expect((await storedVolume(d.repo, 't_0002_abcd'))?.publishedVolumeId).toBe('11111111-1111-1111-1111-111111111111');
  });
});
