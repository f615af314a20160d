// The page screen at /node/:id: one wiki page read, edited in place or in the
// live editor, shown in another language, annotated, and placed among its
// chapter and related pages. All data comes from the store; the screen keeps
// only its own small interface state.
import {
  useEffect,
  useMemo,
  useRef,
  useState,
} from 'react';
import { useTranslation } from 'react-i18next';
import { Link, useLocation, useNavigate, useParams } from 'react-router';
import { isRightToLeft } from '../../model/language';
import { getDesktopBridge } from '../../shell/bridge';
import { usePageBusy } from '../../shell/widgets/pageBusy';
import { useAppStore } from '../../store/appStore';
import { ReadingAnnotations, useAnnotationInputs } from '../annotations/ReadingAnnotations';
import type { SelectionImage } from '../annotations/selectionMarkdown';
import type { AnchoredMap } from '../markdown/annotations';
import type { ReadingPosition } from '../readingPosition';
import InlineTextEditor from '../reading/InlineTextEditor';
import SummaryAside from '../reading/SummaryAside';
import WikiPageView from '../reading/WikiPageView';
import { ChapterNav } from './ChapterNav';
import { ConceptPreviewBox, useConceptPreview } from './ConceptPreview';
import { DetailsAside } from './DetailsAside';
import { versionId } from './editing';
import { dismissableFlag, FlagBadge } from './FlagBadge';
import { pageSlots, SourceTitles } from './pageSlots';
import '../pageParts';
import '../review/reviewParts';
import { LanguageBar } from './LanguageBar';
import {
  breadcrumb,
  followRedirects,
  nodeRoute,
  readNavState,
  relatedState,
  siblingState,
} from './navigation';
import type { PageNotice } from './notice';
import PageEditor, { type PageEditorHandle } from './PageEditor';
import { readDetailsCollapsed, readPageLang, writeDetailsCollapsed, writePageLang } from './pageStorage';
import './page.css';
import { usePageAnnotations } from './pageAnnotations';
import { usePageKeys } from './pageKeys';
import { usePageArrival, usePageLoading } from './pageLoading';
import { usePageSurroundings } from './pageSurroundings';
import { usePageVersions } from './pageVersions';
import { usePendingReview } from './pendingReview';
import { useViewCount } from './viewCount';
import { usePageEditing } from './pageEditing';
import { usePageLanguage } from './pageLanguage';
import { PageHeading } from './PageHeading';
import { Crumbs, NoticeLine, Orphans, Pager, WaitingLine } from './screenParts';
import { screenClicks } from './screenClicks';

export { ISSUE_KEYS, readActionResult } from './actionResult';

/** Pages being moved to the trash from this screen: not reported as missing meanwhile. */
const leaving = new Set<string>();

export default function NodePage() {
  const { id = '' } = useParams();
  const location = useLocation();
  const navigate = useNavigate();
  const { t } = useTranslation();
  const exists = useAppStore((s) => s.nodes.some((p) => p.id === id));
  const redirect = useAppStore((s) => (exists ? null : followRedirects(id, s.mergeRedirects, (x) => s.nodes.some((p) => p.id === x))));

  useEffect(() => {
    if (redirect) void navigate(`${nodeRoute(redirect)}${location.search}${location.hash}`, { replace: true, state: location.state });
  }, [redirect, navigate, location.state, location.search, location.hash]);

  if (exists) return <PageScreen key={id} pageId={id} />;
  if (redirect || leaving.has(id)) return null;
  return (
    <section className="zp-not-found">
      <p>{t('node.notFound')}</p>
      <Link to="/toc">
        {'← '}
        {t('nav.toc')}
      </Link>
    </section>
  );
}


interface PageScreenProps {
  pageId: string;
}

function PageScreen({ pageId }: PageScreenProps) {
  const { t } = useTranslation();
  const location = useLocation();
  const navigate = useNavigate();
  const nav = useMemo(() => readNavState(location.state), [location.state]);
  const get = useAppStore.getState;

  const page = useAppStore((s) => s.nodes.find((p) => p.id === pageId));
  const nodes = useAppStore((s) => s.nodes);

  // ---- Screen state (reset with the page id, the screen being keyed by it) ----
  const [mode, setMode] = useState<'read' | 'edit'>('read');
  const [notice, setNotice] = useState<PageNotice | null>(null);
  const [lang, setLang] = useState<string | null>(() => readPageLang(pageId));
  const [historyOpen, setHistoryOpen] = useState(false);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [openAnnotation, setOpenAnnotation] = useState<string | null>(null);
  const [deleting, setDeleting] = useState(false);
  const [detailsCollapsed, setDetailsCollapsed] = useState(readDetailsCollapsed);
  const [quizBusy, setQuizBusy] = useState(false);
  const [carried, setCarried] = useState<ReadingPosition | undefined>();

  const root = useRef<HTMLDivElement>(null);
  const article = useRef<HTMLElement>(null);
  const measure = useRef<HTMLDivElement>(null);
  const editor = useRef<PageEditorHandle | null>(null);
  const anchored = useRef<AnchoredMap>(new Map());
  const preview = useConceptPreview();

  const bridge = getDesktopBridge();
  // The bridge is fixed for the program's life, so this hook is always called or never.
  const ask = (bridge?.useAsk?.() as ((ask: { pageId: string; title: string; text: string; images?: SelectionImage[] }) => void) | undefined) ?? undefined;

  const locked = !!page?.locked;
  const editing = mode === 'edit' && !locked;

  const { entries, pageQuizzes, review, inboxItemId } = usePendingReview(pageId, page);

  // ---- Language versions ----
  const reviewCandidate = review.pending && !editing;
  const { langs, shownLang, shownBody, shownSummary, targetKey } = usePageLanguage(pageId, page, reviewCandidate ? null : lang);

  // ---- Editing ----
  const {
    editedOver,
    addEditedOver,
    inline,
    inlineOpen,
    viewBody,
    reviewMode,
    diffShown,
    ReviewBody,
    lockedHint,
    toggleMode,
    onEditorCommit,
    onEditorConflict,
    toggleLock,
  } = usePageEditing({ pageId, page, locked, editing, shownLang, shownBody, shownSummary, reviewItemIds: review.itemIds, reviewCandidate, reviewBodyChanged: review.bodyChanged, setMode, setNotice, setCarried, measure, editor });

  // ---- Finding and loading the page ----
  const unloaded = usePageLoading(pageId, page);

  const { versions, loadVersions } = usePageVersions(pageId, page?.updatedAt);

  usePageArrival(root, nav, page, unloaded, setMode);

  // ---- Counting a view ----
  useViewCount(pageId, diffShown, page?.lastImportedAt ?? null);

  // ---- Busy flag for code outside the page ----
  usePageBusy(inlineOpen || quizBusy);

  // The popover closes when the language, the mode or the in-place edit changes.
  useEffect(() => setOpenAnnotation(null), [shownLang, editing, inline.inlineEdit]);

  // ---- Keys: mode switch, undo and redo ----
  usePageKeys(pageId, shownLang, addEditedOver, { historyOpen, inlineOpen, reviewMode, quizBusy, toggleMode }, setNotice);

  // ---- Navigation around the page ----
  const { back, neighbours, chapterPages, related, pageSources, sourceWhen, conceptTable, openConcept, conceptLabel } = usePageSurroundings(
    pageId,
    page,
    nav,
    navigate,
    preview.close,
  );

  // ---- Annotations ----
  const { pageAnnotations, shownAnnotations, listedAnnotations } = usePageAnnotations(pageId, shownLang, langs);
  const inputs = useAnnotationInputs(shownAnnotations);
  // The view redraws the whole body when a prop changes: this one only changes with what it shows.
  const viewPage = useMemo(() => ({ id: pageId, body: viewBody, summary: shownSummary }), [pageId, viewBody, shownSummary]);

  // ---- Deleting ----
  const deletePage = async () => {
    if (deleting) return;
    setDeleting(true);
    leaving.add(pageId);
    try {
      if (entries.length > 0) {
        try {
          await (get().discardPageChanges as unknown as (id: string) => Promise<unknown>)(pageId);
        } catch (error) {
          console.warn('[pageReview] could not clear pending changes for the deleted page', error);
        }
      }
      await get().deleteNode(pageId);
      void navigate(back.to, back.state ? { state: back.state } : undefined);
    } finally {
      leaving.delete(pageId);
      setDeleting(false);
    }
  };

  const chooseLang = (next: string | null) => {
    writePageLang(pageId, next);
    setLang(next);
    setConfirmDelete(false);
  };

  // ---- Clicks on the screen ----
  const { onClick, onMouseDown, onDoubleClick } = screenClicks({
    article,
    measure,
    nav,
    navigate,
    location,
    canWriteBelow: () => !editing && !reviewMode && inline.canInlineEdit && !inlineOpen,
    locked,
    lockedHint,
    inline,
    shownBody,
  });

  if (!page) return null;

  // ---- Pieces ----
  const crumbs = breadcrumb(page.categoryPath ?? '');
  const ReviewBar = pageSlots.ReviewBar;
  const slotProps = { page, editedOver, setNotice };
  const summaryEditable = editing && shownSummary.trim() !== '';
  let bodyArea;
  if (diffShown && ReviewBody) {
    bodyArea = <ReviewBody {...slotProps} />;
  } else if (editing) {
    bodyArea = (
      <>
        {summaryEditable && <SummaryAside summary={shownSummary} editable={inline} openOn="click" />}
        <PageEditor
          key={targetKey}
          body={shownBody}
          selectionKey={targetKey}
          handleRef={editor}
          position={carried}
          onCommit={onEditorCommit}
          onConflict={onEditorConflict}
          onAsk={ask ? ({ text, images }) => ask({ pageId, title: page.title, text, images }) : undefined}
        />
      </>
    );
  } else {
    // An insert with no block to follow (an empty body) has its field here.
    const insertAtEnd = inline.inlineEdit?.kind === 'insert' && inline.inlineEdit.anchorStart === inline.inlineEdit.anchorEnd;
    bodyArea = (
      <>
        <div ref={measure} className="zp-measure">
          {unloaded ? (
            <div className="zp-loading" aria-busy="true" />
          ) : (
            <WikiPageView
              page={viewPage}
              editable={inline}
              sourceWhen={sourceWhen}
              summaryOverride={reviewMode && ReviewBar ? null : undefined}
              collapseKey={shownLang ? `${page.id}:${shownLang}` : page.id}
              annotations={inputs}
              anchored={anchored.current}
              conceptTable={conceptTable}
              conceptLabel={conceptLabel}
              onConceptOpen={openConcept}
              onConceptHover={preview.onHover}
              onConceptHoverEnd={preview.onHoverEnd}
            />
          )}
          {insertAtEnd && (
            <p className="zemro-editing">
              <InlineTextEditor
                value={inline.inlineDraft}
                caret={inline.inlineCaret}
                className="zemro-seamless-editor"
                onChange={inline.setInlineDraft}
                onSave={inline.saveInlineEdit}
                onCancel={inline.cancelInline}
              />
            </p>
          )}
        </div>
        <Orphans
          body={viewBody}
          annotations={listedAnnotations}
          langs={langs}
          anchored={anchored.current}
          onOpen={(id) => setOpenAnnotation(id)}
        />
        <ReadingAnnotations
          container={measure}
          nodeId={page.id}
          lang={shownLang}
          annotations={pageAnnotations}
          active={!inlineOpen && !reviewMode && !confirmDelete}
          putAnnotation={(a) => void get().putAnnotation(a)}
          deleteAnnotation={(id) => void get().deleteAnnotation(id)}
          onAsk={ask ? ({ text, images }) => ask({ pageId, title: page.title, text, images }) : undefined}
          openId={openAnnotation}
          onOpenChange={setOpenAnnotation}
        />
      </>
    );
  }

  const QuizSection = pageSlots.QuizSection;
  const HistoryPanel = pageSlots.HistoryPanel;
  const SourcesPanel = pageSlots.SourcesPanel ?? SourceTitles;
  const rtl = shownLang !== null && isRightToLeft(shownLang);

  return (
    <div
      ref={root}
      className="zq-page zp-screen"
      data-node-page={page.id}
      data-mode={editing ? 'edit' : 'read'}
      data-review={reviewMode ? '' : undefined}
      onClick={onClick}
      onMouseDown={onMouseDown}
      onDoubleClick={onDoubleClick}
    >
      <div className={detailsCollapsed ? 'zp-layout is-details-collapsed' : 'zp-layout'}>
        <div className="zp-main" lang={shownLang ?? undefined} dir={rtl ? 'rtl' : undefined}>
          <div className="zp-topline">
            <Link className="zp-back" to={back.to} state={back.state} title={back.page ? t('node.backToPage', { title: back.page.title }) : undefined}>
              {'← '}
              {t(back.labelKey)}
            </Link>
          </div>
          {reviewMode && ReviewBar && <ReviewBar {...slotProps} />}
          {notice && <NoticeLine notice={notice} pageId={pageId} onDone={() => setNotice(null)} />}
          <WaitingLine waiting={review.pending && !reviewMode} inboxItemId={inboxItemId} />
          <div className="zp-meta">
            <Crumbs crumbs={crumbs} />
            <FlagBadge flag={page.flag} onDismiss={dismissableFlag(page.flag) ? () => get().dismissFlag(pageId) : undefined} />
            {locked && <span className="zp-locked">{`🔒 ${t('node.locked')}`}</span>}
          </div>
          <PageHeading
            page={page}
            inline={inline}
            editing={editing}
            locked={locked}
            reviewMode={reviewMode}
            deleting={deleting}
            onToggleLock={toggleLock}
            onToggleMode={toggleMode}
            onDelete={() => void deletePage()}
          />
          <LanguageBar
            langs={reviewMode ? [] : langs}
            shown={shownLang}
            onChoose={chooseLang}
            title={page.title}
            confirmOpen={confirmDelete}
            onConfirmOpen={setConfirmDelete}
            impact={shownLang ? pageAnnotations.filter((a) => a.lang === shownLang).length : 0}
            onDelete={() => {
              const gone = shownLang;
              chooseLang(null);
              if (gone) void get().deleteTranslation(versionId(pageId, gone));
            }}
          />
          <article ref={article} className="zp-article">
            {!editing && !reviewMode && <ChapterNav pages={chapterPages} currentId={pageId} article={article} linkState={siblingState(nav)} />}
            {bodyArea}
          </article>
          {shownLang && pageQuizzes.length > 0 && <p className="zp-muted zp-quiz-lang">{t('node.quizzesInOriginalLanguage')}</p>}
          {QuizSection && <QuizSection page={page} lang={shownLang} reviewing={reviewMode} setNotice={setNotice} onBusyChange={setQuizBusy} />}
          {!reviewMode && <Pager prev={neighbours.prev} next={neighbours.next} linkState={siblingState(nav)} />}
        </div>
        <DetailsAside
          page={page}
          collapsed={detailsCollapsed}
          onCollapsedChange={(value) => {
            writeDetailsCollapsed(value);
            setDetailsCollapsed(value);
          }}
          related={related}
          relatedState={relatedState(nav)}
          sources={pageSources.length > 0 ? <SourcesPanel page={page} sources={pageSources} /> : undefined}
          versionCount={versions.length}
          onOpenHistory={HistoryPanel ? () => setHistoryOpen(true) : undefined}
        />
      </div>
      {historyOpen && HistoryPanel && (
        <HistoryPanel page={page} versions={versions} onClose={() => setHistoryOpen(false)} onRestored={loadVersions} />
      )}
      {preview.shown && <ConceptPreviewBox shown={preview.shown} page={nodes.find((p) => p.id === preview.shown!.id)} box={preview.box} />}
    </div>
  );
}
