// The head's `parts` object (which hashes make up the knowledge base now), the
// head row as the client holds it, and the object names the parts are stored
// under in the account's folder of the bucket "backups". Every volume id and
// hash is checked before it becomes part of a name, so no name built here can
// leave the account's folder.

import { compareText } from './backup';
import { isShardCount, PART_FORMAT } from './parts';
import { ShardFormatError } from './syncErrors';

export const PARTS_BUCKET = 'backups';

export const VOLUME_ID_PATTERN = /^[A-Za-z0-9_-]{1,128}$/;
export const PART_HASH_PATTERN = /^[0-9a-f]{16}$/;
// Account ids are the service's UUIDs; anything that could reach another folder is refused.
const ACCOUNT_ID_PATTERN = /^[A-Za-z0-9_-]{1,128}$/;

export interface HeadVolume {
  K: number;
  meta: string;
  /** Exactly K hashes, shard k at position k. */
  shards: string[];
}

export interface HeadParts {
  format: 1;
  global: string;
  volumes: Record<string, HeadVolume>;
}

export interface SyncHead {
  uid: string;
  version: number;
  activeTreeId: string | null;
  parts: HeadParts;
}

// ---- Object names ----

function checkedAccount(uid: string): string {
  if (typeof uid !== 'string' || !ACCOUNT_ID_PATTERN.test(uid)) throw new ShardFormatError(`account id not storable: ${uid}`);
  return uid;
}

function checkedVolume(volumeId: string): string {
  if (typeof volumeId !== 'string' || !VOLUME_ID_PATTERN.test(volumeId)) throw new ShardFormatError(`volume id not storable: ${volumeId}`);
  return volumeId;
}

function checkedHash(hash: string): string {
  if (typeof hash !== 'string' || !PART_HASH_PATTERN.test(hash)) throw new ShardFormatError(`bad part hash: ${hash}`);
  return hash;
}

export function globalObjectName(uid: string, hash: string): string {
  return `${checkedAccount(uid)}/g-${checkedHash(hash)}.json.gz`;
}

export function metaObjectName(uid: string, volumeId: string, hash: string): string {
  return `${checkedAccount(uid)}/v/${checkedVolume(volumeId)}/meta-${checkedHash(hash)}.json.gz`;
}

export function shardObjectName(uid: string, volumeId: string, k: number, hash: string): string {
  if (!Number.isInteger(k) || k < 0 || k >= 64) throw new ShardFormatError(`bad shard number ${k} for volume ${volumeId}`);
  return `${checkedAccount(uid)}/v/${checkedVolume(volumeId)}/${k}-${checkedHash(hash)}.json.gz`;
}

/** Volume ids of a head in the order its objects are listed. */
export function headVolumeIds(parts: HeadParts): string[] {
  return Object.keys(parts.volumes).sort(compareText);
}

/** Every object name of a head: the global part, then per volume (in id order) its meta and shards 0..K−1. */
export function partPaths(uid: string, parts: HeadParts): string[] {
  const names = [globalObjectName(uid, parts.global)];
  for (const volumeId of headVolumeIds(parts)) {
    const { K, meta, shards } = parts.volumes[volumeId];
    if (!isShardCount(K)) throw new ShardFormatError(`invalid shard count ${String(K)} for volume ${volumeId}`);
    if (!Array.isArray(shards) || shards.length !== K) {
      throw new ShardFormatError(`volume ${volumeId}: ${Array.isArray(shards) ? shards.length : 0} shard hashes for K=${K}`);
    }
    names.push(metaObjectName(uid, volumeId, meta));
    shards.forEach((hash, k) => names.push(shardObjectName(uid, volumeId, k, hash)));
  }
  return names;
}

// ---- Head rows ----

const isHash = (value: unknown): value is string => typeof value === 'string' && PART_HASH_PATTERN.test(value);
const isRecord = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value);

/**
 * Reads a head row ({version, active_tree_id, parts}) into a `SyncHead`,
 * checking everything a name will be built from; each failure is a
 * `ShardFormatError` "kb_head of <uid> unreadable: <what>".
 */
export function parseSyncHead(uid: string, row: unknown): SyncHead {
  const fail = (what: string): never => {
    throw new ShardFormatError(`kb_head of ${uid} unreadable: ${what}`);
  };
  const fields = isRecord(row) ? row : {};
  const version = Number(fields.version);
  if (!Number.isSafeInteger(version) || version < 1) fail(`version ${String(fields.version)}`);
  const parts = fields.parts;
  if (!isRecord(parts) || parts.format !== PART_FORMAT) return fail('format');
  if (!isHash(parts.global)) fail('global hash');
  if (!isRecord(parts.volumes)) return fail('volumes');
  const volumes: [string, HeadVolume][] = [];
  for (const [volumeId, entry] of Object.entries(parts.volumes)) {
    if (!VOLUME_ID_PATTERN.test(volumeId)) fail(`volume id ${volumeId}`);
    const volume = isRecord(entry) ? entry : {};
    if (!isShardCount(volume.K)) fail(`K of ${volumeId}`);
    if (!isHash(volume.meta)) fail(`meta of ${volumeId}`);
    const shards = volume.shards;
    if (!Array.isArray(shards) || shards.length !== volume.K || !shards.every(isHash)) fail(`shards of ${volumeId}`);
    volumes.push([volumeId, { K: volume.K as number, meta: volume.meta as string, shards: [...(shards as string[])] }]);
  }
  const active = fields.active_tree_id;
  if (active !== undefined && active !== null && typeof active !== 'string') fail('active_tree_id');
  return {
    uid,
    version,
    activeTreeId: typeof active === 'string' ? active : null,
    // Own entries even for an id like "__proto__".
    parts: { format: 1, global: parts.global as string, volumes: Object.fromEntries(volumes) },
  };
}
