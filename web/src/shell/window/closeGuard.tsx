// An application window answers the host's "window-closing" by saving what it
// holds. When a file edit could not be saved it stays open once and says so; a
// second close within 10 s goes through. A save still running when the close
// comes keeps the window open until it ends, so the host's 3 s fallback cannot
// destroy the window in the middle of a save.
import { useTranslation } from 'react-i18next';
import { create, type StoreApi, type UseBoundStore } from 'zustand';

import { hostWindowLink, type WindowLink } from './link';
import './notices.css';

export const REFUSAL_GRACE_MS = 10_000;
/** Well inside the host's 3 s: longer than this and the window asks to stay until the save ends. */
export const KEEP_OPEN_AFTER_MS = 1_500;

interface CloseRefusalState {
  refused: boolean;
  dismiss: () => void;
}

export type CloseRefusalStore = UseBoundStore<StoreApi<CloseRefusalState>>;

export function createCloseRefusalStore(): CloseRefusalStore {
  return create<CloseRefusalState>((set) => ({ refused: false, dismiss: () => set({ refused: false }) }));
}

export const closeRefusalStore = createCloseRefusalStore();

export interface CloseGuardOptions {
  store?: CloseRefusalStore;
  now?: () => number;
}

/** Listens for "window-closing" in an application window; the main window only hides, so it installs nothing. */
export async function installCloseGuard(link: WindowLink = hostWindowLink, options: CloseGuardOptions = {}): Promise<void> {
  if (link.label() === 'main') return;
  const store = options.store ?? closeRefusalStore;
  const now = options.now ?? Date.now;
  let lastRefusal = -Infinity;

  const guard = async () => {
    let keptOpen = false;
    const keep = setTimeout(() => {
      keptOpen = true;
      link.invoke('keep_app_window_open').catch(() => {});
    }, KEEP_OPEN_AFTER_MS);
    const [saved] = await Promise.all([link.writes.flushAllWrites().catch(() => false), link.flushRepository()]);
    clearTimeout(keep);
    const recent = now() - lastRefusal < REFUSAL_GRACE_MS;
    if (!saved && !recent) {
      lastRefusal = now();
      if (!keptOpen) await link.invoke('keep_app_window_open').catch(() => {});
      store.setState({ refused: true });
      return;
    }
    await link.invoke('close_app_window').catch(() => {});
  };

  // Each close request runs its own guard: the host's 3 s fallback runs per request too.
  await link.listen<null>('window-closing', () => void guard());
}

export function CloseRefusedNotice({ store = closeRefusalStore }: { store?: CloseRefusalStore }) {
  const { t } = useTranslation();
  const refused = store((s) => s.refused);
  const dismiss = store((s) => s.dismiss);
  if (!refused) return null;
  return (
    <div className="zs-window-notice is-danger" role="alert" data-close-refused="">
      <p>{t('desktop.window.closeUnsaved')}</p>
      <button type="button" className="zs-btn" onClick={dismiss}>
        {t('desktop.window.dismiss')}
      </button>
    </div>
  );
}
