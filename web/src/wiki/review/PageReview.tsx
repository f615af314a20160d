// The review of a page's waiting changes on the page screen: the bar with the
// overall decision, the body as a diff whose changes are taken or refused one
// by one, the summary and other fields with their own decisions, and the
// quizzes that would be added or removed. The store carries the decisions out.
import { useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import {
  pendingBody,
  pendingEditsByPage,
  pendingFieldChanges,
  pendingQuizChanges,
  type FieldChange,
  type InboxItem,
  type PendingEdit,
} from '../../model/change';
import {
  decisionIds,
  inlineChangeRanges,
  isPlainProse,
  isProseBlock,
  mergedWordView,
  splitBlocks,
  splitDefinitions,
  tryDiffBlocks,
  type DiffUnit,
} from '../../model/diff';
import { normalizeMathDelimiters } from '../../model/sections';
import type { Quiz, WikiNode } from '../../model/types';
import { useAppStore, type AppState } from '../../store/appStore';
import { chatSiteLabel } from '../history/sourceLabel';
import { sectionIcon, SectionIconGlyph } from '../reading/sectionIcon';
import MarkdownView from '../MarkdownView';
import { readActionResult } from '../page/actionResult';
import type { ReviewProps } from '../page/pageSlots';
import { errorNotice, infoNotice, type PageNotice } from '../page/notice';
import { quizOptions } from '../quiz/QuizCard';
import { closeQuizDeck } from '../quiz/deck';
import { hunkRequest } from './hunkRequest';
import { decisionNotice, withRelocked } from './reviewNotice';
import './review.css';

type Translate = (key: string, values?: Record<string, unknown>) => string;

// ---- One decision at a time, shared by the bar and the body ----

let running = false;
const listeners = new Set<() => void>();
const subscribe = (listener: () => void) => {
  listeners.add(listener);
  return () => listeners.delete(listener);
};
function setRunning(value: boolean): void {
  running = value;
  for (const listener of listeners) listener();
}
const useRunning = () => useSyncExternalStore(subscribe, () => running);

/** Runs one decision unless another is running; the buttons stay disabled meanwhile. */
async function exclusive(work: () => Promise<void>): Promise<void> {
  if (running) return;
  setRunning(true);
  try {
    await work();
  } finally {
    setRunning(false);
  }
}

// ---- What the waiting changes propose ----

interface ReviewModel {
  entries: PendingEdit[];
  itemIds: string[];
  firstItem: InboxItem | undefined;
  proposed: string;
  bodyChanged: boolean;
  units: DiffUnit[];
  changeIds: string[];
  fields: FieldChange[];
  quizzes: { added: Quiz[]; removed: Quiz[] };
}

function waitingEntries(state: AppState, pageId: string): PendingEdit[] {
  const active = state.nodes.filter((p) => p.treeId === state.activeTreeId);
  return pendingEditsByPage(state.inboxItems, active).get(pageId) ?? [];
}

const proposalOf = (entries: readonly PendingEdit[], body: string) => normalizeMathDelimiters(pendingBody(entries, body));

function useReviewModel(page: WikiNode): ReviewModel {
  const inboxItems = useAppStore((s) => s.inboxItems);
  const nodes = useAppStore((s) => s.nodes);
  const activeTreeId = useAppStore((s) => s.activeTreeId);
  const allQuizzes = useAppStore((s) => s.quizzes);
  return useMemo(() => {
    const active = nodes.filter((p) => p.treeId === activeTreeId);
    const entries = pendingEditsByPage(inboxItems, active).get(page.id) ?? [];
    const itemIds = [...new Set(entries.map((e) => e.itemId))];
    const proposed = proposalOf(entries, page.bodyMd);
    const bodyChanged = proposed !== page.bodyMd;
    const diff = bodyChanged ? tryDiffBlocks(page.bodyMd, proposed) : null;
    const units = diff?.ok ? diff.value.units : [];
    return {
      entries,
      itemIds,
      firstItem: inboxItems.find((item) => itemIds.includes(item.id)),
      proposed,
      bodyChanged,
      units,
      changeIds: decisionIds(units),
      fields: pendingFieldChanges(entries, page),
      quizzes: pendingQuizChanges(
        entries,
        page.id,
        allQuizzes.filter((q) => q.nodeId === page.id),
      ),
    };
  }, [inboxItems, nodes, activeTreeId, allQuizzes, page]);
}

const fieldLabel = (t: Translate, field: string) => {
  const key = `changeset.fields.${field}`;
  const label = t(key);
  return label === key ? field : label;
};

// ---- Decisions ----

/** One body change or one field: the store's answer turned into a notice. */
function reportSingle(raw: unknown, setNotice: (n: PageNotice | null) => void, t: Translate): void {
  const result = readActionResult(raw);
  if (result.lockedBodyPages.length > 0) {
    const pages = { pages: result.lockedBodyPages.join(', '), count: result.lockedBodyPages.length };
    setNotice(infoNotice(t('changeset.lockedBodyNoticeRetry', pages), 'locked'));
  } else if (result.failed) setNotice(errorNotice(t('pageReview.failed')));
}

function decideChange(pageId: string, changeId: string, decision: 'accept' | 'reject', setNotice: (n: PageNotice | null) => void, t: Translate) {
  return exclusive(async () => {
    const state = useAppStore.getState();
    const page = state.getNode(pageId);
    if (!page) return;
    const base = page.bodyMd;
    const proposal = proposalOf(waitingEntries(state, pageId), base);
    try {
      reportSingle(await state.decidePageChange(pageId, hunkRequest(base, proposal, changeId, decision)), setNotice, t);
    } catch (error) {
      console.warn('[pageReview] change decision failed', error);
      setNotice(errorNotice(t('pageReview.failed')));
    }
  });
}

function decideField(pageId: string, field: FieldChange['field'], decision: 'accept' | 'reject', setNotice: (n: PageNotice | null) => void, t: Translate) {
  return exclusive(async () => {
    try {
      reportSingle(await useAppStore.getState().decidePageField(pageId, field, decision), setNotice, t);
    } catch (error) {
      console.warn('[pageReview] field decision failed', error);
      setNotice(errorNotice(t('pageReview.failed')));
    }
  });
}

function decideAll(kind: 'accept' | 'discard', pageId: string, setNotice: (n: PageNotice | null) => void, t: Translate) {
  return exclusive(async () => {
    setNotice(null);
    closeQuizDeck(pageId);
    const store = useAppStore.getState();
    const wasLocked = kind === 'accept' && !!store.getNode(pageId)?.locked;
    if (wasLocked) store.toggleLock(pageId);
    let raw: unknown = null;
    let threw = false;
    try {
      raw = kind === 'accept' ? await store.acceptPageChanges(pageId) : await store.discardPageChanges(pageId);
    } catch (error) {
      threw = true;
      console.warn(`[pageReview] %s failed`, kind, error);
    }
    const after = useAppStore.getState();
    if (wasLocked && after.getNode(pageId) && !after.getNode(pageId)!.locked) after.toggleLock(pageId);
    const stillWaiting = waitingEntries(after, pageId).length > 0;
    const report = decisionNotice(kind, raw, threw, stillWaiting, t);
    const title = after.getNode(pageId)?.title ?? '';
    setNotice(wasLocked && report.ok ? withRelocked(report.notice, title, t) : report.notice);
  });
}

// ---- Widgets ----

function DecisionPair({ take, keep, onTake, onKeep }: { take: string; keep: string; onTake: () => void; onKeep: () => void }) {
  const busy = useRunning();
  return (
    <span className="zpr-pair">
      <button type="button" className="zpr-take" aria-label={take} title={take} disabled={busy} onClick={onTake}>
        ✓
      </button>
      <button type="button" className="zpr-keep" aria-label={keep} title={keep} disabled={busy} onClick={onKeep}>
        ✕
      </button>
    </span>
  );
}

function ReadOnlyQuiz({ quiz }: { quiz: Quiz }) {
  const { t } = useTranslation();
  const answer = String(quiz.answer ?? '').toLowerCase();
  return (
    <div className="zpr-quiz">
      <div className="zpr-quiz-kind">{t(`quiz.${quiz.kind}`)}</div>
      <div className="zpr-quiz-prompt">
        <MarkdownView text={quiz.prompt} />
      </div>
      <ul className="zpr-quiz-options">
        {quizOptions(quiz, t('quiz.true'), t('quiz.false')).map((option) => {
          const correct = option.value.toLowerCase() === answer || option.label.toLowerCase() === answer;
          return (
            <li key={option.value} className={correct ? 'is-correct' : undefined}>
              {correct ? '✓ ' : ''}
              <MarkdownView text={option.label} inline />
            </li>
          );
        })}
      </ul>
      {quiz.explanation && (
        <div className="zpr-quiz-explanation">
          <MarkdownView text={quiz.explanation} />
        </div>
      )}
    </div>
  );
}

function FieldValue({ value }: { value: string | null }) {
  const { t } = useTranslation();
  return value === null ? <em>{t('pageReview.fieldEmpty')}</em> : <span>{value}</span>;
}

/** The summary decision (in place of the summary), the other fields and the quiz changes. */
function ReviewDetails({ page, model, setNotice, part }: { page: WikiNode; model: ReviewModel; setNotice: ReviewProps['setNotice']; part: 'summary' | 'rest' }) {
  const { t } = useTranslation();
  if (part === 'summary') {
    const summary = model.fields.find((f) => f.field === 'summary');
    if (!summary) return null;
    const label = t('node.summary');
    return (
      <section className="zpr-summary" data-review-field="summary">
        <header>
          <span>{label}</span>
          <span className="zpr-chip">{t('changeset.chipUpdate')}</span>
          <DecisionPair
            take={t('changeset.fieldTakeAria', { field: label })}
            keep={t('changeset.fieldKeepAria', { field: label })}
            onTake={() => void decideField(page.id, 'summary', 'accept', setNotice, t)}
            onKeep={() => void decideField(page.id, 'summary', 'reject', setNotice, t)}
          />
        </header>
        {summary.before !== null && (
          <div className="zpr-row">
            <span className="zpr-row-label">{t('pageReview.valueBefore')}</span>
            <FieldValue value={summary.before} />
          </div>
        )}
        <div className="zpr-row">
          <span className="zpr-row-label">{t('pageReview.valueAfter')}</span>
          <FieldValue value={summary.after} />
        </div>
      </section>
    );
  }
  const others = model.fields.filter((f) => f.field !== 'summary');
  return (
    <>
      {others.length > 0 && (
        <section className="zpr-fields">
          <h3>{t('pageReview.alsoUpdates', { fields: others.map((f) => fieldLabel(t, f.field)).join(', ') })}</h3>
          {others.map((f) => {
            const label = fieldLabel(t, f.field);
            return (
              <div key={f.field} className="zpr-field" data-review-field={f.field}>
                <div className="zpr-field-head">
                  <span>{label}</span>
                  <DecisionPair
                    take={t('changeset.fieldTakeAria', { field: label })}
                    keep={t('changeset.fieldKeepAria', { field: label })}
                    onTake={() => void decideField(page.id, f.field, 'accept', setNotice, t)}
                    onKeep={() => void decideField(page.id, f.field, 'reject', setNotice, t)}
                  />
                </div>
                {f.field !== 'verified' && (
                  <div className="zpr-row">
                    <span className="zpr-row-label">{t('pageReview.valueBefore')}</span>
                    <FieldValue value={f.before} />
                  </div>
                )}
                <div className="zpr-row">
                  <span className="zpr-row-label">{t('pageReview.valueAfter')}</span>
                  {f.field === 'verified' ? <span>{t('pageReview.verifiedNow')}</span> : <FieldValue value={f.after} />}
                </div>
              </div>
            );
          })}
        </section>
      )}
      {model.quizzes.added.length > 0 && (
        <section className="zpr-quizzes is-added">
          <h3>{t('pageReview.quizAdded')}</h3>
          {model.quizzes.added.map((quiz) => (
            <ReadOnlyQuiz key={quiz.id} quiz={quiz} />
          ))}
        </section>
      )}
      {model.quizzes.removed.length > 0 && (
        <section className="zpr-quizzes is-removed">
          <h3>{t('pageReview.quizRemoved')}</h3>
          {model.quizzes.removed.map((quiz) => (
            <ReadOnlyQuiz key={quiz.id} quiz={quiz} />
          ))}
        </section>
      )}
    </>
  );
}

// ---- The bar ----

export function ReviewBar({ page, editedOver, setNotice }: ReviewProps) {
  const { t } = useTranslation();
  const model = useReviewModel(page);
  const busy = useRunning();
  const [confirming, setConfirming] = useConfirm(page.id);
  const label = chatSiteLabel(model.firstItem?.source);
  const heading = page.locked ? t('pageReview.locked', { title: page.title }) : label ? t('pageReview.titleFrom', { source: label }) : t('pageReview.title');

  const parts: string[] = [];
  if (!page.locked) {
    if (model.fields.some((f) => f.field === 'summary')) parts.push(fieldLabel(t, 'summary'));
    if (model.bodyChanged) parts.push(model.changeIds.length > 0 ? t('pageReview.partBodyCount', { count: model.changeIds.length }) : t('pageReview.partBody'));
    for (const f of model.fields) if (f.field !== 'summary') parts.push(fieldLabel(t, f.field));
    if (model.quizzes.added.length > 0) parts.push(t('pageReview.partQuizAdded', { count: model.quizzes.added.length }));
    if (model.quizzes.removed.length > 0) parts.push(t('pageReview.partQuizRemoved', { count: model.quizzes.removed.length }));
  }
  const payload = model.firstItem?.payload as { type?: unknown; intent?: unknown } | undefined;
  const intent = payload?.type === 'changeset' && typeof payload.intent === 'string' ? payload.intent.trim() : '';
  const stale = model.itemIds.some((id) => editedOver.has(id));

  let buttons: ReactNode;
  if (confirming) {
    buttons = (
      <>
        <button
          type="button"
          className="zp-button is-danger"
          disabled={busy}
          onClick={() => {
            setConfirming(false);
            void decideAll('discard', page.id, setNotice, t);
          }}
        >
          {t('pageReview.discardConfirmYes')}
        </button>
        <button type="button" className="zp-button" disabled={busy} onClick={() => setConfirming(false)}>
          {t('changeset.cancel')}
        </button>
      </>
    );
  } else {
    buttons = (
      <>
        <button type="button" className="zp-button is-primary" disabled={busy} onClick={() => void decideAll('accept', page.id, setNotice, t)} data-review-action="accept">
          {t(page.locked ? 'pageReview.unlockAndAccept' : 'pageReview.accept')}
        </button>
        <button type="button" className="zp-button" disabled={busy} onClick={() => setConfirming(true)} data-review-action="discard">
          {t('pageReview.discard')}
        </button>
        <button
          type="button"
          className="zp-button"
          disabled={busy}
          data-review-action="keep"
          onClick={() => {
            useAppStore.getState().keepChangesInInbox(page.id);
            setNotice(infoNotice(t('pageReview.keptInInbox')));
          }}
        >
          {t('pageReview.keepInInbox')}
        </button>
      </>
    );
  }

  return (
    <>
      <div className="zpr-bar" data-review-bar="">
        <div className="zpr-bar-text">
          <strong>{heading}</strong>
          {parts.length > 0 && <div className="zpr-parts">{parts.join(' · ')}</div>}
          {intent && <div className="zpr-intent">{intent}</div>}
          {confirming && <div className="zpr-confirm">{t('pageReview.discardConfirm')}</div>}
          {stale && !confirming && <div className="zpr-stale">{t('pageReview.staleBase')}</div>}
        </div>
        <div className="zpr-bar-buttons">{buttons}</div>
      </div>
      {/* Without a body diff the field and quiz decisions have no other place. */}
      {!model.bodyChanged && (
        <div className="zpr-details">
          <ReviewDetails page={page} model={model} setNotice={setNotice} part="summary" />
          <ReviewDetails page={page} model={model} setNotice={setNotice} part="rest" />
        </div>
      )}
    </>
  );
}

// The dismiss question belongs to the page; it is dropped when another page opens.
const confirmStore = { pageId: null as string | null };
const confirmListeners = new Set<() => void>();
function useConfirm(pageId: string): [boolean, (on: boolean) => void] {
  const value = useSyncExternalStore(
    (l) => {
      confirmListeners.add(l);
      return () => confirmListeners.delete(l);
    },
    () => confirmStore.pageId === pageId,
  );
  return [
    value,
    (on) => {
      confirmStore.pageId = on ? pageId : null;
      for (const l of confirmListeners) l();
    },
  ];
}

// ---- The body ----

const HEADING = /^ {0,3}#{1,6}(\s|$)/m;

/** Plain prose on both sides, without definitions, whose words mostly stay: one merged block. */
function mergeable(oldText: string, newText: string): boolean {
  const plain = (text: string) => isProseBlock(text) && isPlainProse(text) && !HEADING.test(text);
  return plain(oldText) && plain(newText) && inlineChangeRanges(oldText, newText, isPlainProse) !== null;
}

const SECTION_HEADING = /^ {0,3}(#{2,3})[ \t]+(.*?)[ \t#]*$/;
const ADDED_SECTION = /^added\s*\(/i;

/** The link reference definitions of a body, carried into each block so its links resolve. */
function linkDefinitions(...bodies: string[]): string {
  const defs = new Set<string>();
  for (const body of bodies) for (const block of splitBlocks(body)) for (const def of splitDefinitions(block).linkDefs) defs.add(def);
  return [...defs].join('\n');
}

function Block({
  text,
  kind,
  marker,
  marks,
  defs,
}: {
  text: string;
  kind: 'equal' | 'add' | 'remove';
  marker?: string;
  marks?: { del: [number, number][]; ins: [number, number][]; groups?: { id: string; del: [number, number][]; ins: [number, number][] }[] };
  defs: string;
}) {
  const { t } = useTranslation();
  let content: ReactNode;
  if (splitDefinitions(text).content.trim() === '') content = <pre className="zpr-defs">{text}</pre>;
  else {
    const withDefs = defs ? `${text}\n\n${defs}` : text;
    const [first, ...rest] = text.split('\n');
    const heading = marks ? null : SECTION_HEADING.exec(first);
    if (heading) {
      const level = heading[1].length;
      const title = heading[2];
      const body = rest.join('\n').trim();
      content = (
        <>
          {level === 2 && ADDED_SECTION.test(title) ? (
            <div className="zpr-heading">
              <span className="zpr-chip">{t('node.added')}</span> <MarkdownView text={title} inline />
            </div>
          ) : (
            <div className={`zpr-heading is-h${level}`} role="heading" aria-level={level}>
              <SectionIconGlyph name={level === 2 ? sectionIcon(title) : 'ring'} size={level === 2 ? 18 : 12} />
              <MarkdownView text={title} inline />
            </div>
          )}
          {body && <MarkdownView text={defs ? `${body}\n\n${defs}` : body} />}
        </>
      );
    } else content = <MarkdownView text={withDefs} diffMarks={marks} />;
  }
  return (
    <div className={`zpr-block is-${kind}`} data-diff-kind={kind}>
      {marker && <div className="zpr-marker">{marker}</div>}
      {content}
    </div>
  );
}

const CONTROL_HEIGHT = 30;

/**
 * A merged pair with its decision pairs at the right: each word edit's pair
 * level with the edit's first mark, a pair without edits at the block's top.
 */
function MergedPair({ ids, controls, children }: { ids: string[]; controls: (id: string) => ReactNode; children: ReactNode }) {
  const box = useRef<HTMLDivElement>(null);
  const [tops, setTops] = useState<number[]>(() => ids.map((_, k) => k * CONTROL_HEIGHT));
  const key = ids.join(' ');
  useLayoutEffect(() => {
    const root = box.current;
    if (!root) return;
    const place = () => {
      const origin = root.getBoundingClientRect().top;
      let last = -Infinity;
      const next = key.split(' ').map((id) => {
        const mark = root.querySelector(`[data-diff-group="${id.replace(/["\\]/g, "\\$&")}"]`);
        const at = mark ? mark.getBoundingClientRect().top - origin : 0;
        // Edits on one line stack instead of covering each other.
        last = Math.max(at, last + CONTROL_HEIGHT);
        return last;
      });
      setTops((current) => (current.length === next.length && current.every((v, k) => v === next[k]) ? current : next));
    };
    place();
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(place) : null;
    observer?.observe(root);
    return () => observer?.disconnect();
  }, [key]);
  return (
    // Tall enough for the lowest pair, so stacked pairs never reach into the next block.
    <div ref={box} className="zpr-unit zpr-merged" style={{ minHeight: Math.max(ids.length * CONTROL_HEIGHT, (tops[tops.length - 1] ?? 0) + CONTROL_HEIGHT) }}>
      {children}
      {ids.map((id, k) => (
        <div key={id} className="zpr-inline-controls" style={{ top: tops[k] ?? 0 }}>
          {controls(id)}
        </div>
      ))}
    </div>
  );
}

export function ReviewBody({ page, setNotice }: ReviewProps) {
  const { t } = useTranslation();
  const model = useReviewModel(page);
  const total = model.changeIds.length;
  const defs = useMemo(() => linkDefinitions(page.bodyMd, model.proposed), [page.bodyMd, model.proposed]);
  const controlsShown = new Set<string>();
  let previous: { id: string; kind: string } | null = null;

  const controls = (id: string, force = false) => {
    if (!force && controlsShown.has(id)) return null;
    controlsShown.add(id);
    const index = model.changeIds.indexOf(id) + 1;
    return (
      <div className="zpr-controls" key={`c-${id}`} data-change={index}>
        <DecisionPair
          take={t('changeset.hunkTakeAria', { index, total })}
          keep={t('changeset.hunkKeepAria', { index, total })}
          onTake={() => void decideChange(page.id, id, 'accept', setNotice, t)}
          onKeep={() => void decideChange(page.id, id, 'reject', setNotice, t)}
        />
      </div>
    );
  };
  const markerFor = (id: string, kind: 'add' | 'remove', moved: boolean) => {
    const repeat = previous?.id === id && previous.kind === kind;
    previous = { id, kind };
    if (repeat) return undefined;
    return moved ? t('changeset.hunkMoved') : t(kind === 'add' ? 'changeset.diffAdded' : 'changeset.diffRemoved');
  };

  const blocks = model.units.map((unit, i) => {
    if (unit.kind === 'equal') {
      previous = null;
      return <Block key={i} text={unit.text} kind="equal" defs={defs} />;
    }
    if (unit.kind === 'add' || unit.kind === 'remove') {
      return (
        <div key={i} className="zpr-unit">
          <Block text={unit.text} kind={unit.kind} marker={markerFor(unit.id, unit.kind, unit.moved)} defs={defs} />
          {controls(unit.id, unit.moved)}
        </div>
      );
    }
    previous = null;
    if (mergeable(unit.old, unit.new)) {
      const view = mergedWordView(unit.old, unit.new);
      if (view) {
        const ids = unit.edits ? unit.edits.map((edit) => edit.id) : [unit.id];
        const groups = unit.edits?.map((edit) => ({ id: edit.id, del: edit.del, ins: edit.ins }));
        return (
          <MergedPair key={i} ids={ids} controls={(id) => controls(id, true)}>
            <Block text={view.merged} kind="equal" marks={{ del: view.del, ins: view.ins, groups }} defs={defs} />
          </MergedPair>
        );
      }
    }
    const ranges = inlineChangeRanges(unit.old, unit.new);
    return (
      <div key={i} className="zpr-unit">
        <Block text={unit.old} kind="remove" marks={ranges ? { del: ranges.removed, ins: [] } : undefined} defs={defs} />
        <Block text={unit.new} kind="add" marks={ranges ? { del: [], ins: ranges.added } : undefined} defs={defs} />
        {unit.edits ? <div className="zpr-edit-controls">{unit.edits.map((edit) => controls(edit.id))}</div> : controls(unit.id)}
      </div>
    );
  });

  return (
    <div className="zpr-body" data-review-body="">
      <ReviewDetails page={page} model={model} setNotice={setNotice} part="summary" />
      <div className="zp-measure zpr-diff">{blocks}</div>
      <ReviewDetails page={page} model={model} setNotice={setNotice} part="rest" />
    </div>
  );
}
