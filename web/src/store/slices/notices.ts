// Changes that did not reach the repository. The change stays in memory and
// the next write of its row retries it; until then the user sees a notice
// that it was not saved, which they may dismiss.

import type { StoreContext, UnsavedNotice } from './context';

export interface NoticeSlice {
  /** One per row whose last write failed, oldest first. */
  unsavedNotices: UnsavedNotice[];
  /** Hides the notice; the retry on the row's next write stays. */
  dismissUnsavedNotice: (key: string) => void;
  /** Resolves once every write started so far has ended (the window's flush awaits it). */
  settleWrites: () => Promise<void>;
}

export function createNoticeSlice(ctx: StoreContext): NoticeSlice {
  return {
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
