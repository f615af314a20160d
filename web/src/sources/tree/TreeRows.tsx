// The rows of the file tree: a folder (which lists its children when open), a
// file, the input row of a new entry and the inline rename. Rows carry data
// attributes that the tree's drag, drop and press handling read.
import { useEffect, useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';

import { openContextMenu, type MenuItem } from '../../shell/widgets/contextMenu';
import { openAppWindow } from '../../shell/windows';
import { FileKindIcon } from '../chrome/FileKindIcon';
import type { WorkspaceEntry } from '../commands';
import { revealEntry } from '../commands';
import { hasFileHistory } from '../fileHistory';
import { fileKind, isShowable } from '../fileKinds';
import { useSourcesStore, type CreateKind } from '../sourcesStore';
import { revealKey } from '../../shell/i18n/desktopTexts';
import { createTreeEntry, nameOf, renameTreeEntry, type TreeNotice } from './entryActions';
import { expandBudget, isAtOrUnder, isTooLargeToExpand, localDate, parentOf, sortEntries } from './treeOrder';
import { useTreeListing } from './useTreeListing';

/** What every row needs of the tree around it. */
export interface TreeContext {
  notify(notice: TreeNotice): void;
  /** The entry a pointer press on a row may start dragging. */
  pressRow(e: React.PointerEvent, entry: WorkspaceEntry): void;
  /** Whether the click that ends a drag is still to be swallowed. */
  takeSwallowedClick(): boolean;
  dropDir: string | null;
}

const INDENT = 14;
const indent = (depth: number) => ({ paddingLeft: 6 + depth * INDENT });

/** The file name the tree shows: a final ".excalidraw" is left off. */
export const rowName = (name: string): string => name.replace(/\.excalidraw$/i, '');

export function createMenuItems(t: (key: string) => string, dir: string, select = false): MenuItem[] {
  const start = (kind: CreateKind) => () => {
    const s = useSourcesStore.getState();
    if (select) s.select(dir);
    s.startCreate(kind, dir);
  };
  return [
    { label: t('desktop.sources.newNote'), onSelect: start('note') },
    { label: t('desktop.sources.newDrawing'), onSelect: start('drawing') },
    { label: t('desktop.sources.newFolder'), onSelect: start('folder') },
  ];
}

/** The children of a listed folder, with the input row of a new entry in its place. */
export function FolderChildren({ dir, entries, more, depth, ctx }: { dir: string; entries: WorkspaceEntry[]; more: number; depth: number; ctx: TreeContext }) {
  const { t } = useTranslation();
  const sort = useSourcesStore((s) => s.treeSort);
  const placed = useSourcesStore((s) => s.placed);
  const creating = useSourcesStore((s) => s.creating);
  const sorted = sortEntries(entries, sort, placed);
  const here = creating && creating.dir === dir ? creating : null;
  const folders = sorted.filter((e) => e.isDir);
  const files = sorted.filter((e) => !e.isDir);
  const input = here ? <CreateRow key="create" kind={here.kind} dir={dir} newTab={here.newTab} depth={depth} /> : null;
  return (
    <div role="group">
      {here?.kind === 'folder' && input}
      {folders.map((e) => (
        <FolderRow key={e.path} entry={e} depth={depth} ctx={ctx} />
      ))}
      {here && here.kind !== 'folder' && input}
      {files.map((e) => (
        <FileRow key={e.path} entry={e} depth={depth} ctx={ctx} />
      ))}
      {more > 0 && (
        <div className="zs-tree-more" style={indent(depth)} data-tree-more={more}>
          {t('desktop.sources.moreNotShown', { count: more })}
        </div>
      )}
    </div>
  );
}

/** A revealed row scrolls into view once and plays a short highlight. */
function useRevealFlash(revealed: boolean) {
  const row = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = row.current;
    if (!revealed || !el) return;
    el.scrollIntoView?.({ block: 'nearest' });
    el.classList.remove('is-revealed');
    void el.offsetWidth;
    el.classList.add('is-revealed');
  }, [revealed]);
  return row;
}

function startsOpen(path: string): boolean {
  const s = useSourcesStore.getState();
  const inside = (p: string) => p.startsWith(`${path}/`);
  return s.tabs.some(inside) || (s.revealed !== null && inside(s.revealed.path));
}

export function FolderRow({ entry, depth, ctx }: { entry: WorkspaceEntry; depth: number; ctx: TreeContext }) {
  const { t } = useTranslation();
  const path = entry.path;
  const [open, setOpen] = useState(() => startsOpen(path));
  const auto = useRef(false);
  const expand = useSourcesStore((s) => s.treeExpand);
  const revealed = useSourcesStore((s) => s.revealed);
  const creatingDir = useSourcesStore((s) => s.creating?.dir ?? null);
  const selected = useSourcesStore((s) => s.selectedDir === path);
  const renaming = useSourcesStore((s) => s.renaming === path);
  const dragging = useSourcesStore((s) => s.dragging === path);
  const seenTurn = useRef<number | null>(null);
  const row = useRevealFlash(revealed?.path === path);

  useEffect(() => {
    const first = seenTurn.current === null;
    seenTurn.current = expand.n;
    if (expand.all) {
      if (expandBudget.take(expand.n)) {
        auto.current = true;
        setOpen(true);
      }
    } else if (!first) {
      auto.current = false;
      setOpen(false);
    }
  }, [expand.n, expand.all]);

  useEffect(() => {
    if (revealed && revealed.path.startsWith(`${path}/`)) setOpen(true);
  }, [revealed, path]);
  useEffect(() => {
    if (creatingDir !== null && isAtOrUnder(creatingDir, path) && creatingDir !== '') setOpen(true);
  }, [creatingDir, path]);

  const listing = useTreeListing(path, open, (answer) => {
    if (auto.current && isTooLargeToExpand(answer)) setOpen(false);
    auto.current = false;
  });

  const onClick = () => {
    if (ctx.takeSwallowedClick()) return;
    const s = useSourcesStore.getState();
    s.select(path);
    if (open) s.unplace(path);
    auto.current = false;
    setOpen(!open);
  };
  const onMenu = (e: MouseEvent) =>
    openContextMenu(e, [
      ...createMenuItems(t, path, true),
      { label: t('desktop.sources.rename'), separated: true, onSelect: () => useSourcesStore.getState().startRename(path) },
      { label: t(revealKey()), onSelect: () => void revealEntry(path).catch((err) => console.warn('[files] reveal failed', err)) },
      { label: t('desktop.sources.delete'), danger: true, separated: true, onSelect: () => useSourcesStore.getState().askDelete({ path, name: entry.name, isDir: true }) },
    ]);

  return (
    <div data-drop-dir={path} className={ctx.dropDir === path ? 'zs-tree-folder is-drop' : 'zs-tree-folder'}>
      <div
        ref={row}
        className={`zs-tree-row is-folder${selected ? ' is-selected' : ''}${dragging ? ' is-dragged' : ''}`}
        style={indent(depth)}
        role="treeitem"
        aria-expanded={open}
        data-tree-row="folder"
        data-tree-path={path}
        onClick={renaming ? undefined : onClick}
        onContextMenu={onMenu}
        onPointerDown={(e) => ctx.pressRow(e, entry)}
      >
        <span className={open ? 'zs-tree-caret is-open' : 'zs-tree-caret'} aria-hidden="true">
          ›
        </span>
        {renaming ? <RenameInput path={path} isDir /> : <span className="zs-tree-name">{entry.name}</span>}
      </div>
      {open && listing && <FolderChildren dir={path} entries={listing.entries} more={listing.more} depth={depth + 1} ctx={ctx} />}
    </div>
  );
}

export function FileRow({ entry, depth, ctx }: { entry: WorkspaceEntry; depth: number; ctx: TreeContext }) {
  const { t } = useTranslation();
  const path = entry.path;
  const kind = fileKind(path);
  const isOpen = useSourcesStore((s) => s.tabs.includes(path));
  const mentioned = useSourcesStore((s) => s.mentions.includes(path));
  const renaming = useSourcesStore((s) => s.renaming === path);
  const dragging = useSourcesStore((s) => s.dragging === path);
  const row = useRevealFlash(useSourcesStore((s) => s.revealed?.path === path));

  const openIt = (newTab: boolean) => {
    const s = useSourcesStore.getState();
    s.select(parentOf(path));
    if (newTab) s.openInNewTab(path);
    else s.open(path);
  };
  const onMenu = (e: MouseEvent) =>
    openContextMenu(e, [
      { label: t('desktop.sources.openInNewTab'), onSelect: () => openIt(true) },
      { label: t('desktop.window.openInNewWindow'), onSelect: () => void openAppWindow({ file: path }).catch((err) => console.warn('[window] not opened', err)) },
      { label: t('desktop.sources.rename'), separated: true, onSelect: () => useSourcesStore.getState().startRename(path) },
      ...(hasFileHistory(path) ? [{ label: t('desktop.sources.history'), onSelect: () => useSourcesStore.getState().openHistory(path) }] : []),
      { label: t(revealKey()), onSelect: () => void revealEntry(path).catch((err) => console.warn('[files] reveal failed', err)) },
      { label: t('desktop.sources.delete'), danger: true, separated: true, onSelect: () => useSourcesStore.getState().askDelete({ path, name: entry.name, isDir: false }) },
    ]);

  return (
    <div
      ref={row}
      className={`zs-tree-row is-file${isOpen ? ' is-open' : ''}${isShowable(kind) ? '' : ' is-muted'}${dragging ? ' is-dragged' : ''}`}
      style={indent(depth)}
      role="treeitem"
      data-tree-row="file"
      data-tree-path={path}
      data-open={isOpen ? '' : undefined}
      onClick={(e) => {
        if (renaming || ctx.takeSwallowedClick()) return;
        openIt(e.ctrlKey || e.metaKey);
      }}
      onAuxClick={(e) => {
        if (e.button !== 1 || renaming) return;
        e.preventDefault();
        openIt(true);
      }}
      onContextMenu={onMenu}
      onPointerDown={(e) => ctx.pressRow(e, entry)}
    >
      <FileKindIcon kind={kind} />
      {renaming ? <RenameInput path={path} isDir={false} /> : <span className="zs-tree-name">{rowName(entry.name)}</span>}
      {mentioned && (
        <span className="zs-tree-mention" data-tree-mention="">
          @
        </span>
      )}
    </div>
  );
}

/** The input row of a new note, drawing or folder. */
function CreateRow({ kind, dir, newTab, depth }: { kind: CreateKind; dir: string; newTab: boolean; depth: number }) {
  const { t } = useTranslation();
  const [problem, setProblem] = useState<string | null>(null);
  const busy = useRef(false);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);

  const submit = async (allowDefault: boolean) => {
    if (busy.current) return;
    const typed = input.current?.value ?? '';
    const s = useSourcesStore.getState();
    if (!allowDefault && typed.trim() === '') {
      s.cancelCreate();
      return;
    }
    busy.current = true;
    const result = await createTreeEntry(kind, dir, typed, allowDefault);
    busy.current = false;
    if ('problem' in result) {
      setProblem(t(`desktop.sources.createRefused.${result.problem}`));
      input.current?.focus();
      return;
    }
    s.cancelCreate();
    s.place(result.path);
    s.refreshTree();
    if (kind === 'folder') {
      if (allowDefault) s.select(result.path);
    } else if (newTab) s.openInNewTab(result.path);
    else s.open(result.path);
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Enter' || e.key === 'Tab') {
      e.preventDefault();
      void submit(true);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      busy.current = true;
      useSourcesStore.getState().cancelCreate();
    }
  };
  return (
    <div className="zs-tree-create" style={indent(depth)} data-tree-create={kind}>
      <input
        ref={input}
        className="zs-tree-input"
        placeholder={kind === 'folder' ? t('desktop.sources.folderName') : localDate()}
        aria-label={kind === 'folder' ? t('desktop.sources.folderName') : t(kind === 'note' ? 'desktop.sources.newNote' : 'desktop.sources.newDrawing')}
        onKeyDown={onKey}
        onBlur={() => void submit(false)}
        onChange={() => setProblem(null)}
        data-tree-input="create"
      />
      {problem && (
        <div className="zs-tree-problem" role="alert" data-tree-problem="">
          {problem}
        </div>
      )}
    </div>
  );
}

/** The inline rename of a row: the name selected up to its last "." for a file. */
function RenameInput({ path, isDir }: { path: string; isDir: boolean }) {
  const { t } = useTranslation();
  const [problem, setProblem] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const busy = useRef(false);
  const name = nameOf(path);
  useEffect(() => {
    const el = input.current;
    if (!el) return;
    el.focus();
    const dot = name.lastIndexOf('.');
    el.setSelectionRange(0, isDir || dot <= 0 ? name.length : dot);
  }, [name, isDir]);

  const submit = async () => {
    if (busy.current) return;
    busy.current = true;
    const outcome = await renameTreeEntry(path, input.current?.value ?? '');
    busy.current = false;
    if (outcome && 'problem' in outcome) {
      setProblem(t(`desktop.sources.createRefused.${outcome.problem}`));
      input.current?.focus();
      return;
    }
    if (outcome && 'notice' in outcome) setProblem(t(outcome.notice.key));
    else useSourcesStore.getState().cancelRename();
  };
  return (
    <span className="zs-tree-rename" onClick={(e) => e.stopPropagation()} onPointerDown={(e) => e.stopPropagation()}>
      <input
        ref={input}
        className="zs-tree-input"
        defaultValue={name}
        aria-label={t('desktop.sources.rename')}
        data-tree-input="rename"
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            void submit();
          } else if (e.key === 'Escape') {
            e.preventDefault();
            busy.current = true;
            useSourcesStore.getState().cancelRename();
          }
        }}
        onBlur={() => void submit()}
        onChange={() => setProblem(null)}
      />
      {problem && (
        <span className="zs-tree-problem" role="alert" data-tree-problem="">
          {problem}
        </span>
      )}
    </span>
  );
}
