import { useRef, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { NavLink, Outlet, useLocation, useNavigate, type Location } from 'react-router';

import { useAppNavigator } from '../navigation';
import { TodayRing } from '../../review/views/TodayRing';
import { badgeText } from './badge';
import { DRAG_REGION_ATTR } from './dragRegion';
import { HomeIcon, IngestIcon, InternalizeIcon, SettingsIcon, SourcesIcon, WikiIcon } from './icons';
import { Logo } from './Logo';
import { useLayoutServices } from './useLayoutServices';
import './frame.css';

export type SettingsView = 'settings' | 'account' | 'licenses';

/** The settings view a path shows, if any. */
export function settingsViewOf(path: string): SettingsView | null {
  const trimmed = path.replace(/\/+$/, '');
  if (trimmed === '/settings') return 'settings';
  if (trimmed === '/account') return 'account';
  if (trimmed === '/licenses') return 'licenses';
  return null;
}

export interface PageFrameProps {
  /** The page to show; the routed page by default. */
  content?: ReactNode;
  /** The location the content belongs to, when it is not the router's (a page kept under the settings overlay). */
  location?: Location;
  settingsView?: SettingsView | null;
  onOpenSettings?: () => void;
  onCloseSettings?: () => void;
  /** Minimize, maximize and close, at the right end of the top bar. */
  windowControls?: ReactNode;
  /** A notice that takes its own place above the page, so it covers none of the page's controls. */
  notice?: ReactNode;
}

const drag = { [DRAG_REGION_ATTR]: '' };

/** The id of the top bar's middle area, where the sources view puts its tab strip. */
export const TOP_BAR_SLOT_ID = 'zemro-topbar-slot';

function RailLink({ to, end, label, icon, badge }: { to: string; end?: boolean; label: string; icon: ReactNode; badge?: ReactNode }) {
  return (
    <NavLink to={to} end={end} className={({ isActive }) => `zs-rail-btn${isActive ? ' is-active' : ''}`} aria-label={label} title={label}>
      {icon}
      {badge}
    </NavLink>
  );
}

export function PageFrame({ content, location, settingsView = null, onOpenSettings, onCloseSettings, windowControls, notice }: PageFrameProps) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const routerLocation = useLocation();
  const shown = location ?? routerLocation;
  const scrollRef = useRef<HTMLElement>(null);
  useAppNavigator();
  const { inboxCount } = useLayoutServices(scrollRef, shown);

  const badge = badgeText(inboxCount);
  const onSources = shown.pathname === '/sources';

  const toggleSettings = () => {
    if (settingsView) {
      onCloseSettings?.();
    } else if (onOpenSettings) {
      onOpenSettings();
    } else {
      void navigate('/settings');
    }
  };

  return (
    <div className="zs-frame">
      <header className="zs-topbar" {...drag}>
        <div className="zs-topbar-logo" {...drag}>
          <Logo />
        </div>
        <div id={TOP_BAR_SLOT_ID} className="zs-topbar-slot" {...drag} />
        {windowControls && <div className="zs-topbar-controls">{windowControls}</div>}
      </header>

      <nav className="zs-rail" aria-label={t('desktop.shell.nav', { defaultValue: 'App' })} {...drag}>
        <RailLink to="/" end label={t('nav.home')} icon={<HomeIcon />} />
        <RailLink to="/toc" label={t('nav.toc')} icon={<WikiIcon />} />
        <RailLink to="/internalize" label={t('nav.internalize')} icon={<InternalizeIcon />} />
        <RailLink
          to="/ingest"
          label={t('nav.ingest')}
          icon={<IngestIcon />}
          badge={
            badge && (
              <span className="zs-rail-badge" role="status" aria-label={t('inbox.unreadCount', { count: inboxCount })}>
                {badge}
              </span>
            )
          }
        />
        <span className="zs-rail-divider" aria-hidden="true" />
        <RailLink to="/sources" label={t('desktop.shell.sources', { defaultValue: 'Sources' })} icon={<SourcesIcon />} />
        <span className="zs-rail-gap" {...drag} />
        <TodayRing />
        <button
          type="button"
          className={`zs-rail-btn${settingsView ? ' is-active' : ''}`}
          aria-label={t('nav.settings')}
          aria-pressed={!!settingsView}
          title={t('nav.settings')}
          onClick={toggleSettings}
        >
          <SettingsIcon />
        </button>
      </nav>

      <main ref={scrollRef} className={`zs-content${onSources ? ' is-fixed' : ''}`} data-page-scroll="">
        {notice}
        <div key={shown.pathname} className="zq-page">
          {content ?? <Outlet />}
        </div>
      </main>
    </div>
  );
}
