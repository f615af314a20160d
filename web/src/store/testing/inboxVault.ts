// A temporary vault with four pages and a store over it whose inbox routing
// is recorded instead of reaching a bridge or the cloud, for the tests of the
// changeset apply and the page change decisions.

import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect } from 'vitest';
import type { ChangesetOp, InboxItem } from '../../model/change';
import { setInboxStorage } from '../../model/changeInbox';
import type { Quiz, WikiNode } from '../../model/types';
import { createAppStore, type AppStore } from '../appStore';
import type { DesktopRepository } from '../desktop/repository';
import { bodyOfText } from '../desktop/pages';
import { contractPage } from './repositoryContract';
import { openTestVault, type TestVault } from './nodeVault';

export const T0 = Date.parse('2030-03-01T10:00:00.000Z');
export const NOW = new Date(T0).toISOString();
export const A = 'n_0001_aaaa';
export const B = 'n_0002_bbbb';
export const C = 'n_0003_cccc';
export const D = 'n_0004_dddd';

export function page(id: string, title: string, body: string, extra: Partial<WikiNode> = {}): WikiNode {
  return contractPage(id, { title, bodyMd: body, createdAt: NOW, updatedAt: NOW, sortOrder: Number(id.slice(2, 6)) * 1000, ...extra });
}

/** Alpha, Beta (locked), Gamma (another chapter) and Delta. */
export const fixturePages = (): WikiNode[] => [
  page(A, 'Alpha', '# Alpha\n\nFirst paragraph.\n\nSecond paragraph.'),
  page(B, 'Beta', 'Beta body.', { locked: true, provenance: 'user_locked', tags: ['old'] }),
  page(C, 'Gamma', 'Gamma body.', { categoryPath: 'Cloud/Other' }),
  page(D, 'Delta', 'Delta body.'),
];

export const quiz = (nodeId: string, n: number, prompt: string): Quiz => ({ id: `${nodeId}_q${n}`, nodeId, kind: 'truefalse', prompt, answer: 'True' });

export function changeset(id: string, ops: ChangesetOp[], extra: Partial<InboxItem> = {}): InboxItem {
  return { id, source: 'claude', createdAt: NOW, payload: { type: 'changeset', intent: `intent of ${id}`, ops }, ...extra };
}

export interface InboxVault {
  vault: TestVault;
  repo: DesktopRepository;
  /** Local storage of the inbox's ledgers. */
  ledgers: Map<string, string>;
  resolved: [string, string][];
  rewritten: [string, unknown][];
  reopened: string[];
  /** Stores the fixture pages and quizzes and a hydrated store listing the items. */
  store: (items?: InboxItem[], quizzes?: Quiz[]) => Promise<AppStore>;
  q: <T = Record<string, unknown>>(sql: string) => T[];
  fileOf: (id: string) => string;
  fileText: (id: string) => string;
  bodyOnDisk: (id: string) => string;
  /** Every row of every table and every file of the vault. */
  everything: () => { tables: Record<string, unknown[]>; files: Record<string, string> };
  /** Moves the store's clock on. */
  advance: (ms: number) => void;
  dispose: () => void;
}

export async function openInboxVault(): Promise<InboxVault> {
  const vault = await openTestVault();
  const repo = vault.repository();
  const ledgers = new Map<string, string>();
  setInboxStorage({ getItem: (k) => ledgers.get(k) ?? null, setItem: (k, v) => void ledgers.set(k, v) });
  const resolved: [string, string][] = [];
  const rewritten: [string, unknown][] = [];
  const reopened: string[] = [];
  let clock = T0;
  const q = <T = Record<string, unknown>>(sql: string) => vault.db.query<T>(sql);
  const fileOf = (id: string) => vault.file('t_0001', `${id}.md`);
  const fileText = (id: string) => readFileSync(fileOf(id), 'utf8');

  return {
    vault,
    repo,
    ledgers,
    resolved,
    rewritten,
    reopened,
    async store(items = [], quizzes = []) {
      await repo.writeBatch({ nodes: fixturePages() });
      for (const id of new Set(quizzes.map((x) => x.nodeId))) await repo.replaceNodeQuizzes(id, quizzes.filter((x) => x.nodeId === id));
      const store = createAppStore({ repository: () => repo, now: () => clock });
      await store.getState().hydrate();
      expect(store.getState().hydrateError).toBeNull();
      store.setState({
        inboxItems: items,
        resolveInboxItem: async (id: string, status: string) => void resolved.push([id, status]),
        rewriteInboxPayload: async (id: string, payload: unknown) => void rewritten.push([id, payload]),
        reopenInboxMessage: async (id: string) => void reopened.push(id),
      } as never);
      await store.getState().settleWrites();
      return store;
    },
    q,
    fileOf,
    fileText,
    bodyOnDisk: (id) => bodyOfText(fileText(id)),
    everything() {
      const names = q<{ name: string }>("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
      const tables = Object.fromEntries(names.map(({ name }) => [name, q(`SELECT * FROM "${name}" ORDER BY rowid`)]));
      const files: Record<string, string> = {};
      const walk = (dir: string, prefix: string) => {
        for (const entry of readdirSync(dir, { withFileTypes: true })) {
          if (entry.isDirectory()) walk(join(dir, entry.name), `${prefix}${entry.name}/`);
          else files[`${prefix}${entry.name}`] = readFileSync(join(dir, entry.name), 'utf8');
        }
      };
      walk(vault.wikiRoot, '');
      return { tables, files };
    },
    advance(ms) {
      clock += ms;
    },
    dispose() {
      vault.dispose();
      setInboxStorage(undefined);
    },
  };
}
