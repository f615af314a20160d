// Changes that did not reach the repository. The change stays in memory and
// the next write of its row retries it; until then the user sees a notice
// that it was not saved, which they may dismiss.

import type { StoreContext, UnsavedNotice } from './context';

/** A page a sync or an import left out because its file may not be written. */
export interface PageLeftOutNotice {
  pageId: string;
  title: string;
  by: 'sync' | 'import';
}

export interface NoticeSlice {
  /** Pages left out because their files may not be written, oldest first. */
  pageLeftOutNotices: PageLeftOutNotice[];
  /** Tells the user of such pages, each once per window for the sync and once for imports. */
  notePagesLeftOut: (pages: readonly { id: string; title: string }[], by: PageLeftOutNotice['by']) => void;
  dismissPageLeftOutNotices: () => void;
  /** One per row whose last write failed, oldest first. */
  unsavedNotices: UnsavedNotice[];
  /** Hides the notice; the retry on the row's next write stays. */
  dismissUnsavedNotice: (key: string) => void;
  /** Resolves once every write started so far has ended (the window's flush awaits it). */
  settleWrites: () => Promise<void>;
}

export function createNoticeSlice(ctx: StoreContext): NoticeSlice {
  const told = new Set<string>();
  return {
    pageLeftOutNotices: [],
    notePagesLeftOut(pages, by) {
      const fresh = pages.filter((page) => !told.has(`${by}:${page.id}`));
      if (fresh.length === 0) return;
      for (const page of fresh) told.add(`${by}:${page.id}`);
      ctx.set((state) => ({ pageLeftOutNotices: [...state.pageLeftOutNotices, ...fresh.map((page) => ({ pageId: page.id, title: page.title, by }))] }));
    },
    dismissPageLeftOutNotices: () => ctx.set({ pageLeftOutNotices: [] }),
    unsavedNotices: [],
    dismissUnsavedNotice(key) {
      ctx.set((state) => {
        const left = state.unsavedNotices.filter((notice) => notice.key !== key);
        return left.length === state.unsavedNotices.length ? {} : { unsavedNotices: left };
      });
    },
    settleWrites: () => ctx.rt.settled(),
  };
}
