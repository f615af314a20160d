// The page screen at /node/:id: one wiki page read, edited in place or in the
// live editor, shown in another language, annotated, and placed among its
// chapter and related pages. All data comes from the store; the screen keeps
// only its own small interface state.
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type MouseEvent as ReactMouseEvent,
} from 'react';
import { useTranslation } from 'react-i18next';
import { Link, useLocation, useNavigate, useNavigationType, useParams } from 'react-router';
import {
  isChangesetItem,
  isStructuralOp,
  pendingBody,
  pendingEditsByPage,
  pendingFieldChanges,
  pendingQuizChanges,
  resolveTarget,
} from '../../model/change';
import { undoKeyAction } from '../../model/pageUndo';
import { normalizeMathDelimiters } from '../../model/sections';
import type { Annotation, NodeVersion } from '../../model/types';
import { isRightToLeft } from '../../model/language';
import { getDesktopBridge } from '../../shell/bridge';
import { setPageBusy } from '../../shell/widgets/pageBusy';
import { useAppStore, volumeRecordsReady } from '../../store/appStore';
import { ReadingAnnotations, useAnnotationInputs } from '../annotations/ReadingAnnotations';
import { PageNotes } from '../annotations/PageNotes';
import type { SelectionImage } from '../annotations/selectionMarkdown';
import { chapterPagesOf, volumeContentsOrder } from '../../model/chapterTree';
import type { MergeConflict } from '../editor/merge';
import type { AnchoredMap } from '../markdown/annotations';
import { conceptLinksEnabled, conceptTableFor } from '../markdown/concepts';
import MarkdownView from '../MarkdownView';
import { captureEditorPosition, captureViewPosition, restoreViewPosition, whenReady, type ReadingPosition } from '../readingPosition';
import { caretOffsetFromPoint } from '../reading/caret';
import { unanchoredIds } from '../reading/distribution';
import { useInlineEditState, type InlineEditState } from '../reading/inlineEdit';
import InlineTextEditor from '../reading/InlineTextEditor';
import { referenceFallbackDate } from '../reading/ReferenceList';
import SummaryAside from '../reading/SummaryAside';
import WikiPageView from '../reading/WikiPageView';
import { ChapterNav } from './ChapterNav';
import { ConceptPreviewBox, useConceptPreview } from './ConceptPreview';
import { DetailsAside } from './DetailsAside';
import { commitEditorText, conflictTheirs, editTarget, recordEdit, undoRedo, versionId } from './editing';
import { dismissableFlag, FlagBadge } from './FlagBadge';
import { pageSlots, SourceTitles } from './pageSlots';
import '../pageParts';
import '../review/reviewParts';
import { LanguageBar } from './LanguageBar';
import {
  backControl,
  breadcrumb,
  followRedirects,
  hashTarget,
  hopState,
  nodeRoute,
  pageTrail,
  readNavState,
  relatedState,
  siblingState,
  type PageNavState,
} from './navigation';
import { errorNotice, infoNotice, type PageNotice } from './notice';
import PageEditor, { type PageEditorHandle } from './PageEditor';
import { readDetailsCollapsed, readPageLang, VIEW_DWELL_MS, ViewClock, writeDetailsCollapsed, writePageLang } from './pageStorage';
import './page.css';
import { isBodyUnloaded } from '../../store/bodyMark';
import { isPlainObject } from '../../model/values';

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

const EMPTY_ANNOTATIONS: Annotation[] = [];
const finePointer = () => typeof window.matchMedia === 'function' && window.matchMedia('(pointer: fine)').matches;

/** The blank band under the article in which a double-click writes a new block. */
const BAND_DEFAULT = 48;

const EDIT_MARKS = '[data-edit-range],[data-edit-after]';

function parseRange(value: string | null): [number, number] | null {
  const match = value ? /^(\d+):(\d+)$/.exec(value) : null;
  return match ? [Number(match[1]), Number(match[2])] : null;
}

function lastBlockRange(container: HTMLElement): [number, number] | null {
  let best: [number, number] | null = null;
  for (const el of Array.from(container.querySelectorAll<HTMLElement>(EDIT_MARKS))) {
    const range = parseRange(el.getAttribute('data-edit-range') ?? el.getAttribute('data-edit-after'));
    if (range && (!best || range[1] > best[1] || (range[1] === best[1] && range[0] < best[0]))) best = range;
  }
  return best;
}

interface PageScreenProps {
  pageId: string;
}

function PageScreen({ pageId }: PageScreenProps) {
  const { t, i18n } = useTranslation();
  const location = useLocation();
  const navigate = useNavigate();
  const navigationType = useNavigationType();
  const nav = useMemo(() => readNavState(location.state), [location.state]);
  const get = useAppStore.getState;

  const page = useAppStore((s) => s.nodes.find((p) => p.id === pageId));
  const nodes = useAppStore((s) => s.nodes);
  const trees = useAppStore((s) => s.trees);
  const activeTreeId = useAppStore((s) => s.activeTreeId);
  const allTranslations = useAppStore((s) => s.translations);
  const allAnnotations = useAppStore((s) => s.annotations);
  const allQuizzes = useAppStore((s) => s.quizzes);
  const inboxItems = useAppStore((s) => s.inboxItems);
  const keptIds = useAppStore((s) => s.keptInInbox[pageId]);
  const versionTick = useAppStore((s) => s.versionCaptureTick);
  const sources = useAppStore((s) => s.sources);
  const edges = useAppStore((s) => s.edges);
  const recordsReady = useAppStore((s) => (page ? volumeRecordsReady(s, page.treeId) : true));

  // ---- Screen state (reset with the page id, the screen being keyed by it) ----
  const [mode, setMode] = useState<'read' | 'edit'>('read');
  const [notice, setNotice] = useState<PageNotice | null>(null);
  const [lang, setLang] = useState<string | null>(() => readPageLang(pageId));
  const [historyOpen, setHistoryOpen] = useState(false);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [openAnnotation, setOpenAnnotation] = useState<string | null>(null);
  const [editedOver, setEditedOver] = useState<ReadonlySet<string>>(() => new Set());
  const [deleting, setDeleting] = useState(false);
  const [versions, setVersions] = useState<NodeVersion[]>([]);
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

  // ---- Waiting changes ----
  const activePages = useMemo(() => nodes.filter((p) => p.treeId === activeTreeId), [nodes, activeTreeId]);
  const entries = useMemo(() => pendingEditsByPage(inboxItems, activePages).get(pageId) ?? [], [inboxItems, activePages, pageId]);
  const pageQuizzes = useMemo(() => allQuizzes.filter((q) => q.nodeId === pageId), [allQuizzes, pageId]);
  const review = useMemo(() => {
    if (!page || entries.length === 0) return { pending: false, bodyChanged: false, itemIds: [] as string[] };
    const proposed = normalizeMathDelimiters(pendingBody(entries, page.bodyMd));
    const quizzes = pendingQuizChanges(entries, pageId, pageQuizzes);
    const fields = pendingFieldChanges(entries, page);
    const bodyChanged = proposed !== page.bodyMd;
    const something = bodyChanged || quizzes.added.length > 0 || quizzes.removed.length > 0 || fields.length > 0;
    const itemIds = [...new Set(entries.map((e) => e.itemId))];
    const allKept = itemIds.every((itemId) => keptIds?.includes(itemId));
    return { pending: something && !allKept, bodyChanged, itemIds };
  }, [page, entries, pageId, pageQuizzes, keptIds]);

  // A changeset that would change this page but also moves pages around is reviewed in the inbox.
  const inboxItemId = useMemo(() => {
    for (const item of inboxItems) {
      if (!isChangesetItem(item)) continue;
      const ops = (item.payload as { ops?: unknown }).ops;
      if (!Array.isArray(ops) || !ops.some(isStructuralOp)) continue;
      const touches = ops.some(
        (op) => isPlainObject(op) && (op.kind === 'update_page' || op.kind === 'edit_quizzes') && resolveTarget(activePages, op.target) === pageId,
      );
      if (touches) return item.id;
    }
    return null;
  }, [inboxItems, activePages, pageId]);

  // ---- Language versions ----
  const translations = useMemo(
    () => allTranslations.filter((x) => x.nodeId === pageId).sort((a, b) => String(a.lang).localeCompare(String(b.lang))),
    [allTranslations, pageId],
  );
  const langs = useMemo(() => translations.map((x) => x.lang), [translations]);
  const reviewCandidate = review.pending && !editing;
  const shownLang = !reviewCandidate && lang !== null && langs.includes(lang) ? lang : null;
  const version = shownLang ? translations.find((x) => x.lang === shownLang) : undefined;
  const shownBody = version ? version.bodyMd : (page?.bodyMd ?? '');
  const shownSummary = version ? version.summary : (page?.summary ?? '');
  const targetKey = shownLang ? versionId(pageId, shownLang) : pageId;

  // ---- Editing ----
  const addEditedOver = useCallback(() => {
    if (review.itemIds.length === 0) return;
    setEditedOver((current) => (review.itemIds.every((x) => current.has(x)) ? current : new Set([...current, ...review.itemIds])));
  }, [review.itemIds]);

  const applyEdit = useCallback(
    (after: { title: string; bodyMd: string; summary: string }) => {
      const target = editTarget(get(), pageId, shownLang);
      if (!target || target.locked) return;
      addEditedOver();
      recordEdit(get, target, after);
    },
    [get, pageId, shownLang, addEditedOver],
  );

  const inline: InlineEditState = useInlineEditState({
    snapshot: { title: page?.title ?? '', bodyMd: shownBody, summary: shownSummary },
    allowed: !!page && !locked && !isBodyUnloaded(page) && (finePointer() || editing),
    onApply: applyEdit,
    onStale: () => setNotice(errorNotice(t('node.inlineEditStale'))),
    onGroundChanged: (draft) => setNotice(errorNotice(t('node.inlineEditStaleDraft', { draft }))),
  });
  const inlineOpen = inline.inlineEdit !== null;
  // An open block edit keeps the body it was opened on in view, so that its field
  // stays where it is when the page changes underneath; saving it is then refused.
  const frozenBody = useRef<string | null>(null);
  const blockEdit = inline.inlineEdit?.kind === 'body' || inline.inlineEdit?.kind === 'insert';
  if (!blockEdit) frozenBody.current = null;
  else frozenBody.current ??= shownBody;
  const viewBody = frozenBody.current ?? shownBody;
  const reviewMode = reviewCandidate && !inlineOpen;
  const ReviewBody = pageSlots.ReviewBody;
  const diffShown = reviewMode && review.bodyChanged && !!ReviewBody;

  const lockedHint = useCallback(() => {
    const title = get().getNode(pageId)?.title ?? '';
    setNotice(infoNotice(t('node.lockedEditHint', { title }), 'locked'));
  }, [get, pageId, t]);

  const enterEdit = useCallback(() => {
    if (get().getNode(pageId)?.locked) {
      lockedHint();
      return;
    }
    inline.cancelInline();
    const container = measure.current;
    setCarried(container ? captureViewPosition(container) : undefined);
    setMode('edit');
  }, [get, pageId, lockedHint, inline]);

  const leaveEdit = useCallback(() => {
    editor.current?.flush();
    const view = editor.current?.view();
    const position = view ? captureEditorPosition(view) : undefined;
    setMode('read');
    if (position) {
      whenReady(
        () => (measure.current?.querySelector('[data-src]') ? measure.current : null),
        (container) => void restoreViewPosition(container, position),
      );
    }
  }, []);

  const toggleMode = useCallback(() => (editing ? leaveEdit() : enterEdit()), [editing, leaveEdit, enterEdit]);

  const onEditorCommit = useCallback(
    (text: string) => {
      const target = editTarget(get(), pageId, shownLang);
      if (target && !target.locked && text !== target.snapshot.bodyMd) addEditedOver();
      const outcome = commitEditorText(get, pageId, shownLang, text);
      if (outcome.kind === 'lockedKept') setNotice(errorNotice(t('node.lockedDraftKept', { title: outcome.title, draft: outcome.draft })));
      else if (outcome.kind === 'lockedNotSaved') setNotice(errorNotice(t('node.lockedDraftNotSaved', { title: outcome.title, draft: outcome.draft })));
    },
    [get, pageId, shownLang, addEditedOver, t],
  );

  const onEditorConflict = useCallback(
    (conflicts: MergeConflict[], incoming: string) => {
      const theirs = conflictTheirs(conflicts, (base) => t('node.editConflictRemoved', { base }));
      if (shownLang === null) {
        const current = get().getNode(pageId);
        if (current) void get().keepPageVersion(pageId, { title: current.title, summary: current.summary ?? '', bodyMd: incoming });
        setNotice(errorNotice(t('node.editConflictKept', { theirs })));
      } else {
        setNotice(errorNotice(t('node.editConflictKeptTranslation', { theirs })));
      }
    },
    [get, pageId, shownLang, t],
  );

  const toggleLock = () => {
    editor.current?.flush();
    get().toggleLock(pageId);
  };

  // Unlocking clears the notices about the lock.
  useEffect(() => {
    if (!locked) setNotice((current) => (current?.cause === 'locked' ? null : current));
  }, [locked]);

  // ---- Finding and loading the page ----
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

  const updatedAt = page?.updatedAt;
  const loadVersions = useCallback(() => {
    let current = true;
    get()
      .loadNodeVersions(pageId)
      .then((list) => {
        if (current) setVersions(list);
      })
      .catch((error: unknown) => console.warn('[history] versions could not be read', error));
    return () => {
      current = false;
    };
  }, [get, pageId]);
  useEffect(() => loadVersions(), [loadVersions, updatedAt, versionTick]);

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

  // ---- Counting a view ----
  const clock = useRef(new ViewClock());
  const diffShownRef = useRef(diffShown);
  diffShownRef.current = diffShown;
  useLayoutEffect(() => {
    clock.current.run(!diffShown);
  }, [diffShown]);
  useEffect(() => {
    const c = clock.current;
    c.run(!diffShownRef.current);
    return () => {
      c.run(false);
      if (c.take() >= VIEW_DWELL_MS) get().markViewed(pageId);
    };
  }, [get, pageId]);
  const importedAt = page?.lastImportedAt ?? null;
  const seenImport = useRef(importedAt);
  useEffect(() => {
    if (importedAt === seenImport.current) return;
    seenImport.current = importedAt;
    const total = clock.current.take();
    const at = importedAt ? Date.parse(importedAt) : Number.NaN;
    if (total >= VIEW_DWELL_MS && Number.isFinite(at)) get().markViewed(pageId, new Date(at - 1).toISOString());
  }, [get, pageId, importedAt]);

  // ---- Busy flag for code outside the page ----
  useEffect(() => {
    setPageBusy(inlineOpen || quizBusy);
  }, [inlineOpen, quizBusy]);
  useEffect(() => () => setPageBusy(false), []);

  // The popover closes when the language, the mode or the in-place edit changes.
  useEffect(() => setOpenAnnotation(null), [shownLang, editing, inline.inlineEdit]);

  // ---- Keys: mode switch, undo and redo ----
  const shownLangRef = useRef(shownLang);
  shownLangRef.current = shownLang;
  const addEditedOverRef = useRef(addEditedOver);
  addEditedOverRef.current = addEditedOver;
  const keyState = useRef({ historyOpen, inlineOpen, reviewMode, quizBusy, toggleMode });
  keyState.current = { historyOpen, inlineOpen, reviewMode, quizBusy, toggleMode };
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
  }, [get, pageId, t]);

  // ---- Navigation around the page ----
  const exists = useCallback((x: string) => nodes.some((p) => p.id === x), [nodes]);
  const trail = useMemo(() => pageTrail(nav, exists, pageId), [nav, exists, pageId]);
  const back = backControl(nav, trail);
  const neighbours = useMemo(() => {
    if (!page || page.treeId !== activeTreeId) return { prev: undefined, next: undefined };
    const order = volumeContentsOrder(nodes, trees.find((v) => v.id === activeTreeId));
    const at = order.findIndex((p) => p.id === pageId);
    return at < 0 ? { prev: undefined, next: undefined } : { prev: order[at - 1], next: order[at + 1] };
  }, [page, nodes, trees, activeTreeId, pageId]);
  const chapterPages = useMemo(() => (page ? chapterPagesOf(nodes, page) : []), [nodes, page]);
  const related = useMemo(() => get().relatedNodes(pageId), [get, pageId, edges, nodes]); // eslint-disable-line react-hooks/exhaustive-deps
  const pageSources = useMemo(() => get().sourcesForNode(pageId), [get, pageId, sources, page?.sourceIds]); // eslint-disable-line react-hooks/exhaustive-deps
  const sourceWhen = useMemo(() => referenceFallbackDate(pageSources, page?.lastImportedAt, i18n.language), [pageSources, page?.lastImportedAt, i18n.language]);

  const volumePages = useMemo(() => (page ? nodes.filter((p) => p.treeId === page.treeId) : []), [nodes, page]);
  const conceptTable = useMemo(
    () => (page && conceptLinksEnabled() ? conceptTableFor(page.treeId, volumePages.map((p) => ({ id: p.id, title: p.title, aliases: p.aliases }))) : undefined),
    [page, volumePages],
  );

  // Read through a ref so that the handler, a prop of the whole body's view, keeps
  // its identity while the page, the trail or the location change.
  const hop = useRef({ page, navigate, nav, trail });
  hop.current = { page, navigate, nav, trail };
  const closePreview = preview.close;
  const openConcept = useCallback(
    (id: string) => {
      closePreview();
      const { page: from, navigate: go, nav: state, trail: path } = hop.current;
      if (!from) return;
      void go(nodeRoute(id), { state: hopState(state, path, { id: from.id, title: from.title }) });
    },
    [closePreview],
  );
  const conceptLabel = useCallback((title: string) => t('conceptLink.openNamed', { title }), [t]);

  // ---- Annotations ----
  const pageAnnotations = useMemo(
    () => (allAnnotations.some((a) => a.nodeId === pageId) ? allAnnotations.filter((a) => a.nodeId === pageId) : EMPTY_ANNOTATIONS),
    [allAnnotations, pageId],
  );
  const shownAnnotations = useMemo(() => pageAnnotations.filter((a) => (a.lang ?? null) === shownLang), [pageAnnotations, shownLang]);
  const listedAnnotations = useMemo(
    () => pageAnnotations.filter((a) => (a.lang ?? null) === shownLang || (a.lang !== null && !langs.includes(a.lang))),
    [pageAnnotations, shownLang, langs],
  );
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
  const onClick = (e: ReactMouseEvent<HTMLDivElement>) => {
    if (e.button !== 0 || e.defaultPrevented || e.metaKey || e.ctrlKey || e.shiftKey || e.altKey) return;
    const anchor = (e.target as Element).closest?.('a');
    if (!anchor || !article.current?.contains(anchor) || anchor.hasAttribute('target')) return;
    const href = anchor.getAttribute('href');
    if (!href || !href.startsWith('#') || href.length < 2) return;
    e.preventDefault();
    const id = hashTarget(href);
    // A malformed address is plain text.
    if (id === null) return;
    document.getElementById(id)?.scrollIntoView({ behavior: 'smooth', block: 'start' });
    const keep: PageNavState = {};
    if (nav.from) keep.from = nav.from;
    if (nav.viaTrail) keep.viaTrail = nav.viaTrail;
    void navigate({ pathname: location.pathname, search: location.search, hash: href }, { replace: true, state: keep });
  };

  const inBand = (e: ReactMouseEvent) => {
    const box = measure.current?.getBoundingClientRect();
    if (!box || e.clientY < box.bottom || e.clientX < box.left || e.clientX > box.right) return false;
    const next = measure.current?.nextElementSibling?.getBoundingClientRect();
    const limit = next && next.top >= box.bottom ? next.top : box.bottom + BAND_DEFAULT;
    return e.clientY <= Math.max(limit, box.bottom + 1);
  };
  const canWriteBelow = () => !editing && !reviewMode && inline.canInlineEdit && !inlineOpen;

  const onMouseDown = (e: ReactMouseEvent<HTMLDivElement>) => {
    if (e.detail === 2 && canWriteBelow() && inBand(e)) e.preventDefault();
  };

  const onDoubleClick = (e: ReactMouseEvent<HTMLDivElement>) => {
    if (locked) {
      if ((window.getSelection()?.toString() ?? '').trim() === '') lockedHint();
      return;
    }
    if (!canWriteBelow() || !inBand(e) || !measure.current) return;
    const last = lastBlockRange(measure.current);
    if (last) inline.openInline({ kind: 'insert', anchorStart: last[0], anchorEnd: last[1] }, '', null);
    else inline.openInline({ kind: 'insert', anchorStart: shownBody.length, anchorEnd: shownBody.length }, '', null);
  };

  if (!page) return null;

  // ---- Pieces ----
  const crumbs = breadcrumb(page.categoryPath ?? '');
  const ReviewBar = pageSlots.ReviewBar;
  const slotProps = { page, editedOver, setNotice };
  const titleEditing = inline.inlineEdit?.kind === 'title';

  const openTitle = (e: ReactMouseEvent<HTMLElement>) => {
    if (!inline.canInlineEditFields || titleEditing) return;
    e.stopPropagation();
    const caret = caretOffsetFromPoint(e.currentTarget, page.title, e.clientX, e.clientY);
    inline.openInline({ kind: 'title' }, page.title, caret ?? null);
  };

  const noticeLine = notice && (
    <div className={`zp-notice is-${notice.tone}`} role={notice.tone === 'error' ? 'alert' : 'status'} data-notice={notice.tone}>
      <span>{notice.text}</span>
      {notice.actions?.map((action) => (
        <button
          key={action}
          type="button"
          onClick={() => {
            if (action === 'undo') void get().undoLastAction();
            else if (get().getNode(pageId)?.locked) get().toggleLock(pageId);
            setNotice(null);
          }}
        >
          {t(action === 'undo' ? 'pageReview.undo' : 'pageReview.leaveUnlocked')}
        </button>
      ))}
    </div>
  );

  const waitingLine =
    review.pending && !reviewMode ? (
      <div className="zp-notice is-info" role="status">
        {t('pageReview.waitingWhileEditing')}
      </div>
    ) : inboxItemId ? (
      <div className="zp-notice is-attention" role="status">
        <span>{t('pageReview.inInbox')}</span>
        <Link to="/ingest" state={{ reviewInboxId: inboxItemId }}>
          {t('pageReview.openInbox')}
        </Link>
      </div>
    ) : null;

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
          {noticeLine}
          {waitingLine}
          <div className="zp-meta">
            {crumbs.length > 0 && (
              <nav className="zp-crumbs" aria-label={t('node.category')}>
                {crumbs.map((c, i) => (
                  <span key={c.path}>
                    {i > 0 && <span className="zp-crumb-sep">/</span>}
                    <Link to="/toc" state={{ focusCategory: c.path }}>
                      {c.label}
                    </Link>
                  </span>
                ))}
              </nav>
            )}
            <FlagBadge flag={page.flag} onDismiss={dismissableFlag(page.flag) ? () => get().dismissFlag(pageId) : undefined} />
            {locked && <span className="zp-locked">{`🔒 ${t('node.locked')}`}</span>}
          </div>
          <header className="zp-header">
            <h1 className="zp-title" data-page-title="">
              {titleEditing ? (
                <InlineTextEditor
                  value={inline.inlineDraft}
                  caret={inline.inlineCaret}
                  singleLine
                  className="zemro-seamless-editor"
                  onChange={inline.setInlineDraft}
                  onSave={inline.saveInlineEdit}
                  onCancel={inline.cancelInline}
                />
              ) : (
                <span
                  className={inline.canInlineEditFields ? 'zemro-editable' : undefined}
                  onDoubleClick={!editing ? openTitle : undefined}
                  onClick={editing ? openTitle : undefined}
                >
                  <MarkdownView text={page.title} inline />
                </span>
              )}
            </h1>
            <div className="zp-actions">
              <button type="button" className="zp-button" aria-pressed={locked} onClick={toggleLock} data-action="lock">
                {t(locked ? 'node.unlock' : 'node.lock')}
              </button>
              {!reviewMode && (
                <button
                  type="button"
                  className="zp-button"
                  title={`${t(editing ? 'node.modeRead' : 'node.modeEdit')} (Ctrl+E)`}
                  onClick={toggleMode}
                  data-action="mode"
                >
                  {t(editing ? 'node.modeRead' : 'node.modeEdit')}
                </button>
              )}
              <button type="button" className="zp-button is-danger" disabled={deleting} onClick={() => void deletePage()} data-action="delete">
                {t('node.delete')}
              </button>
            </div>
          </header>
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
          {!reviewMode && (neighbours.prev || neighbours.next) && (
            <nav className="zp-pager" aria-label={t('node.pagerLabel')}>
              <span className="zp-pager-label">{t('node.pagerLabel')}</span>
              {neighbours.prev && (
                <Link to={nodeRoute(neighbours.prev.id)} state={siblingState(nav)} aria-label={`${t('node.prevPage')}: ${neighbours.prev.title}`} className="zp-pager-prev">
                  {'← '}
                  {t('node.prev')}
                  <small>{neighbours.prev.title}</small>
                </Link>
              )}
              {neighbours.next && (
                <Link to={nodeRoute(neighbours.next.id)} state={siblingState(nav)} aria-label={`${t('node.nextPage')}: ${neighbours.next.title}`} className="zp-pager-next">
                  {t('node.next')}
                  {' →'}
                  <small>{neighbours.next.title}</small>
                </Link>
              )}
            </nav>
          )}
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

/** The page notes under the body, with the annotations that lost their place marked. */
function Orphans({
  body,
  annotations,
  langs,
  anchored,
  onOpen,
}: {
  body: string;
  annotations: readonly Annotation[];
  langs: readonly string[];
  anchored: AnchoredMap;
  onOpen: (id: string) => void;
}) {
  // Rendered after the body, so the map holds what the body marked in this pass.
  const orphans = unanchoredIds(body, annotations, anchored);
  for (const a of annotations) if (a.lang !== null && !langs.includes(a.lang)) orphans.add(a.id);
  return <PageNotes annotations={annotations} orphanIds={orphans} onOpen={onOpen} />;
}
