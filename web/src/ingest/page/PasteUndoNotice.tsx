// The way back from a pasted reply added to the wiki: a paste is no inbox
// message, so the history clock does not list it, and this notice is where its
// undo entry is offered, from the "Add to wiki" until the next action. It is
// shown only with what the paste concerns (the Ingest page, the contents and
// the pages it wrote), in the page's flow above the page, so it covers nothing.

import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useLocation, useNavigate } from 'react-router';
import { create } from 'zustand';
import { useAppStore } from '../../store/appStore';

interface PasteUndoState {
  /** The undo entry of the last pasted reply added, while it is offered. */
  entryId: string | null;
  /** The pages that paste wrote. */
  pageIds: readonly string[];
  offer: (entryId: string, pageIds: readonly string[]) => void;
  clear: () => void;
}

export const usePasteUndo = create<PasteUndoState>((set) => ({
  entryId: null,
  pageIds: [],
  offer: (entryId, pageIds) => set({ entryId, pageIds: [...pageIds] }),
  clear: () => set({ entryId: null, pageIds: [] }),
}));

/** Whether a screen is one the paste concerns: the Ingest page, the contents, or a page it wrote. */
export function concernsPaste(pathname: string, pageIds: readonly string[]): boolean {
  const path = pathname.replace(/\/+$/, '');
  if (path === '/ingest' || path === '/toc') return true;
  const page = path.match(/^\/node\/([^/]+)$/)?.[1];
  if (page === undefined) return false;
  try {
    return pageIds.includes(decodeURIComponent(page));
  } catch {
    return false;
  }
}

export function PasteUndoNotice() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const entryId = usePasteUndo((s) => s.entryId);
  const pageIds = usePasteUndo((s) => s.pageIds);
  const [busy, setBusy] = useState(false);
  const [stale, setStale] = useState(false);

  // A message handled or undone since is the next action, and it ends the offer; a mere refresh of the list does not.
  useEffect(() => {
    if (!entryId) return;
    setStale(false);
    const listed = (s: { processedMessages: { id: string }[] }) => s.processedMessages.map((m) => m.id).join(' ');
    const at = listed(useAppStore.getState());
    return useAppStore.subscribe((s) => {
      if (listed(s) !== at) usePasteUndo.getState().clear();
    });
  }, [entryId]);

  if (!entryId || !concernsPaste(pathname, pageIds)) return null;
  const undo = async () => {
    setBusy(true);
    try {
      // By its entry: should the pasted pages have changed since, an older entry is not undone in its place.
      const undone = await useAppStore.getState().undoLastMessage(entryId);
      if (!undone) {
        setStale(true);
        return;
      }
      usePasteUndo.getState().clear();
      const shown = pathname.match(/^\/node\/([^/]+)/)?.[1];
      if (shown && !useAppStore.getState().nodes.some((page) => page.id === decodeURIComponent(shown))) void navigate('/toc');
    } catch (error) {
      console.warn('[ingest] the pasted reply could not be undone', error);
      setStale(true);
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="zs-window-notice is-in-flow" role="status" data-paste-undo="">
      <p>{stale ? t('ingest.history.changedSince') : t('ingest.result.added')}</p>
      {!stale && (
        <button type="button" className="zs-btn" disabled={busy} onClick={() => void undo()} data-undo="">
          {t('ingest.history.undo')}
        </button>
      )}
      <button type="button" className="zs-btn" onClick={() => usePasteUndo.getState().clear()}>
        {t('ingest.gotIt')}
      </button>
    </div>
  );
}
