// A small wiki for the tool tests: pages of one active volume, their quizzes
// and answers, and the pending messages of the agent inbox, behind the same
// ToolEnv the catalogue hands the real tools.
import { DEFAULT_MEMORY_SETTINGS } from '../../../model/memory';
import { testNode } from '../../../model/testing/node';
import type { Quiz, ReviewLogEntry, Volume, WikiNode } from '../../../model/types';
import type { ToolContext } from '../../catalogue';
import { AgentInbox } from '../../../desktop/agentInbox';
import type { QueueingInbox, ToolEnv, ToolStoreState } from '../env';

export const VOLUME: Volume = { id: 't_0001', name: 'Main', status: 'active', createdAt: '2024-01-01T00:00:00.000Z', archivedAt: null };

export const CONTEXT: ToolContext = { source: 'claude', conn: 1, panel: true };

let counter = 0;

/** A page of the test volume; ids run on unless given. */
export function page(title: string, fields: Partial<WikiNode> = {}): WikiNode {
  counter++;
  return testNode({ id: `n_${String(counter).padStart(4, '0')}_test`, title, bodyMd: `Body of ${title}.`, ...fields });
}

export interface WikiFixture {
  pages?: WikiNode[];
  quizzes?: Quiz[];
  reviewLog?: ReviewLogEntry[];
  trees?: Volume[];
  /** Pending inbox payloads, oldest first. */
  inbox?: unknown[];
  hydrateError?: string | null;
  now?: number;
}

export function toolEnv(fixture: WikiFixture = {}): ToolEnv {
  const state: ToolStoreState = {
    hydrated: true,
    hydrateError: fixture.hydrateError ?? null,
    nodes: fixture.pages ?? [],
    trees: fixture.trees ?? [VOLUME],
    quizzes: fixture.quizzes ?? [],
    reviewLog: fixture.reviewLog ?? [],
    activeTreeId: VOLUME.id,
    memorySettings: { ...DEFAULT_MEMORY_SETTINGS },
    ensureActiveVolumeLoaded: async () => {},
  };
  const inbox = pendingInbox(fixture.inbox ?? []);
  return {
    store: { getState: () => state },
    repository: () => {
      throw new Error('the loaded store answers');
    },
    inbox: () => inbox,
    now: () => fixture.now ?? Date.parse('2024-06-01T00:00:00.000Z'),
  };
}

/** A message the fake inbox holds; `status` turns "superseded" when a newer save retires all its drafts. */
export interface FakeInboxRow {
  id: string;
  source: string;
  payload: unknown;
  status: 'pending' | 'superseded';
}

export type FakeInbox = QueueingInbox & { rows: FakeInboxRow[] };

const isIngest = (payload: unknown) => typeof payload === 'object' && payload !== null && !('type' in payload);

/** An inbox whose pending messages carry these payloads, oldest first; `add` appends, retiring works as the real inbox's. */
export function pendingInbox(payloads: readonly unknown[]): FakeInbox {
  const rows: FakeInboxRow[] = payloads.map((payload, i) => ({ id: `local_agent_${i}`, source: 'claude', payload, status: 'pending' }));
  const pending = () => rows.filter((row) => row.status === 'pending');
  // Retiring runs the real inbox's rules over a copy of the pending rows; its writes land in `rows`.
  const retiringInbox = async () => {
    const inbox = new AgentInbox(
      {
        loadAgentInbox: async () => pending().map((row) => ({ ...row, createdAt: '2024-06-01T00:00:00.000Z' })),
        loadUnreadableAgentInbox: async () => [],
        putAgentInbox: async () => {},
        retirePendingAgentInbox: async (id, payload) => {
          const row = rows.find((r) => r.id === id && r.status === 'pending');
          if (!row) return false;
          if (payload === null) row.status = 'superseded';
          else row.payload = payload;
          return true;
        },
        setAgentInboxStatus: async () => {},
      },
      { getState: () => ({ hydrated: false, loadInbox: async () => {} }) },
    );
    await inbox.load();
    return inbox;
  };
  return {
    rows,
    pendingPayloads: () => pending().map((row) => row.payload),
    pendingIngestPayloads: () =>
      pending()
        .filter((row) => isIngest(row.payload))
        .map(({ id, source, payload }) => ({ id, source, payload }))
        .reverse(),
    async add(payload, source, retire) {
      const id = `local_agent_${rows.length}`;
      rows.push({ id, source, payload, status: 'pending' });
      if (retire) await retire(id);
      return id;
    },
    async retireOlderVersions(newId, pages) {
      return (await retiringInbox()).retireOlderVersions(newId, pages);
    },
    async removeListedPages(entries) {
      await (await retiringInbox()).removeListedPages(entries);
    },
  };
}

/** The text of a result's first item. */
export function textOf(result: { content: { type: string; text?: string }[] } | undefined): string {
  const item = result?.content[0];
  return item && item.type === 'text' ? (item.text ?? '') : '';
}
