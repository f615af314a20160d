import { useCallback, useLayoutEffect, useRef, type TextareaHTMLAttributes } from 'react';

type Passed = Omit<TextareaHTMLAttributes<HTMLTextAreaElement>, 'value' | 'onChange'>;

export interface AutoGrowTextareaProps extends Passed {
  value: string;
  onChange: (text: string) => void;
}

function scrollingAncestor(el: HTMLElement): HTMLElement | null {
  for (let node = el.parentElement; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if ((overflow === 'auto' || overflow === 'scroll') && node.scrollHeight > node.clientHeight) return node;
  }
  return null;
}

/** Grows the text area to its content without making the surrounding panel jump. */
export function fitTextareaHeight(area: HTMLTextAreaElement): void {
  const ancestor = scrollingAncestor(area);
  const kept = ancestor?.scrollTop;
  const style = getComputedStyle(area);
  const border = (parseFloat(style.borderTopWidth) || 0) + (parseFloat(style.borderBottomWidth) || 0);
  area.style.height = 'auto';
  area.style.height = `${area.scrollHeight + border}px`;
  if (ancestor && kept !== undefined) ancestor.scrollTop = kept;
}

export function AutoGrowTextarea({ value, onChange, rows = 1, ...rest }: AutoGrowTextareaProps) {
  const ref = useRef<HTMLTextAreaElement>(null);
  const fit = useCallback(() => {
    if (ref.current) fitTextareaHeight(ref.current);
  }, []);

  useLayoutEffect(fit, [value, fit]);

  useLayoutEffect(() => {
    const parent = ref.current?.parentElement;
    if (!parent || typeof ResizeObserver === 'undefined') return;
    let width = parent.getBoundingClientRect().width;
    const observer = new ResizeObserver(() => {
      const next = parent.getBoundingClientRect().width;
      if (next !== width) {
        width = next;
        fit();
      }
    });
    observer.observe(parent);
    return () => observer.disconnect();
  }, [fit]);

  return <textarea ref={ref} rows={rows} value={value} onChange={(e) => onChange(e.target.value)} {...rest} />;
}
