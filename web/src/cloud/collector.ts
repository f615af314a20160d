// Removing parts no head names any more. A part is removed only when neither
// the head handed in nor the cloud's current head names it and it is older
// than the grace time, so a part another device just uploaded for its next
// commit stays; the service itself refuses to remove a part its head names.

import { errorText } from '../model/values';
import type { CloudStore } from './cloudStore';
import { partPaths, VOLUME_ID_PATTERN, type SyncHead } from './head';
import { checkSignedIn } from './push';
import { serviceCode, serviceMessage } from './syncErrors';

export const RECLAIM_GRACE_MS = 10 * 60_000;
export const RECLAIM_DELAY_MS = 60_000;
const REMOVE_BATCH = 100;

const GLOBAL_FILE = /^g-[0-9a-f]{16}\.json\.gz$/;
const VOLUME_FILE = /^(meta|\d{1,2})-[0-9a-f]{16}\.json\.gz$/;
const HEAD_GUARD = /referenced by the current kb_head/i;

export interface CollectRequest {
  account: string;
  head: SyncHead | null;
  /** Milliseconds since 1970. */
  now: number;
  graceMs?: number;
}

export interface CollectResult {
  deleted: string[];
  keptYoung: number;
  refused: string[];
}

/** Refused because a head names the part, or a deadlock: the names are tried one by one. */
function refusedForHead(error: unknown): boolean {
  const code = serviceCode(error);
  return code === 'KB002' || code === '40P01' || HEAD_GUARD.test(serviceMessage(error));
}

export async function collectUnreferencedParts(store: CloudStore, request: CollectRequest): Promise<CollectResult> {
  const { account, now } = request;
  const grace = request.graceMs ?? RECLAIM_GRACE_MS;
  await checkSignedIn(store, account);

  const candidates: { name: string; createdAt: string | null }[] = [];
  const top = await store.list(account);
  for (const entry of top) if (!entry.folder && GLOBAL_FILE.test(entry.name)) candidates.push({ name: `${account}/${entry.name}`, createdAt: entry.createdAt });
  if (top.some((entry) => entry.folder && entry.name === 'v')) {
    for (const volume of await store.list(`${account}/v`)) {
      if (!volume.folder || !VOLUME_ID_PATTERN.test(volume.name)) continue;
      const folder = `${account}/v/${volume.name}`;
      for (const entry of await store.list(folder)) {
        if (!entry.folder && VOLUME_FILE.test(entry.name)) candidates.push({ name: `${folder}/${entry.name}`, createdAt: entry.createdAt });
      }
    }
  }

  const current = await store.readHead(account);
  const referenced = new Set([...(request.head ? partPaths(account, request.head.parts) : []), ...(current ? partPaths(account, current.parts) : [])]);
  const doomed: string[] = [];
  let keptYoung = 0;
  for (const { name, createdAt } of candidates) {
    if (referenced.has(name)) continue;
    const created = createdAt ? Date.parse(createdAt) : NaN;
    if (Number.isFinite(created) && now - created >= grace) doomed.push(name);
    else keptYoung++;
  }

  await checkSignedIn(store, account);
  const deleted: string[] = [];
  const refused: string[] = [];
  for (let start = 0; start < doomed.length; start += REMOVE_BATCH) {
    const batch = doomed.slice(start, start + REMOVE_BATCH);
    try {
      await store.remove(batch);
      deleted.push(...batch);
    } catch (error) {
      if (!refusedForHead(error)) throw error;
      for (const name of batch) {
        try {
          await store.remove([name]);
          deleted.push(name);
        } catch (single) {
          if (!refusedForHead(single)) throw single;
          refused.push(name);
        }
      }
    }
  }
  return { deleted, keptYoung, refused };
}

export interface ReclaimTimers {
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface PartReclaimScheduler {
  /** Remembers the head and restarts the 60-second wait for one collection. */
  schedule(head: SyncHead): void;
  /** One collection at once, behind any running one; its failure is raised. */
  now(head: SyncHead | null, graceMs: number): Promise<CollectResult>;
  /** Stops the wait. */
  dispose(): void;
}

/** Collections of one account, one after another, never overlapping. */
export function partReclaimScheduler(
  collect: (head: SyncHead | null, graceMs: number) => Promise<CollectResult>,
  timers: ReclaimTimers = { setTimeout: (run, ms) => setTimeout(run, ms), clearTimeout: (handle) => clearTimeout(handle as number) },
  delayMs: number = RECLAIM_DELAY_MS,
): PartReclaimScheduler {
  let queue: Promise<unknown> = Promise.resolve();
  let timer: unknown = null;
  let remembered: SyncHead | null = null;

  const queued = (head: SyncHead | null, graceMs: number): Promise<CollectResult> => {
    const run = queue.then(() => collect(head, graceMs));
    queue = run.catch(() => undefined);
    return run;
  };

  return {
    schedule(head) {
      remembered = head;
      if (timer !== null) timers.clearTimeout(timer);
      timer = timers.setTimeout(() => {
        timer = null;
        queued(remembered, RECLAIM_GRACE_MS).catch((error: unknown) => console.warn('[sync] reclaiming old parts failed', errorText(error)));
      }, delayMs);
    },
    now: queued,
    dispose() {
      if (timer !== null) timers.clearTimeout(timer);
      timer = null;
    },
  };
}
