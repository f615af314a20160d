// Lists, tables, code and diagram fences are edited as their Markdown source,
// in a monospaced field with a band behind the caret's line.
import { useCallback, useEffect, useRef, useState } from 'react';
import { caretLineBox } from './caret';
import InlineTextEditor from './InlineTextEditor';
import type { SeamlessEditConfig } from './seamless';

export default function SourceBlockEditor({ config }: { config: SeamlessEditConfig }) {
  const field = useRef<HTMLTextAreaElement | null>(null);
  const frame = useRef(0);
  const [band, setBand] = useState<{ top: number; height: number } | null>(null);

  // At most once per frame, however many selection changes arrive.
  const measure = useCallback(() => {
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      const el = field.current;
      if (!el) return;
      const line = caretLineBox(el);
      setBand(line ? { top: line.top - el.scrollTop, height: line.height } : null);
    });
  }, []);

  useEffect(() => {
    const onChange = () => {
      if (document.activeElement === field.current) measure();
    };
    document.addEventListener('selectionchange', onChange);
    window.addEventListener('resize', measure);
    measure();
    return () => {
      document.removeEventListener('selectionchange', onChange);
      window.removeEventListener('resize', measure);
      if (frame.current) cancelAnimationFrame(frame.current);
    };
  }, [measure]);

  return (
    <div className="zemro-source-block zemro-editing">
      {band && <div className="zemro-caret-line" aria-hidden="true" style={{ top: band.top, height: band.height }} />}
      <InlineTextEditor
        value={config.draft}
        caret={config.caret}
        className="zemro-seamless-editor"
        onChange={(text) => {
          config.onDraftChange(text);
          measure();
        }}
        onSave={config.onSave}
        onCancel={config.onCancel}
        onSelect={measure}
        fieldRef={(el) => {
          field.current = el instanceof HTMLTextAreaElement ? el : null;
        }}
      />
    </div>
  );
}
