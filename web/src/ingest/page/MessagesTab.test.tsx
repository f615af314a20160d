// @vitest-environment jsdom
// Messages the inbox sets aside (a payload that is no JSON, too large, or not a
// change envelope) are listed in the Messages tab as unreadable, with their
// reason, counted among the waiting ones, and can be discarded where they live.
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AgentInbox, type AgentInboxRepository } from '../../desktop/agentInbox';
import '../../shell/i18n';
import { registerDesktopBridge } from '../../shell/bridge';
import { useAppStore } from '../../store/appStore';
import type { AgentInboxRecord, AgentInboxStatus } from '../../store/desktop/rows';
import type { SetAsideMessage } from '../../store/inbox/types';
import { KnowledgeBaseSnapshot } from '../../store/memoryRepository';
import { setRepository } from '../../store/repository';
import { MessagesTab } from './MessagesTab';

const AT = '2026-03-01T09:00:00.000Z';

/** agent_inbox as rows: readable ones and ones whose payload is no JSON. */
class Table implements AgentInboxRepository {
  rows: AgentInboxRecord[] = [];
  unreadable: (SetAsideMessage & { status: AgentInboxStatus })[] = [];
  loadAgentInbox = async () => this.rows.map((row) => ({ ...row }));
  loadUnreadableAgentInbox = async () => this.unreadable.filter((row) => row.status === 'pending').map(({ id, source, reason }) => ({ id, source, reason }));
  putAgentInbox = async (row: AgentInboxRecord) => {
    this.rows.push(row);
  };
  retirePendingAgentInbox = async () => false;
  setAgentInboxStatus = vi.fn(async (id: string, status: AgentInboxStatus) => {
    for (const row of [...this.rows, ...this.unreadable]) if (row.id === id) row.status = status;
  });
}

const row = (id: string, payload: unknown): AgentInboxRecord => ({ id, source: 'claude', createdAt: AT, payload, status: 'pending' });
const page = { title: 'Queues', category_path: 'Systems', summary: '', body_md: 'Queues explained.' };

let table: Table;

beforeEach(async () => {
  localStorage.clear();
  localStorage.setItem('zemro.starterInbox', 'consumed');
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  table = new Table();
  table.rows.push(
    row('local_agent_good', { type: 'ingest', nodes: [page] }),
    row('local_agent_huge', { type: 'ingest', nodes: [{ ...page, body_md: 'x'.repeat(300_000) }] }),
    row('local_agent_odd', { type: 'poem', lines: [] }),
  );
  table.unreadable.push({ id: 'local_agent_broken', source: 'codex', reason: 'payload is not valid JSON', status: 'pending' });
  setRepository(new KnowledgeBaseSnapshot({ trees: [], nodes: [] }));
  useAppStore.setState({ user: null, autoImportSince: null, inboxItems: [], inboxSetAside: [] });
});

/** The main window's inbox over the table, as the desktop layer installs it, and the tab. */
async function showTab() {
  const inbox = new AgentInbox(table, useAppStore);
  await inbox.load();
  registerDesktopBridge({ inbox, reviewSetting: { get: () => null, set: () => {} } });
  render(<MessagesTab onOpen={() => {}} onManual={() => {}} />);
}

afterEach(() => {
  cleanup();
  registerDesktopBridge({});
  vi.restoreAllMocks();
});

const unreadableRows = () => [...document.querySelectorAll('[data-set-aside]')].map((el) => el.getAttribute('data-set-aside'));

describe('messages set aside', () => {
  it('lists each with its reason, counts it as waiting, and discards it where it lives', async () => {
    await showTab();

    await waitFor(() => expect(unreadableRows()).toEqual(['local_agent_huge', 'local_agent_odd', 'local_agent_broken']));
    const list = screen.getByRole('list', { name: 'Could not be read' });
    for (const reason of ['payload exceeds 256KB', 'unknown payload type "poem"', 'payload is not valid JSON']) {
      expect(within(list).getByText(reason)).toBeTruthy();
    }
    // The readable message is listed as usual; all four wait.
    expect(document.querySelector('[data-inbox-item="local_agent_good"]')).not.toBeNull();
    expect(screen.getByText('4 waiting for review')).toBeTruthy();

    fireEvent.click(within(document.querySelector('[data-set-aside="local_agent_broken"]')!).getByRole('button', { name: 'Discard' }));
    await waitFor(() => expect(unreadableRows()).toEqual(['local_agent_huge', 'local_agent_odd']));
    expect(table.setAgentInboxStatus).toHaveBeenCalledWith('local_agent_broken', 'discarded');
    expect(screen.getByText('3 waiting for review')).toBeTruthy();

    // A later pull reads the rows again: the discarded one stays away, the others stay listed.
    await useAppStore.getState().loadInbox();
    await waitFor(() => expect(unreadableRows()).toEqual(['local_agent_huge', 'local_agent_odd']));
  });

  it('shows them when no readable message waits', async () => {
    table.rows = table.rows.filter((r) => r.id !== 'local_agent_good');
    await showTab();
    await waitFor(() => expect(unreadableRows()).toHaveLength(3));
    expect(screen.getByText('3 waiting for review')).toBeTruthy();
  });
});
