import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { ChangeEnvelope, InboxItem } from './change';
import {
  addConsumedOps,
  claimAutoImport,
  collapseAllSections,
  collapsedSectionsFor,
  dropConsumedOps,
  forgetConsumedOps,
  isKeptInInbox,
  keepInInbox,
  keptInInboxFor,
  listReopened,
  pruneConsumedOps,
  pruneKeptInInbox,
  readConsumedOps,
  readResolveIntent,
  recordResolveIntent,
  releaseAutoImport,
  rememberReopened,
  scopedKey,
  setInboxScope,
  setInboxStorage,
  staleAutoImportClaims,
  storeCollapsedSections,
} from './changeInbox';

class MemoryStorage {
  data = new Map<string, string>();
  getItem(k: string) {
    return this.data.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    this.data.set(k, v);
  }
}

let store: MemoryStorage;
beforeEach(() => {
  store = new MemoryStorage();
  setInboxStorage(store);
  setInboxScope(null);
});
afterEach(() => setInboxStorage(undefined));

const changeset = (id: string, ops: unknown[]): InboxItem => ({
  id,
  source: 'agent',
  createdAt: '2024-01-01',
  payload: { type: 'changeset', ops } as ChangeEnvelope,
});

describe('inbox bookkeeping', () => {
  it('scopes keys to the signed-in account', () => {
    expect(scopedKey('zemro.consumedOps.v1')).toBe('zemro.consumedOps.v1');
    setInboxScope('u1');
    addConsumedOps('i1', [{ kind: 'delete' }]);
    expect([...store.data.keys()]).toEqual(['zemro.consumedOps.v1.u1']);
    setInboxScope(null);
    expect(readConsumedOps()).toEqual({});
  });

  it('drops applied ops and lists items with nothing left', () => {
    const a = { kind: 'delete', target: { id: 'x' } };
    const b = { kind: 'delete', target: { id: 'y' } };
    addConsumedOps('part', [a]);
    addConsumedOps('whole', [a, b]);
    addConsumedOps('ingest', [a]);
    const ingest: InboxItem = { id: 'ingest', source: 's', createdAt: '', payload: { nodes: [] } };
    const out = dropConsumedOps([changeset('part', [a, b]), changeset('whole', [a, b]), changeset('fresh', [a]), ingest]);
    expect(out.fullyConsumed).toEqual(['whole']);
    expect(out.items.map((i) => [i.id, (i.payload as { ops?: unknown[] }).ops?.length])).toEqual([
      ['part', 1],
      ['fresh', 1],
      ['ingest', undefined],
    ]);
    forgetConsumedOps('part');
    pruneConsumedOps(['whole']);
    expect(Object.keys(readConsumedOps())).toEqual(['whole']);
  });

  it('reads malformed records as empty and keeps only well-formed entries', () => {
    store.setItem('zemro.consumedOps.v1', '[1,2]');
    expect(readConsumedOps()).toEqual({});
    store.setItem('zemro.consumedOps.v1', '{"__proto__": ["x"], "i": ["a", 3, null], "j": "no"}');
    expect(readConsumedOps()).toEqual({ i: ['a'] });
    store.setItem('zemro.consumedOps.v1', '{not json');
    expect(readConsumedOps()).toEqual({});
    store.setItem('zemro.reopenedInbox.v1', '{"a": {"id": "a"}, "b": {"id": 3}, "c": 1}');
    expect(listReopened()).toEqual([{ id: 'a' }]);
    store.setItem('zemro.autoImport.claims', '{"a": 5, "b": "6"}');
    expect(staleAutoImportClaims(1_000_000)).toEqual(['a']);
  });

  it('survives a storage that throws', () => {
    setInboxStorage({
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('full');
      },
    });
    expect(() => addConsumedOps('i', [{}])).not.toThrow();
    expect(readConsumedOps()).toEqual({});
    expect(readResolveIntent('i')).toBe('merged');
  });

  it('reads resolve intents with merged winning', () => {
    expect(readResolveIntent('i')).toBe('merged');
    recordResolveIntent('i', 'discarded');
    expect(readResolveIntent('i')).toBe('discarded');
    recordResolveIntent('i', 'merged');
    expect(readResolveIntent('i')).toBe('merged');
  });

  it('remembers reopened items without their original payload', () => {
    rememberReopened({ ...changeset('r', []), originalPayload: { nodes: [] } });
    expect(listReopened()).toEqual([changeset('r', [])]);
  });

  it('calls a claim stale after five minutes', () => {
    claimAutoImport('a', 0);
    claimAutoImport('b', 100_000);
    expect(staleAutoImportClaims(300_000)).toEqual([]);
    expect(staleAutoImportClaims(300_001)).toEqual(['a']);
    releaseAutoImport('a');
    expect(staleAutoImportClaims(1_000_000)).toEqual(['b']);
  });

  it('keeps a page’s changes in the inbox until their items are gone', () => {
    keepInInbox('p', ['i1', 'i2']);
    keepInInbox('p', ['i2']);
    expect(keptInInboxFor('p')).toEqual(['i1', 'i2']);
    expect(isKeptInInbox('p', ['i1'])).toBe(true);
    expect(isKeptInInbox('p', ['i1', 'i3'])).toBe(false);
    expect(isKeptInInbox('p', [])).toBe(false);
    pruneKeptInInbox(['i2']);
    expect(keptInInboxFor('p')).toEqual(['i2']);
    pruneKeptInInbox([]);
    expect(store.getItem('zemro.snoozedChanges.v1')).toBe('{}');
  });

  it('stores collapsed sections unscoped and collapses every level-2 section', () => {
    setInboxScope('u1');
    collapseAllSections('p', 'Lead\n\n## One\ntext\n### Sub\n## Two\n');
    expect([...collapsedSectionsFor('p')]).toEqual(['one', 'two']);
    expect(store.getItem('zemro.collapsedSections')).toBe('{"p":["one","two"]}');
    storeCollapsedSections('p', []);
    expect(store.getItem('zemro.collapsedSections')).toBe('{}');
  });
});
