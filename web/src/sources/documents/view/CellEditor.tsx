// The text field of an open grid cell: the caret starts at the end; Enter
// (without Shift, not while an input method composes) commits and gives the
// focus back to the cell, Shift+Enter breaks the line, Escape cancels, and
// leaving the field commits. A field that goes away unasked (its grid is
// reloaded) commits first.
import { useEffect, useRef } from 'react';

import { holdOpenCell } from './openCell';

export interface CellEditorProps {
  path: string;
  value: string;
  onCommit(value: string): void;
  onClose(): void;
}

export function CellEditor({ path, value, onCommit, onClose }: CellEditorProps) {
  const field = useRef<HTMLTextAreaElement>(null);
  const settled = useRef(false);
  const latest = useRef({ onCommit, onClose });
  latest.current = { onCommit, onClose };

  const commit = () => {
    if (settled.current) return;
    settled.current = true;
    latest.current.onCommit(field.current?.value ?? value);
  };

  useEffect(() => {
    settled.current = false;
    const el = field.current;
    if (el) {
      el.focus();
      el.setSelectionRange(el.value.length, el.value.length);
    }
    const forget = holdOpenCell({ path, commit });
    return () => {
      forget();
      commit();
    };
    // The editor lives for one opening of one cell.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const close = (keep: boolean) => {
    const cell = field.current?.closest('td');
    if (keep) commit();
    else settled.current = true;
    latest.current.onClose();
    if (cell instanceof HTMLElement) cell.focus({ preventScroll: true });
  };

  return (
    <textarea
      ref={field}
      className="zs-doc-field"
      defaultValue={value}
      rows={Math.max(1, value.split('\n').length)}
      onKeyDown={(e) => {
        if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing && e.keyCode !== 229) {
          e.preventDefault();
          close(true);
        } else if (e.key === 'Escape') {
          e.preventDefault();
          e.stopPropagation();
          close(false);
        }
      }}
      onBlur={() => {
        if (settled.current) return;
        commit();
        latest.current.onClose();
      }}
    />
  );
}
