// Committing an ingest: the pages, quizzes and source record that a batch of
// page candidates makes in the active volume, decided again against the live
// pages, stored whole or not at all, and logged once for undo.

import type { IngestCandidate } from '../../model/replyParser';
import { quizSignature, STARTER_ITEM_ID, type InboxItem } from '../../model/change';
import { collapseAllSections } from '../../model/changeInbox';
import { ingestCapError, planIngest, type IngestConversationInput, type PersistedPage } from '../../model/ingestMatch';
import { assignQuizIds, nextQuizIndex } from '../../model/quiz';
import type { ActionLogEntry, InverseOp, NodeVersion, NormalizedQuiz, Quiz, Source, WikiNode } from '../../model/types';
import type { Repository, RepositoryBatch } from '../repository';
import { isOnboardingId, onboardingQuizIds, pinOnboardingCandidates } from '../starter/onboarding';
import { nodeKey, quizzesKey, sourceKey, versionKey, type StoreContext } from './context';
import { livePage, quizzesOf, rebuildEdges, unique, upsertById } from './helpers';
import { NEW_NODE_FLAGS_KEY, UPDATED_NODE_FLAGS_KEY, writeFlagList } from './nodeFlags';
import { IngestRefusedError, readOnlyPageOf } from './errors';
import { versionOf } from '../../model/pageUndo';
import { BodyNotLoadedError, isBodyUnloaded } from '../bodyMark';
import { isPlainObject } from '../../model/values';

export interface CommitIngestOptions {
  /** Inbox messages replace the body of a page they update; a pasted reply appends a section. */
  overwriteUpdates?: boolean;
  /** The inbox item being imported (the automatic import). */
  item?: InboxItem;
}

export interface IngestCommitResult {
  /** One entry per written page, in candidate order, with the page as written. */
  persisted: PersistedPage[];
  /** Titles of locked pages that a candidate wanted to update, each once. */
  lockedPages: string[];
  /** The undo entry the commit logged; absent when nothing was written or the log could not be written. */
  undoEntryId?: string;
}

export interface IngestWriteResult extends IngestCommitResult {
  inverses: InverseOp[];
}

export interface IngestWriteOptions {
  overwriteUpdates?: boolean;
  /** The starter message: its onboarding pages keep their fixed quiz ids. */
  starter?: boolean;
}

export interface IngestSlice {
  /**
   * Writes the pages, quizzes and source of a batch of candidates and logs one
   * undo entry. Throws "ingest_batch_too_large" or "active_volume_cap_exceeded"
   * before changing anything; any other failure also leaves everything as it was.
   */
  commitIngest: (
    candidates: readonly IngestCandidate[],
    conversation?: IngestConversationInput | null,
    options?: CommitIngestOptions,
  ) => Promise<IngestCommitResult>;
}

/** What the commit needs to put back when a repository without batches fails half-way. */
interface Before {
  pages: Map<string, WikiNode | null>;
  quizzes: Map<string, Quiz[]>;
}

/**
 * The batch written step by step, for repositories that cannot store it in
 * one go: when a step fails, the steps before it are undone (versions come
 * last, since a stored version cannot be taken back alone).
 */
async function writeInSteps(repo: Repository, batch: RepositoryBatch, before: Before): Promise<void> {
  const undo: (() => Promise<void>)[] = [];
  try {
    for (const source of batch.sources ?? []) {
      undo.push(() => repo.deleteSource(source.id));
      await repo.upsertSource(source);
    }
    for (const page of batch.nodes ?? []) {
      const old = before.pages.get(page.id) ?? null;
      undo.push(() => (old ? repo.upsertNode(old) : repo.deleteNode(page.id)));
      await repo.upsertNode(page);
    }
    for (const list of batch.quizzes ?? []) {
      const old = before.quizzes.get(list.nodeId) ?? [];
      undo.push(() => repo.replaceNodeQuizzes(list.nodeId, old));
      await repo.replaceNodeQuizzes(list.nodeId, list.quizzes);
    }
    for (const version of batch.versions ?? []) await repo.addNodeVersion(version);
  } catch (error) {
    for (const step of undo.reverse()) {
      try {
        await step();
      } catch (failure) {
        console.error('[ingest] could not undo part of a failed import', failure);
      }
    }
    throw error;
  }
}

/** The new quizzes of one entry: without those the page already has, numbered on from its highest. */
function entryQuizzes(
  pageId: string,
  running: readonly Quiz[],
  offered: readonly NormalizedQuiz[],
  dedupe: boolean,
  starterPage: boolean,
): Quiz[] {
  let kept = [...offered];
  if (dedupe) {
    const seen = new Set(running.map(quizSignature));
    kept = kept.filter((quiz) => {
      const key = quizSignature(quiz);
      if (seen.has(key)) return false;
      seen.add(key);
      return true;
    });
  }
  const added = assignQuizIds(kept, pageId, nextQuizIndex(running));
  return starterPage ? onboardingQuizIds(pageId, added) : added;
}

/**
 * Decides the candidates against the live pages of the active volume and
 * stores the result whole: the source, the pages, the changed quiz lists and
 * the versions of overwritten pages go in one batch, and memory changes only
 * once that batch is stored. Returns the written entries, the inverse records
 * and the locked pages.
 */
export async function writeIngestResult(
  ctx: StoreContext,
  candidates: readonly IngestCandidate[],
  conversation: IngestConversationInput | null | undefined,
  options: IngestWriteOptions = {},
): Promise<IngestWriteResult> {
  const { get, set } = ctx;
  const volumeId = get().activeTreeId;
  // Comparisons and appends need the real bodies, and the running quiz lists the pages' quizzes.
  await get().ensureVolumeLoaded(volumeId);
  const state = get();
  const live = state.nodes.filter((page) => page.treeId === volumeId);
  const nowMs = ctx.now();
  const now = new Date(nowMs).toISOString();
  const plan = planIngest(candidates, live, now, conversation ?? null, state.sources, volumeId, [...state.nodes, ...state.trashedNodes], {
    overwriteUpdates: options.overwriteUpdates,
  });

  const newPages = plan.persisted.filter((entry) => entry.isNew).length;
  if (newPages > 0) {
    const refusal = ingestCapError(live.length, newPages);
    if (refusal) throw new IngestRefusedError(refusal);
  }
  if (plan.persisted.length === 0) return { persisted: [], inverses: [], lockedPages: plan.lockedPages };
  for (const entry of plan.persisted) {
    // A page whose file could not be read is not rewritten from an empty body.
    if (!entry.isNew && isBodyUnloaded(entry.node)) throw new BodyNotLoadedError(entry.node.id);
  }

  // A page whose file may not be written is left out, and the rest stored; the user is told which.
  const build = (skipped: ReadonlySet<string>) => {
    const persisted: PersistedPage[] = plan.persisted
      .filter((entry) => !skipped.has(entry.node.id))
      .map((entry) => ({ ...entry, node: { ...entry.node, lastImportedAt: now } }));
    const finalPages = new Map<string, WikiNode>();
    for (const entry of persisted) finalPages.set(entry.node.id, entry.node);
    const existing = (id: string) => livePage(state, id);

    // Quizzes: one running list per page, starting from its current quizzes.
    const running = new Map<string, Quiz[]>();
    const before: Before = { pages: new Map(), quizzes: new Map() };
    for (const entry of persisted) {
      const id = entry.node.id;
      if (!running.has(id)) {
        const current = existing(id) ? quizzesOf(state.quizzes, id) : [];
        running.set(id, current);
        before.pages.set(id, existing(id) ?? null);
        before.quizzes.set(id, current);
      }
      const list = running.get(id)!;
      const starterPage = options.starter === true && entry.isNew && isOnboardingId(id);
      running.set(id, [...list, ...entryQuizzes(id, list, entry.quizzes ?? [], !entry.isNew, starterPage)]);
    }
    const changedQuizzes = [...running].filter(([id, list]) => list.length > (before.quizzes.get(id)?.length ?? 0));

    const inverses: InverseOp[] = [];
    for (const id of finalPages.keys()) {
      const old = existing(id);
      if (!old) {
        inverses.push({ kind: 'add_page', targetId: id });
        continue;
      }
      inverses.push({
        kind: 'update_page',
        targetId: id,
        before: {
          bodyMd: old.bodyMd,
          summary: old.summary,
          tags: old.tags,
          links: old.links,
          lastVerifiedAt: old.lastVerifiedAt ?? null,
          flag: old.flag,
          lastReviewedAt: old.lastReviewedAt,
          // The conversation joined the page's sources; undo takes it off again.
          sourceIds: [...(old.sourceIds ?? [])],
        },
      });
    }
    for (const [id] of changedQuizzes) {
      if (existing(id)) inverses.push({ kind: 'edit_quizzes', targetId: id, before: before.quizzes.get(id) });
    }

    // A page the import changes, overwritten or appended to, keeps its text as it was before the commit.
    const versions: NodeVersion[] = unique(persisted.filter((entry) => !entry.isNew).map((entry) => entry.node.id))
      .map((id) => existing(id))
      .filter((page): page is WikiNode => page !== undefined)
      .map((page) => versionOf(page, { title: page.title, summary: page.summary ?? '', bodyMd: page.bodyMd }, nowMs));

    const sources: Source[] = plan.source ? [plan.source] : [];
    const batch: RepositoryBatch = {
      sources,
      nodes: [...finalPages.values()],
      quizzes: changedQuizzes.map(([nodeId, quizzes]) => ({ nodeId, quizzes })),
      versions,
    };
    const keys = [
      ...sources.map((source) => sourceKey(source.id)),
      ...[...finalPages.keys()].map(nodeKey),
      ...changedQuizzes.map(([id]) => quizzesKey(id)),
      ...versions.map((version) => versionKey(version.nodeId)),
    ];
    return { persisted, finalPages, changedQuizzes, inverses, versions, batch, keys, before, existing };
  };
  const leftOut = new Map<string, WikiNode>();
  let built = build(new Set());
  const repo = ctx.repo();
  for (;;) {
    const { batch, keys, before } = built;
    try {
      await ctx.rt.writeRows(keys, () => (repo.writeBatch ? repo.writeBatch(batch) : writeInSteps(repo, batch, before)));
      break;
    } catch (error) {
      const page = readOnlyPageOf(error);
      const refused = page === null ? undefined : built.finalPages.get(page);
      if (!refused) throw error;
      leftOut.set(refused.id, refused);
      built = build(new Set(leftOut.keys()));
    }
  }
  const { persisted, finalPages, changedQuizzes, inverses, versions, existing } = built;
  if (leftOut.size > 0) get().notePagesLeftOut([...leftOut.values()].map((page) => ({ id: page.id, title: page.title })), 'import');
  const lockedPages = [...plan.lockedPages, ...[...leftOut.values()].map((page) => page.title)];

  const added = [...finalPages.keys()].filter((id) => !existing(id));
  set((s) => {
    let nodes = s.nodes;
    for (const page of finalPages.values()) nodes = upsertById(nodes, page);
    const changed = new Set(changedQuizzes.map(([id]) => id));
    const newNodeIds = unique([...s.newNodeIds, ...added]);
    const updatedNodeIds = unique([...s.updatedNodeIds, ...[...finalPages.keys()].filter((id) => !newNodeIds.includes(id))]);
    return {
      nodes,
      edges: rebuildEdges(nodes, s.activeTreeId, s.edges),
      sources: plan.source ? upsertById(s.sources, plan.source) : s.sources,
      quizzes: changed.size > 0 ? [...s.quizzes.filter((quiz) => !changed.has(quiz.nodeId)), ...changedQuizzes.flatMap(([, list]) => list)] : s.quizzes,
      newNodeIds,
      updatedNodeIds,
      versionCaptureTick: versions.length > 0 ? s.versionCaptureTick + 1 : s.versionCaptureTick,
    };
  });
  writeFlagList(NEW_NODE_FLAGS_KEY, get().newNodeIds);
  writeFlagList(UPDATED_NODE_FLAGS_KEY, get().updatedNodeIds);
  return { persisted, inverses, lockedPages };
}

/** The inbox item whose ingest review is open, if any. */
function reviewedItem(state: { pendingReview: Record<string, unknown> | null; inboxItems: InboxItem[] }): InboxItem | undefined {
  const review = state.pendingReview;
  const id = isPlainObject(review) && typeof review.inboxId === 'string' ? review.inboxId : null;
  return id === null ? undefined : state.inboxItems.find((item) => item.id === id);
}

export function createIngestSlice(ctx: StoreContext): IngestSlice {
  const { get } = ctx;
  return {
    async commitIngest(candidates, conversation, options = {}) {
      ctx.guard('commitIngest');
      const reviewed = reviewedItem(get());
      const item = options.item ?? reviewed;
      const starter = !options.item && reviewed?.id === STARTER_ITEM_ID;
      let list = [...candidates];
      if (starter) {
        const tombstones = await ctx.repo().loadTombstones();
        const deleted = new Map(tombstones.filter((t) => t.kind === 'node').map((t) => [t.id, t.deletedAt]));
        list = pinOnboardingCandidates(list, deleted);
      }

      const result = await writeIngestResult(ctx, list, conversation, { overwriteUpdates: options.overwriteUpdates, starter });

      if (starter) {
        for (const entry of result.persisted) collapseAllSections(entry.node.id, entry.node.bodyMd);
      }
      if (result.inverses.length > 0) {
        const entry: ActionLogEntry = {
          id: crypto.randomUUID(),
          volumeId: get().activeTreeId,
          at: ctx.now(),
          source: item?.source ?? 'manual',
          envelopeType: 'ingest',
          inverses: result.inverses,
          kind: 'accept',
          applied: unique(result.inverses.map((inverse) => inverse.targetId)).map((id) => get().appliedSnapshot(id)),
        };
        if (item) entry.item = { id: item.id, payload: item.payload, source: item.source };
        let logged = false;
        try {
          await ctx.repo().putActionLog(entry);
          logged = true;
        } catch (error) {
          console.warn('[ingest] action log write failed; this import cannot be undone', error);
        }
        await get().refreshUndo();
        if (logged) return { persisted: result.persisted, lockedPages: result.lockedPages, undoEntryId: entry.id };
      }
      return { persisted: result.persisted, lockedPages: result.lockedPages };
    },
  };
}
