// The memory assistant at the foot of the home page's globe panel: what to
// read, what to recall, what is fading, and the memory report.
import { Fragment, lazy, Suspense, useEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate, useSearchParams } from 'react-router';

import type { Quiz, WikiNode } from '../../model/types';
import { useAppStore } from '../../store/appStore';
import { useNow } from '../clock';
import { memoBuckets, memoFacts, memoText, nextMemoVariant, quotedTitles, shownMemoVariant } from '../memo';
import { buildDueQueue, pageQuizOrder } from '../rounds';
import { volumeModel } from '../volume';
import './progress.css';
import { isBodyUnloaded } from '../../store/bodyMark';

// The reading view and the quiz card bring the Markdown pipeline (KaTeX, highlight.js):
// loaded when the assistant first shows a page or a question, not with the home screen.
const WikiPageView = lazy(() => import('../../wiki/reading/WikiPageView'));
const QuizCard = lazy(() => import('../../wiki/quiz/QuizCard'));

type View = 'menu' | 'read' | 'recall' | 'fading' | 'report';

const VIEWED_AFTER_MS = 5000;

function Header({ onBack, onClose }: { onBack: () => void; onClose: () => void }) {
  const { t } = useTranslation();
  return (
    <div className="zm-head">
      <button type="button" className="zs-btn zs-btn-ghost" onClick={onBack}>
        ‹ {t('home.assistant.back')}
      </button>
      <button type="button" className="zs-btn zs-btn-ghost" aria-label={t('home.assistant.collapse')} title={t('home.assistant.collapse')} onClick={onClose}>
        ⌄
      </button>
    </div>
  );
}

function Reading({ pages, onDone }: { pages: WikiNode[]; onDone: () => void }) {
  const { t } = useTranslation();
  const [list] = useState(pages);
  const [index, setIndex] = useState(0);
  const page = useAppStore((s) => s.nodes.find((p) => p.id === list[index]?.id));
  const sourcesForNode = useAppStore((s) => s.sourcesForNode);
  const shownAt = useRef(Date.now());

  useEffect(() => {
    shownAt.current = Date.now();
    if (page && isBodyUnloaded(page)) void useAppStore.getState().ensureBodies([page.id]).catch(() => {});
    // A new page on screen starts its own count.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [page?.id]);

  const leave = (to: number) => {
    if (page && Date.now() - shownAt.current >= VIEWED_AFTER_MS) useAppStore.getState().markViewed(page.id);
    if (to >= list.length) onDone();
    else setIndex(to);
  };

  if (!page) return null;
  const years = sourcesForNode(page.id)
    .map((source) => Date.parse(source.importedAt))
    .filter((ms) => Number.isFinite(ms));
  const year = years.length > 0 ? new Date(Math.max(...years)).getFullYear() : undefined;
  const last = index >= list.length - 1;
  return (
    <div className="zm-read" data-assistant-read={page.id}>
      <h3>{page.title}</h3>
      <div className="zm-read-body">
        <Suspense fallback={null}>
          <WikiPageView
            page={{ id: page.id, body: isBodyUnloaded(page) ? '' : page.bodyMd, summary: page.summary }}
            sourceWhen={year === undefined ? null : String(year)}
            collapseKey={page.id}
          />
        </Suspense>
      </div>
      <div className="zm-actions">
        <button type="button" className="zs-btn" disabled={index === 0} onClick={() => leave(index - 1)}>
          {t('home.assistant.prev')}
        </button>
        <button type="button" className="zs-btn zs-btn-primary" onClick={() => leave(index + 1)}>
          {last ? t('home.assistant.done') : t('home.assistant.next')}
        </button>
      </div>
    </div>
  );
}

function Deck({ pages }: { pages: WikiNode[] }) {
  const { t } = useTranslation();
  const now = useNow();
  const gradeReview = useAppStore((s) => s.gradeReview);
  const [ids] = useState(() => new Set(pages.map((p) => p.id)));
  const source = useAppStore((s) => s);
  // The deck is fixed when it opens; answered questions drop out as the user moves on.
  const [questions] = useState<Quiz[]>(() => {
    const model = volumeModel(source, source.activeTreeId, now);
    const items = model.items.filter((item) => ids.has(item.quiz.nodeId));
    const due = buildDueQueue(items, now, model.params);
    const covered = new Set(due.map((q) => q.nodeId));
    const extra: Quiz[] = [];
    for (const page of pages) {
      if (covered.has(page.id)) continue;
      const own = model.quizzes.filter((q) => q.nodeId === page.id);
      const first = pageQuizOrder(own, (id) => model.attempts.get(id) ?? [], page.S, now, model.params)[0];
      if (first) extra.push(first);
    }
    return [...due, ...extra];
  });
  const [done, setDone] = useState<Set<string>>(new Set());
  const [index, setIndex] = useState(0);
  const [dir, setDir] = useState(1);
  const list = questions.filter((q) => !done.has(q.id));
  const at = Math.min(index, Math.max(0, list.length - 1));
  const quiz = list[at] ?? null;
  const title = quiz ? source.nodes.find((p) => p.id === quiz.nodeId)?.title : undefined;
  return (
    <div className="zm-deck">
      <p className="zm-deck-head">
        <b>{t('home.assistant.today')}</b> · {t('home.assistant.scopeConcepts', { count: pages.length })} · {t('home.assistant.scopeQuizzes', { count: questions.length })}
      </p>
      <Suspense fallback={null}>
        <QuizCard
          quiz={quiz ? { ...quiz, source: { categoryPath: '', title } } : null}
          index={at}
          total={list.length}
          dir={dir}
          onPrev={() => {
            setDir(-1);
            setIndex(Math.max(0, at - 1));
          }}
          onNext={() => {
            setDir(1);
            setIndex(Math.min(list.length - 1, at + 1));
          }}
          onGraded={(correct) => quiz && gradeReview(quiz.nodeId, correct, quiz.id)}
          onAdvance={() => {
            if (!quiz) return;
            setDir(1);
            setDone((set) => new Set(set).add(quiz.id));
          }}
        />
      </Suspense>
    </div>
  );
}

function Report({ pages, immediate }: { pages: WikiNode[]; immediate: boolean }) {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const now = useNow();
  const knowledgeStateForNode = useAppStore((s) => s.knowledgeStateForNode);
  const volumeName = useAppStore((s) => s.trees.find((tree) => tree.id === s.activeTreeId)?.name ?? '');
  // Chosen once the report is mounted, so that a render React throws away never advances the counter.
  const [variant, setVariant] = useState<number | null>(null);
  useEffect(() => {
    setVariant(immediate ? (shownMemoVariant() ?? nextMemoVariant()) : nextMemoVariant());
    // Only the first mount picks the wording.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const [ready, setReady] = useState(immediate);
  useEffect(() => {
    if (ready) return;
    const timer = setTimeout(() => setReady(true), 1000);
    return () => clearTimeout(timer);
  }, [ready]);

  const facts = useMemo(() => memoFacts(pages, (p) => knowledgeStateForNode(p.id, now), now, volumeName, i18n.language), [pages, knowledgeStateForNode, now, volumeName, i18n.language]);
  if (!ready || variant === null) {
    return (
      <p className="zm-loading" data-report-loading="">
        <span className="zm-spinner" aria-hidden="true" /> {t('home.assistant.reportLoading')}
      </p>
    );
  }
  const text = memoText(facts, variant);
  const byTitle = new Map<string, WikiNode>();
  for (const page of pages) if (!byTitle.has(page.title.trim())) byTitle.set(page.title.trim(), page);
  const parts: (string | { title: string; quoted: string; page: WikiNode })[] = [];
  let from = 0;
  for (const quote of quotedTitles(text)) {
    const page = byTitle.get(quote.title);
    if (!page) continue;
    parts.push(text.slice(from, quote.start), { title: quote.title, quoted: text.slice(quote.start, quote.end), page });
    from = quote.end;
  }
  parts.push(text.slice(from));
  const open = (e: MouseEvent, page: WikiNode) => {
    if (e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey || e.altKey) return;
    e.preventDefault();
    void navigate(`/node/${page.id}`, { state: { from: 'report' } });
  };
  return (
    <div className="zm-report" data-memo-report="">
      <h3>{t('home.assistant.reportTitle')}</h3>
      <p className="zm-report-figures">{t('home.assistant.reportMastery', { pct: facts.masteryPct, gold: facts.goldCount })}</p>
      {facts.backlog && <p className="zm-nudge">{t('home.assistant.backlogNudge', { count: facts.counts.toRead })}</p>}
      <p className="zm-memo" data-memo-text="">
        {parts.map((part, i) =>
          typeof part === 'string' ? (
            <Fragment key={i}>{part}</Fragment>
          ) : (
            <a key={i} href={`/node/${part.page.id}`} onClick={(e) => open(e, part.page)}>
              {part.quoted}
            </a>
          ),
        )}
      </p>
    </div>
  );
}

export function MemoryAssistant() {
  const { t } = useTranslation();
  const now = useNow();
  const [params, setParams] = useSearchParams();
  const reportParam = params.get('assistant') === 'report';
  const nodes = useAppStore((s) => s.nodes);
  const activeTreeId = useAppStore((s) => s.activeTreeId);
  const knowledgeStateForNode = useAppStore((s) => s.knowledgeStateForNode);
  const hydrated = useAppStore((s) => s.hydrated);
  const pages = useMemo(() => nodes.filter((page) => page.treeId === activeTreeId), [nodes, activeTreeId]);
  const buckets = useMemo(() => memoBuckets(pages, (p) => knowledgeStateForNode(p.id, now)), [pages, knowledgeStateForNode, now]);
  const empty = buckets.toRead.length === 0 && buckets.toRecall.length === 0 && buckets.fading.length === 0;
  const [open, setOpen] = useState(reportParam);
  const [view, setView] = useState<View>(reportParam ? 'report' : 'menu');
  const [immediate, setReportImmediate] = useState(reportParam);
  const [snapshot, setSnapshot] = useState<WikiNode[]>([]);

  const dropReport = () => {
    if (!params.has('assistant')) return;
    const next = new URLSearchParams(params);
    next.delete('assistant');
    setParams(next, { replace: true });
  };

  // Before the store has loaded every bucket looks empty; a reload must not drop the open report.
  useEffect(() => {
    if (hydrated && empty && reportParam) dropReport();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [hydrated, empty, reportParam]);

  if (empty) return null;

  const close = () => {
    setOpen(false);
    setView('menu');
    dropReport();
  };
  const show = (next: View, list: WikiNode[] = []) => {
    setSnapshot(list);
    setView(next);
    if (next === 'report') {
      setReportImmediate(false);
      const withReport = new URLSearchParams(params);
      withReport.set('assistant', 'report');
      setParams(withReport, { replace: true });
    }
  };
  const back = () => {
    setView('menu');
    dropReport();
  };

  if (!open) {
    return (
      <button type="button" className="zm-capsule" onClick={() => setOpen(true)} data-memory-assistant="">
        {t('home.assistant.name')}
      </button>
    );
  }

  const rows = [
    { id: 'read' as const, list: buckets.toRead, tone: 'accent', label: 'home.assistant.read', sub: 'home.assistant.readSub' },
    { id: 'recall' as const, list: buckets.toRecall, tone: 'green', label: 'home.assistant.test', sub: 'home.assistant.testSub' },
    { id: 'fading' as const, list: buckets.fading, tone: 'amber', label: 'home.assistant.fading', sub: 'home.assistant.fadingSub' },
  ].filter((row) => row.list.length > 0);

  return (
    <div className="zm-panel" data-memory-assistant="open">
      {view === 'menu' ? (
        <div className="zm-menu">
          <button type="button" className="zm-handle" aria-label={t('home.assistant.collapse')} onClick={close} />
          {rows.map((row) => (
            <button key={row.id} type="button" className="zm-row" onClick={() => show(row.id, row.list)} data-assistant-row={row.id}>
              <span className={`zm-badge is-${row.tone}`}>{row.list.length}</span>
              <b>{t(row.label)}</b> · {t(row.sub)}
            </button>
          ))}
          <button type="button" className="zm-row" onClick={() => show('report', pages)} data-assistant-row="report">
            <b>{t('home.assistant.report')}</b> · {t('home.assistant.reportSub')}
          </button>
        </div>
      ) : (
        <div className="zm-view">
          <Header onBack={back} onClose={close} />
          {view === 'read' && <Reading pages={snapshot} onDone={back} />}
          {(view === 'recall' || view === 'fading') && <Deck pages={snapshot} />}
          {view === 'report' && <Report pages={pages} immediate={immediate} />}
        </div>
      )}
    </div>
  );
}
