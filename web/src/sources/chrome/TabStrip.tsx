// The strip of open tabs in the title bar: click or Enter activates, a middle
// click or the close button closes, and a press that moves 4 pixels sideways
// drags the tab to a new place. The whole strip is the drop area for files
// dragged out of the tree.
import { useLayoutEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';

import { fileKind, tabLabel, tabTooltip } from '../fileKinds';
import { useSourcesStore } from '../sourcesStore';
import { isWebKey } from '../tabKeys';
import { FileKindIcon } from './FileKindIcon';
import { clampOffset, dropIndex, isDragging, slideOffsets, SLIDE_CURVE, SLIDE_MS, type TabBox } from './tabDrag';

const GAP = 4;

export const reducedMotion = (): boolean => typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;

interface Drag {
  key: string;
  from: number;
  startX: number;
  pointerId: number;
  tabs: string[];
  boxes: TabBox[];
  active: boolean;
  offset: number;
  to: number;
}

export function TabStrip({ after }: { after?: ReactNode }) {
  const { t } = useTranslation();
  const tabs = useSourcesStore((s) => s.tabs);
  const activeTab = useSourcesStore((s) => s.activeTab);
  const web = useSourcesStore((s) => s.web);
  const overTabs = useSourcesStore((s) => s.overTabs);
  const list = useRef<HTMLDivElement>(null);
  const drag = useRef<Drag | null>(null);
  const swallowClick = useRef(false);
  const [, redraw] = useState(0);
  const settleFrom = useRef<Map<string, number> | null>(null);

  const elements = () => [...(list.current?.querySelectorAll<HTMLElement>('[data-tab-key]') ?? [])];

  const end = (apply: boolean) => {
    const d = drag.current;
    drag.current = null;
    if (!d) return;
    useSourcesStore.getState().setMovingTab(null);
    if (d.active) {
      swallowClick.current = true;
      setTimeout(() => (swallowClick.current = false), 0);
      const current = useSourcesStore.getState().tabs;
      const unchanged = current.length === d.tabs.length && current.every((key, i) => key === d.tabs[i]);
      if (apply && unchanged && d.to !== d.from) {
        // The tabs glide from where they are drawn now to their new places.
        settleFrom.current = new Map(elements().map((el) => [el.dataset.tabKey!, el.getBoundingClientRect().left]));
        useSourcesStore.getState().moveTab(d.from, d.to);
      }
    }
    redraw((n) => n + 1);
  };

  useLayoutEffect(() => {
    const from = settleFrom.current;
    settleFrom.current = null;
    if (!from || reducedMotion()) return;
    for (const el of elements()) {
      const before = from.get(el.dataset.tabKey!);
      if (before === undefined) continue;
      const dx = before - el.getBoundingClientRect().left;
      if (!dx) continue;
      el.style.transition = 'none';
      el.style.transform = `translateX(${dx}px)`;
      void el.offsetWidth;
      el.style.transition = `transform ${SLIDE_MS}ms ${SLIDE_CURVE}`;
      el.style.transform = '';
    }
  });

  // Escape or the window losing focus end a drag without moving.
  useLayoutEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && drag.current) end(false);
    };
    const onBlur = () => end(false);
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('blur', onBlur);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('blur', onBlur);
    };
  });

  const onPointerDown = (e: ReactPointerEvent<HTMLElement>, key: string, index: number) => {
    if (e.button !== 0 || (e.target as Element).closest('[data-tab-close]')) return;
    const boxes = elements().map((el) => {
      const r = el.getBoundingClientRect();
      return { left: r.left, width: r.width };
    });
    drag.current = { key, from: index, startX: e.clientX, pointerId: e.pointerId, tabs: [...tabs], boxes, active: false, offset: 0, to: index };
  };

  const onPointerMove = (e: ReactPointerEvent<HTMLElement>) => {
    const d = drag.current;
    if (!d || e.pointerId !== d.pointerId) return;
    const dx = e.clientX - d.startX;
    if (!d.active) {
      if (!isDragging(dx)) return;
      d.active = true;
      try {
        e.currentTarget.setPointerCapture(e.pointerId);
      } catch {
        // Without capture the drag still follows moves over the tab.
      }
      useSourcesStore.getState().setMovingTab(d.key);
    }
    d.offset = clampOffset(d.boxes, d.from, dx);
    d.to = dropIndex(d.boxes, d.from, d.offset);
    redraw((n) => n + 1);
  };

  const d = drag.current?.active ? drag.current : null;
  const slides = d ? slideOffsets(d.boxes, d.from, d.to, GAP) : null;
  const still = reducedMotion();

  return (
    <div ref={list} className={`zs-tabstrip${overTabs ? ' is-over' : ''}`} role="tablist" aria-label={t('desktop.sources.tabs')} data-tab-drop="">
      {tabs.map((key, index) => {
        const active = index === activeTab;
        const label = tabLabel(key, web);
        const dragged = d?.from === index;
        const style = dragged
          ? { transform: `translateX(${d.offset}px) scale(1.03)`, zIndex: 2, transition: 'none' }
          : slides
            ? { transform: `translateX(${slides[index]}px)`, transition: still ? 'none' : `transform ${SLIDE_MS}ms ${SLIDE_CURVE}` }
            : undefined;
        return (
          <div
            key={key}
            role="tab"
            tabIndex={0}
            aria-selected={active}
            className={`zs-tab${active ? ' is-active' : ''}${active && tabs.length > 1 ? ' is-focused' : ''}${dragged ? ' is-dragged' : ''}`}
            title={tabTooltip(key, web)}
            style={style}
            data-tab-key={key}
            onPointerDown={(e) => onPointerDown(e, key, index)}
            onPointerMove={onPointerMove}
            onPointerUp={(e) => drag.current?.pointerId === e.pointerId && end(true)}
            onPointerCancel={() => end(false)}
            onLostPointerCapture={() => drag.current?.active && end(false)}
            onClick={() => {
              if (swallowClick.current) return;
              useSourcesStore.getState().activate(index);
            }}
            onAuxClick={(e) => {
              if (e.button === 1) useSourcesStore.getState().close(key);
            }}
            onKeyDown={(e) => {
              if (e.key === 'Enter' || e.key === ' ') {
                e.preventDefault();
                useSourcesStore.getState().activate(index);
              }
            }}
          >
            <FileKindIcon kind={isWebKey(key) ? 'globe' : fileKind(key)} />
            <span className="zs-tab-label">{label}</span>
            <button
              type="button"
              className="zs-tab-close"
              aria-label={t('desktop.sources.closeTab')}
              title={t('desktop.sources.closeTab')}
              data-tab-close=""
              onClick={(e) => {
                e.stopPropagation();
                useSourcesStore.getState().close(key);
              }}
            >
              ×
            </button>
          </div>
        );
      })}
      {after}
    </div>
  );
}
