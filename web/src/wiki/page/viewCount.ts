// Counting a view of the page: the time it is on screen with its text shown
// (not a diff), a view once that passes VIEW_DWELL_MS, and a view before an
// import when the page was read long enough before new text came in.
import { useEffect, useLayoutEffect, useRef } from 'react';
import { useAppStore } from '../../store/appStore';
import { VIEW_DWELL_MS, ViewClock } from './pageStorage';

export function useViewCount(pageId: string, diffShown: boolean, importedAt: string | null): void {
  const get = useAppStore.getState;
  const clock = useRef(new ViewClock());
  const diffShownRef = useRef(diffShown);
  diffShownRef.current = diffShown;
  useLayoutEffect(() => {
    clock.current.run(!diffShown);
  }, [diffShown]);
  // Stopped in the commit that takes the page off the screen: a passive effect's
  // cleanup runs after the next screen is painted, later still on a busy machine.
  useLayoutEffect(() => {
    const c = clock.current;
    c.run(!diffShownRef.current);
    return () => {
      c.run(false);
      if (c.take() >= VIEW_DWELL_MS) get().markViewed(pageId);
    };
  }, [get, pageId]);
  const seenImport = useRef(importedAt);
  useEffect(() => {
    if (importedAt === seenImport.current) return;
    seenImport.current = importedAt;
    const total = clock.current.take();
    const at = importedAt ? Date.parse(importedAt) : Number.NaN;
    if (total >= VIEW_DWELL_MS && Number.isFinite(at)) get().markViewed(pageId, new Date(at - 1).toISOString());
  }, [get, pageId, importedAt]);

}
