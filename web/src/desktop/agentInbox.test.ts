// The local agent inbox over an in-memory table: adding, resolving and
// reopening rows, retiring older saves of the same page, removing listed
// pages, and the main window's load and reload.

import { describe, expect, it, vi } from 'vitest';
import type { AgentInboxRecord, AgentInboxStatus } from '../store/desktop/rows';
import { AgentInbox, agentPageKey, type AgentInboxRepository } from './agentInbox';

class Table implements AgentInboxRepository {
  rows: AgentInboxRecord[] = [];
  refuse = new Set<string>();
  notices: string[] = [];
  loadAgentInbox = async () => this.rows.map((r) => ({ ...r }));
  loadUnreadableAgentInbox = async () => [];
  putAgentInbox = async (item: AgentInboxRecord) => {
    this.rows.push({ ...item });
  };
  retirePendingAgentInbox = async (id: string, payload: unknown) => {
    const row = this.rows.find((r) => r.id === id && r.status === 'pending');
    if (!row || this.refuse.has(id)) return false;
    if (payload === null) row.status = 'superseded';
    else row.payload = payload;
    return true;
  };
  setAgentInboxStatus = async (id: string, status: AgentInboxStatus, reopened = false) => {
    const row = this.rows.find((r) => r.id === id)!;
    row.status = status;
    // Kept with the row, as the database does.
    if (reopened) row.reopened = true;
    this.notices.push(`${id} ${status}${reopened ? ' reopened' : ''}`);
  };
  save(id: string, createdAt: string, nodes: unknown[]): this {
    this.rows.push({ id, source: 'claude', createdAt, payload: { nodes }, status: 'pending' });
    return this;
  }
}

const page = (title: string, category_path = 'Cloud', extra: Record<string, unknown> = {}) => ({ title, category_path, body_md: `${title} body.`, ...extra });

function inboxOver(table: Table, hydrated = true) {
  const loadInbox = vi.fn(async () => {});
  const inbox = new AgentInbox(table, { getState: () => ({ hydrated, loadInbox }) }, () => Date.parse('2026-03-01T10:00:00.000Z'));
  return { inbox, loadInbox };
}

describe('rows', () => {
  it('adds a pending row under a new id, runs the retire step and asks for a pull; resolves and reopens', async () => {
    const table = new Table().save('local_agent_old', '2026-03-01T09:00:00.000Z', [page('Queues')]);
    const { inbox, loadInbox } = inboxOver(table);
    await inbox.load();
    const retire = vi.fn(async () => {
      throw new Error('no');
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const id = await inbox.add({ nodes: [page('Storage')] }, 'codex', retire);

    expect(id).toMatch(/^local_agent_[0-9a-z]+$/);
    expect(id.slice('local_agent_'.length, -6)).toBe(Date.parse('2026-03-01T10:00:00.000Z').toString(36));
    expect(retire).toHaveBeenCalledWith(id);
    expect(warn).toHaveBeenCalledWith('[agent inbox] retire failed', expect.any(Error));
    expect(loadInbox).toHaveBeenCalledTimes(2);
    expect(inbox.items().map((i) => [i.id, i.source, i.handledBefore])).toEqual([
      ['local_agent_old', 'claude', undefined],
      [id, 'codex', undefined],
    ]);

    await inbox.resolve('local_agent_old', 'merged');
    expect(inbox.items().map((i) => i.id)).toEqual([id]);
    await inbox.reopen('local_agent_old');
    expect(inbox.items()[0]).toMatchObject({ id: 'local_agent_old', handledBefore: true });
    expect(table.notices).toEqual(['local_agent_old merged', 'local_agent_old pending reopened']);
    expect(inbox.pendingIngestPayloads().map((p) => p.id)).toEqual([id, 'local_agent_old']);

    // A later run of the program reads the fact from the row.
    const { inbox: later } = inboxOver(table);
    await later.load();
    expect(later.items().map((i) => [i.id, i.handledBefore])).toEqual([
      ['local_agent_old', true],
      [id, undefined],
    ]);
  });

  it('loads once, in the main window, and reloads only after that, marking reopened rows', async () => {
    const table = new Table().save('local_agent_a', '2026-03-01T09:00:00.000Z', [page('A')]);
    const { inbox, loadInbox } = inboxOver(table, false);
    await inbox.reload(['local_agent_a']);
    expect(inbox.items()).toEqual([]);
    await inbox.load();
    expect(loadInbox).not.toHaveBeenCalled();
    table.save('local_agent_b', '2026-03-01T09:30:00.000Z', [page('B')]);
    await inbox.reload(['local_agent_a']);
    expect(inbox.items().map((i) => [i.id, i.handledBefore])).toEqual([
      ['local_agent_a', true],
      ['local_agent_b', undefined],
    ]);
  });
});

describe('older versions', () => {
  it('takes a page saved again out of the older saves and names the titles replaced everywhere', async () => {
    const table = new Table()
      .save('local_agent_1', '2026-03-01T08:00:00.000Z', [page('Storage'), page('Queues')])
      .save('local_agent_2', '2026-03-01T08:30:00.000Z', [page('storage ', 'cloud')])
      .save('local_agent_3', '2026-03-01T08:40:00.000Z', [page('Storage', 'Other chapter')])
      .save('local_agent_4', '2026-03-01T08:50:00.000Z', [page('Caches'), page('Notes')]);
    table.rows.push({ id: 'local_agent_5', source: 'claude', createdAt: '2026-03-01T08:55:00.000Z', payload: { type: 'changeset', ops: [] }, status: 'pending' });
    table.refuse.add('local_agent_4');
    const { inbox } = inboxOver(table);
    await inbox.load();
    const id = await inbox.add({ nodes: [page('Storage'), page('Caches'), page('Notes', 'Cloud', { force_new: true })] }, 'claude');
    vi.spyOn(console, 'warn').mockImplementation(() => {});

    const replaced = await inbox.retireOlderVersions(id, [page('Storage'), page('Caches'), page('Notes', 'Cloud', { force_new: true })]);
    expect(replaced).toEqual(['Storage']);
    const row = (rid: string) => table.rows.find((r) => r.id === rid)!;
    expect(row('local_agent_1')).toMatchObject({ status: 'pending', payload: { nodes: [page('Queues')] } });
    expect(row('local_agent_2').status).toBe('superseded');
    expect(row('local_agent_3').payload).toEqual({ nodes: [page('Storage', 'Other chapter')] });
    expect(row('local_agent_4').payload).toEqual({ nodes: [page('Caches'), page('Notes')] });
    expect(inbox.items().map((i) => i.id)).not.toContain('local_agent_2');
  });

  it('removes listed pages by place, or by key when the place moved; a row left without pages is superseded', async () => {
    const table = new Table()
      .save('local_agent_1', '2026-03-01T08:00:00.000Z', [page('A'), page('B'), page('C')])
      .save('local_agent_2', '2026-03-01T08:30:00.000Z', [page('D')]);
    const { inbox } = inboxOver(table);
    await inbox.load();
    await inbox.removeListedPages([
      { rowId: 'local_agent_1', index: 0, key: agentPageKey(page('A')) },
      { rowId: 'local_agent_1', index: 0, key: agentPageKey(page('C')) },
      { rowId: 'local_agent_2', index: 0, key: agentPageKey(page('D')) },
    ]);
    expect(table.rows[0].payload).toEqual({ nodes: [page('B')] });
    expect(table.rows[1].status).toBe('superseded');
  });
});
