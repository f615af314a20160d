// The frame that docks the agent panel beside or below some content: the
// sources view's tabs, or (as an overlay sheet) the wiki's contents page and
// page views. A maximized panel hides the content; a guided tour sees only
// the content.
import { useCallback, useState, type ReactNode } from 'react';

import { useTourStore } from '../../shell/tour/tourStore';
import { useSourcesStore } from '../../sources/sourcesStore';
import { ConversationPanel } from './ConversationPanel';
import { useConversationLayout } from './conversationLayout';

export function ConversationFrame({ children, overlay = false }: { children: ReactNode; overlay?: boolean }) {
  const touring = useTourStore((s) => s.active);
  const placement = useConversationLayout((s) => s.placement);
  const maximized = useConversationLayout((s) => s.maximized);
  const workspace = useSourcesStore((s) => s.workspace);
  const [reserve, setReserve] = useState(0);
  const onReserve = useCallback((height: number) => setReserve(height), []);
  if (touring) return <>{children}</>;
  const content = (
    <div className="za-frame-content" hidden={maximized} style={overlay && reserve > 0 ? { paddingBottom: reserve } : undefined}>
      {children}
    </div>
  );
  if (overlay) {
    return (
      <div className="za-frame za-frame-overlay" data-conversation-frame="overlay">
        {content}
        <div className={`za-overlay-dock${maximized ? ' is-max' : ''}`}>
          <ConversationPanel overlay onReserve={onReserve} noWorkspace={workspace === null} />
        </div>
      </div>
    );
  }
  return (
    <div className={`za-frame ${placement === 'right' ? 'za-frame-row' : 'za-frame-col'}`} data-conversation-frame={placement}>
      {content}
      <ConversationPanel noWorkspace={workspace === null} />
    </div>
  );
}

/** The sources view's frame: no second panel while the view itself shows the full one. */
export function SourcesConversationFrame({ children }: { children: ReactNode }) {
  const openPath = useSourcesStore((s) => s.openPath);
  if (openPath === null) return <>{children}</>;
  return <ConversationFrame>{children}</ConversationFrame>;
}
