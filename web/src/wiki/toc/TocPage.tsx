// The contents page: the active volume's pages in their chapter tree with
// memory state and chapter health, the attention filter, drag and drop to
// reorganise, new pages and empty chapters, chapter renames, and below it the
// bookshelf of volumes and the trash.
import { useEffect, useMemo, useRef, useState, type DragEvent, type MouseEvent, type ReactNode, type TouchEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { Link, useLocation, useNavigate } from 'react-router';

import type { WikiNode } from '../../model/types';
import { getDesktopBridge } from '../../shell/bridge';
import { openContextMenu, type MenuItem } from '../../shell/widgets/contextMenu';
import { MenuIcon } from '../../shell/widgets/MenuIcon';
import { useAppStore, VOLUME_CAPACITY } from '../../store/appStore';
import { buildChapterTree, type ChapterNode } from '../../model/chapterTree';
import { dismissableFlag, FlagBadge } from '../page/FlagBadge';
import { MemoryDot } from '../page/MemoryDot';
import { Bookshelf } from './Bookshelf';
import { COLLAPSED_CHAPTERS_KEY, readCollapsedChapters, writeCollapsedChapters } from '../../store/collapsedChapters';
import { NewPageDialog } from './NewPageDialog';
import { TrashDialog } from './TrashDialog';
import { RenameField, useNarrowWindow } from './tocParts';
import './toc.css';
import { chapterSegments } from '../../model/chapterPath';
import { revealKey } from '../../shell/i18n/desktopTexts';

type Half = 'before' | 'after';

interface DragState {
  pageId: string | null;
  chapterPath: string | null;
  overChapter: string | null;
  overPage: { id: string; half: Half } | null;
  overSibling: { path: string; half: Half } | null;
}

const NO_DRAG: DragState = { pageId: null, chapterPath: null, overChapter: null, overPage: null, overSibling: null };
const HIGHLIGHT_MS = 1800;
const LONG_PRESS_MS = 500;

const parentOf = (path: string) => chapterSegments(path).slice(0, -1).join('/');
const halfOf = (e: DragEvent<HTMLElement>): Half => {
  const box = e.currentTarget.getBoundingClientRect();
  return e.clientY - box.top < box.height / 2 ? 'before' : 'after';
};

function pagesUnder(node: ChapterNode<WikiNode>): WikiNode[] {
  return [...node.pages, ...node.children.flatMap(pagesUnder)];
}

interface RouterState {
  focusCategory?: unknown;
  flaggedOnly?: unknown;
}

export default function TocPage() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const location = useLocation();
  const routerState = (location.state ?? null) as RouterState | null;

  const nodes = useAppStore((s) => s.nodes);
  const activeTreeId = useAppStore((s) => s.activeTreeId);
  const trees = useAppStore((s) => s.trees);
  const newNodeIds = useAppStore((s) => s.newNodeIds);
  const updatedNodeIds = useAppStore((s) => s.updatedNodeIds);
  // The health bars follow answers and memory settings.
  useAppStore((s) => s.reviewLog);
  useAppStore((s) => s.memorySettings);
  const knowledgeStateForNode = useAppStore((s) => s.knowledgeStateForNode);
  const get = useAppStore.getState;

  const narrow = useNarrowWindow();
  const dragEnabled = !narrow;
  const bridge = getDesktopBridge();

  const [flaggedOnly, setFlaggedOnly] = useState(routerState?.flaggedOnly === true);
  useEffect(() => {
    if (typeof routerState?.flaggedOnly === 'boolean') setFlaggedOnly(routerState.flaggedOnly);
  }, [routerState]);

  const [collapsed, setCollapsed] = useState<Set<string>>(readCollapsedChapters);
  useEffect(() => {
    const onStorage = (e: StorageEvent) => {
      if (e.key === COLLAPSED_CHAPTERS_KEY || e.key === null) setCollapsed(readCollapsedChapters());
    };
    window.addEventListener('storage', onStorage);
    return () => window.removeEventListener('storage', onStorage);
  }, []);
  const updateCollapsed = (change: (set: Set<string>) => void) => {
    setCollapsed((present) => {
      const next = new Set(present);
      change(next);
      writeCollapsedChapters(next);
      return next;
    });
  };

  const [drag, setDrag] = useState<DragState>(NO_DRAG);
  const [renaming, setRenaming] = useState<{ kind: 'chapter' | 'page'; key: string } | null>(null);
  const [newPage, setNewPage] = useState<{ chapter: string | null } | null>(null);
  const [trashOpen, setTrashOpen] = useState(false);
  const [highlight, setHighlight] = useState<string | null>(null);
  const [pressed, setPressed] = useState<string | null>(null);

  const volume = trees.find((tree) => tree.id === activeTreeId);
  const live = useMemo(() => nodes.filter((page) => page.treeId === activeTreeId), [nodes, activeTreeId]);
  const marked = useMemo(() => new Set([...newNodeIds, ...updatedNodeIds]), [newNodeIds, updatedNodeIds]);
  const listed = useMemo(
    () => (flaggedOnly ? live.filter((page) => (page.flag ?? 'none') !== 'none' || marked.has(page.id)) : live),
    [live, flaggedOnly, marked],
  );
  const root = useMemo(
    () => buildChapterTree(listed, volume?.emptyCategories ?? [], volume?.categoryOrder ?? {}),
    [listed, volume?.emptyCategories, volume?.categoryOrder],
  );
  const emptyChapters = useMemo(() => new Set(volume?.emptyCategories ?? []), [volume?.emptyCategories]);
  const atCap = live.length >= VOLUME_CAPACITY;

  // A chapter to focus: expanded with its ancestors, scrolled to and ringed.
  const focusCategory = typeof routerState?.focusCategory === 'string' ? routerState.focusCategory : null;
  const seenFocus = useRef<unknown>(null);
  useEffect(() => {
    if (focusCategory === null || seenFocus.current === routerState) return;
    seenFocus.current = routerState;
    const segments = chapterSegments(focusCategory);
    const path = segments.join('/');
    updateCollapsed((set) => segments.forEach((_, i) => set.delete(segments.slice(0, i + 1).join('/'))));
    setHighlight(path);
  }, [focusCategory, routerState]);
  useEffect(() => {
    if (highlight === null) return;
    const row = document.getElementById(`cat-${highlight}`);
    row?.scrollIntoView?.({ behavior: 'smooth', block: 'center' });
    const timer = window.setTimeout(() => setHighlight(null), HIGHLIGHT_MS);
    return () => window.clearTimeout(timer);
  }, [highlight]);

  const toggle = (path: string) =>
    updateCollapsed((set) => {
      if (set.has(path)) set.delete(path);
      else set.add(path);
    });

  const endDrag = () => setDrag(NO_DRAG);

  const reveal = (pageId?: string) => {
    bridge?.revealWiki?.(activeTreeId, pageId).catch((error: unknown) => console.warn('[wiki] reveal failed', error));
  };
  const menuFor = (kind: 'chapter' | 'page', key: string): MenuItem[] => {
    const items: MenuItem[] = [{ label: t('desktop.sources.rename'), onSelect: () => setRenaming({ kind, key }) }];
    if (bridge?.openInNewWindow) {
      const target = kind === 'chapter' ? { chapter: key } : { pageId: key };
      items.push({ label: t('desktop.window.openInNewWindow'), onSelect: () => bridge.openInNewWindow!(target) });
    }
    items.push({ label: t(revealKey()), onSelect: () => reveal(kind === 'page' ? key : undefined) });
    return items;
  };
  const onContext = (kind: 'chapter' | 'page', key: string) =>
    bridge?.revealWiki ? (e: MouseEvent) => openContextMenu(e, menuFor(kind, key)) : undefined;

  // ---- Chapter rows ----

  function chapterRow(node: ChapterNode<WikiNode>, depth: number, top: boolean): ReactNode {
    const open = !collapsed.has(node.path);
    const under = pagesUnder(node);
    const isEmpty = under.length === 0 && emptyChapters.has(node.path);
    const renamingThis = renaming?.kind === 'chapter' && renaming.key === node.path;
    const siblingTarget =
      drag.chapterPath !== null && drag.chapterPath !== node.path && parentOf(drag.chapterPath) === parentOf(node.path);
    const pageTarget = drag.pageId !== null;
    const over = drag.overChapter === node.path;
    const line = drag.overSibling?.path === node.path ? drag.overSibling.half : null;
    let health: ReactNode;
    if (top) {
      const internalized = under.filter((page) => {
        const state = knowledgeStateForNode(page.id);
        return state?.stage === 'mastered' && !state.due;
      }).length;
      const percent = under.length === 0 ? 0 : Math.round((internalized / under.length) * 100);
      health = (
        <span className="zt-health" title={t('toc.domainHealth', { internalized, count: under.length })} data-health="">
          <span className="zt-health-bar">
            <i style={{ width: `${Math.max(2, percent)}%` }} />
          </span>
          <span className="zt-health-num">
            {internalized}/{under.length}
          </span>
        </span>
      );
    } else {
      health = <span className="zt-count">{under.length}</span>;
    }

    const dragProps = {
      onDragOver: (e: DragEvent<HTMLDivElement>) => {
        if (pageTarget) {
          e.preventDefault();
          e.dataTransfer.dropEffect = 'move';
          if (drag.overChapter !== node.path) setDrag((d) => ({ ...d, overChapter: node.path, overPage: null }));
        } else if (siblingTarget) {
          e.preventDefault();
          e.dataTransfer.dropEffect = 'move';
          const half = halfOf(e);
          if (drag.overSibling?.path !== node.path || drag.overSibling.half !== half) {
            setDrag((d) => ({ ...d, overSibling: { path: node.path, half } }));
          }
        }
      },
      onDragLeave: () => {
        if (drag.overChapter === node.path || drag.overSibling?.path === node.path) {
          setDrag((d) => ({ ...d, overChapter: null, overSibling: null }));
        }
      },
      onDrop: (e: DragEvent<HTMLDivElement>) => {
        e.preventDefault();
        const state = drag;
        endDrag();
        if (state.pageId !== null) {
          get().moveNodeToCategory(state.pageId, node.path);
          updateCollapsed((set) => set.delete(node.path));
        } else if (state.chapterPath !== null && siblingTarget) {
          void get().reorderCategory(state.chapterPath, { kind: halfOf(e), siblingPath: node.path });
        }
      },
    };

    // A chapter of no pages of its own whose single child has no children shows that child's pages itself.
    const only = node.children.length === 1 && node.pages.length === 0 && node.children[0].children.length === 0 ? node.children[0] : null;
    return (
      <div key={node.path} className={`zt-chapter${top ? ' is-top' : ''}`} data-toc-chapter={node.path}>
        <div
          id={`cat-${node.path}`}
          className={`zt-row zt-chapter-row${over ? ' is-drop' : ''}${highlight === node.path ? ' is-focused' : ''}${line ? ` line-${line}` : ''}`}
          style={{ paddingLeft: 8 + depth * 14 }}
          onClick={() => {
            if (!renamingThis) toggle(node.path);
          }}
          onContextMenu={onContext('chapter', node.path)}
          {...dragProps}
        >
          <span className="zt-caret" aria-hidden="true">
            {open ? '▾' : '▸'}
          </span>
          {renamingThis ? (
            <RenameField
              initial={node.name}
              label={t('desktop.sources.rename')}
              commit={async (value) => {
                const result = await get().renameCategory(node.path, value);
                if (result === 'exists') return t('desktop.wiki.renameExists');
                if (result === 'invalid') return t('desktop.wiki.renameInvalid');
                return null;
              }}
              onDone={() => setRenaming(null)}
            />
          ) : (
            <span className="zt-chapter-name">{node.name}</span>
          )}
          <span className="zt-row-tools">
            {isEmpty && (
              <button
                type="button"
                className="zt-icon-btn zt-hover"
                title={t('toc.deleteEmptyCategory')}
                aria-label={t('toc.deleteEmptyCategory')}
                data-delete-empty=""
                onClick={(e) => {
                  e.stopPropagation();
                  void get().deleteEmptyCategory(node.path);
                }}
              >
                ×
              </button>
            )}
            {dragEnabled && (
              <>
                <button
                  type="button"
                  className="zt-icon-btn zt-hover"
                  title={atCap ? t('toc.atCapHint') : t('toc.newPageInChapter')}
                  aria-label={t('toc.newPageInChapter')}
                  disabled={atCap}
                  data-add-in-chapter=""
                  onClick={(e) => {
                    e.stopPropagation();
                    updateCollapsed((set) => set.delete(node.path));
                    setNewPage({ chapter: node.path });
                  }}
                >
                  +
                </button>
                <span
                  className="zt-handle zt-hover"
                  draggable
                  title={t('toc.dragChapterToReorder')}
                  data-drag-chapter=""
                  onClick={(e) => e.stopPropagation()}
                  onDragStart={(e) => {
                    e.stopPropagation();
                    e.dataTransfer.effectAllowed = 'move';
                    e.dataTransfer.setData('text/plain', node.path);
                    setDrag({ ...NO_DRAG, chapterPath: node.path });
                  }}
                  onDragEnd={endDrag}
                >
                  ⋮⋮
                </span>
              </>
            )}
            {health}
          </span>
        </div>
        {open && (
          <div className="zt-chapter-body">
            {only ? (
              only.pages.map((page) => pageRow(page, depth + 1))
            ) : (
              <>
                {node.pages.map((page) => pageRow(page, depth + 1))}
                {node.children.map((child) => chapterRow(child, depth + 1, false))}
              </>
            )}
          </div>
        )}
      </div>
    );
  }

  // ---- Page rows ----

  const pressTimer = useRef<{ timer: number; id: string; fired: boolean } | null>(null);
  const touchHandlers = (id: string) =>
    narrow
      ? {
          onTouchStart: () => {
            const entry = { id, fired: false, timer: 0 };
            entry.timer = window.setTimeout(() => {
              entry.fired = true;
              setPressed(id);
            }, LONG_PRESS_MS);
            pressTimer.current = entry;
          },
          onTouchMove: () => {
            if (pressTimer.current && !pressTimer.current.fired) window.clearTimeout(pressTimer.current.timer);
          },
          onTouchEnd: (e: TouchEvent) => {
            const entry = pressTimer.current;
            pressTimer.current = null;
            if (!entry) return;
            window.clearTimeout(entry.timer);
            // The tap that ends a long press does not open the page.
            if (entry.fired) e.preventDefault();
          },
        }
      : {};

  function pageRow(page: WikiNode, depth: number): ReactNode {
    const renamingThis = renaming?.kind === 'page' && renaming.key === page.id;
    const line = drag.overPage?.id === page.id ? drag.overPage.half : null;
    const isNew = newNodeIds.includes(page.id);
    const isUpdated = !isNew && updatedNodeIds.includes(page.id);
    const flag = page.flag ?? 'none';
    return (
      <div
        key={page.id}
        className={`zt-row zt-page-row${line ? ` line-${line}` : ''}${pressed === page.id ? ' is-pressed' : ''}`}
        style={{ paddingLeft: 8 + depth * 14 }}
        data-toc-page={page.id}
        onContextMenu={onContext('page', page.id)}
        onDragOver={(e) => {
          if (drag.pageId === null || drag.pageId === page.id) return;
          e.preventDefault();
          e.stopPropagation();
          e.dataTransfer.dropEffect = 'move';
          const half = halfOf(e);
          if (drag.overPage?.id !== page.id || drag.overPage.half !== half || drag.overChapter !== null) {
            setDrag((d) => ({ ...d, overChapter: null, overPage: { id: page.id, half } }));
          }
        }}
        onDragLeave={() => {
          if (drag.overPage?.id === page.id) setDrag((d) => ({ ...d, overPage: null }));
        }}
        onDrop={(e) => {
          const dragged = drag.pageId;
          if (dragged === null || dragged === page.id) return;
          e.preventDefault();
          e.stopPropagation();
          const half = halfOf(e);
          endDrag();
          get().moveNode(
            dragged,
            page.categoryPath,
            half === 'before' ? { kind: 'before', beforeId: page.id } : { kind: 'after', afterId: page.id },
          );
        }}
        {...touchHandlers(page.id)}
      >
        <MemoryDot node={page} />
        {renamingThis ? (
          <RenameField
            initial={page.title}
            label={t('desktop.sources.rename')}
            commit={async (value) => {
              const title = value.trim();
              if (title !== '' && title !== page.title) await get().renameNode(page.id, title);
              return null;
            }}
            onDone={() => setRenaming(null)}
          />
        ) : (
          <Link className="zt-page-link" to={`/node/${page.id}`} state={{ from: 'toc' }} draggable={false}>
            {page.title}
          </Link>
        )}
        {isNew && <span className="zt-badge is-new">{t('toc.newBadge')}</span>}
        {isUpdated && <span className="zt-badge is-updated">{t('toc.updatedBadge')}</span>}
        {flag !== 'none' && <FlagBadge flag={flag} onDismiss={dismissableFlag(flag) ? () => get().dismissFlag(page.id) : undefined} />}
        <span className="zt-row-tools">
          {dragEnabled && (
            <span
              className="zt-handle zt-hover"
              draggable
              title={t('toc.dragToMove')}
              data-drag-page=""
              onDragStart={(e) => {
                e.dataTransfer.effectAllowed = 'move';
                e.dataTransfer.setData('text/plain', page.id);
                setDrag({ ...NO_DRAG, pageId: page.id });
              }}
              onDragEnd={endDrag}
            >
              ⋮⋮
            </span>
          )}
          <button
            type="button"
            className="zt-icon-btn zt-hover zt-delete"
            title={t('toc.delete')}
            aria-label={t('toc.delete')}
            data-delete-page=""
            onClick={(e) => {
              e.stopPropagation();
              setPressed(null);
              void get().deleteNode(page.id);
            }}
          >
            <MenuIcon name="trash" size={14} />
          </button>
        </span>
      </div>
    );
  }

  const uncategorizedDrop = drag.pageId !== null;
  return (
    <div className={`zt-toc${narrow ? ' is-narrow' : ''}${drag.pageId || drag.chapterPath ? ' is-dragging' : ''}`} data-toc="">
      <header className="zt-head">
        <h1 data-tour="wiki">{t('toc.title')}</h1>
        <div className="zt-filter" role="group">
          <button type="button" className={`zt-tab${flaggedOnly ? '' : ' is-on'}`} aria-pressed={!flaggedOnly} onClick={() => setFlaggedOnly(false)}>
            {t('toc.all')}
          </button>
          <button
            type="button"
            className={`zt-tab${flaggedOnly ? ' is-on' : ''}`}
            aria-pressed={flaggedOnly}
            data-filter-flagged=""
            onClick={() => setFlaggedOnly(true)}
          >
            {t('toc.flaggedOnly')}
          </button>
        </div>
        <span className="zt-head-gap" />
        <button
          type="button"
          className="zs-btn zs-btn-primary zq-press"
          disabled={atCap}
          title={atCap ? t('toc.atCapHint') : undefined}
          data-new-page=""
          onClick={() => setNewPage({ chapter: null })}
        >
          {t('toc.newPage')}
        </button>
        <button type="button" className="zs-btn zq-press" data-open-trash="" onClick={() => setTrashOpen(true)}>
          {t('toc.trash')}
        </button>
      </header>

      {listed.length === 0 && root.children.length === 0 ? (
        <p className="zt-empty" data-toc-empty="">
          {flaggedOnly ? t('toc.emptyFlagged') : t('toc.empty')}
        </p>
      ) : (
        <div className="zt-tree" onDragEnd={endDrag}>
          {root.children.map((child) => chapterRow(child, 0, true))}
          {root.pages.length > 0 && (
            <div className="zt-chapter is-top" data-toc-uncategorized="">
              <div
                className={`zt-row zt-uncategorized${drag.overChapter === '' ? ' is-drop' : ''}`}
                onDragOver={(e) => {
                  if (!uncategorizedDrop) return;
                  e.preventDefault();
                  if (drag.overChapter !== '') setDrag((d) => ({ ...d, overChapter: '', overPage: null }));
                }}
                onDrop={(e) => {
                  if (!uncategorizedDrop) return;
                  e.preventDefault();
                  const dragged = drag.pageId!;
                  endDrag();
                  get().moveNodeToCategory(dragged, '');
                }}
              >
                {t('toc.uncategorized')}
              </div>
              {root.pages.map((page) => pageRow(page, 0))}
            </div>
          )}
        </div>
      )}

      <Bookshelf />

      {newPage && (
        <NewPageDialog
          fixedChapter={newPage.chapter}
          onClose={() => setNewPage(null)}
          onCreated={(page) => navigate(`/node/${page.id}`, { state: { from: 'toc', edit: true } })}
        />
      )}
      {trashOpen && <TrashDialog onClose={() => setTrashOpen(false)} />}
    </div>
  );
}
