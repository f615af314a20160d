// The frame that docks the agent panel beside or below some content: the
// sources view's tabs, or (as an overlay sheet) the wiki's contents page and
// page views. A maximized panel hides the content; a guided tour sees only
// the content.
import { useCallback, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';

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
  const frame = useRef<HTMLDivElement>(null);
  const [dock, setDock] = useState<HTMLElement | null>(null);

  // The overlay's dock is the last thing in the page's scrolling area, fixed to
  // the bottom edge of that area's box however far the page is scrolled.
  useLayoutEffect(() => {
    if (!overlay || touring) return;
    const scroller = frame.current?.closest<HTMLElement>('[data-page-scroll]');
    if (!scroller) return;
    const host = document.createElement('div');
    host.className = 'za-overlay-dock';
    host.dataset.conversationDock = '';
    scroller.appendChild(host);
    const place = () => {
      const box = scroller.getBoundingClientRect();
      host.style.left = `${box.left + scroller.clientLeft}px`;
      host.style.width = `${scroller.clientWidth}px`;
      host.style.bottom = `${window.innerHeight - box.bottom}px`;
    };
    place();
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(place);
    observer?.observe(scroller);
    window.addEventListener('resize', place);
    setDock(host);
    return () => {
      observer?.disconnect();
      window.removeEventListener('resize', place);
      host.remove();
      setDock(null);
    };
  }, [overlay, touring]);
  useLayoutEffect(() => {
    dock?.classList.toggle('is-max', maximized);
  }, [dock, maximized]);
  // The folded sheet's room is taken from the scrolling area itself (a bottom border lies outside what scrolls),
  // so nothing of the page, wherever it scrolls, lies under the sheet; end padding alone left the flow under it.
  useLayoutEffect(() => {
    const scroller = dock?.parentElement;
    if (!scroller) return;
    scroller.style.borderBottom = reserve > 0 ? `${reserve}px solid var(--color-bg)` : '';
    return () => void (scroller.style.borderBottom = '');
  }, [dock, reserve]);

  if (touring) return <>{children}</>;
  const content = (
    <div className="za-frame-content" hidden={maximized}>
      {children}
    </div>
  );
  if (overlay) {
    const panel = <ConversationPanel overlay onReserve={onReserve} noWorkspace={workspace === null} />;
    return (
      <div className="za-frame za-frame-overlay" data-conversation-frame="overlay" ref={frame}>
        {content}
        {dock ? createPortal(panel, dock) : <div className="za-overlay-dock">{panel}</div>}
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
