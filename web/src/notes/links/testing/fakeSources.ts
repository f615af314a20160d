// The sources store as link tests see it: its tabs and active tab, and a log
// of what it was asked to do.
import type { WikiLinkDeps } from '../openWikiLink';

type Sources = ReturnType<WikiLinkDeps['sources']>;

/** A reader of the fake store, as the links' dependencies take it; `log` hears each call. */
export function fakeSources(tabs: string[], activeTab: number, log: string[]): () => Sources {
  const state = { tabs, activeTab };
  return () => ({
    ...state,
    activate: (i) => {
      state.activeTab = i;
      log.push(`activate ${i}`);
    },
    open: (path, from) => log.push(`open ${path} from ${from}`),
    openInNewTab: (path, from) => log.push(`new tab ${path} from ${from}`),
    refreshTree: () => log.push('refresh'),
  });
}
