// The Ingest screen: waiting messages, the manual filing path (copy the
// prompt, run it in any chatbot, paste the reply), the review of candidates
// and of incoming messages, and the history of handled messages with undo.

import { useCallback, useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useLocation, useNavigate } from 'react-router';
import { activeVolumeAt, isFromEarlierVolume, isChangesetItem, isImportItem, isTranslationItem, type InboxItem } from '../../model/change';
import { decideIngest, VOLUME_PAGE_CAP, type IngestConversationInput } from '../../model/ingestMatch';
import { useTourIngestTab, useTourStore } from '../../shell/tour/tourStore';
import { ConfirmDialog } from '../../shell/widgets/ConfirmDialog';
import { copyText } from '../../shell/widgets/copyText';
import { useAppStore } from '../../store/appStore';
import { buildIngestPrompt } from '../prompt';
import { parseIngestReply, normalizeConversation, type IngestCandidate } from '../../model/replyParser';
import { resultDestination, type CandidateOverride, type PreparedCandidate } from '../review';
import { loadIngestDirective, loadKnowledgeLang, saveIngestDirective, saveKnowledgeLang } from '../settings';
import { CandidateReview } from './CandidateReview';
import { HistoryClock } from './HistoryClock';
import { ImportPanel, TranslationPanel } from './IncomingPanels';
import { ManualTab } from './ManualTab';
import { MessagesTab } from './MessagesTab';
import { ChangesetPanel } from './ChangesetPanel';
import { usePasteUndo } from './PasteUndoNotice';
import { noticesOf, ResultNotices, type ResultNotice } from './ResultNotices';
import './ingest.css';
import { IngestRefusedError } from '../../store/slices/errors';

type Tab = 'messages' | 'manual';
type Phase = 'bring' | 'review';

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
  const [notices, setNotices] = useState<ResultNotice[]>([]);
  const [dialog, setDialog] = useState<{ kind: 'full' | 'batchTooLarge'; merging: number; prepared: PreparedCandidate[] } | null>(null);
  const [shelving, setShelving] = useState(false);
  const [shelveError, setShelveError] = useState(false);
  const [busy, setBusy] = useState(false);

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
  // An ingest message under review shows its candidates however it was opened (also by an undo).
  const reviewing = inboxCandidates !== null || (phase === 'review' && candidates !== null);

  const openItem = useCallback(
    (item: InboxItem) => {
      useAppStore.getState().beginInboxReview(item);
      setNotices([]);
      if (!isChangesetItem(item) && !isImportItem(item) && !isTranslationItem(item)) {
        setOverrides({});
        setDiscarded(new Set());
        setPhase('review');
        notifyTour('reviewing');
      }
    },
    [notifyTour],
  );

  // A message opened from elsewhere ("Review it now") comes in the navigation state.
  const stateId = (location.state as { reviewInboxId?: unknown } | null)?.reviewInboxId;
  useEffect(() => {
    if (typeof stateId !== 'string') return;
    const item = useAppStore.getState().inboxItems.find((entry) => entry.id === stateId);
    if (!item) return;
    openItem(item);
    navigate(location.pathname, { replace: true, state: null });
  }, [stateId, inboxItems, openItem, navigate, location.pathname]);

  const endInboxReview = () => useAppStore.getState().cancelInboxReview();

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
    setCandidates(parsed.candidates);
    setConversation(normalizeConversation(parsed.conversation));
    setOverrides({});
    setDiscarded(new Set());
    setPhase('review');
    notifyTour('reviewing');
    return true;
  };

  const goToResult = (ids: string[]) => {
    const state = useAppStore.getState();
    const to = resultDestination(ids, state.nodes, state.newNodeIds, state.updatedNodeIds);
    if (to) navigate(to.path, { state: to.state });
  };

  const commit = async (prepared: PreparedCandidate[]) => {
    setBusy(true);
    setNotices([]);
    usePasteUndo.getState().clear();
    const fromInbox = inboxCandidates !== null;
    try {
      const result = await commitIngest(
        prepared.map((p) => p.candidate),
        reviewConversation,
        fromInbox ? { overwriteUpdates: true } : {},
      );
      if (result.lockedPages.length > 0) {
        const untouched = Object.keys(overrides).length === 0 && discarded.size === 0;
        setNotices(
          noticesOf(
            { lockedBodyPages: result.lockedPages, lockedBodyRetryable: result.persisted.length === 0 },
            { pasted: !fromInbox, links: fromInbox && untouched },
          ),
        );
        if (result.persisted.length === 0) return;
      }
      if (fromInbox) {
        await useAppStore.getState().finishInboxReview('merged');
      }
      clearReview();
      setPasted('');
      if (!fromInbox && result.undoEntryId) usePasteUndo.getState().offer(result.undoEntryId, result.persisted.map((entry) => entry.node.id));
      if (result.lockedPages.length === 0) goToResult(result.persisted.map((entry) => entry.node.id));
      notifyTour('committed');
    } catch (error) {
      if (error instanceof IngestRefusedError) {
        // Pages the batch would merge into stay on the shelved volume.
        const merging = decideIngest(
          prepared.map((p) => p.candidate),
          livePages,
        ).filter((d) => d.action === 'update' && !d.targetId?.startsWith('stub_')).length;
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
      await useAppStore.getState().archiveActiveTree();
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

  const discardMessage = (item: InboxItem) =>
    isChangesetItem(item) ? useAppStore.getState().discardChangeset(item) : useAppStore.getState().discardInboxItem(item);

  const afterIncoming = (pageId: string | null) => {
    if (pageId) navigate(`/node/${pageId}`, { state: { from: 'toc' } });
  };

  const unread = inboxItems.length;

  return (
    <div className="zi-page" data-ingest-page="">
      <header className="zi-header">
        <h1>{t('ingest.title')}</h1>
        {!panelOpen && !reviewing && (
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

      <ResultNotices notices={notices} pages={livePages} onDismiss={(index) => setNotices((list) => list.filter((_, i) => i !== index))} />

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
        <ChangesetPanel
          item={pendingChangeset.item}
          otherVolumeNote={otherVolumeNote(pendingChangeset.item)}
          onCancel={endInboxReview}
          onDiscard={() => void discardMessage(pendingChangeset.item)}
          onResult={(result) => {
            setNotices(noticesOf(result, { pasted: false, links: true }));
            const quiet = !result.lockedBodyPages.length && !result.pendingPages?.length && !result.missingPages?.length;
            if (quiet && (result.outcome === 'applied' || result.outcome === 'partial')) goToResult(result.pageIds ?? []);
          }}
        />
      )}

      {!panelOpen && !reviewing && tab === 'messages' && (
        <MessagesTab onOpen={openItem} onManual={() => setTab('manual')} />
      )}
      {!panelOpen && !reviewing && tab === 'manual' && (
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

      {!panelOpen && reviewing && shownCandidates && (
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
          unreadablePages={inboxCandidates ? [] : (parsed?.unreadablePages ?? [])}
          busy={busy}
          onOverride={(index, override) => setOverrides((o) => ({ ...o, [index]: override }))}
          onDiscardCandidate={(index) => setDiscarded((d) => new Set([...d, index]))}
          onBack={back}
          onDiscardMessage={
            inboxCandidates
              ? () => {
                  void useAppStore.getState().finishInboxReview('discarded').then(clearReview);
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
        body={t('ingest.volume.fullBody', { cap: VOLUME_PAGE_CAP })}
        note={dialog && dialog.merging > 0 ? t('ingest.volume.mergeNote', { count: dialog.merging }) : undefined}
        confirmLabel={t('ingest.volume.shelveNow')}
        busyLabel={t('ingest.volume.shelveNow')}
        busy={shelving}
        onConfirm={() => void shelveAndRetry()}
        onCancel={() => setDialog(null)}
      />
      {dialog?.kind === 'batchTooLarge' && (
        <div className="zs-dialog-backdrop" onMouseDown={(e) => e.target === e.currentTarget && setDialog(null)}>
          <div className="zs-dialog" role="alertdialog" aria-label={t('ingest.volume.tooBigTitle')}>
            <h2 className="zs-dialog-title">{t('ingest.volume.tooBigTitle')}</h2>
            <p className="zs-dialog-body">{t('ingest.volume.tooBigBody', { cap: VOLUME_PAGE_CAP })}</p>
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

