// Page versions (stored copies of a page's text taken before it is
// overwritten) and the page editor's undo stacks, kept per page in memory.

import { emptyPageUndoStack, stampUndoRevision, versionOf } from '../../model/pageUndo';
import type { NodeVersion, PageSnapshot, PageUndoStack } from '../../model/types';
import type { StoreContext } from './context';
import { livePage, storeVersion } from './helpers';
import { isBodyUnloaded } from '../bodyMark';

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
