// The file tree in the sources view's file panel: its toolbar, the workspace
// folder's listing with the rows below it, the menus of the empty area, files
// dropped from the system, the window-wide press that picks the folder new
// entries go into, the tree's notices and its delete and history dialogs.
import { useCallback, useEffect, useRef, useState, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';

import { onDragDropEvent } from '../../desktop/events';
import { showVaultFolder } from '../../desktop/vault';
import { agentLayer, fileNotesLayer, isAgentUsable } from '../../shell/neighbours';
import { ConfirmDialog } from '../../shell/widgets/ConfirmDialog';
import { openContextMenu } from '../../shell/widgets/contextMenu';
import { useAgentState } from '../agentState';
import { workspaceFileStamp, type TreeFolder } from '../commands';
import { fileKind } from '../fileKinds';
import { useSourcesStore } from '../sourcesStore';
import { isWorkspaceFile } from '../tabKeys';
import { FileKindIcon } from '../chrome/FileKindIcon';
import { showFolderKey } from '../../shell/i18n/desktopTexts';
import { deleteTreeEntry, importDroppedFiles, type TreeNotice } from './entryActions';
import { ConversationsGroup, conversationsFolderOf } from './ConversationsGroup';
import { FileHistoryDialog } from './FileHistoryDialog';
import { createMenuItems, FolderChildren, rowName, type TreeContext } from './TreeRows';
import { parentOf } from './treeOrder';
import { folderAt, useTreeDrag } from './useTreeDrag';
import { useTreeListing } from './useTreeListing';
import './tree.css';

/** Notices close by themselves after this long. */
export const NOTICE_MS = 6000;

/** Whether a file still exists: only a "notFound" stamp counts as gone. */
const fileExists = (path: string) => workspaceFileStamp(path).then(
  () => true,
  (error: unknown) => error !== 'notFound',
);

function pruneFileNotes(): void {
  const notes = fileNotesLayer();
  const workspace = useSourcesStore.getState().workspace;
  if (notes && workspace !== null) notes.prune(workspace, fileExists).catch((e) => console.warn('[notes] not pruned', e));
}

function useNotices() {
  const [notices, setNotices] = useState<Array<TreeNotice & { id: number }>>([]);
  const next = useRef(1);
  const dismiss = useCallback((id: number) => setNotices((list) => list.filter((n) => n.id !== id)), []);
  const notify = useCallback(
    (notice: TreeNotice) => {
      const id = next.current++;
      setNotices((list) => [...list, { ...notice, id }]);
      setTimeout(() => dismiss(id), NOTICE_MS);
    },
    [dismiss],
  );
  return { notices, notify, dismiss };
}

/** A press outside the tree's rows selects the folder of the file under the pointer, else the workspace folder. */
function useWindowPress(): void {
  useEffect(() => {
    const onPress = (e: PointerEvent) => {
      const target = e.target as Element | null;
      if (!target?.closest) return;
      if (target.closest('[data-tree-row], [data-tree-toolbar], [data-context-menu], [role=dialog], [role=alertdialog], input, textarea, [data-tree-create]')) return;
      const holder = target.closest<HTMLElement>('[data-pane], [data-tab-key]');
      const key = holder?.dataset.pane ?? holder?.dataset.tabKey ?? useSourcesStore.getState().openPath;
      const inViewer = !!holder || !!target.closest('[data-sources-content], .zs-panes');
      useSourcesStore.getState().select(inViewer && isWorkspaceFile(key ?? null) ? parentOf(key as string) : '');
    };
    window.addEventListener('pointerdown', onPress, true);
    return () => window.removeEventListener('pointerdown', onPress, true);
  }, []);
}

export function FileTree() {
  const { t } = useTranslation();
  const root = useRef<HTMLDivElement>(null);
  const { notices, notify, dismiss } = useNotices();
  const drag = useTreeDrag(root, notify);
  const [osDrop, setOsDrop] = useState<string | null>(null);
  const listing = useTreeListing('', true, pruneFileNotes);
  const agent = useAgentState();
  const agentUsable = isAgentUsable(agent);
  const newChat = () => {
    const layer = agentLayer();
    layer?.newChat?.();
    layer?.reveal?.();
  };
  const conversations = agentUsable && listing ? conversationsFolderOf(listing.entries) : undefined;
  const expandAll = useSourcesStore((s) => s.treeExpand.all);
  const sort = useSourcesStore((s) => s.treeSort);
  const deleting = useSourcesStore((s) => s.deleting);
  const historyFor = useSourcesStore((s) => s.historyFor);
  useWindowPress();

  useEffect(() => {
    let stop: (() => void) | null = null;
    let live = true;
    onDragDropEvent((event) => {
      const ratio = window.devicePixelRatio || 1;
      const x = event.position.x / ratio;
      const y = event.position.y / ratio;
      const onGroup = !!document.elementFromPoint(x, y)?.closest('[data-conversations-group]');
      const dir = onGroup ? null : folderAt(x, y, root.current);
      if (event.type === 'leave') setOsDrop(null);
      else if (event.type !== 'drop') setOsDrop(dir);
      else {
        setOsDrop(null);
        if (onGroup) notify({ key: 'desktop.sources.dropNotHere' });
        if (dir === null) return;
        void importDroppedFiles(dir, event.paths).then((notice) => notice && notify(notice));
      }
    }).then(
      (unlisten) => (live ? (stop = unlisten) : unlisten()),
      (e) => console.warn('[files] drops not listened for', e),
    );
    return () => {
      live = false;
      stop?.();
    };
  }, [notify]);

  const ctx: TreeContext = { notify, pressRow: drag.pressRow, takeSwallowedClick: drag.takeSwallowedClick, dropDir: osDrop ?? drag.target };
  const start = (kind: 'note' | 'drawing' | 'folder') => useSourcesStore.getState().startCreate(kind);
  const onEmptyMenu = (e: MouseEvent) => {
    if ((e.target as Element).closest('[data-tree-row]')) return;
    const s = useSourcesStore.getState();
    const check = (on: boolean) => (on ? '✓ ' : '');
    openContextMenu(e, [
      ...(agentUsable ? [{ label: t('desktop.agent.newChat'), onSelect: newChat }] : []),
      ...createMenuItems(t, ''),
      {
        label: t('desktop.sources.refreshTree'),
        separated: true,
        onSelect: () => {
          s.unplace();
          s.refreshTree();
        },
      },
      { label: t(showFolderKey()), onSelect: () => void showVaultFolder('workspace').catch((err) => console.warn('[files] reveal failed', err)) },
      {
        label: t('desktop.sources.sort'),
        children: [
          { label: check(sort === 'name') + t('desktop.sources.sortByName'), onSelect: () => s.setTreeSort('name') },
          { label: check(sort === 'time') + t('desktop.sources.sortByTime'), onSelect: () => s.setTreeSort('time') },
        ],
      },
    ]);
  };

  return (
    <div
      ref={root}
      className="zs-tree"
      data-file-tree=""
      role="tree"
      tabIndex={-1}
      onKeyDown={(e) => {
        if (e.key === 'Escape' && !(e.target as Element).closest('input')) useSourcesStore.getState().select('');
      }}
    >
      <div className="zs-tree-toolbar" data-tree-toolbar="">
        {agentUsable && (
          <button type="button" className="zs-tree-tool" title={t('desktop.agent.newChat')} aria-label={t('desktop.agent.newChat')} disabled={agent.busy === true} data-tree-new="chat" onClick={newChat}>
            ✎
          </button>
        )}
        <button type="button" className="zs-tree-tool" title={t('desktop.sources.newNote')} aria-label={t('desktop.sources.newNote')} data-tree-new="note" onClick={() => start('note')}>
          <FileKindIcon kind="note" />
        </button>
        <button type="button" className="zs-tree-tool" title={t('desktop.sources.newDrawing')} aria-label={t('desktop.sources.newDrawing')} data-tree-new="drawing" onClick={() => start('drawing')}>
          <FileKindIcon kind="drawing" />
        </button>
        <button type="button" className="zs-tree-tool" title={t('desktop.sources.newFolder')} aria-label={t('desktop.sources.newFolder')} data-tree-new="folder" onClick={() => start('folder')}>
          +
        </button>
        <button
          type="button"
          className="zs-tree-tool"
          title={t(expandAll ? 'desktop.sources.collapseAll' : 'desktop.sources.expandAll')}
          aria-label={t(expandAll ? 'desktop.sources.collapseAll' : 'desktop.sources.expandAll')}
          aria-pressed={expandAll}
          data-tree-expand={expandAll ? 'all' : 'none'}
          onClick={() => useSourcesStore.getState().toggleExpandAll()}
        >
          {expandAll ? '⊟' : '⊞'}
        </button>
      </div>
      <div className={ctx.dropDir === '' ? 'zs-tree-body is-drop' : 'zs-tree-body'} data-drop-dir="" data-tree-body="" onContextMenu={onEmptyMenu}>
        {agentUsable && <ConversationsGroup folder={conversations} ctx={ctx} />}
        {listing && <RootChildren listing={conversations ? { ...listing, entries: listing.entries.filter((e) => e !== conversations) } : listing} ctx={ctx} />}
      </div>
      {drag.label && (
        <div className="zs-tree-draglabel" style={{ left: drag.label.x + 12, top: drag.label.y + 8 }} data-tree-draglabel="">
          {!drag.label.entry.isDir && <FileKindIcon kind={fileKind(drag.label.entry.path)} />}
          {rowName(drag.label.entry.name)}
        </div>
      )}
      {notices.length > 0 && (
        <div className="zs-tree-notices">
          {notices.map((n) => (
            <div key={n.id} className="zs-tree-notice" role="status" data-tree-notice={n.key}>
              <span>{t(n.key, n.values)}</span>
              <button type="button" className="zs-tree-notice-close" aria-label={t('desktop.sources.dismiss')} title={t('desktop.sources.dismiss')} onClick={() => dismiss(n.id)}>
                ×
              </button>
            </div>
          ))}
        </div>
      )}
      <ConfirmDialog
        open={deleting !== null}
        danger
        title={deleting ? t('desktop.sources.deleteTitle', { name: deleting.name }) : ''}
        body={deleting ? t(deleting.isDir ? 'desktop.sources.deleteFolderBody' : 'desktop.sources.deleteFileBody') : ''}
        confirmLabel={t('desktop.sources.delete')}
        onCancel={() => useSourcesStore.getState().askDelete(null)}
        onConfirm={() => {
          const target = useSourcesStore.getState().deleting;
          useSourcesStore.getState().askDelete(null);
          if (target) void deleteTreeEntry(target.path).then((notice) => notice && notify(notice));
        }}
      />
      {historyFor !== null && <FileHistoryDialog key={historyFor} path={historyFor} />}
    </div>
  );
}

function RootChildren({ listing, ctx }: { listing: TreeFolder; ctx: TreeContext }) {
  return <FolderChildren dir="" entries={listing.entries} more={listing.more} depth={0} ctx={ctx} />;
}
