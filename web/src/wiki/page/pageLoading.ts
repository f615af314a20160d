// Bringing the page screen's page into memory: its body, its volume's
// records, the healing of its Markdown, and the "new" mark it loses once seen;
// and its arrival: at the top unless going back, in the editor when asked.
import { useEffect, useLayoutEffect, type Dispatch, type RefObject, type SetStateAction } from 'react';
import { useLocation, useNavigate, useNavigationType } from 'react-router';
import type { WikiNode } from '../../model/types';
import { useAppStore, volumeRecordsReady } from '../../store/appStore';
import { isBodyUnloaded } from '../../store/bodyMark';
import type { PageNavState } from './navigation';

/** Loads what the page still lacks; true while its body is not in memory. */
export function usePageLoading(pageId: string, page: WikiNode | undefined): boolean {
  const get = useAppStore.getState;
  const recordsReady = useAppStore((s) => (page ? volumeRecordsReady(s, page.treeId) : true));
  const unloaded = page ? isBodyUnloaded(page) : false;
  useEffect(() => {
    if (!unloaded) return;
    get()
      .ensureBodies([pageId])
      .catch((error: unknown) => console.error('[bodies] page load failed', error));
  }, [get, pageId, unloaded]);

  const treeId = page?.treeId;
  useEffect(() => {
    if (!treeId || recordsReady) return;
    get()
      .ensureVolumeRecords(treeId)
      .catch((error: unknown) => console.error('[volume] page records load failed', error));
  }, [get, treeId, recordsReady]);

  const body = page?.bodyMd;
  useEffect(() => {
    if (body !== undefined) get().healNodeMarkdown(pageId);
  }, [get, pageId, body]);

  useEffect(() => {
    get().clearNewNode(pageId);
  }, [get, pageId]);


  return unloaded;
}

/** Scrolls a newly opened page to the top (not on going back) and opens it in the editor once when the route asks. */
export function usePageArrival(
  root: RefObject<HTMLDivElement | null>,
  nav: PageNavState,
  page: WikiNode | undefined,
  unloaded: boolean,
  setMode: Dispatch<SetStateAction<'read' | 'edit'>>,
): void {
  const location = useLocation();
  const navigate = useNavigate();
  const navigationType = useNavigationType();
  useLayoutEffect(() => {
    if (navigationType === 'POP') return;
    root.current?.closest('main')?.scrollTo?.({ top: 0 });
    // Only the page's arrival moves the scroll position.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // A page opened to be edited (a new page from the contents) starts in edit mode, once.
  useEffect(() => {
    if (!nav.edit || !page || unloaded) return;
    if (!page.locked) setMode('edit');
    const rest = { ...(location.state as Record<string, unknown>) };
    delete rest.edit;
    void navigate(`${location.pathname}${location.search}${location.hash}`, { replace: true, state: rest });
  }, [nav.edit, page, unloaded, location, navigate]);
}
