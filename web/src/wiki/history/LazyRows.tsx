// Long lists of diff rows drawn in blocks, only the blocks near the visible
// part of the scroll area at a time: a 20,000-line page would otherwise lay out
// every line before the panel shows. A block out of reach keeps its measured
// height, so the scroll bar stays true.
import { useEffect, useRef, useState, type ReactNode, type RefObject } from 'react';

export const BLOCK_ROWS = 200;
/** Height guessed for a row not measured yet, in pixels. */
const ROW_GUESS = 19;

export interface LazyRowsProps {
  count: number;
  row: (index: number) => ReactNode;
  /** The scroll area the rows are in. */
  scroller: RefObject<HTMLElement | null>;
}

export function LazyRows({ count, row, scroller }: LazyRowsProps) {
  const blocks = Math.ceil(count / BLOCK_ROWS);
  const lazy = typeof IntersectionObserver === 'function' && blocks > 1;
  const [near, setNear] = useState<ReadonlySet<number>>(() => new Set([0]));
  const heights = useRef(new Map<number, number>());
  const refs = useRef(new Map<number, HTMLDivElement>());

  useEffect(() => {
    setNear(new Set([0]));
    heights.current.clear();
  }, [count, row]);

  useEffect(() => {
    if (!lazy) return;
    const observer = new IntersectionObserver(
      (entries) => {
        setNear((current) => {
          let next: Set<number> | null = null;
          for (const entry of entries) {
            const b = Number((entry.target as HTMLElement).dataset.block);
            if (entry.isIntersecting && !current.has(b)) (next ??= new Set(current)).add(b);
            if (!entry.isIntersecting && current.has(b)) {
              heights.current.set(b, entry.boundingClientRect.height);
              (next ??= new Set(current)).delete(b);
            }
          }
          return next ?? current;
        });
      },
      { root: scroller.current, rootMargin: '1500px 0px' },
    );
    for (const el of refs.current.values()) observer.observe(el);
    return () => observer.disconnect();
  }, [lazy, blocks, scroller, count, row]);

  if (!lazy) return <>{Array.from({ length: count }, (_, i) => row(i))}</>;
  return (
    <>
      {Array.from({ length: blocks }, (_, b) => {
        const from = b * BLOCK_ROWS;
        const to = Math.min(count, from + BLOCK_ROWS);
        const shown = near.has(b);
        return (
          <div
            key={b}
            data-block={b}
            ref={(el) => {
              if (el) refs.current.set(b, el);
              else refs.current.delete(b);
            }}
            style={shown ? undefined : { height: heights.current.get(b) ?? (to - from) * ROW_GUESS }}
          >
            {shown ? Array.from({ length: to - from }, (_, i) => row(from + i)) : null}
          </div>
        );
      })}
    </>
  );
}
