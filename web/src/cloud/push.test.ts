// Planning a push: which parts are uploaded against a base head, and the
// refusals that send a push back to a whole one.
import { describe, expect, it } from 'vitest';

import type { KnowledgeBaseBackup } from '../model/types';
import type { CloudStore } from './cloudStore';
import { emptyDirtySet, foldSyncMarks, type DirtySet } from './dirtySet';
import { partPaths, type SyncHead } from './head';
import { PartCache } from './partCache';
import { inThreadEncoder, type PartEncoder } from './partEncoder';
import { pullParts } from './pull';
import { planPush, pushParts } from './push';
import { shardIndex } from './shard';
import { memoryCloudStore } from './testing/memoryCloudStore';
import { nodePartWorkers } from './testing/nodePartWorkers';
import { page, syncBase } from './testing/syncBase';

const UID = 'acct-1';
const all = (): DirtySet => ({ ...emptyDirtySet(), all: true });
const marks = (...list: [kind: 'n' | 'g' | 'm', treeId: string, nodeId: string][]) =>
  foldSyncMarks(list.map(([kind, treeId, nodeId]) => ({ kind, treeId, nodeId })));

async function committed(local: KnowledgeBaseBackup): Promise<SyncHead> {
  const { parts } = await planPush({ account: UID, local, base: null, dirty: all() });
  return { uid: UID, version: 1, activeTreeId: 't_0001', parts };
}

const edited = (kb: KnowledgeBaseBackup, id: string): KnowledgeBaseBackup => ({
  ...kb,
  nodes: kb.nodes.map((p) => (p.id === id ? { ...p, bodyMd: 'changed' } : p)),
});

describe('planPush', () => {
  it('plans every part of a whole push under six shards, and nothing again for the same base', async () => {
    const kb = syncBase();
    const first = await planPush({ account: UID, local: kb, base: null, dirty: all() });
    expect(Object.keys(first.parts.volumes).sort()).toEqual(['_orphans', 't_0001', 't_0002_beta']);
    expect(first.uploads).toHaveLength(1 + 3 * 7);
    expect(first.uploads.every((u) => u.changed && u.objectName.startsWith(`${UID}/`))).toBe(true);
    const again = await planPush({ account: UID, local: kb, base: await committed(kb), dirty: all() });
    expect(again.uploads).toEqual([]);
    const forced = await planPush({ account: UID, local: kb, base: await committed(kb), dirty: all(), reupload: true });
    expect(forced.uploads.map((u) => u.changed)).toEqual(new Array(22).fill(false));
  });

  it('uploads only the dirty shard of an edited page', async () => {
    const kb = syncBase();
    const base = await committed(kb);
    const { parts, uploads } = await planPush({ account: UID, local: edited(kb, 'n_0042_zz9q'), base, dirty: marks(['n', 't_0001', 'n_0042_zz9q']) });
    const k = shardIndex('n_0042_zz9q');
    expect(uploads.map((u) => u.partName)).toEqual([`shard:t_0001/${k}`]);
    expect(parts.volumes.t_0001.shards.filter((hash, i) => hash !== base.parts.volumes.t_0001.shards[i])).toHaveLength(1);
    expect(parts.global).toBe(base.parts.global);
  });

  it('adds a volume the base lacks whole, and drops an emptied one that lost its record when the global part is dirty', async () => {
    const kb = syncBase();
    const base = await committed(kb);
    const withNew: KnowledgeBaseBackup = {
      ...kb,
      trees: [...kb.trees.filter((v) => v.id !== 't_0002_beta'), { ...kb.trees[0], id: 't_0003_new', status: 'archived' }],
      nodes: [...kb.nodes.filter((p) => p.treeId !== 't_0002_beta'), page('n_0300_abcd', 't_0003_new')],
      annotations: [],
      internalizedEvents: [],
    };
    const dirty = marks(['g', '', ''], ['n', 't_0002_beta', 'n_0007_知识库'], ['m', 't_0002_beta', ''], ['n', 't_0003_new', 'n_0300_abcd']);
    const { parts, uploads } = await planPush({ account: UID, local: withNew, base, dirty });
    expect(Object.keys(parts.volumes).sort()).toEqual(['_orphans', 't_0001', 't_0003_new']);
    expect(uploads.filter((u) => u.partName.startsWith('shard:t_0003_new/'))).toHaveLength(6);
    expect(uploads.some((u) => u.partName.includes('t_0002_beta'))).toBe(false);
  });

  it.each<[string, (base: SyncHead) => SyncHead, DirtySet, RegExp]>([
    [
      'dirty shards of a volume under another K',
      (base) => ({ ...base, parts: { ...base.parts, volumes: { ...base.parts.volumes, t_0001: { ...base.parts.volumes.t_0001, K: 8, shards: [...base.parts.volumes.t_0001.shards, ...base.parts.volumes.t_0001.shards.slice(0, 2)] } } } }),
      marks(['n', 't_0001', 'n_0001_abcd']),
      /^volume t_0001 has K=8 but the dirty shards are under K=6: push it with dirty\.all$/,
    ],
    [
      'a dirty shard out of range',
      (base) => base,
      { ...emptyDirtySet(), shards: new Map([['t_0001', new Set([9])]]) },
      /^dirty shard 9 out of range for t_0001 \(K=6\)$/,
    ],
  ])('refuses %s', async (_case, change, dirty, message) => {
    const kb = syncBase();
    await expect(planPush({ account: UID, local: kb, base: change(await committed(kb)), dirty })).rejects.toThrow(message);
  });
});

describe('pushParts and pullParts against a store in memory', () => {
  const push = (store: CloudStore, local: KnowledgeBaseBackup, base: SyncHead | null = null, encoder?: PartEncoder) =>
    pushParts(store, { account: UID, local, base, dirty: all(), activeTreeId: 't_0001', outline: [], cache: new PartCache(), encoder });

  it.each<[string, string[], string | null, number]>([
    ['repeats a deadlocked commit three times', ['40P01', '40P01', '40P01'], null, 4],
    ['gives up after a fourth deadlock', ['40P01', '40P01', '40P01', '40P01'], '40P01', 4],
    ['uploads again once after missing objects', ['P0002'], null, 2],
    ['raises a second missing-objects answer as missing (commit)', ['P0002', 'P0002'], 'shard sync: referenced objects missing (commit)', 2],
    ['raises another account as the mismatch', ['KB001'], 'shard sync refused: expected acct-1, account kb_commit ran as is acct-1', 1],
    ['raises a size refusal as a quota error of the head', ['54000'], 'refused (54000)', 1],
  ])('%s', async (_case, refusals, failure, calls) => {
    const store = memoryCloudStore(UID);
    store.refuseCommits = [...refusals];
    const run = push(store, syncBase());
    if (failure === null) await expect(run).resolves.toMatchObject({ kind: 'committed' });
    else await expect(run).rejects.toThrow(failure);
    expect(store.commits).toHaveLength(calls);
  });

  // Parts hashed two at a time, each answer a turn of the event loop late, as workers answer.
  const laterEncoder: PartEncoder = {
    width: 2,
    encode: async (part) => {
      await new Promise((resolve) => setTimeout(resolve, 0));
      return inThreadEncoder.encode(part);
    },
  };

  it.each<[string, () => Promise<PartEncoder & { close?: () => void }>]>([
    ['two at a time', async () => laterEncoder],
    ['on worker threads', () => nodePartWorkers(2)],
  ])('uploads and commits the same objects and head with parts hashed %s', async (_case, makeEncoder) => {
    const reference = memoryCloudStore(UID);
    await push(reference, syncBase(), null, inThreadEncoder);
    const store = memoryCloudStore(UID);
    const encoder = await makeEncoder();
    try {
      expect(await push(store, syncBase(), null, encoder)).toMatchObject({ kind: 'committed', head: reference.head });
    } finally {
      encoder.close?.();
    }
    expect(store.objects).toEqual(reference.objects);
    expect(store.commits).toEqual(reference.commits);
  });

  it.each<[string, PartEncoder]>([
    ['on this thread', inThreadEncoder],
    ['two at a time', laterEncoder],
  ])('ends with a failed upload and commits nothing while parts are hashed %s', async (_case, encoder) => {
    const store = memoryCloudStore(UID);
    let hashed = 0;
    const counting: PartEncoder = { width: encoder.width, encode: (part) => encoder.encode(part).finally(() => hashed++) };
    const failing = {
      ...store,
      async upload(name: string, bytes: Uint8Array) {
        if (name.includes('/t_0001/2-')) throw new Error('upload refused');
        return store.upload(name, bytes);
      },
    };
    await expect(push(failing, syncBase(), null, counting)).rejects.toThrow('upload refused');
    // Every part was hashed before the push ended, and no head moved.
    expect(hashed).toBe(1 + 3 * 7);
    expect(store.commits).toEqual([]);
    expect(store.head).toBeNull();
  });

  it('answers a conflict with the head now in the cloud', async () => {
    const store = memoryCloudStore(UID);
    await push(store, syncBase());
    const stale: SyncHead = { ...(store.head as SyncHead), version: 0 };
    const result = await push(store, edited(syncBase(), 'n_0001_abcd'), { ...stale, version: 1 });
    expect(result).toMatchObject({ kind: 'committed' });
    const lost = await push(store, edited(syncBase(), 'n_0042_zz9q'), { ...stale, version: 1 });
    expect(lost).toEqual({ kind: 'conflict', head: store.head });
  });

  it('re-reads the head once when a part is missing and the head moved meanwhile', async () => {
    const store = memoryCloudStore(UID);
    await push(store, syncBase());
    const first = store.head as SyncHead;
    await push(store, edited(syncBase(), 'n_0001_abcd'), first);
    const second = store.head as SyncHead;
    // The older head's parts are gone, as a collector would leave them after the newer commit.
    const removed = new Set([...store.objects.keys()].filter((name) => !partPaths(UID, second.parts).includes(name)));
    for (const name of removed) store.objects.delete(name);
    store.head = first;
    store.beforeDownload = (name) => {
      if (removed.has(name)) store.head = second;
    };
    const result = await pullParts(store, { account: UID, known: null, cache: new PartCache() });
    expect(result).toMatchObject({ kind: 'changed', head: second });
  });
});
