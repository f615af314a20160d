// The rounds of the older whole-base protocol for one account: a round that
// merges the cloud copy and, after winning the version row's compare-and-set,
// uploads the merge and announces it with a second raise; the pull that
// merges the copy in; the marks that let a device skip a round or its first
// pull; and which protocol an account without head takes.

import type { KnowledgeBaseBackup } from '../model/types';
import { fnv1a32 } from '../store/pageFile';
import { BACKUP_VERSION } from './backup';
import { mergeContextOf, type SyncContext } from './engine';
import type { LegacyStore } from './legacyStore';
import { mergeKnowledgeBases } from './merge';
import type { SyncSnapshot } from './snapshot';
import { CloudProbeUnsureError } from './syncErrors';
import type { AccountSyncState } from './syncState';

export const LEGACY_TRIES = 3;

/** What a whole-base round needs: the engine's store context, the account's marks, the cloud copy and ensure-auth. */
export interface LegacyRoundContext {
  sync: SyncContext;
  state: AccountSyncState;
  legacy: LegacyStore;
  ensureAuth(): Promise<boolean>;
}

/** The version row and blob tag read when the cycle starts or checks; each null when unknown. */
export interface LegacySeed {
  version: number | null;
  blobTag: string | null;
}

/** FNV-1a 32 of a knowledge base's JSON text, in hexadecimal. */
export function knowledgeBaseHash(knowledgeBase: KnowledgeBaseBackup): string {
  return fnv1a32(JSON.stringify(knowledgeBase)).toString(16);
}

export function emptyKnowledgeBase(): KnowledgeBaseBackup {
  return {
    version: BACKUP_VERSION,
    nodes: [],
    sources: [],
    trees: [],
    quizzes: [],
    reviewLog: [],
    tombstones: [],
    translations: [],
    annotations: [],
    dailyStats: [],
    internalizedEvents: [],
  } as KnowledgeBaseBackup;
}

async function raiseWatermark(sync: SyncContext, snapshot: SyncSnapshot): Promise<void> {
  if (snapshot.seq === null) return;
  try {
    await sync.markPushed(snapshot.seq);
  } catch (error) {
    console.warn('[sync] pushed watermark not raised', error);
  }
}

/** One whole-base round: merge, claim the next version, upload, announce. Up to `tries` lost claims are retried. */
export async function legacySyncOnce(cx: LegacyRoundContext, tries: number = LEGACY_TRIES): Promise<void> {
  const { sync, state, legacy } = cx;
  await legacy.ensureVersionRow();
  for (let attempt = 0; attempt < tries; attempt++) {
    const version = await legacy.readVersion();
    const snapshot = await sync.snapshot();
    const mark = { version, localHash: snapshot.hash, localLen: snapshot.len };
    const pushed = state.pushedMark();
    if (pushed && pushed.version === version && pushed.localHash === snapshot.hash && pushed.localLen === snapshot.len) {
      sync.setLastSyncedAt(sync.now());
      await raiseWatermark(sync, snapshot);
      return;
    }
    const local = snapshot.backup();
    const remote = (await legacy.readCopy()) ?? emptyKnowledgeBase();
    const { merged, droppedBodies } = mergeKnowledgeBases(local, remote, mergeContextOf(sync));
    const hash = knowledgeBaseHash(merged);
    if (hash === state.lastBackupHash()) {
      sync.setLastSyncedAt(sync.now());
      await legacy.publishOutline(merged, true);
      state.setPushedMark(mark);
      await raiseWatermark(sync, snapshot);
      return;
    }
    if (!(await legacy.compareAndSet(version))) continue;
    await sync.keepLosingBodies(droppedBodies);
    const { withheld } = await sync.apply(merged, local);
    await legacy.upload(merged);
    await legacy.publishOutline(merged, false);
    if (!(await legacy.bumpVersion())) return;
    if (withheld) {
      state.setLastBackupHash('');
      state.setPushedMark(null);
      return;
    }
    sync.setLastSyncedAt(sync.now());
    state.setLastBackupHash(hash);
    await raiseWatermark(sync, snapshot);
    state.setPushedMark(null);
    return;
  }
}

/** Merges the account's whole-base copy in; false when there is none. */
export async function legacyPull(cx: LegacyRoundContext, seed?: LegacySeed): Promise<boolean> {
  const { sync, state, legacy } = cx;
  const copy = await legacy.readCopy();
  if (!copy) return false;
  const local = (await sync.snapshot()).backup();
  const { merged, droppedBodies } = mergeKnowledgeBases(local, copy, mergeContextOf(sync));
  await sync.keepLosingBodies(droppedBodies);
  const { withheld } = await sync.apply(merged, local);
  if (!withheld) sync.setLastSyncedAt(sync.now());
  const text = JSON.stringify(merged);
  state.setLastBackupHash(!withheld && text === JSON.stringify(copy) ? fnv1a32(text).toString(16) : '');
  state.setPushedMark(null);
  if (seed && seed.version !== null && seed.blobTag) {
    if (withheld) state.setPullMark(null);
    else {
      try {
        const fresh = await sync.snapshot();
        state.setPullMark({ version: seed.version, blobTag: seed.blobTag, localHash: fresh.hash, localLen: fresh.len });
      } catch {
        state.setPullMark(null);
      }
    }
  }
  return true;
}

/** Whether the first pull can be skipped: the seed is what this device last pulled and nothing changed here since. */
export async function canSkipFirstPull(cx: LegacyRoundContext, seed: LegacySeed): Promise<boolean> {
  if (seed.version === null || !seed.blobTag) return false;
  const mark = cx.state.pullMark();
  if (!mark || mark.version !== seed.version || mark.blobTag !== seed.blobTag) return false;
  if (!(await cx.ensureAuth())) return false;
  const fresh = await cx.sync.snapshot();
  return fresh.len === mark.localLen && fresh.hash === mark.localHash;
}

/**
 * Which protocol an account without head takes: parts when it certainly has
 * no whole-base copy, the copy when it has one or this device synced it
 * before; otherwise the round cannot tell and changes nothing.
 */
export async function chooseSyncPath(cx: Pick<LegacyRoundContext, 'sync' | 'legacy'>): Promise<'shards' | 'kbjson'> {
  const probe = await cx.legacy.probe();
  if (probe === 'none') return 'shards';
  if (probe === 'present' || cx.sync.lastSyncedAt()) return 'kbjson';
  throw new CloudProbeUnsureError();
}
