// The page screen's keys: Ctrl+E switches between reading and editing, and
// the undo and redo keys step through the page's own edits. Both wait while a
// quiz, the history, an in-place edit or a review has the keyboard.
import { useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { undoKeyAction } from '../../model/pageUndo';
import { useAppStore } from '../../store/appStore';
import { editTarget, undoRedo } from './editing';
import { errorNotice, type PageNotice } from './notice';

export interface PageKeyState {
  historyOpen: boolean;
  inlineOpen: boolean;
  reviewMode: boolean;
  quizBusy: boolean;
  toggleMode: () => void;
}

export function usePageKeys(
  pageId: string,
  shownLang: string | null,
  addEditedOver: () => void,
  state: PageKeyState,
  setNotice: (notice: PageNotice | null) => void,
): void {
  const { t } = useTranslation();
  const get = useAppStore.getState;
  const shownLangRef = useRef(shownLang);
  shownLangRef.current = shownLang;
  const addEditedOverRef = useRef(addEditedOver);
  addEditedOverRef.current = addEditedOver;
  const keyState = useRef(state);
  keyState.current = state;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const s = keyState.current;
      if (e.defaultPrevented) return;
      if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && !e.repeat && e.key.toLowerCase() === 'e') {
        if (s.quizBusy || s.historyOpen || s.inlineOpen || s.reviewMode) return;
        e.preventDefault();
        s.toggleMode();
        return;
      }
      if (s.quizBusy || s.historyOpen || s.reviewMode) return;
      const action = undoKeyAction(e);
      if (action === 'none') return;
      const state = get();
      const target = editTarget(state, pageId, shownLangRef.current);
      if (!target) return;
      const outcome = undoRedo(get, target, action);
      if (outcome === 'empty') return;
      e.preventDefault();
      if (outcome === 'applied') addEditedOverRef.current();
      else setNotice(errorNotice(t('node.undoStale')));
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [get, pageId, t, setNotice]);

}
