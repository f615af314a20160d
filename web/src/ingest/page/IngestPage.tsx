// The Ingest screen: waiting messages, the manual filing path (copy the
// prompt, run it in any chatbot, paste the reply), the review of candidates
// and of incoming messages, and the history of handled messages with undo.

import { useCallback, useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useLocation, useNavigate } from 'react-router';
import { activeVolumeAt, isFromEarlierVolume, isChangesetItem, isImportItem, isTranslationItem, type InboxItem } from '../../model/change';
import type { IngestConversationInput } from '../../model/ingestMatch';
import { useTourIngestTab, useTourStore } from '../../shell/tour/tourStore';
import { ConfirmDialog } from '../../shell/widgets/ConfirmDialog';
import { copyText } from '../../shell/widgets/copyText';
import { useAppStore } from '../../store/appStore';
import { NotAvailableError } from '../../store/slices/declared';
import { IngestRefusedError } from '../../store/slices/ingest';
import { buildIngestPrompt } from '../prompt';
import { parseIngestReply, normalizeConversation, type IngestCandidate } from '../replyParser';
import { resultDestination, type CandidateOverride, type PreparedCandidate } from '../review';
import { loadIngestDirective, loadKnowledgeLang, saveIngestDirective, saveKnowledgeLang } from '../settings';
import { CandidateReview } from './CandidateReview';
import { HistoryClock } from './HistoryClock';
import { ImportPanel, TranslationPanel } from './IncomingPanels';
import { ManualTab } from './ManualTab';
import { MessagesTab } from './MessagesTab';
import './ingest.css';

const VOLUME_CAP = 500;

type Tab = 'messages' | 'manual';
type Phase = 'bring' | 'review';

interface LockedNotice {
  kind: 'locked';
  pages: string[];
  retryable: boolean;
  pasted: boolean;
}

/** Members other areas add to the store; the page calls them when present and says so when not. */
type Loose = (...args: unknown[]) => unknown;
function member(state: object, name: string): Loose | null {
  const value = (state as Record<string, unknown>)[name];
  return typeof value === 'function' ? (value as Loose) : null;
}

export default function IngestPage() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const location = useLocation();
  const tourTab = useTourIngestTab();
  const notifyTour = useTourStore((s) => s.notify);

  const nodes = useAppStore((s) => s.nodes);
  const trashedNodes = useAppStore((s) => s.trashedNodes);
  const activeTreeId = useAppStore((s) => s.activeTreeId);
  const trees = useAppStore((s) => s.trees);
  const inboxItems = useAppStore((s) => s.inboxItems);
  const pendingReview = useAppStore((s) => s.pendingReview);
  const pendingImport = useAppStore((s) => s.pendingImport);
  const pendingTranslation = useAppStore((s) => s.pendingTranslation);
  const pendingChangeset = useAppStore((s) => s.pendingChangeset);
  const commitIngest = useAppStore((s) => s.commitIngest);
  const refreshUndo = useAppStore((s) => s.refreshUndo);

  const [tab, setTab] = useState<Tab>('messages');
  const [phase, setPhase] = useState<Phase>('bring');
  const [fileUnder, setFileUnder] = useState('');
  const [language, setLanguage] = useState(loadKnowledgeLang);
  const [directive, setDirective] = useState(loadIngestDirective);
  const [pasted, setPasted] = useState('');
  const [candidates, setCandidates] = useState<IngestCandidate[] | null>(null);
  const [conversation, setConversation] = useState<IngestConversationInput | null>(null);
  const [overrides, setOverrides] = useState<Record<number, CandidateOverride>>({});
  const [discarded, setDiscarded] = useState<Set<number>>(new Set());
  const [locked, setLocked] = useState<LockedNotice | null>(null);
  const [dialog, setDialog] = useState<{ kind: 'full' | 'batchTooLarge'; merging: number; prepared: PreparedCandidate[] } | null>(null);
  const [shelving, setShelving] = useState(false);
  const [shelveError, setShelveError] = useState(false);
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);

  useEffect(() => {
    if (tourTab) setTab(tourTab);
  }, [tourTab]);

  // The history list is fresh when the page opens and whenever the window comes back.
  useEffect(() => {
    void refreshUndo();
    const onFocus = () => void refreshUndo();
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, [refreshUndo]);

  const livePages = useMemo(() => nodes.filter((page) => page.treeId === activeTreeId), [nodes, activeTreeId]);
  const otherPages = useMemo(() => [...nodes, ...trashedNodes].filter((page) => page.treeId !== activeTreeId), [nodes, trashedNodes, activeTreeId]);
  const chapters = useMemo(() => {
    const volume = trees.find((v) => v.id === activeTreeId);
    return [...new Set([...livePages.map((page) => page.categoryPath).filter(Boolean), ...(volume?.emptyCategories ?? [])])];
  }, [livePages, trees, activeTreeId]);

  const otherVolumeNote = useCallback(
    (item: InboxItem | null | undefined): string | null => {
      if (!item || !isFromEarlierVolume(item, trees, activeTreeId)) return null;
      const then = activeVolumeAt(item.createdAt, trees, activeTreeId);
      return then ? t('ingest.review.otherVolumeNamed', { name: then.name || t('ingest.review.archived') }) : t('ingest.review.otherVolume');
    },
    [trees, activeTreeId, t],
  );

  const reviewInboxId = pendingReview && typeof pendingReview.inboxId === 'string' ? pendingReview.inboxId : null;
  const reviewItem = reviewInboxId ? (inboxItems.find((item) => item.id === reviewInboxId) ?? null) : null;
  const inboxCandidates = pendingReview && Array.isArray(pendingReview.candidates) ? (pendingReview.candidates as IngestCandidate[]) : null;
  const shownCandidates = inboxCandidates ?? candidates;
  const reviewConversation = inboxCandidates ? ((pendingReview?.conversation as IngestConversationInput | null | undefined) ?? null) : conversation;
  const panelOpen = Boolean(pendingChangeset || pendingImport || pendingTranslation);

  const callStore = useCallback(
    async (name: string, ...args: unknown[]): Promise<unknown> => {
      const fn = member(useAppStore.getState(), name);
      if (!fn) throw new NotAvailableError(name);
      return await fn(...args);
    },
    [],
  );
  const unavailable = useCallback(
    (error: unknown) => {
      if (error instanceof NotAvailableError) setNotice(t('ingest.messages.unavailable'));
      else throw error;
    },
    [t],
  );

  const openItem = useCallback(
    async (item: InboxItem) => {
      try {
        await callStore('beginInboxReview', item);
        setLocked(null);
        if (!isChangesetItem(item) && !isImportItem(item) && !isTranslationItem(item)) {
          setOverrides({});
          setDiscarded(new Set());
          setPhase('review');
          notifyTour('reviewing');
        }
      } catch (error) {
        unavailable(error);
      }
    },
    [callStore, unavailable, notifyTour],
  );

  // A message opened from elsewhere ("Review it now") comes in the navigation state.
  const stateId = (location.state as { reviewInboxId?: unknown } | null)?.reviewInboxId;
  useEffect(() => {
    if (typeof stateId !== 'string') return;
    const item = useAppStore.getState().inboxItems.find((entry) => entry.id === stateId);
    if (!item) return;
    void openItem(item);
    navigate(location.pathname, { replace: true, state: null });
  }, [stateId, inboxItems, openItem, navigate, location.pathname]);

  const endInboxReview = () => {
    if (!useAppStore.getState().pendingReview && !useAppStore.getState().pendingChangeset && !useAppStore.getState().pendingImport && !useAppStore.getState().pendingTranslation) return;
    try {
      void callStore('cancelInboxReview');
    } catch {
      // nothing under review
    }
  };

  const clearReview = () => {
    setCandidates(null);
    setConversation(null);
    setOverrides({});
    setDiscarded(new Set());
    setPhase('bring');
  };

  const back = () => {
    endInboxReview();
    clearReview();
  };

  const prompt = useCallback(() => buildIngestPrompt(livePages, fileUnder, language, directive), [livePages, fileUnder, language, directive]);

  const parsed = useMemo(() => (pasted.trim() === '' ? null : parseIngestReply(pasted)), [pasted]);

  const continueToReview = (): boolean => {
    endInboxReview();
    if (!parsed || parsed.candidates.length === 0) return false;
    const doc = parsed.doc as { conversation?: unknown } | null;
    setCandidates(parsed.candidates);
    setConversation(normalizeConversation(doc && typeof doc === 'object' ? doc.conversation : undefined));
    setOverrides({});
    setDiscarded(new Set());
    setPhase('review');
    notifyTour('reviewing');
    return true;
  };

  const commit = async (prepared: PreparedCandidate[]) => {
    setBusy(true);
    setLocked(null);
    const fromInbox = inboxCandidates !== null;
    try {
      const result = await commitIngest(
        prepared.map((p) => p.candidate),
        reviewConversation,
        fromInbox ? { overwriteUpdates: true } : {},
      );
      if (result.lockedPages.length > 0) {
        setLocked({ kind: 'locked', pages: result.lockedPages, retryable: result.persisted.length === 0, pasted: !fromInbox });
        if (result.persisted.length === 0) return;
      }
      if (fromInbox) {
        try {
          await callStore('finishInboxReview', 'merged');
        } catch (error) {
          console.warn('[ingest] could not finish the inbox review', error);
        }
      }
      clearReview();
      setPasted('');
      const state = useAppStore.getState();
      if (result.lockedPages.length === 0) {
        const to = resultDestination(
          result.persisted.map((entry) => entry.node.id),
          state.nodes,
          state.newNodeIds,
          state.updatedNodeIds,
        );
        if (to) navigate(to.path, { state: to.state });
      }
      notifyTour('committed');
    } catch (error) {
      if (error instanceof IngestRefusedError) {
        const merging = prepared.filter((p) => p.candidate.disposition === 'update').length;
        setDialog({ kind: error.code === 'ingest_batch_too_large' ? 'batchTooLarge' : 'full', merging, prepared });
      } else {
        throw error;
      }
    } finally {
      setBusy(false);
    }
  };

  const shelveAndRetry = async () => {
    if (!dialog) return;
    setShelving(true);
    try {
      const asNew = dialog.prepared.map((p) =>
        p.candidate.disposition === 'update' ? { ...p, candidate: { ...p.candidate, disposition: 'new' as const, target_id: null, force_new: true } } : p,
      );
      await callStore('archiveActiveTree');
      setDialog(null);
      await commit(asNew);
    } catch (error) {
      console.error('[ingest] shelve-and-retry failed', error);
      setDialog(null);
      setShelveError(true);
    } finally {
      setShelving(false);
    }
  };

  const discardMessage = async (item: InboxItem) => {
    await callStore(isChangesetItem(item) ? 'discardChangeset' : 'discardInboxItem', item);
  };

  const afterIncoming = (pageId: string | null) => {
    if (pageId) navigate(`/node/${pageId}`, { state: { from: 'toc' } });
  };

  const lockedText = (n: LockedNotice) => {
    const pages = n.pages.join('”, “');
    const count = n.pages.length;
    if (!n.retryable) return t('ingest.locked.applied', { pages, count });
    return n.pasted ? t('ingest.locked.pasted', { pages, count }) : t('ingest.locked.waiting', { pages, count });
  };

  const unread = inboxItems.length;

  return (
    <div className="zi-page" data-ingest-page="">
      <header className="zi-header">
        <h1>{t('ingest.title')}</h1>
        {!panelOpen && phase === 'bring' && (
          <div className="zi-header-tools">
            <HistoryClock />
            <div className="zi-tabs" role="tablist">
              <button type="button" role="tab" aria-selected={tab === 'messages'} data-tour="messages" onClick={() => setTab('messages')}>
                {t('ingest.tabs.messages')}
                {unread > 0 && (
                  <span className="zi-badge" aria-label={t('inbox.unreadCount', { count: unread })}>
                    {unread > 9 ? '9+' : unread}
                  </span>
                )}
              </button>
              <button type="button" role="tab" aria-selected={tab === 'manual'} data-tour="manual" onClick={() => setTab('manual')}>
                {t('ingest.tabs.manual')}
              </button>
            </div>
          </div>
        )}
      </header>

      {locked && (
        <div className="zi-notice" role="status">
          <p>{lockedText(locked)}</p>
          <button type="button" onClick={() => setLocked(null)}>
            {t('ingest.gotIt')}
          </button>
        </div>
      )}
      {notice && (
        <div className="zi-notice" role="status">
          <p>{notice}</p>
          <button type="button" onClick={() => setNotice(null)}>
            {t('ingest.gotIt')}
          </button>
        </div>
      )}

      {pendingTranslation && (
        <TranslationPanel
          item={pendingTranslation.item}
          otherVolumeNote={otherVolumeNote(pendingTranslation.item)}
          onCancel={endInboxReview}
          onDiscard={() => discardMessage(pendingTranslation.item)}
          onDone={afterIncoming}
        />
      )}
      {pendingImport && !pendingTranslation && (
        <ImportPanel item={pendingImport.item} onCancel={endInboxReview} onDiscard={() => discardMessage(pendingImport.item)} onDone={afterIncoming} />
      )}
      {pendingChangeset && !pendingTranslation && !pendingImport && (
        <section className="zi-panel">
          <h2>{t('ingest.changeset.title')}</h2>
          <p className="zi-muted">{t('ingest.messages.unavailable')}</p>
          <div className="zi-buttons">
            <button type="button" onClick={endInboxReview}>
              {t('common.cancel')}
            </button>
          </div>
        </section>
      )}

      {!panelOpen && phase === 'bring' && tab === 'messages' && (
        <MessagesTab onOpen={(item) => void openItem(item)} onManual={() => setTab('manual')} />
      )}
      {!panelOpen && phase === 'bring' && tab === 'manual' && (
        <ManualTab
          chapters={chapters}
          fileUnder={fileUnder}
          onFileUnder={setFileUnder}
          language={language}
          onLanguage={(value) => {
            setLanguage(value);
            saveKnowledgeLang(value);
          }}
          directive={directive}
          onDirective={(value) => {
            setDirective(value);
            saveIngestDirective(value);
          }}
          prompt={prompt}
          onCopy={async () => {
            const ok = await copyText(prompt());
            if (ok) notifyTour('copied');
            return ok;
          }}
          pasted={pasted}
          onPaste={(value) => {
            if (pasted.trim() === '' && value.trim() !== '') notifyTour('pasted');
            setPasted(value);
          }}
          readable={parsed === null || parsed.candidates.length > 0}
          onContinue={continueToReview}
        />
      )}

      {!panelOpen && phase === 'review' && shownCandidates && (
        <CandidateReview
          candidates={shownCandidates}
          fileUnder={inboxCandidates ? '' : fileUnder}
          overrides={overrides}
          discarded={discarded}
          pages={livePages}
          otherPages={otherPages}
          volumes={trees}
          chapters={chapters}
          fromInbox={inboxCandidates !== null}
          otherVolumeNote={otherVolumeNote(reviewItem)}
          hasConversation={reviewConversation !== null}
          busy={busy}
          onOverride={(index, override) => setOverrides((o) => ({ ...o, [index]: override }))}
          onDiscardCandidate={(index) => setDiscarded((d) => new Set([...d, index]))}
          onBack={back}
          onDiscardMessage={
            inboxCandidates
              ? () => {
                  void callStore('finishInboxReview', 'discarded')
                    .then(clearReview)
                    .catch(unavailable);
                }
              : null
          }
          onAdd={(prepared) => void commit(prepared)}
        />
      )}

      {shelveError && (
        <div className="zi-notice" role="alert">
          <p>{t('ingest.volume.shelveFailed')}</p>
          <button type="button" onClick={() => setShelveError(false)}>
            {t('ingest.gotIt')}
          </button>
        </div>
      )}
      <ConfirmDialog
        open={dialog?.kind === 'full'}
        title={t('ingest.volume.fullTitle')}
        body={t('ingest.volume.fullBody', { cap: VOLUME_CAP })}
        note={dialog && dialog.merging > 0 ? t('ingest.volume.mergeNote', { count: dialog.merging }) : undefined}
        confirmLabel={t('ingest.volume.shelveNow')}
        busy={shelving}
        onConfirm={() => void shelveAndRetry()}
        onCancel={() => setDialog(null)}
      />
      {dialog?.kind === 'batchTooLarge' && (
        <div className="zs-dialog-backdrop" onMouseDown={(e) => e.target === e.currentTarget && setDialog(null)}>
          <div className="zs-dialog" role="alertdialog" aria-label={t('ingest.volume.tooBigTitle')}>
            <h2 className="zs-dialog-title">{t('ingest.volume.tooBigTitle')}</h2>
            <p className="zs-dialog-body">{t('ingest.volume.tooBigBody', { cap: VOLUME_CAP })}</p>
            <div className="zi-buttons">
              <button type="button" onClick={() => setDialog(null)}>
                {t('common.cancel')}
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}

