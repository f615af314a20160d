// Where to show an Ask bubble: above a non-empty text selection inside a
// container, following the selection until it collapses or leaves.
import { useEffect, useState, type RefObject } from 'react';

import { activeSelection } from '../../../wiki/annotationCapture';

export interface SelectionBubble {
  x: number;
  y: number;
  text: string;
  /** The node the selection starts in. */
  start: Node;
}

export function useSelectionBubble(container: RefObject<HTMLElement | null>, enabled: boolean): [SelectionBubble | null, () => void] {
  const [bubble, setBubble] = useState<SelectionBubble | null>(null);

  useEffect(() => {
    if (!enabled) {
      setBubble(null);
      return;
    }
    const update = () => {
      const root = container.current;
      const range = root ? activeSelection(root) : null;
      const text = range?.toString().trim() ?? '';
      if (!range || text === '') {
        setBubble(null);
        return;
      }
      const rect = range.getBoundingClientRect();
      setBubble({ x: rect.left + rect.width / 2, y: rect.top, text, start: range.startContainer });
    };
    document.addEventListener('selectionchange', update);
    return () => document.removeEventListener('selectionchange', update);
  }, [container, enabled]);

  return [bubble, () => setBubble(null)];
}
