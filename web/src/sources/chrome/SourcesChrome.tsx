// The sources view's controls in the window's title bar: the file-panel
// toggle, the tab strip with its new-tab button, and the layout switch. The
// new-tab shortcut is caught here before any other handler of the page.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';

import { TOP_BAR_SLOT_ID } from '../../shell/layout/PageFrame';
import { useSourcesStore, type Layout } from '../sourcesStore';
import { MAX_TABS } from '../tabStorage';
import { useFilePanel } from '../view/filePanel';
import { isNewTabShortcut } from './newTabMenu';
import { NewTabMenu } from './NewTabMenu';
import { TabStrip } from './TabStrip';

const LAYOUTS: ReadonlyArray<[Layout, string, string]> = [
  ['single', 'desktop.sources.layoutSingle', 'M3 3h10v10H3z'],
  ['row', 'desktop.sources.layoutRow', 'M2 3h5v10H2zM9 3h5v10H9z'],
  ['column', 'desktop.sources.layoutColumn', 'M3 2h10v5H3zM3 9h10v5H3z'],
];

interface MenuState {
  fromKeyboard: boolean;
  anchor: { x: number; y: number };
}

function Chrome({ showPanelToggle }: { showPanelToggle: boolean }) {
  const { t } = useTranslation();
  const tabs = useSourcesStore((s) => s.tabs);
  const layout = useSourcesStore((s) => s.layout);
  const hidden = useFilePanel((s) => s.hidden);
  const width = useFilePanel((s) => s.width);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [menuKey, setMenuKey] = useState(0);
  const strip = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);

  const anchorAt = (el: Element | null) => {
    const r = el?.getBoundingClientRect();
    return r ? { x: Math.max(8, Math.min(r.left, window.innerWidth - 420)), y: r.bottom + 4 } : { x: 120, y: 44 };
  };

  // Listening from the commit on: a shortcut pressed as soon as the strip shows is not lost.
  useLayoutEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!isNewTabShortcut(e)) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      setMenuKey((k) => k + 1);
      setMenu((open) => (open ? null : { fromKeyboard: true, anchor: anchorAt(button.current ?? strip.current?.querySelector('.zs-tabstrip-end') ?? null) }));
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  const close = useCallback(() => setMenu(null), []);
  const newTabLabel = t('desktop.sources.newTab');

  return (
    <div ref={strip} className="zs-sources-chrome" data-sources-chrome="">
      {showPanelToggle && (
        <div className="zs-panel-toggle-area" style={hidden ? undefined : { width }}>
          <button
            type="button"
            className="zs-chrome-btn"
            aria-label={t(hidden ? 'desktop.sources.showFiles' : 'desktop.sources.hideFiles')}
            title={t(hidden ? 'desktop.sources.showFiles' : 'desktop.sources.hideFiles')}
            aria-pressed={!hidden}
            data-panel-toggle=""
            onClick={() => useFilePanel.getState().toggleHidden()}
          >
            <svg width="16" height="16" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.5" aria-hidden="true">
              <path d="M2 3h12v10H2zM6 3v10" />
            </svg>
          </button>
        </div>
      )}
      <TabStrip
        after={
          <span className="zs-tabstrip-end">
            {tabs.length < MAX_TABS && (
              <button
                ref={button}
                type="button"
                className="zs-chrome-btn zs-newtab-btn"
                aria-label={newTabLabel}
                title={`${newTabLabel} (Ctrl+O)`}
                data-newtab-button=""
                onClick={(e) => {
                  setMenuKey((k) => k + 1);
                  setMenu(menu ? null : { fromKeyboard: false, anchor: anchorAt(e.currentTarget) });
                }}
              >
                +
              </button>
            )}
          </span>
        }
      />
      {tabs.length >= 2 && (
        <div className="zs-layout-switch" role="group" data-layout-switch="">
          {LAYOUTS.map(([value, key, shape]) => (
            <button
              key={value}
              type="button"
              className="zs-chrome-btn"
              aria-label={t(key)}
              title={t(key)}
              aria-pressed={layout === value}
              data-layout={value}
              onClick={() => useSourcesStore.getState().setLayout(value)}
            >
              <svg width="15" height="15" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.4" aria-hidden="true">
                <path d={shape} />
              </svg>
            </button>
          ))}
        </div>
      )}
      {menu && <NewTabMenu key={menuKey} fromKeyboard={menu.fromKeyboard} anchor={menu.anchor} onClose={close} />}
    </div>
  );
}

/** Puts the chrome into the title bar's middle slot while mounted. */
export function SourcesChrome({ showPanelToggle }: { showPanelToggle: boolean }) {
  const [slot, setSlot] = useState<HTMLElement | null>(null);
  useEffect(() => setSlot(document.getElementById(TOP_BAR_SLOT_ID)), []);
  return slot ? createPortal(<Chrome showPanelToggle={showPanelToggle} />, slot) : null;
}
