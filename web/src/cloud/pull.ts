// Pulling: the parts that differ from the head this device knows, downloaded
// six at a time through the checked download (so every part hashes to its
// name), and the whole cloud copy put together from its parts. A part that
// stays missing or unreadable re-reads the head once: another device may
// have moved it meanwhile.

import type { KnowledgeBaseBackup } from '../model/types';
import type { CloudStore } from './cloudStore';
import { downloadPart } from './downloadPart';
import { globalObjectName, headVolumeIds, metaObjectName, partPaths, shardObjectName, type SyncHead } from './head';
import { mapConcurrent } from './mapConcurrent';
import { canonicalJson } from './partCodec';
import type { PartCache } from './partCache';
import {
  assembleKnowledgeBase,
  GLOBAL_PART_NAME,
  isGlobalPart,
  isMetaPartOf,
  isShardPartOf,
  metaPartName,
  shardPartName,
  type GlobalPart,
  type MetaPart,
  type ShardPart,
} from './parts';
import { checkSignedIn } from './push';
import { ShardAccountMismatchError, ShardCorruptError, ShardMissingError } from './syncErrors';
import type { NamedPart } from './syncBase';

export interface UnchangedShard {
  k: number;
  hash: string;
  objectName: string;
}

export interface ChangedVolume {
  id: string;
  K: number;
  /** The known head lacks the volume or holds it under another K. */
  isNew: boolean;
  meta: MetaPart | null;
  shards: ShardPart[];
  unchanged: UnchangedShard[];
}

export type PullResult =
  | { kind: 'no-head' }
  | { kind: 'unchanged'; head: SyncHead }
  | { kind: 'changed'; head: SyncHead; global: GlobalPart | null; volumes: ChangedVolume[]; removed: string[] };

export interface PullRequest {
  account: string;
  known: SyncHead | null;
  cache: PartCache;
  /** Part names (shards, the global part) to take again though the known head names their hash: parts this device is behind on. */
  again?: readonly string[];
  concurrency?: number;
}

const DOWNLOADS_AT_ONCE = 6;

/** Whether two heads name the same version, parts and active volume. */
export function sameHead(a: SyncHead | null, b: SyncHead | null): boolean {
  if (!a || !b) return a === b;
  return a.version === b.version && a.activeTreeId === b.activeTreeId && canonicalJson(a.parts) === canonicalJson(b.parts);
}

const isFirstTryFailure = (error: unknown) => error instanceof ShardMissingError || error instanceof ShardCorruptError;

type Job = { objectName: string; hash: string; run: () => Promise<unknown> };

async function download(store: CloudStore, cache: PartCache, jobs: Job[], concurrency: number): Promise<unknown[]> {
  await store.prepareDownloads(jobs.filter((job) => !cache.has(job.objectName)).map((job) => job.objectName));
  return mapConcurrent(jobs, concurrency, (job) => job.run());
}

/** Downloads what differs between the known head and the cloud's head. */
export async function pullParts(store: CloudStore, request: PullRequest): Promise<PullResult> {
  const { account, known, cache } = request;
  await checkSignedIn(store, account);
  if (known && known.uid !== account) throw new ShardAccountMismatchError(account, 'known head', known.uid);
  let head = await store.readHead(account);
  if (!head) return { kind: 'no-head' };

  for (let reread = false; ; reread = true) {
    if (known && sameHead(known, head) && (request.again ?? []).length === 0) return { kind: 'unchanged', head };
    try {
      const result = await downloadChanged(store, account, known, head, cache, new Set(request.again), request.concurrency ?? DOWNLOADS_AT_ONCE);
      await checkSignedIn(store, account);
      return result;
    } catch (error) {
      if (reread || !isFirstTryFailure(error)) throw error;
      const now = await store.readHead(account);
      if (!now || now.version === head.version) throw error;
      head = now;
    }
  }
}

async function downloadChanged(
  store: CloudStore,
  account: string,
  known: SyncHead | null,
  head: SyncHead,
  cache: PartCache,
  again: ReadonlySet<string>,
  concurrency: number,
): Promise<PullResult> {
  const jobs: Job[] = [];
  let global: GlobalPart | null = null;
  if (head.parts.global !== known?.parts.global || again.has(GLOBAL_PART_NAME)) {
    const objectName = globalObjectName(account, head.parts.global);
    jobs.push({ objectName, hash: head.parts.global, run: async () => (global = await downloadPart(store, cache, objectName, head.parts.global, isGlobalPart)) });
  }

  const knownVolumes = known?.parts.volumes ?? {};
  const volumes: ChangedVolume[] = [];
  for (const id of headVolumeIds(head.parts)) {
    const entry = head.parts.volumes[id];
    const before = Object.hasOwn(knownVolumes, id) ? knownVolumes[id] : undefined;
    const isNew = !before || before.K !== entry.K;
    const volume: ChangedVolume = { id, K: entry.K, isNew, meta: null, shards: [], unchanged: [] };
    let touched = isNew;
    // A volume with a shard taken again is taken whole (from the cache where it holds the parts): after a restart
    // its other parts may be neither cached nor here (the volume deleted here meanwhile).
    const takenAgain = entry.shards.some((_, k) => again.has(shardPartName(id, k)));
    if (isNew || before?.meta !== entry.meta || takenAgain) {
      touched = true;
      const objectName = metaObjectName(account, id, entry.meta);
      jobs.push({ objectName, hash: entry.meta, run: async () => (volume.meta = await downloadPart(store, cache, objectName, entry.meta, isMetaPartOf(id))) });
    }
    entry.shards.forEach((hash, k) => {
      const objectName = shardObjectName(account, id, k, hash);
      if (!isNew && !takenAgain && before?.shards[k] === hash) {
        volume.unchanged.push({ k, hash, objectName });
        return;
      }
      touched = true;
      jobs.push({ objectName, hash, run: async () => volume.shards.push(await downloadPart(store, cache, objectName, hash, isShardPartOf(id, k, entry.K))) });
    });
    if (touched) volumes.push(volume);
  }
  const removed = Object.keys(knownVolumes).filter((id) => !Object.hasOwn(head.parts.volumes, id));

  await download(store, cache, jobs, concurrency);
  for (const volume of volumes) volume.shards.sort((a, b) => a.k - b.k);
  return { kind: 'changed', head, global, volumes, removed };
}

/** The whole copy, with its parts as the head names them. */
export type WholeCopy = { kind: 'no-head' } | { kind: 'kb'; head: SyncHead; knowledgeBase: KnowledgeBaseBackup; parts: NamedPart[] };

/** The account's whole cloud copy, every part downloaded (or taken from the cache) and joined. */
export async function readWholeCloudCopy(store: CloudStore, account: string, cache: PartCache): Promise<WholeCopy> {
  await checkSignedIn(store, account);
  let head = await store.readHead(account);
  if (!head) return { kind: 'no-head' };
  for (let reread = false; ; reread = true) {
    try {
      const { knowledgeBase, parts } = await downloadWhole(store, account, head, cache);
      await checkSignedIn(store, account);
      return { kind: 'kb', head, knowledgeBase, parts };
    } catch (error) {
      if (reread || !isFirstTryFailure(error)) throw error;
      const now = await store.readHead(account);
      if (!now || now.version === head.version) throw error;
      head = now;
    }
  }
}

async function downloadWhole(
  store: CloudStore,
  account: string,
  head: SyncHead,
  cache: PartCache,
): Promise<{ knowledgeBase: KnowledgeBaseBackup; parts: NamedPart[] }> {
  const names = partPaths(account, head.parts);
  const jobs: Job[] = [{ objectName: names[0], hash: head.parts.global, run: () => downloadPart(store, cache, names[0], head.parts.global, isGlobalPart) }];
  const partNames = [GLOBAL_PART_NAME];
  for (const id of headVolumeIds(head.parts)) {
    const { K, meta, shards } = head.parts.volumes[id];
    const metaName = metaObjectName(account, id, meta);
    jobs.push({ objectName: metaName, hash: meta, run: () => downloadPart(store, cache, metaName, meta, isMetaPartOf(id)) });
    partNames.push(metaPartName(id));
    shards.forEach((hash, k) => {
      const objectName = shardObjectName(account, id, k, hash);
      jobs.push({ objectName, hash, run: () => downloadPart(store, cache, objectName, hash, isShardPartOf(id, k, K)) });
      partNames.push(shardPartName(id, k));
    });
  }
  const parts = await download(store, cache, jobs, DOWNLOADS_AT_ONCE);
  const [global, ...rest] = parts;
  const knowledgeBase = assembleKnowledgeBase({
    global: global as GlobalPart,
    metas: rest.filter((part): part is MetaPart => !('k' in (part as object))),
    shards: rest.filter((part): part is ShardPart => 'k' in (part as object)),
  });
  return { knowledgeBase, parts: parts.map((part, i) => ({ name: partNames[i], hash: jobs[i].hash, part: part as NamedPart['part'] })) };
}
