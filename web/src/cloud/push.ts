// Pushing: which parts changed against the base head (planPush), and
// uploading them and moving the head forward with a compare-and-set
// (pushParts). A lost race is an answer ("conflict"), not an error.

import type { KnowledgeBaseBackup } from '../model/types';
import type { CloudStore } from './cloudStore';
import type { DirtySet } from './dirtySet';
import { globalObjectName, metaObjectName, shardObjectName, type HeadParts, type HeadVolume, type SyncHead } from './head';
import { boundedQueue, mapConcurrent } from './mapConcurrent';
import { canonicalJson, gzipText, partHash } from './partCodec';
import type { PartCache } from './partCache';
import { inThreadEncoder, type PartEncoder } from './partEncoder';
import { programPartEncoder } from './programEncoder';
import {
  emptyMeta,
  emptyShard,
  GLOBAL_PART_NAME,
  metaPartName,
  ORPHANS_VOLUME,
  partitionKnowledgeBase,
  shardPartName,
  type ShardPart,
} from './parts';
import { DEFAULT_SHARD_COUNT } from './shard';
import type { NamedPart } from './syncBase';
import {
  isSizeRefusal,
  serviceCode,
  serviceMessage,
  ShardAccountMismatchError,
  ShardFormatError,
  ShardMissingError,
  ShardQuotaError,
} from './syncErrors';

export interface PlannedUpload {
  /** "global", "meta:" + volume, "shard:" + volume + "/" + k. */
  partName: string;
  objectName: string;
  part: object;
  hash: string;
  /** Whether its content differs from the base (else it is uploaded again on request). */
  changed: boolean;
  /** Its JSON text and gzipped body, when hashing made them. */
  text?: string;
  body?: Uint8Array;
}

export interface PushPlan {
  parts: HeadParts;
  uploads: PlannedUpload[];
}

export interface PlanRequest {
  account: string;
  local: KnowledgeBaseBackup;
  base: SyncHead | null;
  dirty: DirtySet;
  newShardCount?: number;
  dirtyShardCount?: number;
  reupload?: boolean;
  /** Told of each upload as soon as it is planned, in a whole push (which drops nothing later). */
  onPlanned?: (upload: PlannedUpload) => void;
  /** Hashes the parts; this thread's by default. */
  encoder?: PartEncoder;
}


const volumeName = (volumeId: string) => (volumeId === '' ? ORPHANS_VOLUME : volumeId);

/** The volumes a dirty set names, each with its dirty shards and whether its meta is dirty. */
function dirtyVolumes(dirty: DirtySet): Map<string, { shards: Set<number>; meta: boolean }> {
  const volumes = new Map<string, { shards: Set<number>; meta: boolean }>();
  const entry = (volumeId: string) => {
    const id = volumeName(volumeId);
    let found = volumes.get(id);
    if (!found) volumes.set(id, (found = { shards: new Set(), meta: false }));
    return found;
  };
  for (const [volumeId, shards] of dirty.shards) for (const k of shards) entry(volumeId).shards.add(k);
  for (const k of dirty.orphans) entry(ORPHANS_VOLUME).shards.add(k);
  for (const volumeId of dirty.meta) entry(volumeId).meta = true;
  return volumes;
}

/** Which parts of the local slice differ from the base head, and the head's new parts. */
export async function planPush(request: PlanRequest): Promise<PushPlan> {
  const { account, local, base, dirty, reupload = false } = request;
  const newK = request.newShardCount ?? DEFAULT_SHARD_COUNT;
  const dirtyK = request.dirtyShardCount ?? DEFAULT_SHARD_COUNT;
  const whole = !base || dirty.all;
  const early = whole ? request.onPlanned : undefined;
  const baseVolumes = base?.parts.volumes ?? {};
  const kOf = (volumeId: string) => (Object.hasOwn(baseVolumes, volumeId) ? baseVolumes[volumeId].K : newK);
  const partition = partitionKnowledgeBase(local, kOf);
  const metaOf = new Map(partition.metas.map((meta) => [meta.treeId, meta]));
  const shardsOf = new Map<string, ShardPart[]>();
  for (const shard of partition.shards) shardsOf.set(shard.treeId, [...(shardsOf.get(shard.treeId) ?? []), shard]);

  const encoder = request.encoder ?? inThreadEncoder;
  // Parts hashed at once keep their planned order: a slot is taken when hashing starts.
  const uploads = new Map<string, PlannedUpload | null>();
  const consider = async (partName: string, part: object, baseHash: string | undefined, objectName: (hash: string) => string) => {
    uploads.set(partName, null);
    const { hash, text, body } = await encoder.encode(part);
    const changed = hash !== baseHash;
    if (changed || reupload) {
      const planned: PlannedUpload = { partName, objectName: objectName(hash), part, hash, changed, text, body };
      uploads.set(partName, planned);
      early?.(planned);
    } else uploads.delete(partName);
    return hash;
  };

  const globalHash =
    whole || dirty.global || !base
      ? await consider(GLOBAL_PART_NAME, partition.global, base?.parts.global, (hash) => globalObjectName(account, hash))
      : base.parts.global;

  const volumes: Record<string, HeadVolume> = {};
  const hashVolume = async (volumeId: string): Promise<HeadVolume> => {
    const held = Object.hasOwn(baseVolumes, volumeId) ? baseVolumes[volumeId] : undefined;
    const K = kOf(volumeId);
    const sameK = held?.K === K;
    const list = shardsOf.get(volumeId) ?? [];
    // Job -1 is the meta, then shards 0..K-1.
    const [meta, ...shards] = await mapConcurrent(
      Array.from({ length: K + 1 }, (_, i) => i - 1),
      encoder.width,
      (k) =>
        k < 0
          ? consider(metaPartName(volumeId), metaOf.get(volumeId) ?? emptyMeta(volumeId), held?.meta, (hash) => metaObjectName(account, volumeId, hash))
          : consider(shardPartName(volumeId, k), list[k] ?? emptyShard(volumeId, k, K), sameK ? held?.shards[k] : undefined, (hash) =>
              shardObjectName(account, volumeId, k, hash),
            ),
    );
    return { K, meta, shards };
  };

  if (whole) {
    for (const volumeId of shardsOf.keys()) volumes[volumeId] = await hashVolume(volumeId);
  } else {
    for (const [volumeId, held] of Object.entries(baseVolumes)) volumes[volumeId] = { K: held.K, meta: held.meta, shards: [...held.shards] };
    for (const [volumeId, marked] of dirtyVolumes(dirty)) {
      const held = volumes[volumeId];
      if (!held || !Object.hasOwn(volumes, volumeId)) continue;
      if (marked.shards.size > 0 && held.K !== dirtyK) {
        throw new ShardFormatError(`volume ${volumeId} has K=${held.K} but the dirty shards are under K=${dirtyK}: push it with dirty.all`);
      }
      if (marked.meta) {
        held.meta = await consider(metaPartName(volumeId), metaOf.get(volumeId) ?? emptyMeta(volumeId), baseVolumes[volumeId].meta, (hash) =>
          metaObjectName(account, volumeId, hash),
        );
      }
      for (const k of marked.shards) {
        if (!Number.isInteger(k) || k < 0 || k >= held.K) throw new ShardFormatError(`dirty shard ${k} out of range for ${volumeId} (K=${held.K})`);
        const part = shardsOf.get(volumeId)?.[k] ?? emptyShard(volumeId, k, held.K);
        held.shards[k] = await consider(shardPartName(volumeId, k), part, baseVolumes[volumeId].shards[k], (hash) =>
          shardObjectName(account, volumeId, k, hash),
        );
      }
    }
    for (const volumeId of shardsOf.keys()) if (!Object.hasOwn(volumes, volumeId)) volumes[volumeId] = await hashVolume(volumeId);
    if (dirty.global) {
      const recorded = new Set(local.trees.map((volume) => volume.id));
      for (const [volumeId, held] of Object.entries(volumes)) {
        if (recorded.has(volumeId)) continue;
        const emptyHashes = await Promise.all([
          partHash(emptyMeta(volumeId)),
          ...held.shards.map((_, k) => partHash(emptyShard(volumeId, k, held.K))),
        ]);
        if (emptyHashes.every((hash, i) => hash === (i === 0 ? held.meta : held.shards[i - 1]))) delete volumes[volumeId];
      }
    }
  }

  const kept = new Set<string>([GLOBAL_PART_NAME]);
  for (const [volumeId, held] of Object.entries(volumes)) {
    kept.add(metaPartName(volumeId));
    held.shards.forEach((_, k) => kept.add(shardPartName(volumeId, k)));
  }
  return {
    parts: { format: 1, global: globalHash, volumes: Object.fromEntries(Object.entries(volumes)) },
    uploads: [...uploads.values()].filter((upload): upload is PlannedUpload => upload !== null && kept.has(upload.partName)),
  };
}

export type PushResult =
  | { kind: 'noop'; head: SyncHead }
  | { kind: 'conflict'; head: SyncHead | null }
  | {
      kind: 'committed';
      head: SyncHead;
      uploaded: string[];
      reused: string[];
      bytesUsed: number | null;
      outlineWritten: boolean;
      changed: string[];
      /** The parts uploaded for the commit, as the new head names them. */
      parts: NamedPart[];
    };

export interface PushRequest {
  account: string;
  local: KnowledgeBaseBackup;
  base: SyncHead | null;
  dirty: DirtySet;
  activeTreeId: string | null;
  outline: unknown[] | null;
  cache: PartCache;
  concurrency?: number;
  reupload?: boolean;
  /** Hashes and gzips the parts; the program's workers by default. */
  encoder?: PartEncoder;
}

/** Raises `ShardAccountMismatchError` unless the client's session is the account's. */
export async function checkSignedIn(store: Pick<CloudStore, 'signedInAccount'>, account: string): Promise<void> {
  const signedIn = await store.signedInAccount();
  if (signedIn !== account) throw new ShardAccountMismatchError(account, 'signed-in account', signedIn);
}

const COMMIT_DEADLOCK_REPEATS = 3;

/** Uploads the changed parts four at a time and commits them as the next head. */
export async function pushParts(store: CloudStore, request: PushRequest): Promise<PushResult> {
  const { account, base, cache, reupload = false } = request;
  await checkSignedIn(store, account);
  if (base && base.uid !== account) throw new ShardAccountMismatchError(account, 'base head', base.uid);

  const uploaded: string[] = [];
  const reused: string[] = [];
  const concurrency = request.concurrency ?? 4;
  // The JSON text of each part is made once: uploaded gzipped, then kept in the cache.
  const texts = new Map<string, string>();
  const textOf = (planned: PlannedUpload) => {
    let text = texts.get(planned.objectName);
    if (text === undefined) texts.set(planned.objectName, (text = planned.text ?? JSON.stringify(planned.part)));
    return text;
  };
  const uploadOne = async (planned: PlannedUpload) => {
    try {
      const answer = await store.upload(planned.objectName, planned.body ?? (await gzipText(textOf(planned))));
      (answer === 'created' ? uploaded : reused).push(planned.objectName);
    } catch (error) {
      if (isSizeRefusal(error)) throw new ShardQuotaError(serviceMessage(error), 'folder');
      throw error;
    }
  };
  const upload = () => mapConcurrent(plan.uploads, concurrency, uploadOne);

  // A whole push uploads each part while the next ones are still being hashed.
  const early = boundedQueue(concurrency);
  let streamed = false;
  let plan: PushPlan;
  try {
    plan = await planPush({
      account,
      local: request.local,
      base,
      dirty: request.dirty,
      reupload,
      encoder: request.encoder ?? programPartEncoder(),
      onPlanned: (planned) => {
        streamed = true;
        early.add(() => uploadOne(planned));
      },
    });
  } finally {
    await early.finish().catch(() => undefined);
  }
  await early.finish();
  const noop = base !== null && canonicalJson(plan.parts) === canonicalJson(base.parts) && (request.activeTreeId ?? null) === base.activeTreeId;
  if (noop && !reupload) return { kind: 'noop', head: base };
  if (!streamed) await upload();
  if (noop && base) return { kind: 'noop', head: base };

  let deadlocks = 0;
  let uploadedAgain = false;
  for (;;) {
    await checkSignedIn(store, account);
    let answer;
    try {
      answer = await store.commit({
        expectedUid: account,
        baseVersion: base?.version ?? 0,
        parts: plan.parts,
        activeTreeId: request.activeTreeId ?? null,
        outline: request.outline,
      });
    } catch (error) {
      const code = serviceCode(error);
      if (isSizeRefusal(error)) throw new ShardQuotaError(serviceMessage(error), 'head');
      if (code === 'KB001') throw new ShardAccountMismatchError(account, 'account kb_commit ran as', await store.signedInAccount());
      if (code === '40P01' && deadlocks < COMMIT_DEADLOCK_REPEATS) {
        deadlocks++;
        continue;
      }
      if (code === 'P0002') {
        if (uploadedAgain) throw new ShardMissingError([], 'commit');
        uploadedAgain = true;
        await upload();
        continue;
      }
      throw error;
    }
    if (!answer.ok) return { kind: 'conflict', head: await store.readHead(account) };
    for (const planned of plan.uploads) cache.set(planned.objectName, textOf(planned));
    return {
      kind: 'committed',
      head: { uid: account, version: answer.version, activeTreeId: request.activeTreeId ?? null, parts: plan.parts },
      uploaded: [...new Set(uploaded)],
      reused: [...new Set(reused)].filter((name) => !uploaded.includes(name)),
      bytesUsed: answer.bytesUsed,
      outlineWritten: answer.outlineWritten,
      changed: plan.uploads.filter((planned) => planned.changed).map((planned) => planned.partName),
      parts: plan.uploads.map((planned) => ({ name: planned.partName, hash: planned.hash, part: planned.part as NamedPart['part'] })),
    };
  }
}
