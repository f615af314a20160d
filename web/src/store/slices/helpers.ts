// Pure helpers over the store's state: lookups through caches keyed on the
// identity of the list they were built from, the loaded-volume rules, the
// derived edges, and small list operations that keep identity when nothing
// changed.

import { relatedEdges, type Edge } from '../../model/ingestMatch';
import { nodeAttemptKey } from '../../model/memory';
import type { NodeVersion, PageSnapshot, Quiz, ReviewLogEntry, Volume, WikiNode } from '../../model/types';
import type { Repository } from '../repository';
import { versionDue, versionOf } from '../../model/pageUndo';
import { nodeKey, versionKey, type StoreContext } from './context';
import type { AppState } from './types';
import { isBodyUnloaded, withBody } from '../bodyMark';

export const unique = <T>(items: Iterable<T>): T[] => [...new Set(items)];

export function isTrashed(page: Pick<WikiNode, 'deletedAt'>): boolean {
  return page.deletedAt !== null && page.deletedAt !== undefined && page.deletedAt !== '';
}

// ---- Caches keyed on list identity ----

const pageMaps = new WeakMap<readonly WikiNode[], Map<string, WikiNode>>();
const quizGroups = new WeakMap<readonly Quiz[], Map<string, Quiz[]>>();
const reviewGroups = new WeakMap<readonly ReviewLogEntry[], Map<string, ReviewLogEntry[]>>();
const volumeEdges = new WeakMap<readonly WikiNode[], Map<string, Edge[]>>();

/** Page id → page; the first page with an id wins. */
export function pageMap(pages: readonly WikiNode[]): Map<string, WikiNode> {
  let map = pageMaps.get(pages);
  if (!map) {
    map = new Map();
    for (const page of pages) if (!map.has(page.id)) map.set(page.id, page);
    pageMaps.set(pages, map);
  }
  return map;
}

function groupBy<T extends { nodeId: string }>(list: readonly T[]): Map<string, T[]> {
  const map = new Map<string, T[]>();
  for (const item of list) {
    const group = map.get(item.nodeId);
    if (group) group.push(item);
    else map.set(item.nodeId, [item]);
  }
  return map;
}

export function quizzesOf(quizzes: readonly Quiz[], nodeId: string): Quiz[] {
  let map = quizGroups.get(quizzes);
  if (!map) {
    map = groupBy(quizzes);
    quizGroups.set(quizzes, map);
  }
  return map.get(nodeId) ?? [];
}

export function reviewEntriesOf(log: readonly ReviewLogEntry[], nodeId: string): ReviewLogEntry[] {
  let map = reviewGroups.get(log);
  if (!map) {
    map = groupBy(log);
    reviewGroups.set(log, map);
  }
  return map.get(nodeId) ?? [];
}

/** The log with one entry appended; the grouping built for the old list carries over. */
export function appendReviewEntry(log: readonly ReviewLogEntry[], entry: ReviewLogEntry): ReviewLogEntry[] {
  const next = [...log, entry];
  const map = reviewGroups.get(log);
  if (map) {
    const carried = new Map(map);
    carried.set(entry.nodeId, [...(map.get(entry.nodeId) ?? []), entry]);
    reviewGroups.set(next, carried);
  }
  return next;
}

/** Links among the live pages of one volume, cached per page list. */
export function edgesOfVolume(nodes: readonly WikiNode[], volumeId: string): Edge[] {
  let map = volumeEdges.get(nodes);
  if (!map) {
    map = new Map();
    volumeEdges.set(nodes, map);
  }
  let edges = map.get(volumeId);
  if (!edges) {
    edges = relatedEdges(nodes.filter((page) => page.treeId === volumeId));
    map.set(volumeId, edges);
  }
  return edges;
}

function sameEdges(a: readonly Edge[], b: readonly Edge[]): boolean {
  return a.length === b.length && a.every((edge, i) => edge.srcId === b[i].srcId && edge.dstId === b[i].dstId && edge.type === b[i].type);
}

/** The edges of the active volume; the present list when nothing changed. */
export function rebuildEdges(nodes: readonly WikiNode[], activeTreeId: string, present: readonly Edge[]): Edge[] {
  const edges = relatedEdges(nodes.filter((page) => page.treeId === activeTreeId));
  return sameEdges(edges, present) ? (present as Edge[]) : edges;
}

// ---- Lookups ----

export function livePage(state: Pick<AppState, 'nodes'>, id: string): WikiNode | undefined {
  return pageMap(state.nodes).get(id);
}

export function trashedPage(state: Pick<AppState, 'trashedNodes'>, id: string): WikiNode | undefined {
  return pageMap(state.trashedNodes).get(id);
}

/** Live first, then the trash. */
export function anyPage(state: Pick<AppState, 'nodes' | 'trashedNodes'>, id: string): WikiNode | undefined {
  return livePage(state, id) ?? trashedPage(state, id);
}

export function attemptsOf(log: readonly ReviewLogEntry[], nodeId: string): Record<string, { quizId: string; reviewedAt: string; correct: boolean }[]> {
  const out: Record<string, { quizId: string; reviewedAt: string; correct: boolean }[]> = {};
  for (const entry of reviewEntriesOf(log, nodeId)) {
    const key = entry.quizId ? entry.quizId : nodeAttemptKey(nodeId);
    (out[key] ??= []).push({ quizId: entry.quizId, reviewedAt: entry.reviewedAt, correct: entry.correct });
  }
  return out;
}

// ---- Loaded volumes ----

/** The active volume and every other volume whose status is "active". */
export function loadedVolumes(trees: readonly Pick<Volume, 'id' | 'status'>[], activeTreeId: string): string[] {
  return unique([activeTreeId, ...trees.filter((volume) => volume.status === 'active').map((volume) => volume.id)]);
}

export function hasRecordsPerVolume(repo: Repository): boolean {
  return typeof repo.loadNodeRecords === 'function';
}

export function bodiesOnDemand(repo: Repository): boolean {
  return typeof repo.loadBodies === 'function' && typeof repo.loadNodeIndex === 'function';
}

/** A volume's quizzes, translations and annotations are in memory. */
export function recordsInMemory(repo: Repository, state: Pick<AppState, 'recordVolumes'>, volumeId: string): boolean {
  return !hasRecordsPerVolume(repo) || state.recordVolumes.includes(volumeId);
}

/** A volume's review entries are in memory. */
export function reviewLogInMemory(state: Pick<AppState, 'recordVolumes' | 'reviewLogScoped'>, volumeId: string): boolean {
  return !state.reviewLogScoped || state.recordVolumes.includes(volumeId);
}

// ---- List operations ----

/** The pages with the given bodies attached to those still marked; the same list when none was. */
export function attachBodies(pages: WikiNode[], bodies: ReadonlyMap<string, string>): WikiNode[] {
  if (bodies.size === 0) return pages;
  let changed = false;
  const out = pages.map((page) => {
    if (!isBodyUnloaded(page) || !bodies.has(page.id)) return page;
    changed = true;
    return withBody(page, bodies.get(page.id) ?? '');
  });
  return changed ? out : pages;
}

/** Replaces the record with the same id in place, or appends it. */
export function upsertById<T extends { id: string }>(list: readonly T[], record: T): T[] {
  const at = list.findIndex((item) => item.id === record.id);
  if (at < 0) return [...list, record];
  const out = [...list];
  out[at] = record;
  return out;
}

/** The list without the records that match; the same list when none does. */
export function without<T>(list: T[], drop: (item: T) => boolean): T[] {
  const out = list.filter((item) => !drop(item));
  return out.length === list.length ? list : out;
}

export function replacePage(pages: WikiNode[], page: WikiNode): WikiNode[] {
  const at = pages.findIndex((p) => p.id === page.id);
  if (at < 0) return pages;
  const out = [...pages];
  out[at] = page;
  return out;
}

// ---- Version capture ----

/** Stores a version and raises the tick; a failure is reported and swallowed. */
export async function storeVersion(ctx: StoreContext, version: NodeVersion): Promise<void> {
  const repo = ctx.repo();
  try {
    await ctx.persist('addNodeVersion', versionKey(version.nodeId), () => repo.addNodeVersion(version), 'replay');
    ctx.set((state) => ({ versionCaptureTick: state.versionCaptureTick + 1 }));
  } catch {
    // Reported by the write; the change it guards goes ahead.
  }
}

/**
 * The automatic capture taken before an edit or a rename: the text as it is
 * now, stored when the newest version is at least 120 s old. The text is
 * taken at once, so the caller may apply its change right after.
 */
export function captureBeforeEdit(ctx: StoreContext, id: string): Promise<void> {
  if (ctx.rt.restoringVersion) return Promise.resolve();
  const page = livePage(ctx.get(), id);
  if (!page || isBodyUnloaded(page)) return Promise.resolve();
  // One capture per page at a time: quick edits in a row store one version.
  if (ctx.rt.capturing.has(id)) return Promise.resolve();
  const fields: PageSnapshot = { title: page.title, summary: page.summary ?? '', bodyMd: page.bodyMd };
  ctx.rt.capturing.add(id);
  return (async () => {
    try {
      let newest: string | undefined;
      try {
        newest = (await ctx.repo().listNodeVersions(id))[0]?.createdAt;
      } catch (error) {
        console.error('[persist] addNodeVersion failed; the in-memory change may not survive a reload', error);
        return;
      }
      const at = ctx.now();
      if (!versionDue(newest ?? null, at)) return;
      await storeVersion(ctx, versionOf(page, fields, at));
    } finally {
      ctx.rt.capturing.delete(id);
    }
  })();
}

/**
 * Stores the orders a load gave pages that had none: one write for all where
 * the repository takes it (a restored or pulled base of thousands of pages
 * without orders took one page write each), else one write per page. Not
 * awaited; a failure leaves them to be filled at the next load.
 */
export function saveFilledOrders(ctx: StoreContext, pages: readonly WikiNode[]): void {
  if (pages.length === 0) return;
  const repo = ctx.repo();
  if (!repo.fillSortOrders) {
    for (const page of pages) ctx.save('upsertNode', nodeKey(page.id), () => repo.upsertNode(page));
    return;
  }
  const orders = pages.map((page) => ({ id: page.id, sortOrder: page.sortOrder as number }));
  ctx.rt
    .writeRows(
      orders.map((order) => nodeKey(order.id)),
      () => repo.fillSortOrders!(orders),
    )
    .catch((error: unknown) => console.warn('[persist] page orders not stored; filled again at the next load', error));
}
