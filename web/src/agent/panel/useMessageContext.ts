// The context of the next message as the composer shows it: built from the
// route, the sources view's tabs and mentions, the shown page and the quotes.
import { useMemo } from 'react';
import { useLocation } from 'react-router';
import { useShallow } from 'zustand/react/shallow';

import { quoteStore } from '../../shell/window/quotes';
import { useSourcesStore } from '../../sources/sourcesStore';
import { useAppStore } from '../../store/appStore';
import type { MessageContext } from '../prompt';
import { currentContext, switchedOff, type ShownPage, type TabsView } from './messageContext';

export function useMessageContext(): { context: MessageContext; off: Set<string>; tabs: TabsView } {
  const { pathname } = useLocation();
  const tabs = useSourcesStore(
    useShallow((s): TabsView => ({ tabs: s.tabs, openPath: s.openPath, web: s.web, mentions: s.mentions, excluded: s.excluded, included: s.included })),
  );
  const pageId = pathname.startsWith('/node/') ? decodeURIComponent(pathname.slice('/node/'.length).split('/')[0]) : null;
  const page = useAppStore(
    useShallow((s): ShownPage | null => {
      const node = pageId ? s.getNode(pageId) : undefined;
      return node ? { id: node.id, title: node.title, shelved: node.treeId !== s.activeTreeId } : null;
    }),
  );
  const quotes = quoteStore((s) => s.quotes);
  return useMemo(() => ({ context: currentContext(pathname, tabs, page, quotes), off: switchedOff(tabs), tabs }), [pathname, tabs, page, quotes]);
}
