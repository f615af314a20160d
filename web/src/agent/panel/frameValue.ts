// A value taken up once a frame.
import { useEffect, useRef, useState } from 'react';

/**
 * `value` as of the last frame: a value that changes many times a frame is
 * taken up once a frame (or after 100 ms where no frames come, as in a hidden
 * window).
 */
export function useFrameValue<T>(value: T): T {
  const [shown, setShown] = useState(value);
  const latest = useRef(value);
  latest.current = value;
  const pending = useRef<{ frame: number; timer: ReturnType<typeof setTimeout> } | null>(null);
  /** Stops the waiting frame and timer; answers whether there were any. */
  const cancel = () => {
    if (!pending.current) return false;
    cancelAnimationFrame(pending.current.frame);
    clearTimeout(pending.current.timer);
    pending.current = null;
    return true;
  };
  useEffect(() => {
    if (Object.is(value, shown) || pending.current) return;
    const take = () => {
      if (cancel()) setShown(latest.current);
    };
    pending.current = { frame: requestAnimationFrame(take), timer: setTimeout(take, 100) };
  });
  // Nothing is taken up after the view has gone.
  useEffect(() => () => void cancel(), []);
  return shown;
}
