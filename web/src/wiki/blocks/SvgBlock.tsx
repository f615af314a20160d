// An `svg` fence (or a raw SVG block) shown as an image in a zoomable viewport.
import { useEffect, useMemo, useRef, useState } from 'react';
import { wikiText } from '../texts';
import DiagramFullscreen from './DiagramFullscreen';
import DiagramViewport from './DiagramViewport';
import EditSourceButton from './EditSourceButton';
import type { BlockProps } from './MermaidBlock';
import { prepareSvg } from './svgSource';

function SvgImage({ src, alt }: { src: string; alt: string }) {
  const [pending, setPending] = useState(true);
  useEffect(() => setPending(true), [src]);
  return (
    <img
      className="svg-figure"
      src={src}
      alt={alt}
      data-svg-pending={pending ? '' : undefined}
      onLoad={() => setPending(false)}
      onError={() => setPending(false)}
    />
  );
}

export default function SvgBlock({ source, onEditSource }: BlockProps) {
  const prepared = useMemo(() => prepareSvg(source), [source]);
  const [fullscreen, setFullscreen] = useState(false);
  const expandButton = useRef<HTMLButtonElement>(null);
  const sourceView = useRef<HTMLPreElement>(null);

  useEffect(() => {
    if (prepared || !fullscreen) return;
    setFullscreen(false);
    requestAnimationFrame(() => sourceView.current?.focus());
  }, [prepared, fullscreen]);

  if (!prepared) {
    return (
      <div className="diagram-block svg-block diagram-error" data-zemro-nosource="">
        <div className="diagram-error-head">
          <span className="diagram-error-text">{wikiText('diagram.svgSourceFallback')}</span>
          {onEditSource && <EditSourceButton onClick={onEditSource} />}
        </div>
        <pre className="diagram-error-source" ref={sourceView} tabIndex={-1}>
          <code>{source}</code>
        </pre>
      </div>
    );
  }

  const image = <SvgImage src={prepared.dataUrl} alt={prepared.alt} />;
  return (
    <div className="diagram-block svg-block" data-zemro-nosource="">
      <DiagramViewport
        mode="inline"
        content={image}
        naturalWidth={prepared.naturalWidth}
        naturalHeight={prepared.naturalHeight}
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
      {fullscreen && (
        <DiagramFullscreen
          content={<SvgImage src={prepared.dataUrl} alt={prepared.alt} />}
          naturalWidth={prepared.naturalWidth}
          naturalHeight={prepared.naturalHeight}
          onClose={() => {
            setFullscreen(false);
            requestAnimationFrame(() => expandButton.current?.focus());
          }}
        />
      )}
    </div>
  );
}
