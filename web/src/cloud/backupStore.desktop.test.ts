// The store's export and import actions over the desktop repository on a temporary vault.

import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createAppStore, type AppStore } from '../store/appStore';
import { disposeTemplate, openTestVault, type TestVault } from '../store/testing/nodeVault';
import { ADDED, newBase, oldBase } from '../store/testing/restoreFixture';
import { backupText, exportBackup } from './backup';

vi.setConfig({ testTimeout: 60_000, hookTimeout: 60_000 });
afterAll(() => disposeTemplate());

let vault: TestVault;
let stored: Map<string, string>;
beforeEach(async () => {
  vault = await openTestVault();
  stored = new Map();
  vi.stubGlobal('localStorage', {
    getItem: (key: string) => stored.get(key) ?? null,
    setItem: (key: string, value: string) => void stored.set(key, value),
    removeItem: (key: string) => void stored.delete(key),
  });
});
afterEach(() => {
  vi.unstubAllGlobals();
  vault.dispose();
});

const plainBase = () => ({ version: 2, ...JSON.parse(JSON.stringify(newBase()).replaceAll(ADDED, 'n_0004_added')) });

async function storeOverVault(): Promise<AppStore> {
  const repository = vault.repository();
  // Pages with their order already, so that loading writes nothing behind the test's back.
  const base = oldBase();
  await repository.replaceKnowledgeBase({ ...base, nodes: base.nodes.map((page, i) => ({ ...page, sortOrder: (i + 1) * 1_000_000 })) });
  const store = createAppStore({ repository: () => repository });
  await store.getState().hydrate();
  return store;
}

describe('exportKnowledgeBase and importKnowledgeBase', () => {
  it('export gives the whole base indented by two spaces; import replaces it, forgets the account sync state and counts', async () => {
    const store = await storeOverVault();
    const text = await store.getState().exportKnowledgeBase();
    expect(text).toBe(backupText(await exportBackup(vault.repository({ label: 'other' }))));
    expect(text.split('\n')[1]).toBe('  "version": 2,');

    const syncKeys = ['lastBackupHash', 'pushedMark', 'pullMark', 'lastSyncedAt', 'kbHead', 'kbRepush'];
    for (const name of syncKeys) {
      stored.set(`zemro.${name}.u1`, '1');
      stored.set(`zemro.${name}.u2`, '1');
    }
    stored.set('zemro.autoSync.u1', '1');
    store.setState({ user: { id: 'u1', email: null, avatarUrl: null, name: null } });

    await store.getState().importKnowledgeBase(JSON.stringify(plainBase()));
    const state = store.getState();
    expect(state.kbReplaced).toBe(1);
    expect(state.nodes.map((node) => node.title).sort()).toEqual(['Added', 'Kept, new', 'Mover, new']);
    expect([...stored.keys()].sort()).toEqual(['zemro.autoSync.u1', ...syncKeys.map((name) => `zemro.${name}.u2`)].sort());
  });

  it.each([
    ['text that is not JSON', '{"version": 2,', SyntaxError, /JSON/],
    ['a backup of an unknown version', '{"version": 3}', Error, /^Unsupported backup version: 3$/],
    ['a list that is not one', JSON.stringify({ ...oldBase(), version: 2, tombstones: {} }), Error, /^Invalid backup: "tombstones" must be an array$/],
  ])('raises the error of %s unchanged and replaces nothing', async (_what, text, kind, message) => {
    const store = await storeOverVault();
    const before = await store.getState().exportKnowledgeBase();
    const failure = await store.getState().importKnowledgeBase(text).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(kind);
    expect((failure as Error).message).toMatch(message);
    expect(store.getState().kbReplaced).toBe(0);
    expect(await store.getState().exportKnowledgeBase()).toBe(before);
  });
});
