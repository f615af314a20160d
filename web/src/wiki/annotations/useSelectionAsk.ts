// Ask about a selection in an editor: a report shown until it is dismissed,
// and not shown again for the same selection.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { SelectionReport } from '../editor/selection';

const reportKey = (report: SelectionReport) => `${report.line}|${report.text}`;

const finePointer = () => typeof window !== 'undefined' && typeof window.matchMedia === 'function' && window.matchMedia('(pointer: fine)').matches;

export function useSelectionAsk(enabled: boolean): {
  onSelection: (report: SelectionReport | null) => void;
  selection: SelectionReport | null;
  clear: () => void;
} {
  const [selection, setSelection] = useState<SelectionReport | null>(null);
  const dismissed = useRef<string | null>(null);
  const shown = useRef<SelectionReport | null>(null);
  const allowed = enabled && finePointer();
  const allowedRef = useRef(allowed);
  allowedRef.current = allowed;

  useEffect(() => {
    if (!allowed) {
      shown.current = null;
      setSelection(null);
    }
  }, [allowed]);

  const onSelection = useCallback((report: SelectionReport | null) => {
    if (report && dismissed.current === reportKey(report)) return;
    dismissed.current = null;
    const next = report && allowedRef.current ? report : null;
    shown.current = next;
    setSelection(next);
  }, []);

  const clear = useCallback(() => {
    if (shown.current) dismissed.current = reportKey(shown.current);
    shown.current = null;
    setSelection(null);
  }, []);

  return { onSelection, selection, clear };
}
