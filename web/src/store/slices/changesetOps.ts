// One function per kind of changeset op. Each finds its pages, refuses what
// it may not change (a locked page, a page it cannot write), and records the
// inverse of what it did through the run; the caller turns the run into the
// message's outcome.

import { clampChapterPath } from '../../model/chapterPath';
import { moveDestination, moveInverse, placeInChapter, type ChapterPosition as OpPosition } from '../../model/change';
import { isProtectedError, nonBlank, textList, updateInverse, type Json } from '../../model/changeset';
import { compareByOrder, orderForPlacement } from '../../model/order';
import { assignQuizIds, nextQuizIndex, normalizeQuizzes } from '../../model/quiz';
import { normalizeMathDelimiters } from '../../model/sections';
import type { InverseOp, Quiz, WikiNode } from '../../model/types';
import { quizzesKey, type StoreContext } from './context';
import { livePage, quizzesOf, rebuildEdges, reviewEntriesOf } from './helpers';
import { isPlainObject, sameJson } from '../../model/values';

/** One op being applied, and what the apply has learned so far. */
export interface OpRun {
  ctx: StoreContext;
  op: Json;
  source: string;
  intent: string | undefined;
  /** The live page of the active volume a target names, or null. */
  resolve: (target: unknown) => WikiNode | null;
  activeLive: () => WikiNode[];
  /** The page is locked: the op is kept for a later retry. */
  lock: (title: string) => void;
  /** The page could not be written. */
  fail: (title: string) => void;
  /** Records an inverse; the returned function withdraws it. */
  record: (inverse: InverseOp, applied?: unknown) => () => void;
  /** The op named pages that exist. */
  resolved: boolean;
  created: Set<string>;
  changed: Set<string>;
}

/**
 * The op's target page when it may be changed: null when it names no page
 * (nothing happens) or when the page is locked (the op is kept for a retry).
 */
function unlockedTarget(run: OpRun): WikiNode | null {
  const page = run.resolve(run.op.target);
  if (!page) return null;
  run.resolved = true;
  if (page.locked) {
    run.lock(page.title);
    return null;
  }
  return page;
}

async function applyMove(run: OpRun): Promise<void> {
  const { op } = run;
  const { get } = run.ctx;
  const page = run.resolve(op.target);
  if (!page) return;
  run.resolved = true;
  const chapter = moveDestination(op, page);
  const others = run.activeLive()
    .filter((p) => p.id !== page.id && p.categoryPath === chapter)
    .sort(compareByOrder);
  const place = placeInChapter(others, op.position as OpPosition | undefined);
  if (chapter === page.categoryPath) {
    const before = [...others, page].sort(compareByOrder).map((p) => p.id);
    const placed = orderForPlacement(others, page.id, place.position);
    const after = [...others.map((p) => ({ ...p })), { ...page, sortOrder: placed.order }];
    for (const { id, sortOrder } of placed.renormalized ?? []) {
      const sibling = after.find((p) => p.id === id);
      if (sibling) sibling.sortOrder = sortOrder;
    }
    if (sameJson(before, after.sort(compareByOrder).map((p) => p.id))) return;
  }
  run.record(moveInverse(page));
  const position = place.position;
  get().moveNode(
    page.id,
    chapter,
    position === 'start'
      ? { kind: 'start' }
      : position === 'end'
        ? { kind: 'end' }
        : 'after' in position
          ? { kind: 'after', afterId: position.after }
          : { kind: 'before', beforeId: position.before },
  );
  return;
}

async function applyUpdatePage(run: OpRun): Promise<void> {
  const { ctx, op } = run;
  const { get, set } = ctx;
  const page = run.resolve(op.target);
  if (!page) return;
  run.resolved = true;
  const body = typeof op.body_md === 'string' ? normalizeMathDelimiters(op.body_md) : undefined;
  const summary = typeof op.summary === 'string' ? normalizeMathDelimiters(op.summary) : undefined;
  const bodyDiffers = body !== undefined && body !== page.bodyMd;
  const summaryDiffers = summary !== undefined && summary !== (page.summary ?? '');
  if (page.locked && (bodyDiffers || summaryDiffers)) run.lock(page.title);
  const applyBody = bodyDiffers && !page.locked;
  const applySummary = summaryDiffers && !page.locked;
  const tags = Array.isArray(op.tags) && !sameJson(op.tags, page.tags ?? []) ? textList(op.tags) : undefined;
  const links = Array.isArray(op.links) && !sameJson(op.links, page.links ?? []) ? textList(op.links) : undefined;
  const verified = op.verified === true;
  if (!applyBody && !applySummary && !tags && !links && !verified) return;

  let appliedOp: unknown = op;
  if (bodyDiffers && !applyBody) {
    const { body_md: _refused, ...rest } = op;
    appliedOp = rest;
  }
  const withdraw = run.record(updateInverse(page), appliedOp);
  let bodyWritten = false;
  if (applyBody) {
    await get().__recordNodeVersion(page.id, { source: run.source, intent: run.intent });
    try {
      await get().rewriteNodeBody(page.id, body!, { allowUserEdited: true });
      bodyWritten = true;
    } catch (error) {
      if (isProtectedError(error)) run.lock(page.title);
      else {
        console.warn('[changeset] update_page body rewrite failed', error);
        run.fail(page.title);
      }
    }
  }
  const others = applySummary || tags !== undefined || links !== undefined || verified;
  if (applyBody && !bodyWritten && !others) {
    withdraw();
    return;
  }
  if (others) {
    const now = ctx.nowIso();
    get().updateNodeAndSave(page.id, (p) => ({
      ...p,
      ...(applySummary ? { summary } : {}),
      ...(tags !== undefined ? { tags: [...tags] } : {}),
      ...(links !== undefined ? { links: [...links] } : {}),
      ...(verified ? { lastVerifiedAt: now } : {}),
      updatedAt: now,
    }));
    if (links !== undefined) set((s) => ({ edges: rebuildEdges(s.nodes, s.activeTreeId, s.edges) }));
  }
  run.changed.add(page.id);
  return;
}

async function applyEditQuizzes(run: OpRun): Promise<void> {
  const { ctx, op } = run;
  const { get, set } = ctx;
  const page = run.resolve(op.target);
  if (!page) return;
  run.resolved = true;
  await get().recordsBeforeRewrite([page.id]);
  const current = quizzesOf(get().quizzes, page.id);
  let next: Quiz[];
  if (Array.isArray(op.replace)) next = assignQuizIds(normalizeQuizzes(op.replace), page.id, 0);
  else {
    // Numbered past every id in use before the removal, so a removed quiz's answers never pass on.
    const start = nextQuizIndex(current);
    const remove = new Set(textList(op.remove));
    next = [...current.filter((quiz) => !remove.has(quiz.id)), ...assignQuizIds(normalizeQuizzes(op.add ?? []), page.id, start)];
  }
  if (sameJson(next, current)) return;
  const former = current.map((quiz) => ({ ...quiz }));
  const withdraw = run.record({ kind: 'edit_quizzes', targetId: page.id, before: former });
  set((s) => ({ quizzes: [...s.quizzes.filter((quiz) => quiz.nodeId !== page.id), ...next] }));
  const repo = ctx.repo();
  try {
    await ctx.persist('replaceNodeQuizzes', quizzesKey(page.id), () => repo.replaceNodeQuizzes(page.id, next));
  } catch (error) {
    set((s) => ({ quizzes: [...s.quizzes.filter((quiz) => quiz.nodeId !== page.id), ...former] }));
    withdraw();
    run.fail(page.title);
    console.warn('[changeset] edit_quizzes persist failed', error);
    return;
  }
  const updatedAt = ctx.nowIso();
  get().updateNodeAndSave(page.id, (p) => ({ ...p, updatedAt }));
  run.changed.add(page.id);
  return;
}

async function applyMerge(run: OpRun): Promise<void> {
  const { op } = run;
  const { get } = run.ctx;
  const from = run.resolve(op.from);
  const into = run.resolve(op.into);
  if (!from || !into || from.id === into.id) return;
  run.resolved = true;
  if (from.locked || into.locked) {
    if (from.locked) run.lock(from.title);
    if (into.locked) run.lock(into.title);
    return;
  }
  await get().recordsBeforeRewrite([from.id, into.id]);
  const state = get();
  const absorbed = livePage(state, from.id)!;
  const survivor = livePage(state, into.id)!;
  const newBody = [survivor.bodyMd, absorbed.bodyMd].filter((body) => body.trim() !== '').join('\n\n');
  const before = {
    absorbedId: absorbed.id,
    absorbedNode: { ...absorbed },
    survivorId: survivor.id,
    survivorBefore: {
      bodyMd: survivor.bodyMd,
      title: survivor.title,
      categoryPath: survivor.categoryPath,
      links: [...(survivor.links ?? [])],
      sourceIds: [...(survivor.sourceIds ?? [])],
      flag: survivor.flag,
      provenance: survivor.provenance,
      lastReviewedAt: survivor.lastReviewedAt,
      aliases: [...(survivor.aliases ?? [])],
    },
    survivorQuizzes: quizzesOf(state.quizzes, survivor.id).map((quiz) => ({ ...quiz })),
    absorbedQuizzes: quizzesOf(state.quizzes, absorbed.id).map((quiz) => ({ ...quiz })),
    reviewLogBoth: [...reviewEntriesOf(state.reviewLog, survivor.id), ...reviewEntriesOf(state.reviewLog, absorbed.id)].map((entry) => ({ ...entry })),
  };
  try {
    await get().mergeNodes({ survivorId: survivor.id, absorbedId: absorbed.id, newBody }, { allowUserEdited: true });
  } catch (error) {
    if (isProtectedError(error)) {
      run.lock(absorbed.title);
      run.lock(survivor.title);
    } else {
      console.warn('[changeset] merge failed', error);
      run.fail(survivor.title);
    }
    return;
  }
  run.record({ kind: 'merge', targetId: survivor.id, before });
  if (newBody !== survivor.bodyMd) run.changed.add(survivor.id);
  return;
}

async function applyDelete(run: OpRun): Promise<void> {
  const { get } = run.ctx;
  const page = unlockedTarget(run);
  if (!page) return;
  const withdraw = run.record({ kind: 'delete', targetId: page.id });
  try {
    await get().deleteNode(page.id);
  } catch (error) {
    withdraw();
    run.fail(page.title);
    console.warn('[changeset] delete failed', error);
  }
  return;
}

async function applyRename(run: OpRun): Promise<void> {
  const { op } = run;
  const { get } = run.ctx;
  const page = unlockedTarget(run);
  if (!page) return;
  const title = nonBlank(op.new_title) && op.new_title.trim() !== page.title ? op.new_title.trim() : null;
  const chapter =
    typeof op.new_category_path === 'string' && clampChapterPath(op.new_category_path) !== page.categoryPath
      ? clampChapterPath(op.new_category_path)
      : null;
  if (title === null && chapter === null) return;
  const before: Json = { title: page.title, categoryPath: page.categoryPath, aliases: [...(page.aliases ?? [])] };
  if (typeof page.sortOrder === 'number') before.sortOrder = page.sortOrder;
  run.record({ kind: 'rename', targetId: page.id, before });
  if (title !== null) await get().renameNode(page.id, title);
  if (chapter !== null) get().moveNode(page.id, chapter, { kind: 'end' });
  return;
}

async function applyAddPage(run: OpRun): Promise<void> {
  const { ctx, op } = run;
  const { get, set } = ctx;
  const node = op.node;
  if (!isPlainObject(node) || !nonBlank(node.title)) return;
  const title = node.title.trim();
  const snapshot = { nodes: get().nodes, edges: get().edges, quizzes: get().quizzes };
  let page: WikiNode;
  try {
    page = await get().createNode({
      title,
      categoryPath: typeof node.category_path === 'string' ? node.category_path : '',
      summary: typeof node.summary === 'string' ? node.summary : '',
      bodyMd: typeof node.body_md === 'string' ? node.body_md : '',
      links: textList(node.links),
      tags: textList(node.tags),
    });
  } catch (error) {
    set(snapshot);
    run.fail(title);
    console.warn('[changeset] add_page create failed', error);
    return;
  }
  try {
    await get().addQuizzes(page.id, normalizeQuizzes(node.quizzes ?? []));
  } catch (error) {
    set(snapshot);
    const repo = ctx.repo();
    await repo.deleteNode(page.id).catch(() => {});
    run.fail(title);
    console.warn('[changeset] add_page quizzes failed', error);
    return;
  }
  run.record({ kind: 'add_page', targetId: page.id });
  run.created.add(page.id);
  run.resolved = true;
  return;
}

/** The apply of each op kind; an unknown kind changes nothing. */
export const APPLY_BY_KIND: Readonly<Record<string, (run: OpRun) => Promise<void>>> = {
  move: applyMove,
  update_page: applyUpdatePage,
  edit_quizzes: applyEditQuizzes,
  merge: applyMerge,
  delete: applyDelete,
  rename: applyRename,
  add_page: applyAddPage,
};
