// The clock of recently handled messages, each with its undo.

import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useAppStore } from '../../store/appStore';
import { sourceLabel } from '../review';

export function HistoryClock() {
  const { t } = useTranslation();
  const messages = useAppStore((s) => s.processedMessages);
  const refreshUndo = useAppStore((s) => s.refreshUndo);
  const undoLastMessage = useAppStore((s) => s.undoLastMessage);
  const forgetMessage = useAppStore((s) => s.forgetMessage);
  const forgetAllMessages = useAppStore((s) => s.forgetAllMessages);
  const [open, setOpen] = useState(false);
  const [asking, setAsking] = useState<string | null>(null);
  const [askingAll, setAskingAll] = useState(false);
  const [busy, setBusy] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const focusAfter = useRef<number | null>(null);

  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setOpen(false);
    };
    const onDown = (e: MouseEvent) => {
      if (!root.current?.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('keydown', onKey);
    document.addEventListener('mousedown', onDown);
    return () => {
      document.removeEventListener('keydown', onKey);
      document.removeEventListener('mousedown', onDown);
    };
  }, [open]);

  // After a removal, focus goes to the remove button now in that place, else to "Empty all".
  useEffect(() => {
    const at = focusAfter.current;
    if (at === null || !root.current) return;
    focusAfter.current = null;
    const buttons = root.current.querySelectorAll<HTMLButtonElement>('[data-forget]');
    (buttons[at] ?? root.current.querySelector<HTMLButtonElement>('[data-forget-all]'))?.focus();
  }, [messages]);

  const toggle = () => {
    if (!open) void refreshUndo();
    setOpen((o) => !o);
    setAsking(null);
    setAskingAll(false);
  };

  const undo = async (id: string) => {
    setBusy(true);
    try {
      const done = await undoLastMessage(id);
      if (done) setOpen(false);
      else await refreshUndo();
    } catch (error) {
      console.warn('[undo] undo failed', error);
      await refreshUndo();
    } finally {
      setBusy(false);
    }
  };

  const forget = async (id: string, index: number) => {
    setAsking(null);
    focusAfter.current = index;
    await forgetMessage(id);
  };

  return (
    <div className="zi-clock" ref={root}>
      <button
        type="button"
        className={`zi-clock-button${messages.length > 0 ? ' is-accented' : ''}`}
        aria-label={t('ingest.history.recent')}
        title={t('ingest.history.recent')}
        aria-expanded={open}
        data-history-clock=""
        onClick={toggle}
      >
        <svg width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" aria-hidden="true">
          <circle cx="12" cy="12" r="9" />
          <path d="M12 7v5l3 2" />
        </svg>
      </button>
      {open && (
        <div className="zi-clock-popup" role="dialog" aria-label={t('ingest.history.recent')}>
          <h3>{t('ingest.history.recent')}</h3>
          {messages.length === 0 && <p className="zi-muted">{t('ingest.history.empty')}</p>}
          <ul>
            {messages.map((message, index) => {
              const label = sourceLabel(message.source);
              return (
                <li key={message.id} className="zi-clock-row" data-history-row={message.id}>
                  <div className="zi-clock-text">
                    <strong>{message.title}</strong>
                    <span className="zi-muted">
                      {message.kind === 'discard' ? t('ingest.history.discarded') : t('ingest.history.accepted')}
                      {label ? ` · ${label}` : ''}
                    </span>
                    {!message.undoable && <span className="zi-muted">{t('ingest.history.changedSince')}</span>}
                  </div>
                  {asking === message.id ? (
                    <span className="zi-clock-ask">
                      <button type="button" onClick={() => void forget(message.id, index)}>
                        {t('ingest.history.remove')}
                      </button>
                      <button type="button" onClick={() => setAsking(null)}>
                        {t('common.cancel')}
                      </button>
                    </span>
                  ) : (
                    <span className="zi-clock-actions">
                      <button type="button" disabled={!message.undoable || busy} data-undo="" onClick={() => void undo(message.id)}>
                        {t('ingest.history.undo')}
                      </button>
                      <button
                        type="button"
                        data-forget=""
                        aria-label={t('ingest.history.removeFromList')}
                        title={t('ingest.history.removeFromList')}
                        onClick={() => (message.undoable ? setAsking(message.id) : void forget(message.id, index))}
                      >
                        ×
                      </button>
                    </span>
                  )}
                </li>
              );
            })}
          </ul>
          {messages.length > 0 &&
            (askingAll ? (
              <div className="zi-clock-ask">
                <p>{t('ingest.history.emptyAllBody')}</p>
                <button
                  type="button"
                  onClick={() => {
                    setAskingAll(false);
                    void forgetAllMessages();
                  }}
                >
                  {t('ingest.history.emptyAllConfirm')}
                </button>
                <button type="button" onClick={() => setAskingAll(false)}>
                  {t('common.cancel')}
                </button>
              </div>
            ) : (
              <button type="button" data-forget-all="" onClick={() => setAskingAll(true)}>
                {t('ingest.history.emptyAll')}
              </button>
            ))}
        </div>
      )}
    </div>
  );
}
