// Restores seen by every window: a restore whose page files are held by another
// program is announced to all windows (each shows a notice until the files are
// written), a started restore makes every window settle interrupted runs, and a
// knowledge base replaced in one window is reloaded by the others.
import { useTranslation } from 'react-i18next';
import { create, type StoreApi, type UseBoundStore } from 'zustand';

import { useAppStore } from '../../store/appStore';
import { hostWindowLink, type WindowLink } from './link';
import './notices.css';

/** The shell's event for a destroyed window (any window), payload {label}. */
export const WINDOW_DESTROYED_EVENT = 'zemro://destroyed';

interface RestorePendingState {
  files: string[];
  dismissed: boolean;
  set: (files: string[]) => void;
  dismiss: () => void;
}

export type RestorePendingStore = UseBoundStore<StoreApi<RestorePendingState>>;

export function createRestorePendingStore(): RestorePendingStore {
  return create<RestorePendingState>((set) => ({
    files: [],
    dismissed: false,
    // A dismissed notice comes back when more files wait than before.
    set: (files) => set((s) => ({ files, dismissed: s.dismissed && files.length <= s.files.length })),
    dismiss: () => set({ dismissed: true }),
  }));
}

export const restorePendingStore = createRestorePendingStore();

/** What the relay uses of the desktop repository. */
export interface RestoreRepository {
  stillWaiting?: (paths: string[]) => Promise<string[]>;
  settleRuns?: () => Promise<unknown>;
  onRestorePending?: (paths: string[]) => void;
  onRestoreStarted?: () => void;
  onKnowledgeBaseReplaced?: (tookOver: boolean) => void;
}

/** What the relay uses of the application store. */
export interface ReloadableStore {
  getState(): { hydrated: boolean; reloadKnowledgeBase: () => Promise<void> };
  subscribe(listener: (state: { hydrated: boolean }) => void): () => void;
}

export interface RestoreRelayOptions {
  link?: WindowLink;
  store?: ReloadableStore;
  pending?: RestorePendingStore;
}

function whenHydrated(store: ReloadableStore): Promise<void> {
  if (store.getState().hydrated) return Promise.resolve();
  return new Promise((resolve) => {
    const stop = store.subscribe((state) => {
      if (!state.hydrated) return;
      stop();
      resolve();
    });
  });
}

export async function installRestoreRelay(repository: RestoreRepository, options: RestoreRelayOptions = {}): Promise<void> {
  const link = options.link ?? hostWindowLink;
  const store = options.store ?? useAppStore;
  const pending = options.pending ?? restorePendingStore;

  // Updates run in the order the reports came.
  let updates: Promise<void> = Promise.resolve();
  const update = (paths: string[]) => {
    updates = updates.then(async () => {
      let files = paths;
      try {
        if (repository.stillWaiting) files = await repository.stillWaiting(paths);
      } catch {
        files = paths;
      }
      pending.getState().set(files);
    });
  };

  repository.onRestorePending = (paths) => {
    update(paths);
    link.emit('restore-pending', paths).catch((error: unknown) => console.warn('[restore] notice not sent', error));
  };

  const settle = () => {
    repository.settleRuns?.().catch((error: unknown) => console.warn('[restore] settle failed', error));
  };

  repository.onRestoreStarted = () => {
    link.emit('restore-started', null).catch((error: unknown) => console.warn('[restore] start not sent', error));
  };

  repository.onKnowledgeBaseReplaced = (tookOver) => {
    link
      .emit('kb-replaced', { from: tookOver ? null : link.label() })
      .catch((error: unknown) => console.warn('[restore] replacement not sent', error));
  };

  // One reload at a time; requests during a reload make exactly one more pass.
  let reloading = false;
  let again = false;
  const requestReload = () => {
    if (reloading) {
      again = true;
      return;
    }
    reloading = true;
    void (async () => {
      do {
        again = false;
        await whenHydrated(store);
        try {
          await store.getState().reloadKnowledgeBase();
        } catch (error) {
          console.warn('[restore] reload after a restore failed', error);
        }
      } while (again);
      reloading = false;
    })();
  };

  try {
    await link.listen<unknown>('restore-pending', (paths) => {
      update(Array.isArray(paths) ? paths.filter((p): p is string => typeof p === 'string') : []);
    });
  } catch (error) {
    console.warn('[restore] not listening for the notice', error);
  }
  try {
    await link.listen<{ from?: unknown } | null>('kb-replaced', (payload) => {
      const from = payload && typeof payload.from === 'string' ? payload.from : null;
      if (from !== link.label()) requestReload();
    });
    await link.listen<null>('restore-started', settle);
  } catch (error) {
    console.warn('[restore] not listening for restores', error);
  }
  try {
    await link.listen<unknown>(WINDOW_DESTROYED_EVENT, settle);
  } catch (error) {
    console.warn('[restore] not listening for closed windows', error);
  }
}

/** The last segment of a path, split at "/" and "\". */
export function fileName(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? path;
}

export function RestorePendingNotice({ store = restorePendingStore }: { store?: RestorePendingStore }) {
  const { t } = useTranslation();
  const files = store((s) => s.files);
  const dismissed = store((s) => s.dismissed);
  const dismiss = store((s) => s.dismiss);
  if (files.length === 0 || dismissed) return null;
  const file = fileName(files[0]);
  return (
    <div className="zs-window-notice" role="status" data-restore-pending="">
      <p>
        {files.length === 1
          ? t('desktop.restore.pendingOne', { file })
          : t('desktop.restore.pendingMany', { count: files.length, file })}
      </p>
      <button type="button" className="zs-btn" onClick={dismiss}>
        {t('desktop.window.dismiss')}
      </button>
    </div>
  );
}
