// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { create } from 'zustand';

import '../../shell/i18n';
import { addDesktopTexts } from '../../shell/i18n/desktopTexts';
import { registerAgentLayer, type AgentLayer, type AgentSetupState } from '../../shell/neighbours';
import { CONVERSATIONS_OPEN_KEY, ConversationsGroup } from './ConversationsGroup';
import type { TreeContext } from './TreeRows';

const ctx: TreeContext = { notify: () => {}, pressRow: () => {}, takeSwallowedClick: () => false, dropDir: null };
const hourAgo = new Date(Date.now() - 3_600_000).toISOString();

function agent(state: Partial<AgentSetupState>) {
  const store = create<AgentSetupState>(() => ({ setupDone: true, providers: [{ installed: true }], chats: [], chatId: null, busy: false, ...state }));
  const layer = {
    store,
    openChat: vi.fn<(id: string) => void>(),
    newChat: vi.fn<() => void>(),
    deleteChat: vi.fn<(id: string) => void>(),
    renameChat: vi.fn<(id: string, title: string) => void>(),
    reveal: vi.fn<() => void>(),
  } satisfies AgentLayer;
  registerAgentLayer(layer);
  return { store, layer };
}

beforeEach(() => {
  addDesktopTexts();
  localStorage.clear();
  window.__ZEMRO_IPC__ = { invoke: async () => ({ entries: [], more: 0 }) as never, listen: async () => () => {} };
});
afterEach(() => {
  cleanup();
  registerAgentLayer(null);
});

describe('the Conversations group', () => {
  it.each([
    ['setup not done', { setupDone: false }],
    ['no provider installed', { providers: [{ installed: false }] }],
  ])('stays away while the agent is not usable: %s', (_, state) => {
    agent(state);
    const { container } = render(<ConversationsGroup folder={undefined} ctx={ctx} />);
    expect(container.innerHTML).toBe('');
  });

  it('lists chats with their times, the current one marked, and opens one unless the agent is busy', () => {
    const { store, layer } = agent({ chats: [{ id: 'c1', title: 'Plans', updatedAt: hourAgo }, { id: 'c2', title: '  ', updatedAt: hourAgo }], chatId: 'c1' });
    render(<ConversationsGroup folder={undefined} ctx={ctx} />);
    expect(screen.getByText('Plans').closest('[data-chat]')?.className).toContain('is-current');
    expect(screen.getByText('New conversation')).toBeTruthy();
    expect(screen.getAllByText('1 hour ago')).toHaveLength(2);
    fireEvent.click(screen.getByText('New conversation'));
    expect(layer.openChat).toHaveBeenCalledWith('c2');
    act(() => store.setState({ busy: true }));
    fireEvent.click(screen.getByText('Plans'));
    expect(layer.openChat).toHaveBeenCalledTimes(1);
    expect(layer.reveal).toHaveBeenCalledTimes(2);
    // The working chat offers no delete.
    expect(screen.getByText('Plans').closest('[data-chat]')?.querySelector('button')).toBeNull();
  });

  it('remembers that it was closed', () => {
    agent({});
    render(<ConversationsGroup folder={undefined} ctx={ctx} />);
    expect(screen.getByText('No conversations yet.')).toBeTruthy();
    fireEvent.click(screen.getByText('Conversations'));
    expect(localStorage.getItem(CONVERSATIONS_OPEN_KEY)).toBe('0');
    expect(screen.queryByText('No conversations yet.')).toBeNull();
  });

  it('deletes a chat only after the dialog, and renames only to a changed title', async () => {
    const { layer } = agent({ chats: [{ id: 'c1', title: 'Plans', updatedAt: hourAgo }] });
    render(<ConversationsGroup folder={undefined} ctx={ctx} />);
    fireEvent.click(screen.getByTitle('Delete'));
    expect(layer.deleteChat).not.toHaveBeenCalled();
    expect(screen.getByText('“Plans” will be deleted for good. Pages it saved to your wiki stay.')).toBeTruthy();
    fireEvent.click(screen.getAllByText('Delete').at(-1)!);
    expect(layer.deleteChat).toHaveBeenCalledWith('c1');

    fireEvent.contextMenu(screen.getByText('Plans'));
    // The shared menu is not mounted here; start the rename as its entry would.
    const { useContextMenuStore } = await import('../../shell/widgets/contextMenu');
    act(() => useContextMenuStore.getState().menu?.items[0].onSelect?.());
    const input = screen.getByLabelText('Conversation name') as HTMLInputElement;
    fireEvent.change(input, { target: { value: ' Plans ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(layer.renameChat).not.toHaveBeenCalled();
    act(() => useContextMenuStore.getState().menu?.items[0].onSelect?.());
    const again = screen.getByLabelText('Conversation name') as HTMLInputElement;
    fireEvent.change(again, { target: { value: ' Trip ' } });
    fireEvent.blur(again);
    expect(layer.renameChat).toHaveBeenCalledWith('c1', 'Trip');
  });
});
