// An `animation` fence: a small interactive HTML document in a frame that may
// run scripts and nothing else.
import { useEffect, useRef, useState } from 'react';
import { wikiText } from '../texts';
import { buildAnimationDocument } from './animationDocument';
import { useBoxSize } from './DiagramViewport';
import EditSourceButton from './EditSourceButton';
import type { BlockProps } from './MermaidBlock';
import { useDarkTheme } from './theme';
import { inlineFit } from './zoom';
import { clamp } from '../../model/values';

export const ANIMATION_MAX_BYTES = 65_536;
export const FRAME_HEIGHT = { min: 40, max: 2000, initial: 240 } as const;
export const FRAME_WIDTH = { min: 40, max: 4000 } as const;

export const utf8Length = (value: string) => new TextEncoder().encode(value).length;

export function runnableAnimation(source: string): boolean {
  return source.trim() !== '' && utf8Length(source) <= ANIMATION_MAX_BYTES;
}

/** The frame height for a reported height. */
export function frameHeight(reported: number, max: number = FRAME_HEIGHT.max): number {
  return Number.isFinite(reported) ? clamp(Math.ceil(reported), FRAME_HEIGHT.min, max) : FRAME_HEIGHT.min;
}

/** The natural width after a reported width: it only grows, and only past the block's width. */
export function nextNaturalWidth(current: number | undefined, reported: number, blockWidth: number): number | undefined {
  if (!Number.isFinite(reported)) return current;
  const width = clamp(Math.ceil(reported), FRAME_WIDTH.min, FRAME_WIDTH.max);
  if (width - (blockWidth - 2) <= 1) return current;
  return current === undefined || width > current ? width : current;
}

export default function AnimationBlock({ source, onEditSource }: BlockProps) {
  if (!runnableAnimation(source)) {
    return (
      <div className="animation-block animation-unavailable" data-zemro-nosource="">
        <span>{wikiText('embed.unavailable')}</span>
        {onEditSource && <EditSourceButton onClick={onEditSource} />}
      </div>
    );
  }
  return <AnimationFrame source={source} onEditSource={onEditSource} />;
}

/**
 * The frame itself, for any size of document. A whole HTML file shown in the
 * sources view takes `maxHeight` Infinity: the frame is as tall as its page.
 */
export function AnimationFrame({ source, onEditSource, maxHeight = FRAME_HEIGHT.max }: BlockProps & { maxHeight?: number }) {
  const dark = useDarkTheme();
  const block = useRef<HTMLDivElement>(null);
  const frame = useRef<HTMLIFrameElement>(null);
  const blockSize = useBoxSize(block);
  const blockWidth = blockSize?.width ?? 0;
  const blockWidthRef = useRef(blockWidth);
  blockWidthRef.current = blockWidth;
  const maxHeightRef = useRef(maxHeight);
  maxHeightRef.current = maxHeight;
  const [height, setHeight] = useState<number>(FRAME_HEIGHT.initial);
  const [naturalWidth, setNaturalWidth] = useState<number | undefined>(undefined);
  const [live, setLive] = useState(false);
  const [playing, setPlaying] = useState(false);
  const doc = buildAnimationDocument(source, dark ? 'dark' : 'light');

  // A new document starts over: it has not said whether it moves.
  useEffect(() => {
    setLive(false);
    setPlaying(false);
  }, [doc]);

  useEffect(() => {
    const onMessage = (event: MessageEvent) => {
      const own = frame.current?.contentWindow;
      if (!own || event.source !== own) return;
      const data = event.data as { __zemroAnim?: unknown; live?: unknown; height?: unknown; width?: unknown } | null;
      if (!data || typeof data !== 'object') return;
      if (data.__zemroAnim === 'live') {
        setLive(data.live === true);
      } else if (data.__zemroAnim === 1) {
        if (typeof data.height === 'number') setHeight(frameHeight(data.height, maxHeightRef.current));
        if (typeof data.width === 'number') {
          const reported = data.width;
          setNaturalWidth((current) => nextNaturalWidth(current, reported, blockWidthRef.current));
        }
      }
    };
    window.addEventListener('message', onMessage);
    return () => window.removeEventListener('message', onMessage);
  }, []);

  const toggle = () => {
    const command = playing ? 'pause' : 'play';
    frame.current?.contentWindow?.postMessage({ __zemroAnim: command }, '*');
    setPlaying(!playing);
  };

  // The frame keeps one place in the tree whatever the layout, so a size
  // report never reloads the document.
  const wide = naturalWidth !== undefined;
  const scale = wide && blockWidth > 0 ? inlineFit(naturalWidth, blockWidth - 2) : 1;
  const framed = (
    <div className="animation-clip" style={wide ? { width: naturalWidth * scale, height: height * scale } : undefined}>
      <div className="animation-scaled" style={wide ? { transform: `scale(${scale})`, transformOrigin: '0 0', width: naturalWidth } : undefined}>
        <iframe
          ref={frame}
          className="animation-frame"
          title={wikiText('embed.title')}
          sandbox="allow-scripts"
          referrerPolicy="no-referrer"
          allow=""
          loading="lazy"
          srcDoc={doc}
          style={wide ? { width: naturalWidth, height } : { width: '100%', height }}
        />
      </div>
    </div>
  );

  return (
    <div ref={block} className="animation-block" data-zemro-nosource="">
      <div className={`animation-stage${wide ? ' animation-stage-wide' : ''}`}>
        <div className="animation-holder">
          {framed}
          {live && (
            <button
              type="button"
              className={`animation-toggle ${playing ? 'animation-playing' : 'animation-paused'}`}
              aria-label={wikiText(playing ? 'embed.pause' : 'embed.run')}
              aria-pressed={playing}
              data-embed-toggle={playing ? 'pause' : 'play'}
              onClick={toggle}
            >
              {!playing && (
                <span className="animation-badge" aria-hidden="true">
                  ▶
                </span>
              )}
            </button>
          )}
        </div>
      </div>
      {onEditSource && (
        <div className="animation-actions">
          <EditSourceButton onClick={onEditSource} />
        </div>
      )}
    </div>
  );
}
