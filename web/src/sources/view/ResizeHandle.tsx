// The drag, key and double-click handle on a side panel's edge.
import { useRef, type HTMLAttributes } from 'react';
import { useTranslation } from 'react-i18next';

interface ResizeHandleProps extends Omit<HTMLAttributes<HTMLDivElement>, 'onDoubleClick'> {
  width: number;
  /** Which way the panel grows: a handle on its left edge widens it when dragged left. */
  grows: 'left' | 'right';
  keyStep: number;
  resize(width: number): void;
  /** Stores the width once a drag or key press ends. */
  commit(): void;
  /** Back to the default width. */
  reset(): void;
}

export function ResizeHandle({ width, grows, keyStep, resize, commit, reset, ...rest }: ResizeHandleProps) {
  const { t } = useTranslation();
  const start = useRef<{ x: number; width: number } | null>(null);
  const sign = grows === 'right' ? 1 : -1;
  const wider = grows === 'right' ? 'ArrowRight' : 'ArrowLeft';
  return (
    <div
      {...rest}
      role="separator"
      aria-orientation="vertical"
      aria-label={t('desktop.agent.resize')}
      title={t('desktop.agent.resize')}
      tabIndex={0}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        start.current = { x: e.clientX, width };
        e.currentTarget.setPointerCapture(e.pointerId);
      }}
      onPointerMove={(e) => start.current && resize(start.current.width + sign * (e.clientX - start.current.x))}
      onPointerUp={() => {
        if (!start.current) return;
        start.current = null;
        commit();
      }}
      onPointerCancel={() => (start.current = null)}
      onDoubleClick={reset}
      onKeyDown={(e) => {
        if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
        e.preventDefault();
        resize(width + (e.key === wider ? keyStep : -keyStep));
      }}
      onKeyUp={(e) => (e.key === 'ArrowLeft' || e.key === 'ArrowRight') && commit()}
    />
  );
}
