// The Conversations group above the tree while the agent is usable: the
// agent's chats with their relative times, inline rename and a confirmed
// delete, then the workspace's top "conversations" folder. Its open state is
// remembered in local storage by every window. Nothing may be dropped here.
import { useEffect, useRef, useState, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';

import { readStored, writeStored } from '../../model/localStore';
import { agentLayer, isAgentUsable, type AgentLayer } from '../../shell/neighbours';
import { ConfirmDialog } from '../../shell/widgets/ConfirmDialog';
import { openContextMenu } from '../../shell/widgets/contextMenu';
import { useAgentState } from '../agentState';
import type { WorkspaceEntry } from '../commands';
import { relativeTime } from './relativeTime';
import { FolderChildren, type TreeContext } from './TreeRows';
import { useTreeListing } from './useTreeListing';

export const CONVERSATIONS_OPEN_KEY = 'zemro.desktop.conversationsFolderOpen';

/** The workspace's top folder named "conversations" in any case, if listed. */
export const conversationsFolderOf = (entries: readonly WorkspaceEntry[]): WorkspaceEntry | undefined =>
  entries.find((e) => e.isDir && !e.path.includes('/') && e.name.toLowerCase() === 'conversations');

export function ConversationsGroup({ folder, ctx }: { folder: WorkspaceEntry | undefined; ctx: TreeContext }) {
  const { t, i18n } = useTranslation();
  const state = useAgentState();
  const layer = agentLayer();
  const [open, setOpen] = useState(() => readStored(CONVERSATIONS_OPEN_KEY) !== '0');
  const [renaming, setRenaming] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<{ id: string; title: string } | null>(null);
  const listing = useTreeListing(folder?.path ?? 'conversations', open && folder !== undefined);
  const chats = state.chats ?? [];
  if (!isAgentUsable(state) || !layer) return null;

  const toggle = (next: boolean) => {
    setOpen(next);
    writeStored(CONVERSATIONS_OPEN_KEY, next ? '1' : '0');
  };
  const newChat = () => {
    layer.newChat?.();
    layer.reveal?.();
    toggle(true);
  };
  const working = (id: string) => state.busy === true && state.chatId === id;
  const title = (chat: { title: string }) => chat.title.trim() || t('desktop.agent.untitled');
  const menu = (e: MouseEvent, chat: { id: string; title: string }) =>
    openContextMenu(e, [
      { label: t('desktop.agent.renameChat'), onSelect: () => setRenaming(chat.id) },
      ...(working(chat.id) ? [] : [{ label: t('desktop.sources.delete'), danger: true, onSelect: () => setDeleting({ id: chat.id, title: title(chat) }) }]),
    ]);

  return (
    <div className="zs-convs" data-conversations-group="">
      <div className="zs-convs-head">
        <button type="button" className="zs-tree-row zs-convs-toggle" aria-expanded={open} onClick={() => toggle(!open)} data-conversations-toggle="">
          <span className={open ? 'zs-tree-caret is-open' : 'zs-tree-caret'} aria-hidden="true">
            ›
          </span>
          <span className="zs-tree-name">{t('desktop.agent.history')}</span>
          <span className="zs-convs-count">{chats.length}</span>
        </button>
        <button type="button" className="zs-tree-tool" title={t('desktop.agent.newChat')} aria-label={t('desktop.agent.newChat')} onClick={newChat} data-conversations-new="">
          +
        </button>
      </div>
      {open && (
        <div role="group">
          <button type="button" className="zs-tree-row zs-convs-chat" style={{ paddingLeft: 20 }} onClick={newChat} disabled={state.busy === true}>
            {t('desktop.agent.newChat')}
          </button>
          {chats.length === 0 && <div className="zs-tree-more">{t('desktop.agent.noHistory')}</div>}
          {chats.map((chat) => (
            <div
              key={chat.id}
              className={`zs-tree-row zs-convs-chat${state.chatId === chat.id ? ' is-current' : ''}`}
              style={{ paddingLeft: 20 }}
              data-chat={chat.id}
              onClick={() => {
                if (renaming === chat.id) return;
                layer.reveal?.();
                if (!state.busy) layer.openChat?.(chat.id);
              }}
              onContextMenu={(e) => menu(e, chat)}
            >
              {renaming === chat.id ? (
                <ChatRename layer={layer} id={chat.id} title={chat.title} done={() => setRenaming(null)} />
              ) : (
                <>
                  <span className="zs-tree-name">{title(chat)}</span>
                  <span className="zs-convs-time">{relativeTime(chat.updatedAt, i18n.language)}</span>
                  {!working(chat.id) && (
                    <button
                      type="button"
                      className="zs-tree-notice-close"
                      aria-label={t('desktop.sources.delete')}
                      title={t('desktop.sources.delete')}
                      onClick={(e) => {
                        e.stopPropagation();
                        setDeleting({ id: chat.id, title: title(chat) });
                      }}
                    >
                      ×
                    </button>
                  )}
                </>
              )}
            </div>
          ))}
          {folder && listing && <FolderChildren dir={folder.path} entries={listing.entries} more={listing.more} depth={1} ctx={ctx} />}
        </div>
      )}
      <ConfirmDialog
        open={deleting !== null}
        danger
        title={t('desktop.agent.deleteChatTitle')}
        body={deleting ? t('desktop.agent.deleteChatBody', { title: deleting.title }) : ''}
        confirmLabel={t('desktop.agent.deleteChatConfirm')}
        onCancel={() => setDeleting(null)}
        onConfirm={() => {
          const id = deleting?.id;
          setDeleting(null);
          if (id) Promise.resolve(layer.deleteChat?.(id)).catch((e) => console.warn('[agent] chat not deleted', e));
        }}
      />
    </div>
  );
}

/** Enter or leaving saves, Escape cancels; an unchanged title after trimming changes nothing. */
function ChatRename({ layer, id, title, done }: { layer: AgentLayer; id: string; title: string; done: () => void }) {
  const { t } = useTranslation();
  const input = useRef<HTMLInputElement>(null);
  const finished = useRef(false);
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);
  const finish = (save: boolean) => {
    if (finished.current) return;
    finished.current = true;
    const next = input.current?.value.trim() ?? '';
    if (save && next !== '' && next !== title.trim()) Promise.resolve(layer.renameChat?.(id, next)).catch((e) => console.warn('[agent] chat not renamed', e));
    done();
  };
  return (
    <input
      ref={input}
      className="zs-tree-input"
      defaultValue={title}
      aria-label={t('desktop.agent.chatName')}
      onClick={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        if (e.key === 'Enter') finish(true);
        else if (e.key === 'Escape') finish(false);
      }}
      onBlur={() => finish(true)}
    />
  );
}
