// Who owns the local knowledge base when nobody recorded it: the account
// synced most recently here; and what keeping and adopting do.
import { afterEach, describe, expect, it, vi } from 'vitest';

import { inferKbOwner, KB_OWNER_KEY, readKbOwner, settleKbOwner, writeKbOwner, type OwnershipOperations } from './ownership';

function stubStorage(entries: Record<string, string | undefined>): void {
  const map = new Map(Object.entries(entries).filter((entry): entry is [string, string] => entry[1] !== undefined));
  vi.stubGlobal('localStorage', {
    get length() {
      return map.size;
    },
    key: (i: number) => [...map.keys()][i] ?? null,
    getItem: (key: string) => map.get(key) ?? null,
    setItem: (key: string, value: string) => void map.set(key, value),
    removeItem: (key: string) => void map.delete(key),
  });
}

afterEach(() => {
  writeKbOwner(null);
  vi.unstubAllGlobals();
});

describe('inferKbOwner', () => {
  it.each([
    { why: 'no sync time stored', entries: {}, owner: null },
    {
      why: 'the newest sync time wins',
      entries: { 'zemro.lastSyncedAt.acc-a': '2026-01-02T00:00:00.000Z', 'zemro.lastSyncedAt.acc-b': '2026-02-01T00:00:00.000Z' },
      owner: 'acc-b',
    },
    { why: 'empty times are ignored', entries: { 'zemro.lastSyncedAt.acc-a': '', 'zemro.lastSyncedAt.acc-b': '2025-01-01T00:00:00.000Z' }, owner: 'acc-b' },
    { why: 'other keys are ignored', entries: { 'zemro.kbHead.acc-a': '{}', 'zemro.lastSyncedAtX': '2027' }, owner: null },
  ])('$why', ({ entries, owner }) => {
    stubStorage(entries);
    expect(inferKbOwner()).toBe(owner);
  });
});

describe('settleKbOwner', () => {
  const operations = (calls: string[]): OwnershipOperations => ({
    removeStarterTombstones: async () => void calls.push('tombstones'),
    markAllChanged: async () => void calls.push('mark all'),
    readCloudCopy: async () => (calls.push('cloud copy'), null),
    exportKnowledgeBase: async () => '{}',
    saveSafetyCopy: async () => calls.push('safety copy'),
    importKnowledgeBase: async () => void calls.push('import'),
    starterKnowledgeBase: () => ({}) as never,
    landHead: async () => void calls.push('land'),
    raiseWatermarkPastImport: async () => void calls.push('watermark'),
  });

  it.each([
    { why: 'the recorded owner is kept', entries: { [KB_OWNER_KEY]: 'acc-a' }, action: 'keep', calls: [] },
    { why: 'an inferred owner is kept and recorded', entries: { 'zemro.lastSyncedAt.acc-a': '2026-01-01T00:00:00.000Z' }, action: 'keep', calls: [] },
    { why: 'no owner: adopted', entries: {}, action: 'adopt', calls: ['tombstones', 'mark all'] },
    { why: 'another owner: swapped', entries: { [KB_OWNER_KEY]: 'acc-b' }, action: 'swap', calls: ['cloud copy', 'safety copy', 'import'] },
  ])('$why', async ({ entries, action, calls }) => {
    stubStorage(entries);
    const made: string[] = [];
    expect((await settleKbOwner('acc-a', operations(made))).action).toBe(action);
    expect(made).toEqual(calls);
    expect(readKbOwner()).toBe('acc-a');
  });

  it('remembers the owner in memory when storage refuses it', async () => {
    vi.stubGlobal('localStorage', {
      length: 0,
      key: () => null,
      getItem: () => null,
      setItem: () => {
        throw new Error('quota');
      },
      removeItem: () => {},
    });
    await settleKbOwner('acc-a', operations([]));
    expect(readKbOwner()).toBe('acc-a');
  });
});
