// The inbox as a list, with the review-before-import switch, the notices of
// automatic imports and, when nothing waits, the way to connect an assistant.

import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import {
  envelopeType,
  inboxItemTitle,
  isFromEarlierVolume,
  itemNodeCount,
  itemOpCount,
  relativeTime,
  STARTER_ITEM_ID,
  translationLanguage,
  type InboxItem,
} from '../../model/change';
import { languageDisplayName, normalizeLanguage } from '../../model/language';
import { getDesktopBridge } from '../../shell/bridge';
import { ConfirmDialog } from '../../shell/widgets/ConfirmDialog';
import { openExternal, webSiteUrl } from '../../shell/widgets/webSite';
import { useAppStore } from '../../store/appStore';
import { listMcpConnections } from '../mcpConnections';
import { sourceDisplay } from '../review';

interface AutoNotice {
  id?: string;
  title?: string;
  held?: boolean;
  lockedPages?: string[];
  reason?: string;
}

const KIND_PATH: Record<string, string> = {
  ingest: 'M4 5h16v11H9l-5 4z',
  changeset: 'M4 20h4L19 9l-4-4L4 16z M13 7l4 4',
  import: 'M5 4h10a3 3 0 0 1 3 3v13H8a3 3 0 0 1-3-3z M5 17a3 3 0 0 1 3-3h10',
  translation: 'M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18z M3 12h18 M12 3c3 3 3 15 0 18 M12 3c-3 3-3 15 0 18',
};

function KindIcon({ type }: { type: string }) {
  return (
    <svg className={`zi-kind zi-kind-${type}`} width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinejoin="round" aria-hidden="true">
      <path d={KIND_PATH[type] ?? KIND_PATH.ingest} />
    </svg>
  );
}

function sessionToken(session: unknown): string | null {
  const token = session && typeof session === 'object' ? (session as { access_token?: unknown }).access_token : null;
  return typeof token === 'string' && token !== '' ? token : null;
}

export function MessagesTab({ onOpen, onManual }: { onOpen: (item: InboxItem) => void; onManual: () => void }) {
  const { t, i18n } = useTranslation();
  const items = useAppStore((s) => s.inboxItems);
  const setAside = useAppStore((s) => s.inboxSetAside);
  const [discarding, setDiscarding] = useState<string | null>(null);
  const user = useAppStore((s) => s.user);
  const session = useAppStore((s) => s.session);
  const autoImportSince = useAppStore((s) => s.autoImportSince);
  const notices = useAppStore((s) => s.autoImportNotices) as AutoNotice[];
  const autoCount = useAppStore((s) => s.autoImportedCount);
  const trees = useAppStore((s) => s.trees);
  const activeTreeId = useAppStore((s) => s.activeTreeId);
  const [connections, setConnections] = useState<'connected' | 'none' | 'unknown'>('none');
  const [askOff, setAskOff] = useState(false);
  const [saving, setSaving] = useState(false);
  const [saveFailed, setSaveFailed] = useState(false);

  // The inbox is pulled when the tab shows and whenever the window comes back.
  useEffect(() => {
    const pull = () => {
      useAppStore
        .getState()
        .loadInbox()
        .catch((error: unknown) => console.warn('[inbox] pull failed', error));
    };
    pull();
    window.addEventListener('focus', pull);
    return () => window.removeEventListener('focus', pull);
  }, []);

  const token = sessionToken(session);
  useEffect(() => {
    if (items.length > 0) return;
    if (!token) {
      setConnections('none');
      return;
    }
    let live = true;
    listMcpConnections(token)
      .then((list) => live && setConnections(list.some((c) => c.connected) ? 'connected' : 'none'))
      .catch(() => live && setConnections('unknown'));
    return () => {
      live = false;
    };
  }, [items.length, token]);

  // Unreadable messages wait too: only the user can discard them.
  const waiting = items.filter((item) => item.id !== STARTER_ITEM_ID).length + setAside.length;

  const discardUnreadable = async (id: string) => {
    setDiscarding(id);
    try {
      await useAppStore.getState().resolveInboxItem(id, 'discarded');
    } catch (error) {
      console.warn('[inbox] could not discard an unreadable message', error);
    } finally {
      setDiscarding(null);
    }
  };
  const reviewOn = autoImportSince === null;
  const showReviewLine = Boolean(user) || Boolean(getDesktopBridge()?.reviewSetting);

  const saveReview = async (on: boolean) => {
    setSaving(true);
    setSaveFailed(false);
    try {
      await (useAppStore.getState().setReviewBeforeImport as unknown as (on: boolean) => unknown)(on);
      setAskOff(false);
    } catch (error) {
      console.warn('[inbox] review setting not saved', error);
      setSaveFailed(true);
    } finally {
      setSaving(false);
    }
  };

  const kindChip = (item: InboxItem): string => {
    switch (envelopeType(item.payload)) {
      case 'translation': {
        const code = normalizeLanguage(translationLanguage(item));
        return code ? t('inbox.kindVersion', { lang: languageDisplayName(code, i18n.language) }) : t('inbox.kindTranslation');
      }
      case 'import':
        return t('inbox.kindVolume');
      case 'changeset':
        return t('inbox.kindChanges', { count: itemOpCount(item) });
      default:
        return t('inbox.kindPages', { count: itemNodeCount(item) });
    }
  };

  const noticeText = (notice: AutoNotice): string => {
    const title = notice.title?.trim() || t('ingest.conversation');
    const pages = (notice.lockedPages ?? []).map((p) => `“${p}”`).join(', ');
    if (!notice.held) return t('inbox.autoPartial', { title, pages });
    if (notice.reason === 'locked') return t('inbox.autoLocked', { title, pages });
    if (notice.reason === 'full') return t('inbox.autoFull', { title });
    if (notice.reason === 'volume') return t('inbox.autoVolume', { title });
    return t('inbox.autoFailed', { title });
  };

  return (
    <section className="zi-messages" data-messages-tab="">
      {showReviewLine && (
        <div className="zi-review-line">
          <span>
            {reviewOn
              ? waiting > 0
                ? t('inbox.waitingReview', { count: waiting })
                : ''
              : waiting > 0
                ? t('inbox.autoOnWithWaiting', { count: waiting })
                : t('inbox.autoOn')}
          </span>
          <label className="zi-switch">
            <input
              type="checkbox"
              checked={reviewOn}
              disabled={saving}
              onChange={(e) => (e.target.checked ? void saveReview(true) : setAskOff(true))}
            />
            {t('inbox.reviewBefore')}
          </label>
          {saveFailed && <p className="zi-error">{t('inbox.saveFailed')}</p>}
        </div>
      )}
      <ConfirmDialog
        open={askOff}
        title={t('inbox.reviewOffTitle')}
        body={t('inbox.reviewOffBody')}
        note={waiting > 0 ? t('inbox.reviewOffBodyWaiting', { count: waiting }) : undefined}
        confirmLabel={t('inbox.reviewOffConfirm')}
        busyLabel={t('inbox.saving')}
        busy={saving}
        onConfirm={() => void saveReview(false)}
        onCancel={() => setAskOff(false)}
      />

      {!reviewOn && (
        <div className="zi-auto-notices">
          {notices.map((notice, i) => (
            <p key={notice.id ?? i} className="zi-note">
              {noticeText(notice)}
            </p>
          ))}
          {autoCount > 0 && <p className="zi-note">{t('inbox.autoImported', { count: autoCount })}</p>}
        </div>
      )}

      {setAside.length > 0 && (
        <div className="zi-set-aside">
          <h3 id="zi-set-aside-title">{t('inbox.unreadable')}</h3>
          <p className="zi-muted">{t('inbox.unreadableHint')}</p>
          <ul className="zi-inbox" aria-labelledby="zi-set-aside-title">
            {setAside.map((message) => (
              <li key={message.id} className="zi-inbox-row is-set-aside" data-set-aside={message.id}>
                {message.source && <span className="zi-chip">{sourceDisplay(message.source)}</span>}
                <span className="zi-muted">{message.reason}</span>
                <button type="button" disabled={discarding !== null} onClick={() => void discardUnreadable(message.id)}>
                  {t('ingest.discard')}
                </button>
              </li>
            ))}
          </ul>
        </div>
      )}

      {items.length === 0 && setAside.length > 0 ? null : items.length === 0 ? (
        <div className="zi-empty" data-inbox-empty="">
          <h3>{t('inbox.emptyTitle')}</h3>
          {connections === 'none' ? (
            <>
              <p className="zi-muted">{t('inbox.emptyConnect')}</p>
              <button type="button" className="zi-primary" onClick={() => void openExternal(webSiteUrl('/connect', i18n.language))}>
                {t('inbox.connect')}
              </button>
            </>
          ) : (
            <p className="zi-muted">{t('inbox.emptyConnected')}</p>
          )}
          <p>
            {t('inbox.or')}{' '}
            <button type="button" className="zi-link" onClick={onManual}>
              {t('inbox.addManually')}
            </button>
          </p>
        </div>
      ) : (
        <ul className="zi-inbox" data-inbox-list="">
          {items.map((item) => {
            const type = envelopeType(item.payload);
            return (
              <li key={item.id}>
                <button
                  type="button"
                  className="zi-inbox-row"
                  data-inbox-item={item.id}
                  // The tour points at the first message itself, so that its card leaves the row in sight.
                  data-tour={item.id === STARTER_ITEM_ID ? 'messageRow' : undefined}
                  onClick={() => onOpen(item)}
                >
                  <KindIcon type={type} />
                  <span className="zi-inbox-title">{inboxItemTitle(item, t('ingest.conversation'), t('ingest.changeset.title'))}</span>
                  {item.source && <span className="zi-chip">{sourceDisplay(item.source)}</span>}
                  <span className="zi-chip">{kindChip(item)}</span>
                  <span className="zi-muted">· {relativeTime(item.createdAt, i18n.language)}</span>
                  {type !== 'import' && isFromEarlierVolume(item, trees, activeTreeId) && <span className="zi-chip zi-chip-flag">{t('inbox.otherVolume')}</span>}
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
