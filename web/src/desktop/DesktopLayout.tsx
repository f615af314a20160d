// The desktop layout: the page frame with the window buttons, and the settings,
// account and licence pages in an overlay over the page they were opened from,
// which stays on screen underneath.
import { useEffect, useRef, type ReactNode } from 'react';
import { useLocation, useNavigate, useNavigationType, useOutlet, type Location } from 'react-router';

import { useAgentStore } from '../agent/agentLayer';
import { AgentConfirmDialog } from '../agent/confirm/AgentConfirmDialog';
import { ConversationFrame } from '../agent/panel/ConversationFrame';
import { FloatingApproval } from '../agent/panel/FloatingApproval';
import { AgentSignInCard } from '../agent/setup/AgentSignInCard';
import { CheckInKeeper } from '../review/checkInKeeper';
import { PasteUndoNotice } from '../ingest/page/PasteUndoNotice';
import { TodayStatKeeper } from '../review/todayCheck';
import { PageFrame, settingsViewOf } from '../shell/layout/PageFrame';
import { TourOverlay } from '../shell/tour/TourOverlay';
import { ContextMenu } from '../shell/widgets/ContextMenu';
import { CloseRefusedNotice } from '../shell/window/closeGuard';
import { RestorePendingNotice } from '../shell/window/restoreRelay';
import { WindowControls } from '../shell/window/WindowControls';
import { isMainWindow } from '../shell/windows';
import { PageLeftOutNotice } from './PageLeftOutNotice';
import { SettingsOverlay } from './SettingsOverlay';
import { UnsavedChangesNotice } from './UnsavedChangesNotice';
import { VaultConfigNotice } from './VaultConfigNotice';
import './desktop.css';

interface RememberedPage {
  location: Location;
  navigationType: string;
  element: ReactNode;
  /** The history index of its entry, when the router recorded one. */
  index: number | null;
}

/** Routes where the agent panel docks over the page as a sheet. */
export const hasPanelOverlay = (pathname: string): boolean => pathname === '/toc' || pathname.startsWith('/node/');

/** Wraps a page of the contents or a page view in the panel's overlay frame. */
function withPanel(pathname: string, element: ReactNode): ReactNode {
  return hasPanelOverlay(pathname) ? <ConversationFrame overlay>{element}</ConversationFrame> : element;
}

function historyIndex(): number | null {
  const idx = (window.history.state as { idx?: unknown } | null)?.idx;
  return typeof idx === 'number' ? idx : null;
}

export function DesktopLayout() {
  const location = useLocation();
  const navigationType = useNavigationType();
  const outlet = useOutlet();
  const navigate = useNavigate();
  const view = settingsViewOf(location.pathname);

  // The page under the overlay: whatever was shown last outside the settings views.
  const remembered = useRef<RememberedPage | null>(null);
  if (!view) remembered.current = { location, navigationType, element: outlet, index: historyIndex() };

  // Opened straight on a settings view: put the sources view under it first.
  const returnTo = useRef<string | null>(null);
  useEffect(() => {
    if (view && !remembered.current) {
      returnTo.current = `${location.pathname}${location.search}`;
      void navigate('/sources', { replace: true });
    }
    // Only the first mount decides this.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  useEffect(() => {
    if (returnTo.current && location.pathname === '/sources') {
      const path = returnTo.current;
      returnTo.current = null;
      void navigate(path);
    }
  }, [location.pathname, navigate]);

  const closeSettings = () => {
    const page = remembered.current;
    const current = historyIndex();
    if (page && page.index !== null && current !== null && current > page.index) {
      void navigate(page.index - current);
    } else if (page) {
      const { pathname, search, hash, state } = page.location;
      void navigate(`${pathname}${search}${hash}`, { state });
    } else {
      void navigate('/sources');
    }
  };
  const openSettings = () => void navigate('/settings');

  // The wiki is context again whenever the user turns to it.
  useEffect(() => {
    if (hasPanelOverlay(location.pathname)) useAgentStore.getState().setWikiLookup(true);
  }, [location.pathname]);

  const under = view ? remembered.current : null;
  const main = isMainWindow();
  const shownPath = under ? under.location.pathname : location.pathname;

  return (
    <>
      <PageFrame
        content={withPanel(shownPath, under ? under.element : outlet)}
        location={under?.location}
        settingsView={view}
        onOpenSettings={openSettings}
        onCloseSettings={closeSettings}
        windowControls={<WindowControls />}
        notice={<PasteUndoNotice />}
      />
      {view && <SettingsOverlay view={view} body={outlet} onClose={closeSettings} />}
      <div className="zs-over-settings" data-over-settings="">
        <ContextMenu />
        {!main && <CloseRefusedNotice />}
        <RestorePendingNotice />
        <UnsavedChangesNotice />
        <PageLeftOutNotice />
        {main && <VaultConfigNotice />}
        <AgentSignInCard />
        <AgentConfirmDialog />
      </div>
      {!hasPanelOverlay(shownPath) && shownPath !== '/sources' && <FloatingApproval />}
      <TourOverlay />
      {main && <TodayStatKeeper />}
      {main && <CheckInKeeper />}
    </>
  );
}
