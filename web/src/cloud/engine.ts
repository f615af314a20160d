// The sync engine's rounds for one account: pull and apply what other devices
// committed, push what changed here with up to three rounds against commit
// conflicts, and the first push of an account without head. Everything the
// engine needs of the store and the window comes through two contexts, so a
// test can run two devices side by side in one process.

import type { KnowledgeBaseBackup, Volume } from '../model/types';
import type { MergeOver, SyncApplied, SyncBaseRecord, SyncBookkeepingFor } from '../store/repository';
import { canonicalBackup, checkBackupIds } from './backup';
import type { CloudStore } from './cloudStore';
import type { PartReclaimScheduler } from './collector';
import { dirtyPartNames, emptyDirtySet, isDirtySetEmpty, type DirtySet } from './dirtySet';
import { cachedPart } from './downloadPart';
import { globalObjectName, metaObjectName, type SyncHead } from './head';
import type { LegacyCopyAnswer } from './legacyCopy';
import type { DirtyRead, SliceRequest } from './localSlice';
import { mergeKnowledgeBases, renamedChapters, type DroppedBody, type MergeContext } from './merge';
import { mergeOverApplied } from './mergeOver';
import { partHash } from './partCodec';
import type { PartCache } from './partCache';
import {
  assembleKnowledgeBase,
  emptyMeta,
  emptyShard,
  GLOBAL_PART_NAME,
  isGlobalPart,
  isMetaPartOf,
  isShardPartOf,
  metaPartName,
  ORPHANS_VOLUME,
  parsePartName,
  partitionKnowledgeBase,
  shardPartName,
  volumeOfPage,
  type MetaPart,
  type PartSet,
  type ShardPart,
} from './parts';
import { pullParts } from './pull';
import { pushParts, type PushResult } from './push';
import { DEFAULT_SHARD_COUNT, shardIndex } from './shard';
import type { SyncSnapshot } from './snapshot';
import type { AccountSyncState, PagesLeftOut } from './syncState';
import { behindBaseRow, chaptersOf, keepMergeBase, mergeBaseRows, readMergeBase, type NamedPart, type SyncBaseStore } from './syncBase';
import { CloudBackupTooLargeError, ShardFormatError, ShardMissingError, ShardQuotaError } from './syncErrors';

/** What the engine needs of the store and the sync cycle. */
export interface SyncContext {
  /** ISO time. */
  now(): string;
  lastSyncedAt(): string | null;
  setLastSyncedAt(at: string): void;
  /** The store's active volume. */
  activeTreeId(): string;
  /**
   * Applies a merge result three-way (`applySyncResult`), storing the sync's bookkeeping with the rows; a page
   * held there under a chapter of `renames` follows the new name in the same write; what was changed here
   * meanwhile is merged over the applied rows with `over` and kept as a change of this device.
   */
  apply(
    merged: KnowledgeBaseBackup,
    base: KnowledgeBaseBackup,
    sync?: SyncBookkeepingFor,
    renames?: ReadonlyMap<string, ReadonlyMap<string, string>>,
    over?: MergeOver,
  ): Promise<SyncApplied>;
  /**
   * Moves the pages still under a chapter the applied merge renamed (volume id → old path → new path) to the
   * new name, but those of `except`, and the lists of a volume record still naming the old path
   * (`followChapterRenames`); answers the renames carried out in each volume's lists.
   */
  followRenames(
    renames: ReadonlyMap<string, ReadonlyMap<string, string>>,
    except: ReadonlySet<string>,
  ): Promise<ReadonlyMap<string, ReadonlyMap<string, string>>>;
  /** Keeps the losing bodies the merge made no conflict copy of, as page versions. */
  keepLosingBodies(bodies: readonly DroppedBody[]): Promise<void>;
  /** Raises the pushed watermark (`markSyncPushed`). */
  markPushed(seq: number): Promise<void>;
  /** The whole local knowledge base (`syncSnapshot`). */
  snapshot(): Promise<SyncSnapshot>;
}

/** What the engine needs of the cloud and of this device's sync state, per account. */
export interface ShardSyncContext {
  account: string;
  store: CloudStore;
  cache: PartCache;
  state: AccountSyncState;
  readDirtySet(): Promise<DirtyRead>;
  readLocalSlice(request: SliceRequest): Promise<KnowledgeBaseBackup>;
  /** The outline of the store's pages now, or null. */
  outline(): unknown[] | null;
  reclaim: PartReclaimScheduler;
  /** What this device and the cloud last agreed on, per part of the known head. */
  base: SyncBaseStore;
  probeLegacyCopy(): Promise<LegacyCopyAnswer>;
  readLegacyCopy(): Promise<KnowledgeBaseBackup | null>;
}

export const PUSH_ROUNDS = 3;
const FIRST_RECLAIM_GRACE_MS = 10 * 60_000;
const SECOND_RECLAIM_GRACE_MS = 2 * 60_000;
export const OUTLINE_NOT_WRITTEN = '[sync] kb_commit did not write the outline (none given, or over its size cap)';

export function mergeContextOf(ctx: SyncContext): MergeContext {
  return { now: ctx.now(), lastSyncedAt: ctx.lastSyncedAt(), activeTreeId: ctx.activeTreeId() };
}

/**
 * The active volume a commit names: the store's when it is an active volume
 * of the set, else the set's first active volume, else the store's when the
 * set has it at all, else none.
 */
export function commitActiveVolume(volumes: readonly Pick<Volume, 'id' | 'status'>[], storeActive: string | null): string | null {
  if (storeActive && volumes.some((volume) => volume.id === storeActive && volume.status === 'active')) return storeActive;
  const firstActive = volumes.find((volume) => volume.status === 'active');
  if (firstActive) return firstActive.id;
  return storeActive && volumes.some((volume) => volume.id === storeActive) ? storeActive : null;
}

/** Looks up a volume's meta and shards in a partition. */
function partsByVolume(set: PartSet) {
  const metas = new Map(set.metas.map((meta) => [meta.treeId, meta]));
  const shards = new Map<string, ShardPart[]>();
  for (const shard of set.shards) shards.set(shard.treeId, [...(shards.get(shard.treeId) ?? []), shard]);
  return { metas, shards, has: (volumeId: string) => metas.has(volumeId) };
}

/**
 * Stores what this device now agrees with the cloud on, together: the state's
 * known head and re-push list, the agreed copy's rows and the raised pushed
 * watermark. Without a durable store the rows and the watermark go on their own.
 */
async function settleAgreement(ctx: SyncContext, shard: ShardSyncContext, rows: readonly SyncBaseRecord[], pushed: number | null): Promise<void> {
  if (shard.state.durable) {
    await shard.state.save({ base: [...rows], ...(pushed !== null ? { pushed } : {}) });
    return;
  }
  if (rows.length > 0) {
    try {
      await shard.base.keep(rows);
    } catch (error) {
      console.warn('[sync] the agreed copy could not be kept; the next merge goes without it', error);
    }
  }
  if (pushed !== null) await ctx.markPushed(pushed);
}

/** The volumes both lists hold whose chapters differ. */
function chaptersChanged(here: readonly Volume[], there: readonly Volume[]): string[] {
  const chapters = (volume: Volume) => JSON.stringify(chaptersOf(volume));
  const theirs = new Map(there.map((volume) => [volume.id, chapters(volume)]));
  return here.filter((volume) => theirs.has(volume.id) && theirs.get(volume.id) !== chapters(volume)).map((volume) => volume.id);
}

const headK = (head: SyncHead, volumeId: string) => (Object.hasOwn(head.parts.volumes, volumeId) ? head.parts.volumes[volumeId].K : DEFAULT_SHARD_COUNT);

/** Pulls what changed in the cloud, merges it with the same volumes here and applies the result. */
export async function pullAndApply(ctx: SyncContext, shard: ShardSyncContext): Promise<'no-head' | 'unchanged' | 'applied'> {
  const { account, store, cache, state } = shard;
  state.clearLegacyMarks();
  await state.load();
  // Parts left behind by a page left out (a file that could not be written, a change held) are pulled and merged again.
  const from = state.pullFrom();
  const pulled = await pullParts(store, { account, known: from, cache, again: Object.keys(state.behind) });
  if (pulled.kind === 'no-head') return 'no-head';
  if (pulled.kind === 'unchanged') {
    state.setKnownHead(pulled.head);
    finished(ctx, state);
    return 'unchanged';
  }
  const { head } = pulled;
  const touched = [...new Set([...pulled.volumes.map((volume) => volume.id), ...pulled.removed])];
  let local = await shard.readLocalSlice({ whole: touched, stats: touched });
  // Without a known head no volume counts as removed; one held here that the head lacks (a restore brought
  // back a volume the cloud deleted) is merged too, or its pages would miss the cloud's tombstones.
  const heldHere = state.knownHead() ? [] : local.trees.map((volume) => volume.id).filter((id) => !Object.hasOwn(head.parts.volumes, id));
  // A volume whose chapters the cloud changed is merged with its pages here: they tell the chapters renamed
  // here, whose new names the cloud's chapters (sections reordered, made) must take.
  const rechaptered = pulled.global ? chaptersChanged(local.trees, pulled.global.trees).filter((id) => !touched.includes(id)) : [];
  if (heldHere.length + rechaptered.length > 0) {
    touched.push(...heldHere, ...rechaptered);
    local = await shard.readLocalSlice({ whole: touched, stats: touched });
  }
  const base = await readMergeBase(shard.base, from, touched);
  // A page the last pull here left out, whose rows are still as that pull found them, is merged as it merged
  // it, as the push sent it: its stale rows would tell changes never made here (a chapter the other side renamed).
  const mergeLocal = withLeftOut(local, untouchedLeftOut(local, state));
  const kOf = (volumeId: string) => headK(head, volumeId);
  const localSet = partitionKnowledgeBase(local, kOf);
  const localParts = partsByVolume(localSet);

  // The remote side: what was downloaded, else the cached copy the head names, else this device's own.
  // Only a remote copy is remembered as used: a part taken from this device says nothing of the cloud,
  // and counting it would keep a local edit in that part from ever being pushed.
  const used = new Map<string, string>();
  // The cloud's own parts, kept as the agreed copy once the head is known.
  const agreed: NamedPart[] = [];
  const useRemote = (name: string, hash: string, part: NamedPart['part']) => {
    used.set(name, hash);
    agreed.push({ name, hash, part });
  };
  let global = pulled.global;
  if (global) useRemote(GLOBAL_PART_NAME, head.parts.global, global);
  else {
    global = await cachedPart(cache, globalObjectName(account, head.parts.global), head.parts.global, isGlobalPart);
    if (global) useRemote(GLOBAL_PART_NAME, head.parts.global, global);
    else {
      global = localSet.global;
      if (base?.kept.get(GLOBAL_PART_NAME) !== head.parts.global && (await partHash(global)) === head.parts.global) {
        agreed.push({ name: GLOBAL_PART_NAME, hash: head.parts.global, part: global });
      }
    }
  }
  const missing = (volumeId: string, what: string) =>
    new ShardFormatError(`volume ${volumeId}: ${what} is neither cached nor in the local slice; pass the volume whole`);
  const metas: MetaPart[] = [];
  const shards: ShardPart[] = [];
  // Pages of the remote side read from this device's own parts: the merge tells no cloud rename from them.
  const ownPages = new Set<string>();
  for (const volume of pulled.volumes) {
    const entry = head.parts.volumes[volume.id];
    let meta = volume.meta ?? (await cachedPart(cache, metaObjectName(account, volume.id, entry.meta), entry.meta, isMetaPartOf(volume.id)));
    if (meta) used.set(metaPartName(volume.id), entry.meta);
    else {
      meta = localParts.metas.get(volume.id) ?? null;
      if (!meta) throw missing(volume.id, 'its meta');
    }
    metas.push(meta);
    for (const part of volume.shards) {
      useRemote(shardPartName(volume.id, part.k), entry.shards[part.k], part);
      shards.push(part);
    }
    for (const { k, hash, objectName } of volume.unchanged) {
      let part = await cachedPart(cache, objectName, hash, isShardPartOf(volume.id, k, entry.K));
      if (part) useRemote(shardPartName(volume.id, k), hash, part);
      else {
        part = localParts.shards.get(volume.id)?.[k] ?? null;
        if (!part) throw missing(volume.id, `shard ${k}`);
        for (const page of part.nodes) ownPages.add(page.id);
        // This device's copy of a part the cloud left unchanged is the agreed one where it still hashes alike.
        const name = shardPartName(volume.id, k);
        if (base?.kept.get(name) !== hash && (await partHash(part)) === hash) agreed.push({ name, hash, part });
      }
      shards.push(part);
    }
  }
  const remote = assembleKnowledgeBase({ global, metas, shards });
  // Pulled data is outside input: ids become file and folder names.
  checkBackupIds(remote);

  const { merged, droppedBodies } = mergeKnowledgeBases(mergeLocal, remote, mergeContextOf(ctx), base, ownPages);
  await ctx.keepLosingBodies(droppedBodies);

  // What the merge changed against the cloud goes on the re-push list.
  const mergedSet = partitionKnowledgeBase(merged, kOf);
  const mergedParts = partsByVolume(mergedSet);
  const repush: string[] = [];
  const differs = async (name: string, part: object, headHash: string) => {
    const hash = await partHash(part);
    if (hash !== headHash && hash !== used.get(name)) repush.push(name);
  };
  await differs(GLOBAL_PART_NAME, mergedSet.global, head.parts.global);
  for (const volumeId of touched) {
    const inHead = Object.hasOwn(head.parts.volumes, volumeId);
    const K = kOf(volumeId);
    if (inHead !== mergedParts.has(volumeId)) {
      repush.push(metaPartName(volumeId), ...Array.from({ length: K }, (_, k) => shardPartName(volumeId, k)));
      continue;
    }
    if (!inHead) continue;
    const entry = head.parts.volumes[volumeId];
    await differs(metaPartName(volumeId), mergedParts.metas.get(volumeId) ?? emptyMeta(volumeId), entry.meta);
    const list = mergedParts.shards.get(volumeId) ?? [];
    for (let k = 0; k < K; k++) await differs(shardPartName(volumeId, k), list[k] ?? emptyShard(volumeId, k, K), entry.shards[k]);
  }
  // The head, the re-push list and the agreed copy are stored with the applied rows: a crash
  // right after leaves no head that the rows or the agreed copy do not stand for.
  // A page left out keeps its parts behind: their agreed copy stays under the hash merged against, and holds
  // that page as its rows still stand for it; the pages beside it as pulled, since they were written so (an
  // edit made here over that text is no change of both sides). A volume record held keeps the global part
  // behind the same way.
  const behindOf = (leftOut: readonly string[], volumesHeld: readonly string[]) => behindParts(leftOut, volumesHeld, [local, merged], kOf, from);
  const agreedNow = (behind: Record<string, string>) => agreed.filter((part) => !Object.hasOwn(behind, part.name));
  const behindRows = (
    behind: Record<string, string>,
    leftOut: readonly string[],
    volumesHeld: readonly string[],
    renames?: ReadonlyMap<string, ReadonlyMap<string, string>>,
  ) => behindBaseRows(base?.rows, agreed, behind, new Set(leftOut), new Set(volumesHeld), renames);
  const setOf = (leftOut: readonly string[], volumesHeld: readonly string[]) => JSON.stringify([[...leftOut].sort(), [...volumesHeld].sort()]);
  let leftOutKept: string | null = null;
  const sync: SyncBookkeepingFor | undefined = state.durable
    ? (leftOut, volumesHeld) => {
        const behind = behindOf(leftOut, volumesHeld);
        const agreement = { ...state.agreement(head), repush: [...state.repushList(), ...repush], behind };
        leftOutKept = setOf(leftOut, volumesHeld);
        return { agreement, base: [...mergeBaseRows(agreedNow(behind), base), ...behindRows(behind, leftOut, volumesHeld)] };
      }
    : undefined;
  // A page put under a chapter while the apply renamed it (added there, or moved there) follows the new name,
  // as the merge has every page of that chapter follow it: left under the old, it would split the chapter.
  // One put there before the apply follows in its write; one typed while it ran, after it. A held volume
  // record's lists follow as well; its agreed copy then takes the renames its lists took, so the next merge
  // sees them as agreed and leaves a page put under an old name afterwards where it is.
  const renamed = renamedChapters(local, merged);
  const droppedMeanwhile: DroppedBody[] = [];
  const over = mergeOverApplied(() => mergeContextOf(ctx), droppedMeanwhile);
  const { withheld, unwritable = [], held = [], heldVolumes = [] } = await ctx.apply(merged, local, sync, renamed, over);
  if (sync) state.markHeld();
  await ctx.keepLosingBodies(droppedMeanwhile);
  const carried = renamed.size > 0 ? await ctx.followRenames(renamed, new Set(unwritable)) : new Map();
  const leftOut = [...new Set([...unwritable, ...held])];
  state.addRepush(repush);
  state.setKnownHead(head);
  state.behind = behindOf(leftOut, heldVolumes);
  state.leftOut = pagesOf(merged, leftOut, heldVolumes);
  state.leftOutFrom = pagesOf(local, leftOut, heldVolumes);
  if (!sync) await keepMergeBase(shard.base, agreedNow(state.behind), base);
  // A page or volume held for a write that landed after the apply's own had its part's agreed copy kept as
  // pulled: the copy its rows stand for is put back for it.
  const keptBehind =
    leftOutKept === setOf(leftOut, heldVolumes) && carried.size === 0 ? [] : behindRows(state.behind, leftOut, heldVolumes, carried);
  if (keptBehind.length > 0) await settleAgreement(ctx, shard, keptBehind, null);

  await settleMarks(ctx, shard, head, used);
  if (!withheld) finished(ctx, state);
  return 'applied';
}

/**
 * The agreed copy of the parts that stay behind, each under the hash it still counts under: the pages left
 * out and the volumes held as its row there holds them, every other page or volume as `parts` has it (pulled
 * and written here, or pushed). A part without such a row keeps none.
 */
function behindBaseRows(
  rows: ReadonlyMap<string, SyncBaseRecord> | undefined,
  parts: readonly NamedPart[],
  behind: Readonly<Record<string, string>>,
  leftOut: ReadonlySet<string>,
  volumesHeld: ReadonlySet<string>,
  renames?: ReadonlyMap<string, ReadonlyMap<string, string>>,
): SyncBaseRecord[] {
  return Object.keys(behind).flatMap((name) => {
    const old = rows?.get(name);
    if (old?.hash !== behind[name]) return [];
    const part = parts.find((named) => named.name === name);
    return [(part && behindBaseRow(old, part, leftOut, volumesHeld, renames)) ?? old];
  });
}

/**
 * Sets the last sync time, unless parts are behind: the pages left out there are not merged yet, and a text
 * both sides change meanwhile must still count as changed since the last sync.
 */
function finished(ctx: SyncContext, state: AccountSyncState): void {
  if (Object.keys(state.behind).length === 0) ctx.setLastSyncedAt(ctx.now());
}

/**
 * The shards holding pages left out (files that could not be written, changes
 * held), as either copy places them, and the global part where a volume record
 * was held, each with the hash its agreed copy still counts under ("" for
 * none): the part the page or volume was pulled against, not the head's.
 */
function behindParts(
  unwritable: readonly string[],
  volumesHeld: readonly string[],
  copies: readonly KnowledgeBaseBackup[],
  kOf: (volumeId: string) => number,
  from: SyncHead | null,
): Record<string, string> {
  const behind: Record<string, string> = {};
  if (volumesHeld.length > 0) behind[GLOBAL_PART_NAME] = from?.parts.global ?? '';
  for (const id of unwritable) {
    for (const copy of copies) {
      const page = copy.nodes.find((node) => node.id === id);
      if (!page) continue;
      const volume = volumeOfPage(page.treeId);
      const K = kOf(volume);
      const k = shardIndex(id, K);
      const entry = from && Object.hasOwn(from.parts.volumes, volume) ? from.parts.volumes[volume] : undefined;
      behind[shardPartName(volume, k)] = entry?.K === K ? entry.shards[k] : '';
    }
  }
  return behind;
}

type PageRows = Pick<KnowledgeBaseBackup, 'nodes' | 'quizzes' | 'reviewLog' | 'translations' | 'annotations'>;

/** The pages of `ids` in a knowledge base, with every record of theirs, and the volume records of `volumes`. */
function pagesOf(kb: PageRows & Partial<Pick<KnowledgeBaseBackup, 'trees'>>, ids: readonly string[], volumes: readonly string[] = []): PagesLeftOut {
  const set = new Set(ids);
  const volumeSet = new Set(volumes);
  const mine = <T extends { nodeId: string }>(list: readonly T[] | undefined) => (list ?? []).filter((record) => set.has(record.nodeId));
  return {
    ids: set,
    volumes: volumeSet,
    trees: (kb.trees ?? []).filter((volume) => volumeSet.has(volume.id)),
    nodes: kb.nodes.filter((page) => set.has(page.id)),
    quizzes: mine(kb.quizzes),
    reviewLog: mine(kb.reviewLog),
    translations: mine(kb.translations),
    annotations: mine(kb.annotations),
  };
}

/** The pages a pull left out whose rows in `local` are still as that pull found them, as it merged them. */
function untouchedLeftOut(local: KnowledgeBaseBackup, state: AccountSyncState): PagesLeftOut | null {
  const { leftOut, leftOutFrom } = state;
  if (!leftOut || !leftOutFrom) return null;
  const rowsOf = (pages: PageRows, id: string) => JSON.stringify(canonicalBackup({ ...pagesOf(pages, [id]), version: 2, sources: [], trees: [], tombstones: [] }));
  const still = [...leftOut.ids].filter((id) => rowsOf(local, id) === rowsOf(leftOutFrom, id));
  return still.length === 0 ? null : pagesOf(leftOut, still);
}

/**
 * The local knowledge base (or slice) to push with the pages and volume
 * records a pull left out here as its merge had them: their files and rows
 * still hold the copy from before (or a change made meanwhile, merged next
 * round), which must not go out over what the cloud holds.
 */
function withLeftOut(local: KnowledgeBaseBackup, leftOut: PagesLeftOut | null): KnowledgeBaseBackup {
  if (!leftOut || leftOut.ids.size + leftOut.volumes.size === 0) return local;
  const others = <T extends { nodeId: string }>(list: readonly T[] | undefined) => (list ?? []).filter((record) => !leftOut.ids.has(record.nodeId));
  return {
    ...local,
    trees: [...local.trees.filter((volume) => !leftOut.volumes.has(volume.id)), ...leftOut.trees],
    nodes: [...local.nodes.filter((page) => !leftOut.ids.has(page.id)), ...leftOut.nodes],
    quizzes: [...others(local.quizzes), ...leftOut.quizzes],
    reviewLog: [...others(local.reviewLog), ...leftOut.reviewLog],
    translations: [...others(local.translations), ...(leftOut.translations ?? [])],
    annotations: [...others(local.annotations), ...(leftOut.annotations ?? [])],
  };
}

/** Takes the shards that are behind out of a work set: pushed now, they would send a page's stale copy. The names taken. */
function holdBehind(work: DirtySet, behind: Readonly<Record<string, string>>, known: SyncHead | null): string[] {
  const held: string[] = [];
  for (const name of Object.keys(behind)) {
    if (name === GLOBAL_PART_NAME && work.global && !work.all) {
      work.global = false;
      held.push(name);
    }
    const part = parsePartName(name);
    if (part?.kind !== 'shard' || (known && Object.hasOwn(known.parts.volumes, part.volume) && known.parts.volumes[part.volume].K !== DEFAULT_SHARD_COUNT)) continue;
    for (const key of part.volume === ORPHANS_VOLUME ? ['', ORPHANS_VOLUME] : [part.volume]) {
      if (work.shards.get(key)?.delete(part.k)) held.push(name);
    }
    if (part.volume === ORPHANS_VOLUME && work.orphans.delete(part.k)) held.push(name);
  }
  for (const [key, set] of work.shards) if (set.size === 0) work.shards.delete(key);
  return [...new Set(held)];
}

/**
 * Turns the change marks written up to now (local edits not pushed yet, and
 * the rows the apply wrote) into re-push entries for the parts whose local
 * content differs from the head, then raises the watermark past them.
 */
async function settleMarks(ctx: SyncContext, shard: ShardSyncContext, head: SyncHead, used: ReadonlyMap<string, string>): Promise<void> {
  const { dirty, seq } = await shard.readDirtySet();
  if (seq === null || dirty.all || isDirtySetEmpty(dirty)) return;
  const slice = await shard.readLocalSlice({ shards: shardsOf(dirty), stats: [...dirty.meta].map((id) => (id === '' ? ORPHANS_VOLUME : id)) });
  const sliceSet = partitionKnowledgeBase(slice, DEFAULT_SHARD_COUNT);
  const local = partsByVolume(sliceSet);
  const globalPart = sliceSet.global;
  const repush: string[] = [];
  const differs = async (name: string, part: object, headHash: string) => {
    const hash = await partHash(part);
    if (hash !== headHash && hash !== used.get(name)) repush.push(name);
  };
  for (const name of dirtyPartNames(dirty)) {
    const parsed = parsePartName(name);
    if (!parsed) continue;
    if (parsed.kind === 'global') {
      await differs(name, globalPart, head.parts.global);
      continue;
    }
    const entry = Object.hasOwn(head.parts.volumes, parsed.volume) ? head.parts.volumes[parsed.volume] : undefined;
    if (!entry || (parsed.kind === 'shard' && entry.K !== DEFAULT_SHARD_COUNT)) {
      repush.push(name);
      continue;
    }
    if (parsed.kind === 'meta') await differs(name, local.metas.get(parsed.volume) ?? emptyMeta(parsed.volume), entry.meta);
    else {
      const part = local.shards.get(parsed.volume)?.[parsed.k] ?? emptyShard(parsed.volume, parsed.k, DEFAULT_SHARD_COUNT);
      await differs(name, part, entry.shards[parsed.k]);
    }
  }
  shard.state.addRepush(repush);
  await settleAgreement(ctx, shard, [], seq);
}

/** The dirty shards per volume, orphans under "_orphans". */
function shardsOf(dirty: DirtySet): Map<string, Set<number>> {
  const shards = new Map<string, Set<number>>();
  for (const [volumeId, set] of dirty.shards) {
    const id = volumeId === '' ? ORPHANS_VOLUME : volumeId;
    shards.set(id, new Set([...(shards.get(id) ?? []), ...set]));
  }
  if (dirty.orphans.size > 0) shards.set(ORPHANS_VOLUME, new Set([...(shards.get(ORPHANS_VOLUME) ?? []), ...dirty.orphans]));
  return shards;
}

/** The dirty set plus the re-push list; a shard of a volume the known head keeps under another K brings all six. */
export function workSetOf(dirty: DirtySet, repush: readonly string[], known: SyncHead | null): DirtySet {
  const work: DirtySet = {
    all: dirty.all,
    global: dirty.global,
    meta: new Set(dirty.meta),
    shards: new Map([...dirty.shards].map(([id, set]) => [id, new Set(set)])),
    orphans: new Set(dirty.orphans),
  };
  const add = (volumeId: string, ks: Iterable<number>) => {
    const set = work.shards.get(volumeId) ?? new Set<number>();
    for (const k of ks) set.add(k);
    work.shards.set(volumeId, set);
  };
  for (const name of repush) {
    const parsed = parsePartName(name);
    if (!parsed) continue;
    if (parsed.kind === 'global') work.global = true;
    else if (parsed.kind === 'meta') work.meta.add(parsed.volume);
    else {
      const K = known && Object.hasOwn(known.parts.volumes, parsed.volume) ? known.parts.volumes[parsed.volume].K : DEFAULT_SHARD_COUNT;
      add(parsed.volume, K === DEFAULT_SHARD_COUNT ? [parsed.k] : Array.from({ length: DEFAULT_SHARD_COUNT }, (_, k) => k));
    }
  }
  return work;
}

const allDirty = (): DirtySet => ({ ...emptyDirtySet(), all: true, global: true });

/**
 * Pushes a work set against the known head; a missing part or a volume under
 * another K is pushed whole instead. Pages a pull left out go as it merged them.
 */
async function pushWorkSet(ctx: SyncContext, shard: ShardSyncContext, work: DirtySet, known: SyncHead | null): Promise<PushResult> {
  const { leftOut } = shard.state;
  const push = (local: KnowledgeBaseBackup, dirty: DirtySet, reupload: boolean) =>
    pushParts(shard.store, {
      account: shard.account,
      local: withLeftOut(local, leftOut),
      base: known,
      dirty,
      activeTreeId: commitActiveVolume(local.trees, ctx.activeTreeId()),
      outline: shard.outline(),
      cache: shard.cache,
      reupload,
    });

  let local: KnowledgeBaseBackup;
  if (work.all) local = (await ctx.snapshot()).backup();
  else {
    const shards = shardsOf(work);
    local = await shard.readLocalSlice({ shards, stats: 'all' });
    const inHead = (volumeId: string) => known !== null && Object.hasOwn(known.parts.volumes, volumeId);
    const pages = withLeftOut(local, leftOut).nodes;
    const volumes = new Set([...local.trees.map((volume) => volume.id), ...pages.map((page) => page.treeId || ORPHANS_VOLUME)]);
    const lacking = [...volumes].filter((volumeId) => !inHead(volumeId));
    if (lacking.length > 0) local = await shard.readLocalSlice({ shards, whole: lacking, stats: 'all' });
  }
  try {
    return await push(local, work, false);
  } catch (error) {
    const isMissing = error instanceof ShardMissingError;
    if (!isMissing && !(error instanceof ShardFormatError && error.message.includes('push it with dirty.all'))) throw error;
    return push((await ctx.snapshot()).backup(), allDirty(), isMissing);
  }
}

function afterCommit(shard: ShardSyncContext, result: PushResult): void {
  if (result.kind !== 'committed') return;
  if (!result.outlineWritten) console.warn(OUTLINE_NOT_WRITTEN);
  shard.reclaim.schedule(result.head);
}

/**
 * Pushes what changed here, pulling first whenever the cloud moved past the
 * head this device knows; a lost race goes to the next of `rounds` rounds.
 */
export async function pushWithRetries(
  ctx: SyncContext,
  shard: ShardSyncContext,
  head: SyncHead | null,
  rounds: number = PUSH_ROUNDS,
): Promise<'no-head' | 'done'> {
  const { state } = shard;
  state.clearLegacyMarks();
  await state.load();
  let forgotKnown = false;
  for (let round = 0; round < rounds; round++) {
    if (!head) return 'no-head';
    let read = await shard.readDirtySet();
    if (read.dirty.all && !forgotKnown) {
      forgotKnown = true;
      state.setKnownHead(null);
      await state.save();
    }
    let known = state.knownHead();
    if (!known || known.version !== head.version || Object.keys(state.behind).length > 0) {
      if ((await pullAndApply(ctx, shard)) === 'no-head') return 'no-head';
      read = await shard.readDirtySet();
      known = state.knownHead();
    }
    const behind = Object.keys(state.behind);
    // Pages the pull just left out go as it merged them, with every part they lie in, old place and new
    // (pushWorkSet); only where no pull here told which pages those are are the parts held back, and they
    // stay on the re-push list, as their marks are passed below.
    const sendBehind = state.leftOut !== null;
    const work = workSetOf(read.dirty, [...state.repushList(), ...(sendBehind ? behind : [])], known);
    if (!sendBehind) state.addRepush(holdBehind(work, state.behind, known));
    const repush = state.repushList().filter((name) => sendBehind || !Object.hasOwn(state.behind, name));
    if (isDirtySetEmpty(work)) {
      finished(ctx, state);
      return 'done';
    }

    let result: PushResult;
    for (let refusals = 0; ; refusals++) {
      try {
        result = await pushWorkSet(ctx, shard, work, known);
        break;
      } catch (error) {
        if (!(error instanceof ShardQuotaError)) throw error;
        if (error.scope !== 'folder' || refusals >= 2) throw new CloudBackupTooLargeError(error);
        try {
          await shard.reclaim.now(known, refusals === 0 ? FIRST_RECLAIM_GRACE_MS : SECOND_RECLAIM_GRACE_MS);
        } catch (reclaimFailure) {
          throw new CloudBackupTooLargeError(reclaimFailure);
        }
      }
    }
    if (result.kind === 'conflict') {
      head = result.head;
      continue;
    }
    state.setKnownHead(result.head);
    state.removeRepush(repush);
    // A part that is behind keeps its agreed copy at the hash the local files stand for, which the next pull merges
    // against, and takes on what was pushed for every page but those left out.
    const committed = result.kind === 'committed' ? result.parts : [];
    const agreed = committed.filter((part) => !behind.includes(part.name));
    const pushedBehind = Object.fromEntries(Object.entries(state.behind).filter(([name]) => committed.some((part) => part.name === name)));
    const kept = state.leftOut && Object.keys(pushedBehind).length > 0 ? await shard.base.load(Object.keys(pushedBehind)).catch(() => []) : [];
    const behindRows = behindBaseRows(
      new Map(kept.map((row) => [row.part, row])),
      committed,
      pushedBehind,
      state.leftOut?.ids ?? new Set(),
      state.leftOut?.volumes ?? new Set(),
    );
    await settleAgreement(ctx, shard, [...mergeBaseRows(agreed), ...behindRows], read.seq);
    finished(ctx, state);
    afterCommit(shard, result);
    return 'done';
  }
  return 'done';
}

/** The first push of an account with neither head nor whole-base copy, merging a whole-base copy that turns up after all. */
export async function firstShardPush(ctx: SyncContext, shard: ShardSyncContext, rounds: number = PUSH_ROUNDS): Promise<void> {
  const { state } = shard;
  state.clearLegacyMarks();
  const { seq } = await shard.readDirtySet();
  const whole = (await ctx.snapshot()).backup();
  let result: PushResult;
  try {
    result = await pushParts(shard.store, {
      account: shard.account,
      local: whole,
      base: null,
      dirty: allDirty(),
      activeTreeId: commitActiveVolume(whole.trees, ctx.activeTreeId()),
      outline: shard.outline(),
      cache: shard.cache,
    });
  } catch (error) {
    if (error instanceof ShardQuotaError) throw new CloudBackupTooLargeError(error);
    throw error;
  }
  if (result.kind === 'conflict') {
    if (result.head) await pushWithRetries(ctx, shard, result.head, rounds);
    return;
  }
  state.setKnownHead(result.head);
  state.setRepushList([]);
  await settleAgreement(ctx, shard, result.kind === 'committed' ? mergeBaseRows(result.parts) : [], seq);
  afterCommit(shard, result);

  if ((await shard.probeLegacyCopy()) === 'present') {
    const copy = await shard.readLegacyCopy();
    if (copy) {
      checkBackupIds(copy);
      const local = (await ctx.snapshot()).backup();
      const { merged, droppedBodies } = mergeKnowledgeBases(local, copy, mergeContextOf(ctx));
      await ctx.keepLosingBodies(droppedBodies);
      await ctx.apply(merged, local);
      await pushWithRetries(ctx, shard, result.head, rounds);
    }
  }
  ctx.setLastSyncedAt(ctx.now());
}

