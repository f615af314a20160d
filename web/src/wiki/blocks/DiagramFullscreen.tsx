// A diagram or figure over the whole window, as a modal dialog.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { wikiText } from '../texts';
import DiagramViewport from './DiagramViewport';

export interface DiagramFullscreenProps {
  svg?: string;
  content?: ReactNode;
  naturalWidth?: number;
  naturalHeight?: number;
  busy?: boolean;
  onClose: () => void;
}

const FOCUSABLE = 'button:not([disabled]), [href], input, select, textarea, [tabindex]:not([tabindex="-1"])';

function useWindowSize() {
  const [size, setSize] = useState(() => ({ width: window.innerWidth, height: window.innerHeight }));
  useEffect(() => {
    const update = () => setSize({ width: window.innerWidth, height: window.innerHeight });
    window.addEventListener('resize', update);
    return () => window.removeEventListener('resize', update);
  }, []);
  return size;
}

export default function DiagramFullscreen({ svg, content, naturalWidth, naturalHeight, busy, onClose }: DiagramFullscreenProps) {
  const dialog = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;
  const win = useWindowSize();

  useEffect(() => {
    const body = document.body;
    const before = body.style.overflow;
    body.style.overflow = 'hidden';
    const first = dialog.current?.querySelector<HTMLElement>(FOCUSABLE);
    (first ?? dialog.current)?.focus();
    // Escape belongs to the dialog alone while it is open.
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopImmediatePropagation();
      close.current();
    };
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      body.style.overflow = before;
    };
  }, []);

  const trapTab = (event: React.KeyboardEvent) => {
    if (event.key !== 'Tab' || !dialog.current) return;
    const items = [...dialog.current.querySelectorAll<HTMLElement>(FOCUSABLE)];
    if (items.length === 0) return;
    const first = items[0];
    const last = items[items.length - 1];
    const active = document.activeElement;
    if (event.shiftKey && (active === first || !dialog.current.contains(active))) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (active === last || !dialog.current.contains(active))) {
      event.preventDefault();
      first.focus();
    }
  };

  const rotate = naturalWidth !== undefined && win.height > win.width && naturalWidth > 1.8 * win.width;

  return createPortal(
    <div
      className="diagram-fullscreen-backdrop"
      onClick={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
      onDoubleClick={(event) => event.stopPropagation()}
    >
      <div
        ref={dialog}
        className="diagram-fullscreen"
        role="dialog"
        aria-modal="true"
        aria-label={wikiText('diagram.fullscreenTitle')}
        tabIndex={-1}
        onKeyDown={trapTab}
      >
        <DiagramViewport
          mode="fullscreen"
          svg={svg}
          content={content}
          naturalWidth={naturalWidth}
          naturalHeight={naturalHeight}
          busy={busy}
          actions={
            <button
              type="button"
              className="diagram-button"
              aria-label={wikiText('diagram.close')}
              title={wikiText('diagram.close')}
              onClick={onClose}
            >
              ✕
            </button>
          }
          hint={rotate ? <p className="diagram-rotate-hint">{wikiText('diagram.rotateHint')}</p> : undefined}
        />
      </div>
    </div>,
    document.body,
  );
}
