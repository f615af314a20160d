// Page versions (stored copies of a page's text taken before it is
// overwritten) and the page editor's undo stacks, kept per page in memory.

import { emptyPageUndoStack, stampUndoRevision, versionDue } from '../../model/pageUndo';
import type { NodeVersion, PageSnapshot, PageUndoStack, WikiNode } from '../../model/types';
import { isBodyUnloaded } from '../repository';
import { versionKey, type StoreContext } from './context';
import { livePage } from './helpers';

/** Page undo stacks kept at most; the least recently used go first. */
export const PAGE_UNDO_STACKS = 20;

export interface VersionSlice {
  /** Raised by one whenever a page version was kept; history views reload on it. */
  versionCaptureTick: number;
  /** Page id (or version key) → stack, in order of last use. */
  pageUndoStacks: Map<string, PageUndoStack>;

  loadNodeVersions: (id: string) => Promise<NodeVersion[]>;
  /** Stores an edit the page screen does not apply (a conflicting edit, unsaved text of a locked page). */
  keepPageVersion: (id: string, fields: PageSnapshot) => Promise<void>;
  /** The forced capture: the page's present text, without the spacing rule. */
  __recordNodeVersion: (id: string, options?: { source?: string; intent?: string }) => Promise<void>;
  restoreNodeVersion: (id: string, versionId: string) => Promise<void>;

  pageUndoStack: (key: string) => PageUndoStack;
  setPageUndoStack: (key: string, stack: PageUndoStack) => void;
  stampPageUndo: (id: string) => void;
  dropPageUndo: (key: string) => void;
}

export function versionOf(page: Pick<WikiNode, 'id'>, fields: PageSnapshot, at: number, options: { source?: string; intent?: string } = {}): NodeVersion {
  const version: NodeVersion = {
    id: `${page.id}_v${at}`,
    nodeId: page.id,
    title: fields.title,
    summary: fields.summary ?? '',
    bodyMd: fields.bodyMd,
    createdAt: new Date(at).toISOString(),
  };
  if (options.source) version.source = options.source;
  if (options.intent) version.intent = options.intent;
  return version;
}

/** Stores a version and raises the tick; a failure is reported and swallowed. */
async function storeVersion(ctx: StoreContext, version: NodeVersion): Promise<void> {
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

export function createVersionSlice(ctx: StoreContext): VersionSlice {
  const { get, set } = ctx;

  async function forcedCapture(id: string, options: { source?: string; intent?: string } = {}): Promise<void> {
    try {
      await get().ensureBodies([id]);
    } catch (error) {
      console.error('[persist] addNodeVersion failed; the in-memory change may not survive a reload', error);
      return;
    }
    const page = livePage(get(), id);
    if (!page || isBodyUnloaded(page)) return;
    await storeVersion(ctx, versionOf(page, { title: page.title, summary: page.summary ?? '', bodyMd: page.bodyMd }, ctx.now(), options));
  }

  return {
    versionCaptureTick: 0,
    pageUndoStacks: new Map(),

    loadNodeVersions: (id) => ctx.repo().listNodeVersions(id),

    async keepPageVersion(id, fields) {
      ctx.guard('keepPageVersion');
      const page = livePage(get(), id);
      if (!page) return;
      await storeVersion(ctx, versionOf(page, fields, ctx.now()));
    },

    __recordNodeVersion: (id, options) => forcedCapture(id, options),

    async restoreNodeVersion(id, versionId) {
      ctx.guard('restoreNodeVersion');
      await get().ensureBodies([id]);
      const versions = await ctx.repo().listNodeVersions(id);
      const version = versions.find((v) => v.id === versionId);
      if (!version || !livePage(get(), id)) return;
      await forcedCapture(id);
      ctx.rt.restoringVersion = true;
      try {
        const page = livePage(get(), id);
        if (page && version.title !== page.title) await get().renameNode(id, version.title);
        await get().updateBody(id, version.bodyMd, version.summary);
      } finally {
        ctx.rt.restoringVersion = false;
      }
    },

    pageUndoStack: (key) => get().pageUndoStacks.get(key) ?? emptyPageUndoStack(),

    setPageUndoStack(key, stack) {
      set((state) => {
        const stacks = new Map(state.pageUndoStacks);
        stacks.delete(key);
        stacks.set(key, stack);
        while (stacks.size > PAGE_UNDO_STACKS) stacks.delete(stacks.keys().next().value as string);
        return { pageUndoStacks: stacks };
      });
    },

    stampPageUndo(id) {
      set((state) => {
        const stack = state.pageUndoStacks.get(id);
        if (!stack) return {};
        const revision = livePage(state, id)?.updatedAt ?? null;
        const stamped = stampUndoRevision(stack, revision);
        if (stamped === stack) return {};
        const stacks = new Map(state.pageUndoStacks);
        stacks.set(id, stamped);
        return { pageUndoStacks: stacks };
      });
    },

    dropPageUndo(key) {
      set((state) => {
        if (!state.pageUndoStacks.has(key)) return {};
        const stacks = new Map(state.pageUndoStacks);
        stacks.delete(key);
        return { pageUndoStacks: stacks };
      });
    },
  };
}
