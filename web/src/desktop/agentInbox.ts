// The local agent inbox: saves and edit proposals of the coding agents on this
// machine, kept as rows of agent_inbox. The main window loads the rows and
// keeps a copy in memory that the store's inbox reads through the bridge and
// the tool server reads and writes; other windows only resolve and reopen.

import { envelopeType, type InboxItem } from '../model/change';
import { chapterKey, titleKey } from '../model/ingestMatch';
import type { AgentInboxRecord, AgentInboxStatus } from '../store/desktop/rows';
import { LOCAL_AGENT_PREFIX, type InboxBridge, type InboxResolveStatus, type SetAsideMessage } from '../store/inbox/types';
import { isPlainObject } from '../model/values';

/** How long the tool server waits for the first load. */
export const AGENT_INBOX_LOAD_WAIT_MS = 10_000;

export interface AgentInboxRepository {
  loadAgentInbox(): Promise<AgentInboxRecord[]>;
  /** Pending rows whose payload cannot be read, with the reason. */
  loadUnreadableAgentInbox(): Promise<SetAsideMessage[]>;
  putAgentInbox(item: AgentInboxRecord): Promise<void>;
  retirePendingAgentInbox(id: string, payload: unknown): Promise<boolean>;
  setAgentInboxStatus(id: string, status: AgentInboxStatus, reopened?: boolean): Promise<void>;
}

export interface AgentInboxStore {
  getState(): { hydrated: boolean; loadInbox(): Promise<void> };
}

/** "local_agent_", the time in base 36 and six random base-36 characters. */
export function newAgentInboxId(nowMs: number): string {
  const bytes = crypto.getRandomValues(new Uint8Array(6));
  const tail = [...bytes].map((b) => (b % 36).toString(36)).join('');
  return `${LOCAL_AGENT_PREFIX}${nowMs.toString(36)}${tail}`;
}

/** Title key and chapter key of a page object: two saves of one page share it. */
export function agentPageKey(node: unknown): string {
  if (!isPlainObject(node)) return '';
  return `${titleKey(node.title)}\u0000${chapterKey(node.category_path)}`;
}

const titled = (node: unknown): boolean => isPlainObject(node) && typeof node.title === 'string' && node.title.trim() !== '';

function ingestNodes(row: AgentInboxRecord): unknown[] | null {
  if (envelopeType(row.payload) !== 'ingest') return null;
  const nodes = (row.payload as { nodes?: unknown }).nodes;
  return Array.isArray(nodes) ? nodes : null;
}

export interface ListedPage {
  rowId: string;
  /** The page's place in its row when it was listed. */
  index: number;
  /** Its agentPageKey then. */
  key: string;
}

let installed: AgentInbox | null = null;

/** This window's local agent inbox, once the desktop layer made it (the tool server's way in). */
export function localAgentInbox(): AgentInbox | null {
  return installed;
}

export function installAgentInbox(inbox: AgentInbox): AgentInbox {
  installed = inbox;
  return inbox;
}

export class AgentInbox implements InboxBridge {
  private rows: AgentInboxRecord[] = [];
  private unreadable: SetAsideMessage[] = [];
  /** Rows reopened in another window since the rows were read; the rows themselves keep the fact too. */
  private readonly reopened = new Set<string>();
  private loaded = false;
  private loading: Promise<void> | null = null;

  constructor(
    private readonly repo: AgentInboxRepository,
    private readonly store: AgentInboxStore,
    private readonly now: () => number = Date.now,
  ) {}

  items(): InboxItem[] {
    return this.pending().map((row) => {
      const item: InboxItem = { id: row.id, source: row.source, createdAt: row.createdAt, payload: row.payload as InboxItem['payload'] };
      if (row.reopened || this.reopened.has(row.id)) item.handledBefore = true;
      return item;
    });
  }

  setAside(): SetAsideMessage[] {
    return this.unreadable.map((row) => ({ ...row }));
  }

  async resolve(id: string, status: InboxResolveStatus): Promise<void> {
    await this.repo.setAgentInboxStatus(id, status);
    this.setStatus(id, status);
    this.unreadable = this.unreadable.filter((row) => row.id !== id);
  }

  async reopen(id: string): Promise<void> {
    this.reopened.add(id);
    await this.repo.setAgentInboxStatus(id, 'pending', true);
    this.setStatus(id, 'pending');
    const row = this.rows.find((r) => r.id === id);
    if (row) row.reopened = true;
  }

  /** Stores a new pending message, runs the retire step with its id, asks for a pull; the new id. */
  async add(payload: unknown, source: string, retire?: (id: string) => Promise<unknown>): Promise<string> {
    const nowMs = this.now();
    const row: AgentInboxRecord = { id: newAgentInboxId(nowMs), source, createdAt: new Date(nowMs).toISOString(), payload, status: 'pending' };
    await this.repo.putAgentInbox(row);
    this.rows.push(row);
    if (retire) {
      try {
        await retire(row.id);
      } catch (error) {
        console.warn('[agent inbox] retire failed', error);
      }
    }
    this.pull();
    return row.id;
  }

  /**
   * Takes the pages that a new message saves again out of the older pending
   * saves. Answers the titles of the new pages that replaced an older version
   * everywhere one was waiting.
   */
  async retireOlderVersions(newId: string, pages: readonly unknown[]): Promise<string[]> {
    const fresh = new Map<string, string>();
    for (const page of pages) {
      if (!titled(page) || !isPlainObject(page) || page.force_new === true || (typeof page.target_id === 'string' && page.target_id !== '')) continue;
      const key = agentPageKey(page);
      if (!fresh.has(key)) fresh.set(key, String(page.title));
    }
    if (fresh.size === 0) return [];
    const replaced = new Set<string>();
    const failed = new Set<string>();
    for (const row of this.pending()) {
      if (row.id === newId) continue;
      const nodes = ingestNodes(row);
      if (!nodes) continue;
      const hit = new Set<string>();
      const kept = nodes.filter((node) => {
        const key = agentPageKey(node);
        if (!titled(node) || !fresh.has(key)) return true;
        hit.add(key);
        return false;
      });
      if (hit.size === 0) continue;
      const ok = await this.retireRow(row, kept);
      for (const key of hit) (ok ? replaced : failed).add(key);
      if (!ok) console.warn('[agent inbox] could not retire an older version');
    }
    return [...fresh].filter(([key]) => replaced.has(key) && !failed.has(key)).map(([, title]) => title);
  }

  /** Takes listed pages out of their rows: by place when it still holds that page, else by key. */
  async removeListedPages(entries: readonly ListedPage[]): Promise<void> {
    const byRow = new Map<string, ListedPage[]>();
    for (const entry of entries) byRow.set(entry.rowId, [...(byRow.get(entry.rowId) ?? []), entry]);
    for (const [rowId, listed] of byRow) {
      const row = this.pending().find((r) => r.id === rowId);
      const nodes = row ? ingestNodes(row) : null;
      if (!row || !nodes) continue;
      const drop = new Set<number>();
      for (const entry of listed) {
        if (!drop.has(entry.index) && agentPageKey(nodes[entry.index]) === entry.key) {
          drop.add(entry.index);
          continue;
        }
        const at = nodes.findIndex((node, i) => !drop.has(i) && agentPageKey(node) === entry.key);
        if (at >= 0) drop.add(at);
      }
      if (drop.size === 0) continue;
      if (!(await this.retireRow(row, nodes.filter((_, i) => !drop.has(i))))) {
        console.warn('[agent inbox] could not remove a listed page');
      }
    }
  }

  /** Every pending payload. */
  pendingPayloads(): unknown[] {
    return this.pending().map((row) => row.payload);
  }

  /** Pending saves, newest first. */
  pendingIngestPayloads(): { id: string; source: string; payload: unknown }[] {
    return this.pending()
      .filter((row) => envelopeType(row.payload) === 'ingest')
      .reverse()
      .map((row) => ({ id: row.id, source: row.source, payload: row.payload }));
  }

  /** Main window, once at start: every row, then a pull when the store is ready. */
  load(): Promise<void> {
    this.loading ??= (async () => {
      try {
        this.rows = await this.repo.loadAgentInbox();
        this.unreadable = await this.repo.loadUnreadableAgentInbox();
        this.reopened.clear();
        this.loaded = true;
        if (this.store.getState().hydrated) this.pull();
      } catch (error) {
        console.warn('[agent inbox] load failed', error);
      }
    })();
    return this.loading;
  }

  /** What the tool server waits for before it answers: the first load, 10 s at most. */
  async ready(): Promise<void> {
    let timer: ReturnType<typeof setTimeout> | undefined;
    await Promise.race([this.load(), new Promise<void>((resolve) => (timer = setTimeout(resolve, AGENT_INBOX_LOAD_WAIT_MS)))]);
    clearTimeout(timer);
  }

  /** Another window wrote rows: mark its reopened ids, read the rows again, pull. */
  async reload(reopenedIds: readonly string[]): Promise<void> {
    if (!this.loaded) return;
    for (const id of reopenedIds) this.reopened.add(id);
    this.rows = await this.repo.loadAgentInbox();
    this.unreadable = await this.repo.loadUnreadableAgentInbox();
    if (this.store.getState().hydrated) this.pull();
  }

  private pending(): AgentInboxRecord[] {
    return this.rows.filter((row) => row.status === 'pending');
  }

  private setStatus(id: string, status: AgentInboxStatus): void {
    const row = this.rows.find((r) => r.id === id);
    if (row) row.status = status;
  }

  /** A row left without a titled page is superseded, else it keeps the pages left; false when nothing changed. */
  private async retireRow(row: AgentInboxRecord, kept: unknown[]): Promise<boolean> {
    const payload = kept.some(titled) ? { ...(row.payload as object), nodes: kept } : null;
    try {
      if (!(await this.repo.retirePendingAgentInbox(row.id, payload))) return false;
    } catch (error) {
      console.warn('[agent inbox] write failed', error);
      return false;
    }
    if (payload) row.payload = payload;
    else row.status = 'superseded';
    return true;
  }

  private pull(): void {
    this.store
      .getState()
      .loadInbox()
      .catch(() => {});
  }
}
