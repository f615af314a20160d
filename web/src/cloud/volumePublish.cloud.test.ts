// Publishing and withdrawing volumes against the real cloud service
// (throwaway PostgreSQL), spoken to by supabase-js as the program uses it.
import type { SupabaseClient } from '@supabase/supabase-js';
import { describe, expect, it, vi } from 'vitest';

import { cloudServiceForFile } from './testing/cloudService';
import { publishVolume, unpublishVolume, VolumeTooLargeError } from './volumePublish';
import type { PublishedSnapshot } from './volumeSnapshot';

vi.setConfig({ testTimeout: 120_000, hookTimeout: 120_000 });

const service = cloudServiceForFile();

const snapshot = (title: string, pages = 1, body = 'Body'): PublishedSnapshot => ({
  schema: 1,
  title,
  description: `About ${title}`,
  language: 'English',
  tags: ['a', 'b'],
  categories: [{ path: 'Ch' }],
  nodes: Array.from({ length: pages }, (_, i) => ({
    title: `P${i}`,
    categoryPath: 'Ch',
    summary: '',
    bodyMd: body,
    order: i,
    links: [],
    tags: [],
    quizzes: [],
  })),
});

const volumeRows = (id: string) => service().sql('select * from public.volumes where id = $1', [id]);
const versionRows = (id: string) => service().sql('select * from public.volume_versions where volume_id = $1 order by version_no', [id]);
const objectNames = async (volumeId: string) => {
  const { data } = await service().admin().storage.from('volumes').list(volumeId);
  return (data ?? []).map((entry) => `${volumeId}/${entry.name}`).sort();
};
const objectText = async (client: SupabaseClient, name: string) => {
  const { data, error } = await client.storage.from('volumes').download(name);
  if (error) throw error;
  return data.text();
};

describe('publishVolume', () => {
  it('publishes a first version, a second under a new object with the first kept, then withdraws both', async () => {
    const { client, id: owner } = await service().signedIn('publisher');
    const first = await publishVolume(client, owner, snapshot('Linear Algebra, Part 1', 2), { authorName: 'Ada', sourceTreeId: 't_0001' });
    expect(first.slug).toMatch(/^linear-algebra-part-1-[0-9a-f]{8}$/);
    const [row] = await volumeRows(first.volumeId);
    expect(row).toMatchObject({
      owner_id: owner,
      author_name: 'Ada',
      slug: first.slug,
      title: 'Linear Algebra, Part 1',
      tags: ['a', 'b'],
      discipline: 'Others',
      status: 'published',
      source_tree_id: 't_0001',
      latest_version_id: first.versionId,
    });
    const [v1] = await versionRows(first.volumeId);
    expect(v1).toMatchObject({ version_no: 1, node_count: 2, outline: { categories: [{ path: 'Ch' }], nodes: [{ title: 'P0' }, { title: 'P1' }] } });
    expect(Number(v1.size_bytes)).toBe(new TextEncoder().encode(JSON.stringify(snapshot('Linear Algebra, Part 1', 2))).length);
    expect(JSON.parse(await objectText(client, String(v1.content_ref))).title).toBe('Linear Algebra, Part 1');

    const second = await publishVolume(client, owner, snapshot('Linear Algebra', 3), {
      volumeId: first.volumeId,
      authorName: 'Ada L.',
      discipline: 'Science',
      sourceTreeId: 't_0001',
    });
    expect(second).toMatchObject({ volumeId: first.volumeId, slug: first.slug });
    const versions = await versionRows(first.volumeId);
    expect(versions.map((v) => v.version_no)).toEqual([1, 2]);
    expect(versions[1].content_ref).not.toBe(versions[0].content_ref);
    expect((await volumeRows(first.volumeId))[0]).toMatchObject({ title: 'Linear Algebra', discipline: 'Science', author_name: 'Ada L.', latest_version_id: second.versionId });
    expect(await objectNames(first.volumeId)).toEqual([versions[0].content_ref, versions[1].content_ref].sort());
    // Anyone signed in reads a published version's file.
    const { client: reader } = await service().signedIn('reader');
    expect(JSON.parse(await objectText(reader, String(versions[0].content_ref))).nodes).toHaveLength(2);

    await unpublishVolume(client, first.volumeId);
    expect(await volumeRows(first.volumeId)).toEqual([]);
    expect(await objectNames(first.volumeId)).toEqual([]);
  });

  it('takes back the row and the object when the first version is refused after the upload', async () => {
    const { client, id: owner } = await service().signedIn('refused');
    await service().sql(`create or replace function public.refuse_thirteen() returns trigger language plpgsql as $$
      begin if new.node_count = 13 then raise exception 'version refused'; end if; return new; end $$`);
    await service().sql('create or replace trigger refuse_thirteen before insert on public.volume_versions for each row execute function public.refuse_thirteen()');
    const objects = () => service().sql("select name from storage.objects where bucket_id = 'volumes' order by name");
    const before = await objects();
    try {
      await expect(publishVolume(client, owner, snapshot('Thirteen', 13), {})).rejects.toThrow('version refused');
      expect(await service().sql('select id from public.volumes where owner_id = $1', [owner])).toEqual([]);
      expect(await objects()).toEqual(before);
    } finally {
      await service().sql('drop trigger refuse_thirteen on public.volume_versions');
    }
  });

  it('lets one of two simultaneous new versions win; the loser leaves no object behind', async () => {
    // Both publishes read the highest version before either goes on, as a true race has it: on a
    // busy machine the first could otherwise finish before the second read, and both would win.
    const held: (() => void)[] = [];
    const bothRead = async (input: RequestInfo | URL, init?: RequestInit) => {
      const answer = await fetch(input, init);
      const url = input instanceof Request ? input.url : String(input);
      if ((init?.method ?? 'GET') === 'GET' && url.includes('/rest/v1/volume_versions') && held.length < 2) {
        await new Promise<void>((resolve) => {
          held.push(resolve);
          if (held.length === 2) held.forEach((go) => go());
        });
      }
      return answer;
    };
    const { client, id: owner } = await service().signedIn('racer', bothRead);
    const first = await publishVolume(client, owner, snapshot('Race'), {});
    const tries = await Promise.allSettled([
      publishVolume(client, owner, snapshot('Race', 2), { volumeId: first.volumeId }),
      publishVolume(client, owner, snapshot('Race', 3), { volumeId: first.volumeId }),
    ]);
    const won = tries.filter((t) => t.status === 'fulfilled');
    const lost = tries.filter((t): t is PromiseRejectedResult => t.status === 'rejected');
    expect(won).toHaveLength(1);
    expect(lost).toHaveLength(1);
    expect(String(lost[0].reason.message)).toMatch(/duplicate|unique/i);
    const versions = await versionRows(first.volumeId);
    expect(versions.map((v) => v.version_no)).toEqual([1, 2]);
    expect(await objectNames(first.volumeId)).toEqual(versions.map((v) => String(v.content_ref)).sort());
    expect((await volumeRows(first.volumeId))[0].latest_version_id).toBe(versions[1].id);
  });

  it('turns a size refusal of the storage into VolumeTooLargeError and leaves nothing', async () => {
    const { client, id: owner } = await service().signedIn('large');
    await service().sql("update storage.buckets set file_size_limit = 2000 where id = 'volumes'");
    try {
      await expect(publishVolume(client, owner, snapshot('Big', 1, 'x'.repeat(5000)), {})).rejects.toBeInstanceOf(VolumeTooLargeError);
      expect(await service().sql('select id from public.volumes where owner_id = $1', [owner])).toEqual([]);
    } finally {
      await service().sql("update storage.buckets set file_size_limit = 20971520 where id = 'volumes'");
    }
  });

  it('refuses a new version of another account’s copy and keeps it whole', async () => {
    const { client: owner, id: ownerId } = await service().signedIn('owner');
    const mine = await publishVolume(owner, ownerId, snapshot('Mine'), {});
    const { client: other, id: otherId } = await service().signedIn('other');
    await expect(publishVolume(other, otherId, snapshot('Taken'), { volumeId: mine.volumeId })).rejects.toThrow();
    expect((await volumeRows(mine.volumeId))[0]).toMatchObject({ title: 'Mine', latest_version_id: mine.versionId });
    expect(await versionRows(mine.volumeId)).toHaveLength(1);
    expect(await objectNames(mine.volumeId)).toHaveLength(1);
  });
});
