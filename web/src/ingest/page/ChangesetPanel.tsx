// Review of a changeset message as a whole: the chapters before and after its
// structural changes, the list of its changes with a checkbox each, their
// details, and accepting the chosen ones in list order.

import { useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import MarkdownView from '../../wiki/MarkdownView';
import {
  isStructuralOp,
  placeInChapter,
  previewStructure,
  resolveTarget,
  targetOutsideActiveVolume,
  type InboxItem,
} from '../../model/change';
import { compareByOrder } from '../../model/order';
import type { WikiNode } from '../../model/types';
import { useAppStore } from '../../store/appStore';
import { SentenceDiffView } from './SentenceDiffView';
import { clampChapterPath } from '../../model/chapterPath';
import type { ApplyOutcome } from '../../model/changeset';
import { isPlainObject } from '../../model/values';

type Op = Record<string, unknown>;
type T = ReturnType<typeof useTranslation>['t'];

interface Props {
  item: InboxItem;
  otherVolumeNote: string | null;
  onCancel: () => void;
  onDiscard: () => void;
  onResult: (result: ApplyOutcome) => void;
}

const text = (v: unknown): string => (typeof v === 'string' ? v : '');

/** Ancestors of a chapter path, itself included. */
function withAncestors(path: string): string[] {
  const parts = path.split('/').filter(Boolean);
  return parts.map((_, i) => parts.slice(0, i + 1).join('/'));
}

function namedPage(pages: readonly WikiNode[], target: unknown): WikiNode | undefined {
  const id = resolveTarget(pages, target);
  return id ? pages.find((page) => page.id === id) : undefined;
}

function nameOf(pages: readonly WikiNode[], target: unknown): string {
  const page = namedPage(pages, target);
  if (page) return page.title;
  return isPlainObject(target) ? text(target.title) || text(target.id) : '';
}

/** The ids of the pages an op names. */
function namedIds(pages: readonly WikiNode[], op: Op): string[] {
  return [op.target, op.from, op.into].map((t) => resolveTarget(pages, t)).filter((id): id is string => id !== null);
}

function positionText(t: T, op: Op, page: WikiNode | undefined, pages: readonly WikiNode[], chapter: string): string {
  if (!isPlainObject(op.position)) return '';
  const siblings = pages.filter((p) => p.categoryPath === chapter && p.id !== page?.id).sort(compareByOrder);
  const place = placeInChapter(siblings, op.position);
  const q = (title: string | undefined) => `“${title ?? ''}”`;
  let line: string;
  if (place.afterTitle && place.beforeTitle) line = t('ingest.changeset.posBetween', { slot: place.slot, total: place.total, after: q(place.afterTitle), before: q(place.beforeTitle) });
  else if (place.beforeTitle) line = t('ingest.changeset.posFirst', { slot: place.slot, total: place.total, before: q(place.beforeTitle) });
  else if (place.afterTitle) line = t('ingest.changeset.posLast', { slot: place.slot, total: place.total, after: q(place.afterTitle) });
  else line = t('ingest.changeset.posOnly', { slot: place.slot, total: place.total });
  return place.anchorMissing ? `${line} (${t('ingest.changeset.anchorMissing')})` : line;
}

function quizSummary(t: T, op: Op): string {
  if (Array.isArray(op.replace)) return t('ingest.changeset.quizReplaced', { count: op.replace.length });
  const parts: string[] = [];
  if (Array.isArray(op.add) && op.add.length > 0) parts.push(t('ingest.changeset.quizAdded', { count: op.add.length }));
  if (Array.isArray(op.remove) && op.remove.length > 0) parts.push(t('ingest.changeset.quizRemoved', { count: op.remove.length }));
  return parts.join(', ') || t('ingest.review.noChange');
}

/** The one-line description of an op. */
export function opLine(t: T, op: Op, pages: readonly WikiNode[]): string {
  const node = nameOf(pages, op.target);
  switch (op.kind) {
    case 'move': {
      const page = namedPage(pages, op.target);
      const chapter = typeof op.to_category_path === 'string' ? clampChapterPath(op.to_category_path) : (page?.categoryPath ?? '');
      const head =
        page && chapter === page.categoryPath
          ? t('ingest.changeset.movedInside', { node, category: chapter || t('ingest.changeset.uncategorized') })
          : t('ingest.changeset.moved', { node, target: chapter || t('ingest.changeset.uncategorized') });
      const position = positionText(t, op, page, pages, chapter);
      return position ? `${head}, ${position}` : head;
    }
    case 'merge':
      return t('ingest.changeset.merged', { from: nameOf(pages, op.from), into: nameOf(pages, op.into) });
    case 'delete':
      return t('ingest.changeset.deleted', { node });
    case 'rename':
      return t('ingest.changeset.renamed', {
        node,
        target: [text(op.new_title).trim(), typeof op.new_category_path === 'string' ? clampChapterPath(op.new_category_path) : ''].filter(Boolean).join(', ') || '-',
      });
    case 'add_page': {
      const fields = isPlainObject(op.node) ? op.node : {};
      return t('ingest.changeset.added', {
        node: text(fields.title),
        category: clampChapterPath(text(fields.category_path)) || t('ingest.changeset.uncategorized'),
      });
    }
    case 'update_page':
      return t('ingest.changeset.updated', { node });
    case 'edit_quizzes':
      return t('ingest.changeset.quizzes', { node, summary: quizSummary(t, op) });
    default:
      return t('ingest.changeset.unsupported');
  }
}

interface TreeRow {
  id: string;
  title: string;
  mark: 'added' | 'moved' | 'deleted' | 'same';
  rewrite?: number;
  quiz?: number;
}

function groupRows(rows: readonly (TreeRow & { chapter: string })[], chapters: readonly string[]): [string, TreeRow[]][] {
  return chapters.map((chapter) => [chapter, rows.filter((row) => row.chapter === chapter)]);
}

export function ChangesetPanel({ item, otherVolumeNote, onCancel, onDiscard, onResult }: Props) {
  const { t } = useTranslation();
  const nodes = useAppStore((s) => s.nodes);
  const trashed = useAppStore((s) => s.trashedNodes);
  const activeTreeId = useAppStore((s) => s.activeTreeId);
  const trees = useAppStore((s) => s.trees);
  const quizzes = useAppStore((s) => s.quizzes);
  const applyChangeset = useAppStore((s) => s.applyChangeset);
  const payload = item.payload as unknown as Record<string, unknown>;
  const ops: Op[] = useMemo(() => (Array.isArray(payload.ops) ? payload.ops.map((op) => (isPlainObject(op) ? op : {})) : []), [payload.ops]);
  const pages = useMemo(() => nodes.filter((page) => page.treeId === activeTreeId), [nodes, activeTreeId]);
  const everyPage = useMemo(() => [...nodes, ...trashed], [nodes, trashed]);

  const outside = useMemo(
    () => ops.map((op) => [op.target, op.from, op.into].some((target) => targetOutsideActiveVolume(target, everyPage, activeTreeId, false))),
    [ops, everyPage, activeTreeId],
  );
  const [selected, setSelected] = useState<Set<number>>(() => new Set(ops.map((_, i) => i).filter((i) => !outside[i])));
  const [listOpen, setListOpen] = useState(() => !ops.some(isStructuralOp));
  const [details, setDetails] = useState<Set<number>>(new Set());
  const [busy, setBusy] = useState(false);
  const list = useRef<HTMLOListElement>(null);

  const chosen = ops.map((op, i) => ({ op, i })).filter(({ i }) => selected.has(i));
  const structural = chosen.filter(({ op }) => isStructuralOp(op));

  const preview = useMemo(() => {
    if (structural.length === 0) return null;
    const after = previewStructure(pages, structural.map(({ op }) => op));
    const touched = new Set<string>();
    for (const { op } of structural) {
      for (const id of namedIds(pages, op)) {
        const page = pages.find((p) => p.id === id);
        if (page) withAncestors(page.categoryPath).forEach((c) => touched.add(c));
        const moved = after.find((p) => p.id === id);
        if (moved) withAncestors(moved.categoryPath).forEach((c) => touched.add(c));
      }
      if (op.kind === 'add_page' && isPlainObject(op.node)) withAncestors(clampChapterPath(text(op.node.category_path))).forEach((c) => touched.add(c));
    }
    const volume = trees.find((v) => v.id === activeTreeId);
    const order = volume?.categoryOrder ?? {};
    const sortChapters = (list: string[]) =>
      list.sort((a, b) => (order[a] ?? Infinity) - (order[b] ?? Infinity) || a.localeCompare(b));
    const beforeChapters = sortChapters([...touched].filter((c) => pages.some((p) => p.categoryPath === c) || (volume?.emptyCategories ?? []).includes(c)));
    const added = structural
      .filter(({ op }) => op.kind === 'add_page' && isPlainObject(op.node))
      .map(({ op, i }) => {
        const node = op.node as Record<string, unknown>;
        return { id: `new_${i}`, title: text(node.title), chapter: clampChapterPath(text(node.category_path)), mark: 'added' as const };
      });
    const rewriteOf = (id: string) => chosen.find(({ op }) => op.kind === 'update_page' && typeof op.body_md === 'string' && resolveTarget(pages, op.target) === id)?.i;
    const quizOf = (id: string) => chosen.find(({ op }) => op.kind === 'edit_quizzes' && resolveTarget(pages, op.target) === id)?.i;
    const beforeRows = pages
      .filter((p) => touched.has(p.categoryPath))
      .sort(compareByOrder)
      .map((p) => {
        const now = after.find((a) => a.id === p.id);
        return { id: p.id, title: p.title, chapter: p.categoryPath, mark: !now ? ('deleted' as const) : now.categoryPath !== p.categoryPath ? ('moved' as const) : ('same' as const) };
      });
    const afterRows = [
      ...after
        .filter((p) => touched.has(p.categoryPath))
        .sort(compareByOrder)
        .map((p) => {
          const was = pages.find((b) => b.id === p.id);
          return { id: p.id, title: p.title, chapter: p.categoryPath, mark: was && was.categoryPath !== p.categoryPath ? ('moved' as const) : ('same' as const), rewrite: rewriteOf(p.id), quiz: quizOf(p.id) };
        }),
      ...added,
    ];
    const afterChapters = sortChapters([...new Set([...beforeChapters, ...afterRows.flatMap((r) => withAncestors(r.chapter))])]);
    return { before: groupRows(beforeRows, beforeChapters), after: groupRows(afterRows, afterChapters), fresh: new Set(afterChapters.filter((c) => !beforeChapters.includes(c))) };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [selected, pages, trees, activeTreeId]);

  const openAt = (index: number) => {
    setListOpen(true);
    setDetails((d) => new Set([...d, index]));
    requestAnimationFrame(() => list.current?.querySelector(`[data-op="${index}"]`)?.scrollIntoView({ block: 'center' }));
  };

  const accept = async () => {
    setBusy(true);
    try {
      onResult(await applyChangeset(item, chosen.map(({ i }) => i)));
    } catch (error) {
      console.error('[changeset] apply threw', error);
      onResult({ lockedBodyPages: [], lockedBodyRetryable: false, outcome: 'failed', failedPages: [], issues: [] } as ApplyOutcome);
    } finally {
      setBusy(false);
    }
  };

  const markText = (mark: TreeRow['mark'], side: 'before' | 'after') => (mark === 'moved' ? (side === 'before' ? ' ↑' : ' ↓') : mark === 'added' ? ' +' : '');

  const tree = (side: 'before' | 'after', groups: [string, TreeRow[]][], fresh: Set<string>) => (
    <div className={`zi-tree zi-tree-${side}`}>
      <h4>{side === 'before' ? t('ingest.changeset.before') : t('ingest.changeset.after')}</h4>
      {groups.map(([chapter, rows]) => (
        <div key={chapter} className="zi-tree-chapter">
          <div className={fresh.has(chapter) ? 'zi-tree-new' : undefined}>{chapter.split('/').pop() || t('ingest.changeset.uncategorized')}</div>
          <ul>
            {rows.map((row) => (
              <li key={row.id} className={`zi-tree-${row.mark}`}>
                {row.mark === 'deleted' ? <del>{row.title}</del> : row.title}
                {markText(row.mark, side)}
                {side === 'after' && row.rewrite !== undefined && (
                  <button type="button" className="zi-link" onClick={() => openAt(row.rewrite!)}>
                    ✎
                  </button>
                )}
                {side === 'after' && row.quiz !== undefined && (
                  <button type="button" className="zi-link" onClick={() => openAt(row.quiz!)}>
                    ?
                  </button>
                )}
              </li>
            ))}
          </ul>
        </div>
      ))}
    </div>
  );

  return (
    <section className="zi-panel" data-changeset-panel="">
      <h2>{text(payload.intent).trim() || t('ingest.changeset.title')}</h2>
      {otherVolumeNote && <p className="zi-note">{otherVolumeNote}</p>}
      {preview && (
        <div className="zi-structure">
          {tree('before', preview.before, new Set())}
          {tree('after', preview.after, preview.fresh)}
          <p className="zi-muted zi-legend">{t('ingest.changeset.legend')}</p>
        </div>
      )}
      <details open={listOpen} onToggle={(e) => setListOpen((e.target as HTMLDetailsElement).open)}>
        <summary>
          {t('ingest.changeset.changes', { count: ops.length })} <span className="zi-muted">{t('ingest.changeset.openHint')}</span>
        </summary>
        <ol className="zi-ops" ref={list}>
          {ops.map((op, i) => {
            const content = op.kind === 'update_page' || op.kind === 'edit_quizzes';
            const page = namedPage(pages, op.target);
            return (
              <li key={i} data-op={i}>
                <label>
                  <input
                    type="checkbox"
                    checked={selected.has(i)}
                    disabled={outside[i] || busy}
                    onChange={(e) => setSelected((s) => (e.target.checked ? new Set([...s, i]) : new Set([...s].filter((x) => x !== i))))}
                  />
                  {content && <span className="zi-chip">{t('ingest.changeset.updateChip')}</span>} {outside[i] ? t('ingest.changeset.skipped') : opLine(t, op, pages)}
                </label>
                {content && !outside[i] && (
                  <button type="button" className="zi-link" onClick={() => setDetails((d) => (d.has(i) ? new Set([...d].filter((x) => x !== i)) : new Set([...d, i])))}>
                    {details.has(i) ? t('ingest.changeset.hideDetails') : t('ingest.changeset.showDetails')}
                  </button>
                )}
                {details.has(i) && content && <OpDetails op={op} page={page} quizCount={page ? quizzes.filter((q) => q.nodeId === page.id).length : 0} />}
              </li>
            );
          })}
        </ol>
      </details>
      <div className="zi-buttons">
        <button type="button" onClick={onCancel} disabled={busy} data-cancel-changeset="">
          {t('common.cancel')}
        </button>
        <button type="button" onClick={onDiscard} disabled={busy}>
          {t('ingest.discard')}
        </button>
        <button type="button" className="zi-primary" disabled={busy || chosen.length === 0} data-accept-changeset="" onClick={() => void accept()}>
          {chosen.length === ops.length ? t('ingest.changeset.accept') : t('ingest.changeset.acceptCount', { count: chosen.length })}
        </button>
      </div>
    </section>
  );
}

function OpDetails({ op, page, quizCount }: { op: Op; page: WikiNode | undefined; quizCount: number }) {
  const { t } = useTranslation();
  if (op.kind === 'edit_quizzes') {
    const added = Array.isArray(op.add) ? op.add : Array.isArray(op.replace) ? op.replace : [];
    return (
      <div className="zi-op-details">
        {added.length > 0 && (
          <>
            <p>{t('ingest.changeset.addedQuestions')}</p>
            <ul>
              {added.map((q, i) => (
                <li key={i}>{isPlainObject(q) ? <MarkdownView text={text(q.prompt)} inline /> : ''}</li>
              ))}
            </ul>
          </>
        )}
        {Array.isArray(op.remove) && op.remove.length > 0 && <p>{t('ingest.changeset.quizRemoved', { count: op.remove.length })}</p>}
        {Array.isArray(op.replace) && <p>{t('ingest.changeset.quizReplaced', { count: quizCount })}</p>}
      </div>
    );
  }
  const fields = [
    typeof op.summary === 'string' && op.summary !== page?.summary ? 'summary' : '',
    Array.isArray(op.tags) && JSON.stringify(op.tags) !== JSON.stringify(page?.tags ?? []) ? 'tags' : '',
    Array.isArray(op.links) && JSON.stringify(op.links) !== JSON.stringify(page?.links ?? []) ? 'links' : '',
    op.verified === true ? 'verified' : '',
  ].filter(Boolean);
  return (
    <div className="zi-op-details">
      {typeof op.body_md === 'string' && <SentenceDiffView before={page?.bodyMd ?? ''} after={op.body_md} same={t('ingest.review.noChange')} />}
      {fields.length > 0 && <p>{t('ingest.changeset.fields', { fields: fields.join(', ') })}</p>}
    </div>
  );
}
