// Tabs tiled side by side ("row") or stacked ("column"), each pane growing by
// its share. Separators move the boundary between two panes; a reorder of the
// same tabs keeps the shares and glides the panes to their new places.
import { useLayoutEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { SLIDE_CURVE } from '../chrome/tabDrag';
import { reducedMotion } from '../chrome/TabStrip';
import { tabLabel } from '../fileKinds';
import { useSourcesStore } from '../sourcesStore';
import { evenBoundary, moveBoundary, PANE_KEY_STEP, sharesAfter } from './panes';
import { TabHost } from './TabHost';

export const PANE_GLIDE_MS = 270;

export function Panes({ direction }: { direction: 'row' | 'column' }) {
  const { t } = useTranslation();
  const tabs = useSourcesStore((s) => s.tabs);
  const web = useSourcesStore((s) => s.web);
  const activeTab = useSourcesStore((s) => s.activeTab);
  const movingTab = useSourcesStore((s) => s.movingTab);
  const box = useRef<HTMLDivElement>(null);
  const [state, setState] = useState({ tabs, direction, shares: tabs.map(() => 1 / tabs.length) });
  const places = useRef(new Map<string, DOMRect>());
  const drag = useRef<{ index: number; at: number } | null>(null);

  // New tabs or a new layout start equal; a reorder keeps each share with its tab.
  let shares = state.shares;
  if (state.tabs !== tabs || state.direction !== direction) {
    shares = state.direction === direction ? sharesAfter(state.tabs, state.shares, tabs) : tabs.map(() => 1 / tabs.length);
    setState({ tabs, direction, shares });
  }

  const horizontal = direction === 'row';
  const total = () => {
    const r = box.current?.getBoundingClientRect();
    return (horizontal ? r?.width : r?.height) ?? 0;
  };
  const setShares = (next: number[]) => setState((s) => ({ ...s, shares: next }));

  useLayoutEffect(() => {
    const panes = [...(box.current?.querySelectorAll<HTMLElement>(':scope > [data-pane]') ?? [])];
    const before = places.current;
    const now = new Map(panes.map((el) => [el.dataset.pane!, el.getBoundingClientRect()]));
    places.current = now;
    if (reducedMotion() || before.size !== now.size || ![...now.keys()].every((key) => before.has(key))) return;
    for (const el of panes) {
      const old = before.get(el.dataset.pane!)!;
      const rect = now.get(el.dataset.pane!)!;
      const dx = old.left - rect.left;
      const dy = old.top - rect.top;
      if (!dx && !dy) continue;
      el.animate([{ transform: `translate(${dx}px, ${dy}px)` }, { transform: 'none' }], { duration: PANE_GLIDE_MS, easing: SLIDE_CURVE });
    }
  }, [tabs]);

  const items: React.ReactNode[] = [];
  tabs.forEach((key, index) => {
    const label = tabLabel(key, web);
    if (index > 0) {
      const boundary = index - 1;
      items.push(
        <div
          key={`sep:${key}`}
          className={`zs-pane-sep is-${direction}`}
          role="separator"
          aria-orientation={horizontal ? 'vertical' : 'horizontal'}
          aria-label={t('desktop.sources.resizePanes')}
          title={t('desktop.sources.resizePanes')}
          tabIndex={0}
          data-pane-separator={boundary}
          onPointerDown={(e) => {
            if (e.button !== 0) return;
            drag.current = { index: boundary, at: horizontal ? e.clientX : e.clientY };
            e.currentTarget.setPointerCapture(e.pointerId);
          }}
          onPointerMove={(e) => {
            const d = drag.current;
            if (!d) return;
            const at = horizontal ? e.clientX : e.clientY;
            setShares(moveBoundary(shares, d.index, at - d.at, total()));
            d.at = at;
          }}
          onPointerUp={() => (drag.current = null)}
          onPointerCancel={() => (drag.current = null)}
          onDoubleClick={() => setShares(evenBoundary(shares, boundary))}
          onKeyDown={(e) => {
            const back = horizontal ? 'ArrowLeft' : 'ArrowUp';
            const forward = horizontal ? 'ArrowRight' : 'ArrowDown';
            if (e.key !== back && e.key !== forward) return;
            e.preventDefault();
            setShares(moveBoundary(shares, boundary, e.key === forward ? PANE_KEY_STEP : -PANE_KEY_STEP, total()));
          }}
        />,
      );
    }
    items.push(
      <section
        key={key}
        className={`zs-pane${index === activeTab ? ' is-active' : ''}${movingTab === key ? ' is-moving' : ''}`}
        style={{ flexGrow: shares[index] ?? 1, flexBasis: 0 }}
        data-pane={key}
        onPointerDownCapture={(e) => !(e.target as Element).closest('[data-pane-close]') && useSourcesStore.getState().activate(useSourcesStore.getState().tabs.indexOf(key))}
        onFocusCapture={(e) => !(e.target as Element).closest('[data-pane-close]') && useSourcesStore.getState().activate(useSourcesStore.getState().tabs.indexOf(key))}
      >
        <button
          type="button"
          className="zs-pane-close"
          aria-label={`${t('desktop.sources.closeTab')}: ${label}`}
          title={`${t('desktop.sources.closeTab')}: ${label}`}
          data-pane-close=""
          onClick={() => useSourcesStore.getState().close(key)}
        >
          ×
        </button>
        {movingTab === key && <div className="zs-pane-moving">{t('desktop.sources.movingTab', { name: label })}</div>}
        <TabHost tabKey={key} />
      </section>,
    );
  });

  return (
    <div ref={box} className={`zs-panes is-${direction}`} data-panes={direction}>
      {items}
    </div>
  );
}
