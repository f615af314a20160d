// Part storage and the checked download against the real cloud service on a
// throwaway PostgreSQL, spoken to by the program's own supabase-js.
import type { SupabaseClient } from '@supabase/supabase-js';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';

import { downloadPart } from './downloadPart';
import { globalObjectName, metaObjectName, shardObjectName } from './head';
import { mapConcurrent } from './mapConcurrent';
import { encodePart, partHash } from './partCodec';
import { PartCache } from './partCache';
import { isGlobalPart, isMetaPartOf, isShardPartOf, partitionKnowledgeBase } from './parts';
import { createPartStorage, type PartStorage } from './partStore';
import { CloudError, ShardCorruptError, ShardMissingError } from './syncErrors';
import { startCloudService, type CloudService } from './testing/cloudService';
import { syncBase } from './testing/syncBase';

vi.setConfig({ testTimeout: 60_000, hookTimeout: 120_000 });

let service: CloudService;
let client: SupabaseClient;
let uid: string;
let storage: PartStorage;

beforeAll(async () => {
  service = await startCloudService();
  ({ client, id: uid } = await service.signedIn('parts'));
  storage = createPartStorage(client);
});
afterAll(() => service?.stop());

const parts = () => partitionKnowledgeBase(syncBase(), 6);

/** Uploads the part under its content name and answers the name and hash. */
async function put(part: object, nameOf: (hash: string) => string) {
  const hash = await partHash(part);
  const name = nameOf(hash);
  expect(await storage.upload(name, await encodePart(part))).toBe('created');
  return { name, hash };
}

/** A storage whose downloads are counted. */
function counted(inner: PartStorage) {
  const calls: boolean[] = [];
  return {
    calls,
    storage: { download: (name: string, bust: boolean) => (calls.push(bust), inner.download(name, bust)) },
  };
}

describe('part storage on the bucket "backups"', () => {
  it('knows the signed-in account, and nobody after sign-out', async () => {
    expect(await storage.signedInAccount()).toBe(uid);
    const other = await service.signedIn('leaving');
    const leaving = createPartStorage(other.client);
    await other.client.auth.signOut({ scope: 'local' });
    expect(await leaving.signedInAccount()).toBeNull();
  });

  it('creates an object once; a second upload answers "exists" and keeps the first body', async () => {
    const { global } = parts();
    const { name, hash } = await put(global, (h) => globalObjectName(uid, h));
    expect(await storage.upload(name, await encodePart({ ...global, trees: [] }))).toBe('exists');
    expect(await downloadPart(storage, new PartCache(), name, hash, isGlobalPart)).toEqual(global);
  });

  it('refuses an upload outside the account folder with a CloudError carrying the status', async () => {
    const error = await storage.upload('someone-else/g-0000000000000000.json.gz', new Uint8Array([1])).catch((e) => e);
    expect(error).toBeInstanceOf(CloudError);
    expect(error.message).toMatch(/^upload someone-else\/g-0000000000000000\.json\.gz: /);
    expect(error.httpStatus).toBe(403);
    expect(error.code).toBe('403');
  });

  it('lists 101 objects in two pages in name order, with folders, and removes them', async () => {
    const folder = `${uid}/many`;
    const names = Array.from({ length: 101 }, (_, i) => `${folder}/${String(i).padStart(3, '0')}.json.gz`);
    // Four at a time, as a push uploads: the service runs only so many uploads of one account at once.
    await mapConcurrent(names, 4, (name) => storage.upload(name, new Uint8Array([i8(name)])));
    await storage.upload(`${folder}/sub/x.json.gz`, new Uint8Array([1]));
    const listing = vi.spyOn(client.storage.from('backups').constructor.prototype, 'list');
    const entries = await storage.list(folder);
    expect(listing).toHaveBeenCalledTimes(2);
    listing.mockRestore();
    expect(entries.filter((e) => !e.folder).map((e) => `${folder}/${e.name}`)).toEqual(names);
    expect(entries.find((e) => e.name === 'sub')).toEqual({ name: 'sub', folder: true, createdAt: null });
    expect(entries[0].createdAt).toMatch(/^\d{4}-\d\d-\d\dT/);

    await storage.remove(names);
    await storage.remove([]);
    expect((await storage.list(folder)).map((e) => e.name)).toEqual(['sub']);
  });

  it('prepares addresses 100 a request, downloads with them, and replaces one that ran out', async () => {
    let now = Date.now();
    const timed = createPartStorage(client, { now: () => now });
    const set = parts();
    const meta = set.metas[1];
    const { name, hash } = await put(meta, (h) => metaObjectName(uid, meta.treeId, h));
    const prototype = client.storage.from('backups').constructor.prototype;
    const signOne = vi.spyOn(prototype, 'createSignedUrl');
    const signMany = vi.spyOn(prototype, 'createSignedUrls');
    const absent = Array.from({ length: 100 }, (_, i) => `${uid}/v/t_0001/meta-${i.toString(16).padStart(16, 'f')}.json.gz`);
    await timed.prepareDownloads([...absent, name]);
    expect(signMany.mock.calls.map(([names]) => (names as string[]).length)).toEqual([100, 1]);
    await downloadPart(timed, new PartCache(), name, hash, isMetaPartOf(meta.treeId));
    expect(signOne).not.toHaveBeenCalled();
    expect(await timed.download(absent[0], false)).toBeNull();
    expect(signOne).toHaveBeenCalledTimes(1);
    signOne.mockClear();
    signMany.mockRestore();
    await timed.prepareDownloads([name]);
    now += 46_000;
    await downloadPart(timed, new PartCache(), name, hash, isMetaPartOf(meta.treeId));
    expect(signOne).toHaveBeenCalledTimes(1);
    signOne.mockRestore();
  });
});

describe('checked download', () => {
  it('refuses a body replaced through the service role, three times, then raises ShardCorruptError', async () => {
    const shard = parts().shards.find((s) => s.nodes.length > 0 && s.treeId === 't_0001')!;
    const { name, hash } = await put(shard, (h) => shardObjectName(uid, shard.treeId, shard.k, h));
    // Parses, has the right shape, but is not the content the name says.
    const forged = { ...shard, nodes: [{ ...shard.nodes[0], title: 'Forged' }] };
    const { error } = await service
      .admin()
      .storage.from('backups')
      .upload(name, await encodePart(forged), { contentType: 'application/gzip', upsert: true });
    expect(error).toBeNull();

    const { calls, storage: spying } = counted(storage);
    const cache = new PartCache();
    const failure = await downloadPart(spying, cache, name, hash, isShardPartOf(shard.treeId, shard.k, 6)).catch((e) => e);
    expect(failure).toBeInstanceOf(ShardCorruptError);
    expect(failure.message).toMatch(new RegExp(`^shard sync: ${name} is corrupt \\(part content hashes to [0-9a-f]{16}, expected ${hash}\\)$`));
    expect(calls).toEqual([false, true, true]);
    expect(cache.has(name)).toBe(false);
  });

  it('raises ShardMissingError with phase "download" for an object that is not there', async () => {
    const name = globalObjectName(uid, '0123456789abcdef');
    const { calls, storage: spying } = counted(storage);
    const failure = await downloadPart(spying, new PartCache(), name, '0123456789abcdef', isGlobalPart).catch((e) => e);
    expect(failure).toBeInstanceOf(ShardMissingError);
    expect(failure.message).toBe(`shard sync: ${name} missing (download)`);
    expect(failure.phase).toBe('download');
    expect(calls).toHaveLength(3);
  });

  it('takes a cached part without a download, and downloads past a stale or wrong-shaped cache entry', async () => {
    const shard = parts().shards.find((s) => s.treeId === 't_0002_beta' && s.nodes.length > 0)!;
    const { name, hash } = await put(shard, (h) => shardObjectName(uid, shard.treeId, shard.k, h));
    const cache = new PartCache();
    const { calls, storage: spying } = counted(storage);
    const isShard = isShardPartOf(shard.treeId, shard.k, 6);

    expect(await downloadPart(spying, cache, name, hash, isShard)).toEqual(shard);
    expect(await downloadPart(spying, cache, name, hash, isShard)).toEqual(shard);
    expect(calls).toHaveLength(1);

    cache.set(name, JSON.stringify({ ...shard, nodes: [] }));
    expect(await downloadPart(spying, cache, name, hash, isShard)).toEqual(shard);
    cache.set(name, JSON.stringify({ ...shard, k: shard.k + 1 }));
    expect(await downloadPart(spying, cache, name, hash, isShard)).toEqual(shard);
    cache.set(name, '{not json');
    expect(await downloadPart(spying, cache, name, hash, isShard)).toEqual(shard);
    expect(calls).toHaveLength(4);
    expect(JSON.parse(cache.get(name)!)).toEqual(shard);
  });

  it('refuses a body of the right content under the wrong shape', async () => {
    const meta = parts().metas[2];
    const { name, hash } = await put(meta, (h) => metaObjectName(uid, meta.treeId, h));
    const failure = await downloadPart(storage, new PartCache(), name, hash, isMetaPartOf('t_0001')).catch((e) => e);
    expect(failure).toBeInstanceOf(ShardCorruptError);
    expect(failure.reason).toBe('not the part its name says');
  });
});

function i8(name: string): number {
  return name.length % 256;
}
