// A `mermaid` fence drawn as a diagram. mermaid is large, so it is loaded on
// the first diagram and shared by every block afterwards.
import type { Mermaid } from 'mermaid';
import { useEffect, useId, useLayoutEffect, useRef, useState } from 'react';
import { wikiText } from '../texts';
import DiagramFullscreen from './DiagramFullscreen';
import DiagramViewport from './DiagramViewport';
import EditSourceButton from './EditSourceButton';
import { useDarkTheme } from './theme';

let loading: Promise<Mermaid> | null = null;

export function loadMermaid(): Promise<Mermaid> {
  loading ??= import('mermaid').then((module) => module.default);
  // A failed load may be retried by the next render.
  loading.catch(() => {
    loading = null;
  });
  return loading;
}

/** Width and height of the root element's viewBox, when both are positive numbers. */
export function svgViewBoxSize(svg: string): { width: number; height: number } | undefined {
  const root = /<svg\b[^>]*>/i.exec(svg)?.[0];
  const box = root && /\sviewBox\s*=\s*["']([^"']*)["']/i.exec(root)?.[1];
  if (!box) return undefined;
  const parts = box.trim().split(/[\s,]+/).map(Number);
  if (parts.length !== 4 || !parts.every(Number.isFinite)) return undefined;
  const [, , width, height] = parts;
  return width > 0 && height > 0 ? { width, height } : undefined;
}

export function mermaidConfig(dark: boolean, fontSize: number) {
  return {
    startOnLoad: false,
    securityLevel: 'strict' as const,
    suppressErrorRendering: true,
    theme: dark ? ('dark' as const) : ('default' as const),
    fontFamily: 'var(--font-sans)',
    themeVariables: { fontFamily: 'var(--font-sans)', fontSize: `${(fontSize * 0.9).toFixed(2)}px` },
    themeCSS: '.nodeLabel, .nodeLabel p, .nodeLabel span, .edgeLabel, .edgeLabel p { word-break: keep-all; }',
  };
}

interface Drawing {
  svg: string;
  width?: number;
  height?: number;
}

type Status = 'pending' | 'ok' | 'error';

export interface BlockProps {
  source: string;
  onEditSource?: () => void;
}

export default function MermaidBlock({ source, onEditSource }: BlockProps) {
  const host = useRef<HTMLDivElement>(null);
  const expandButton = useRef<HTMLButtonElement>(null);
  const sourceView = useRef<HTMLPreElement>(null);
  const dark = useDarkTheme();
  const [fontSize, setFontSize] = useState(16);
  const [status, setStatus] = useState<Status>('pending');
  const [drawing, setDrawing] = useState<Drawing | null>(null);
  const [busy, setBusy] = useState(false);
  const [fullscreen, setFullscreen] = useState(false);
  const errorInFullscreen = useRef(false);
  const renderCount = useRef(0);
  const elementId = `mermaid-${useId().replace(/[^A-Za-z0-9]/g, '')}`;

  useLayoutEffect(() => {
    if (!host.current) return;
    const measured = Number.parseFloat(getComputedStyle(host.current).fontSize);
    const next = Number.isFinite(measured) && measured > 0 ? measured : 16;
    if (next !== fontSize) setFontSize(next);
  });

  useEffect(() => {
    const number = ++renderCount.current;
    let gone = false;
    setBusy(true);
    (async () => {
      try {
        const mermaid = await loadMermaid();
        if (gone || number !== renderCount.current) return;
        mermaid.initialize(mermaidConfig(dark, fontSize));
        const { svg } = await mermaid.render(elementId, source);
        if (gone || number !== renderCount.current) return;
        const size = svgViewBoxSize(svg);
        setDrawing({ svg, width: size?.width, height: size?.height });
        setStatus('ok');
      } catch {
        // mermaid may leave its scratch element behind when a render fails.
        document.getElementById(`d${elementId}`)?.remove();
        if (gone || number !== renderCount.current) return;
        setDrawing(null);
        setStatus('error');
      } finally {
        if (!gone && number === renderCount.current) setBusy(false);
      }
    })();
    return () => {
      gone = true;
    };
  }, [source, dark, fontSize, elementId]);

  // Full screen only lasts while the drawing is good.
  useEffect(() => {
    if (status === 'ok' || !fullscreen) return;
    errorInFullscreen.current = status === 'error';
    setFullscreen(false);
  }, [status, fullscreen]);

  useEffect(() => {
    if (status === 'error' && errorInFullscreen.current) {
      errorInFullscreen.current = false;
      sourceView.current?.focus();
    }
  }, [status]);

  const closeFullscreen = () => {
    setFullscreen(false);
    requestAnimationFrame(() => expandButton.current?.focus());
  };

  let body: React.ReactNode;
  if (status === 'error') {
    body = (
      <div className="diagram-error" role="group">
        <div className="diagram-error-head">
          <span className="diagram-error-sign" aria-hidden="true">
            ⚠
          </span>
          <span className="diagram-error-text">{wikiText('diagram.error')}</span>
          {onEditSource && <EditSourceButton onClick={onEditSource} />}
        </div>
        <pre className="diagram-error-source" ref={sourceView} tabIndex={-1}>
          <code>{source}</code>
        </pre>
      </div>
    );
  } else if (drawing) {
    body = (
      <DiagramViewport
        mode="inline"
        svg={drawing.svg}
        naturalWidth={drawing.width}
        naturalHeight={drawing.height}
        busy={busy}
        actions={
          <>
            {onEditSource && <EditSourceButton onClick={onEditSource} />}
            <button
              ref={expandButton}
              type="button"
              className="diagram-button"
              aria-label={wikiText('diagram.expand')}
              title={wikiText('diagram.expand')}
              onClick={() => setFullscreen(true)}
            >
              ⤢
            </button>
          </>
        }
      />
    );
  } else {
    body = (
      <div className="diagram-pending" data-mermaid-pending="">
        {wikiText('diagram.rendering')}
      </div>
    );
  }

  return (
    <div ref={host} className="diagram-block mermaid-block" data-zemro-nosource="">
      {body}
      {fullscreen && drawing && status === 'ok' && (
        <DiagramFullscreen svg={drawing.svg} naturalWidth={drawing.width} naturalHeight={drawing.height} busy={busy} onClose={closeFullscreen} />
      )}
    </div>
  );
}
