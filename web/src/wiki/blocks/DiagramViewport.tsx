// The zoomable box that diagrams and SVG figures sit in, inline or full screen.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { wikiText } from '../texts';
import { clampZoom, fullscreenFit, inlineFit, MAX_ZOOM, MIN_ZOOM, zoomInFrom, zoomOutFrom } from './zoom';

export interface DiagramViewportProps {
  /** SVG markup to show (diagrams); or `content` (an element such as an image). */
  svg?: string;
  content?: ReactNode;
  naturalWidth?: number;
  naturalHeight?: number;
  mode: 'inline' | 'fullscreen';
  actions?: ReactNode;
  hint?: ReactNode;
  busy?: boolean;
}

interface Size {
  width: number;
  height: number;
}

/** A point to keep in place across a zoom: its position in the box and its fraction of the content. */
interface Anchor {
  x: number;
  y: number;
  fx: number;
  fy: number;
}

export function useBoxSize(ref: React.RefObject<HTMLElement | null>): Size | null {
  const [size, setSize] = useState<Size | null>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => {
      const next = { width: el.clientWidth, height: el.clientHeight };
      setSize((prev) => (prev && prev.width === next.width && prev.height === next.height ? prev : next));
    };
    measure();
    if (typeof ResizeObserver !== 'undefined') {
      const observer = new ResizeObserver(measure);
      observer.observe(el);
      return () => observer.disconnect();
    }
    window.addEventListener('resize', measure);
    return () => window.removeEventListener('resize', measure);
  }, [ref]);
  return size;
}

export default function DiagramViewport({ svg, content, naturalWidth, naturalHeight, mode, actions, hint, busy }: DiagramViewportProps) {
  const fullscreen = mode === 'fullscreen';
  const box = useRef<HTMLDivElement>(null);
  const inner = useRef<HTMLDivElement>(null);
  const zoomOutButton = useRef<HTMLButtonElement>(null);
  const size = useBoxSize(box);
  const [userZoom, setUserZoom] = useState<number | null>(null);
  const [overflow, setOverflow] = useState({ overflowing: false, atEnd: true });
  const anchor = useRef<Anchor | null>(null);
  const pointers = useRef(new Map<number, { x: number; y: number }>());
  const pinch = useRef<{ distance: number; zoom: number } | null>(null);

  let fit: number | undefined;
  if (naturalWidth && naturalWidth > 0 && size && size.width > 0) {
    fit = fullscreen ? fullscreenFit(naturalWidth, size.width, naturalHeight, size.height) : inlineFit(naturalWidth, size.width);
  }
  const zoom = userZoom ?? fit;
  const zoomRef = useRef(zoom ?? 1);
  zoomRef.current = zoom ?? 1;

  /** Zooms keeping the client point (the box's centre by default) where it is. */
  const zoomTo = useCallback((next: number, point?: { x: number; y: number }) => {
    const el = box.current;
    const inside = inner.current;
    if (el && inside) {
      const boxRect = el.getBoundingClientRect();
      const contentRect = inside.getBoundingClientRect();
      const px = point ? point.x : boxRect.left + el.clientWidth / 2;
      const py = point ? point.y : boxRect.top + el.clientHeight / 2;
      anchor.current = {
        x: px - boxRect.left,
        y: py - boxRect.top,
        fx: contentRect.width > 0 ? (px - contentRect.left) / contentRect.width : 0,
        fy: contentRect.height > 0 ? (py - contentRect.top) / contentRect.height : 0,
      };
    }
    setUserZoom(clampZoom(next));
  }, []);

  const updateOverflow = useCallback(() => {
    const el = box.current;
    if (!el) return;
    const overflowing = el.scrollWidth > el.clientWidth + 1;
    const atEnd = el.scrollLeft + el.clientWidth >= el.scrollWidth - 1;
    setOverflow((prev) => (prev.overflowing === overflowing && prev.atEnd === atEnd ? prev : { overflowing, atEnd }));
  }, []);

  useLayoutEffect(() => {
    const el = box.current;
    const inside = inner.current;
    const kept = anchor.current;
    anchor.current = null;
    if (el && inside && kept) {
      const boxRect = el.getBoundingClientRect();
      const contentRect = inside.getBoundingClientRect();
      el.scrollLeft += contentRect.left - boxRect.left + kept.fx * contentRect.width - kept.x;
      el.scrollTop += contentRect.top - boxRect.top + kept.fy * contentRect.height - kept.y;
    }
    updateOverflow();
  }, [zoom, size, svg, content, updateOverflow]);

  // Ctrl or Cmd with the wheel zooms about the pointer (full screen only); the
  // listener must not be passive to take the wheel over.
  useEffect(() => {
    const el = box.current;
    if (!el || !fullscreen) return;
    const onWheel = (event: WheelEvent) => {
      if (!event.ctrlKey && !event.metaKey) return;
      event.preventDefault();
      zoomTo(zoomRef.current * Math.exp(-event.deltaY / 300), { x: event.clientX, y: event.clientY });
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, [fullscreen, zoomTo]);

  const pinchDistance = () => {
    const [a, b] = [...pointers.current.values()];
    return Math.hypot(a.x - b.x, a.y - b.y);
  };

  const onPointerDown = (event: React.PointerEvent<HTMLDivElement>) => {
    if (!fullscreen) return;
    pointers.current.set(event.pointerId, { x: event.clientX, y: event.clientY });
    event.currentTarget.setPointerCapture?.(event.pointerId);
    if (pointers.current.size === 2) pinch.current = { distance: pinchDistance(), zoom: zoomRef.current };
  };

  const onPointerMove = (event: React.PointerEvent<HTMLDivElement>) => {
    if (!fullscreen) return;
    const last = pointers.current.get(event.pointerId);
    if (!last) return;
    if (event.pointerType === 'mouse' && event.buttons === 0) {
      pointers.current.delete(event.pointerId);
      return;
    }
    pointers.current.set(event.pointerId, { x: event.clientX, y: event.clientY });
    const el = box.current;
    if (!el) return;
    if (pointers.current.size === 1) {
      el.scrollLeft -= event.clientX - last.x;
      el.scrollTop -= event.clientY - last.y;
    } else if (pointers.current.size === 2 && pinch.current && pinch.current.distance > 0) {
      const [a, b] = [...pointers.current.values()];
      zoomTo(pinch.current.zoom * (pinchDistance() / pinch.current.distance), { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 });
    }
  };

  const onPointerEnd = (event: React.PointerEvent<HTMLDivElement>) => {
    pointers.current.delete(event.pointerId);
    if (event.currentTarget.hasPointerCapture?.(event.pointerId)) event.currentTarget.releasePointerCapture(event.pointerId);
    if (pointers.current.size < 2) pinch.current = null;
  };

  const current = zoom ?? 1;
  const layoutWidth = zoom !== undefined && naturalWidth ? naturalWidth * zoom : undefined;
  const showPercent = userZoom !== null || fullscreen;
  const stop = (event: React.SyntheticEvent) => event.stopPropagation();

  return (
    <div className={`diagram-viewport diagram-viewport-${mode}${busy ? ' diagram-busy' : ''}`} data-busy={busy ? '' : undefined}>
      <div
        ref={box}
        className="diagram-scroll"
        tabIndex={overflow.overflowing || fullscreen ? 0 : undefined}
        onScroll={updateOverflow}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerEnd}
        onPointerCancel={onPointerEnd}
      >
        <div
          ref={inner}
          className="diagram-content"
          style={layoutWidth !== undefined ? { width: `${layoutWidth}px` } : { maxWidth: '100%' }}
          dangerouslySetInnerHTML={svg !== undefined ? { __html: svg } : undefined}
        >
          {svg === undefined ? content : undefined}
        </div>
      </div>
      {!fullscreen && overflow.overflowing && !overflow.atEnd && <div className="diagram-edge" data-diagram-edge="" aria-hidden="true" />}
      <div className="diagram-actions" onClick={stop} onDoubleClick={stop}>
        <button
          ref={zoomOutButton}
          type="button"
          className="diagram-button"
          aria-label={wikiText('diagram.zoomOut')}
          title={wikiText('diagram.zoomOut')}
          disabled={current <= MIN_ZOOM + 1e-6}
          onClick={() => zoomTo(zoomOutFrom(current))}
        >
          −
        </button>
        {userZoom !== null && (
          <button
            type="button"
            className="diagram-button"
            aria-label={wikiText('diagram.reset')}
            title={wikiText('diagram.reset')}
            onClick={() => {
              setUserZoom(null);
              zoomOutButton.current?.focus();
            }}
          >
            ⤾
          </button>
        )}
        {showPercent && <span className="diagram-zoom">{Math.round(current * 100)}%</span>}
        <button
          type="button"
          className="diagram-button"
          aria-label={wikiText('diagram.zoomIn')}
          title={wikiText('diagram.zoomIn')}
          disabled={current >= MAX_ZOOM - 1e-6}
          onClick={() => zoomTo(zoomInFrom(current))}
        >
          +
        </button>
        {actions}
      </div>
      {hint}
    </div>
  );
}
