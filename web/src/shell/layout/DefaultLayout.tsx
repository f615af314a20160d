// The layout used when the desktop layer supplies none: the page frame with the
// shared menu host and the tour on top.
import { useLocation, useNavigate } from 'react-router';

import { TourOverlay } from '../tour/TourOverlay';
import { ContextMenu } from '../widgets/ContextMenu';
import { PageFrame, settingsViewOf } from './PageFrame';

export function DefaultLayout() {
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const close = () => {
    // Back to the page the settings were opened from, or home when they were the first screen.
    const index = (window.history.state as { idx?: unknown } | null)?.idx;
    if (typeof index === 'number' && index > 0) void navigate(-1);
    else void navigate('/');
  };
  return (
    <>
      <PageFrame settingsView={settingsViewOf(pathname)} onCloseSettings={close} />
      <ContextMenu />
      <TourOverlay />
    </>
  );
}
