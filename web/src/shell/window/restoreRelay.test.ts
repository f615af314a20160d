import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { create } from 'zustand';

import {
  createRestorePendingStore,
  fileName,
  installRestoreRelay,
  WINDOW_DESTROYED_EVENT,
  type RestoreRepository,
} from './restoreRelay';
import { FakeBus, type FakeWindow } from './testing/fakeBus';

const settle = () => vi.advanceTimersByTimeAsync(0);

interface StoreState {
  hydrated: boolean;
  reloads: number;
  reloadKnowledgeBase: () => Promise<void>;
}

/** A store whose reload takes `ms`; counts the reloads that began. */
function fakeStore(hydrated = true, ms = 100) {
  return create<StoreState>((set) => ({
    hydrated,
    reloads: 0,
    reloadKnowledgeBase: () => {
      set((s) => ({ reloads: s.reloads + 1 }));
      return new Promise((r) => setTimeout(r, ms));
    },
  }));
}

async function relayed(bus: FakeBus, label: string, repository: RestoreRepository = {}, store = fakeStore()) {
  const win: FakeWindow = bus.window(label);
  const pending = createRestorePendingStore();
  await installRestoreRelay(repository, { link: win, store, pending });
  return { win, repository, store, pending };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('the pending restore notice', () => {
  it('shows what still waits, comes back only when more files wait, and hides when none do', async () => {
    const bus = new FakeBus();
    const waiting = new Set(['/w/t_1/a.md', '/w/t_1/b.md', 'C:\\w\\t_1\\c.md']);
    const repository: RestoreRepository = { stillWaiting: async (paths) => paths.filter((p) => waiting.has(p)) };
    const { pending } = await relayed(bus, 'main', repository);
    const other = await relayed(bus, 'win-1');

    repository.onRestorePending!(['/w/t_1/a.md', '/w/t_1/b.md', '/w/t_1/gone.md']);
    await settle();
    expect(pending.getState().files).toEqual(['/w/t_1/a.md', '/w/t_1/b.md']);
    // Another window shows what it was told (its repository has no `stillWaiting`).
    expect(other.pending.getState().files).toEqual(['/w/t_1/a.md', '/w/t_1/b.md', '/w/t_1/gone.md']);

    pending.getState().dismiss();
    repository.onRestorePending!(['/w/t_1/b.md', '/w/t_1/a.md']);
    await settle();
    expect(pending.getState().dismissed).toBe(true);
    repository.onRestorePending!(['/w/t_1/a.md', '/w/t_1/b.md', 'C:\\w\\t_1\\c.md']);
    await settle();
    expect(pending.getState()).toMatchObject({ dismissed: false, files: ['/w/t_1/a.md', '/w/t_1/b.md', 'C:\\w\\t_1\\c.md'] });
    repository.onRestorePending!([]);
    await settle();
    expect(pending.getState().files).toEqual([]);
    expect(fileName('C:\\w\\t_1\\c.md')).toBe('c.md');
    expect(fileName('/w/t_1/a.md')).toBe('a.md');
  });
});

describe('a replaced knowledge base', () => {
  it('reloads the other windows, or every window when settling took over a restore', async () => {
    const bus = new FakeBus();
    const a = await relayed(bus, 'main');
    const b = await relayed(bus, 'win-1');
    a.repository.onKnowledgeBaseReplaced!(false);
    await settle();
    expect([a.store.getState().reloads, b.store.getState().reloads]).toEqual([0, 1]);
    await vi.advanceTimersByTimeAsync(100);
    a.repository.onKnowledgeBaseReplaced!(true);
    await settle();
    expect([a.store.getState().reloads, b.store.getState().reloads]).toEqual([1, 2]);
    expect(bus.events('kb-replaced')).toEqual([{ from: 'main' }, { from: null }]);
  });

  it('runs one reload at a time, with exactly one more pass for requests that came meanwhile', async () => {
    const bus = new FakeBus();
    const sender = bus.window('win-9');
    const { store } = await relayed(bus, 'main');
    await sender.emit('kb-replaced', { from: 'win-9' });
    await settle();
    expect(store.getState().reloads).toBe(1);
    for (let i = 0; i < 3; i++) await sender.emit('kb-replaced', { from: null });
    await settle();
    expect(store.getState().reloads).toBe(1);
    await vi.advanceTimersByTimeAsync(100);
    expect(store.getState().reloads).toBe(2);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(store.getState().reloads).toBe(2);
  });

  it('waits for the store to be hydrated before reloading', async () => {
    const bus = new FakeBus();
    const store = fakeStore(false);
    await relayed(bus, 'main', {}, store);
    await bus.window('win-1').emit('kb-replaced', { from: 'win-1' });
    await settle();
    expect(store.getState().reloads).toBe(0);
    store.setState({ hydrated: true });
    await settle();
    expect(store.getState().reloads).toBe(1);
  });
});

describe('settling interrupted restores', () => {
  it('happens when a restore starts anywhere and when any window is destroyed', async () => {
    const bus = new FakeBus();
    const settleRuns = vi.fn(async () => []);
    const a = await relayed(bus, 'main', { settleRuns });
    await relayed(bus, 'win-1', { settleRuns: async () => [] });
    a.repository.onRestoreStarted!();
    await settle();
    expect(bus.events('restore-started')).toHaveLength(1);
    expect(settleRuns).toHaveBeenCalledTimes(1);
    await bus.window('host').emit(WINDOW_DESTROYED_EVENT, { label: 'win-1' });
    await settle();
    expect(settleRuns).toHaveBeenCalledTimes(2);
  });

  it('logs a failed settle and goes on', async () => {
    const bus = new FakeBus();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const settleRuns = vi.fn(() => Promise.reject(new Error('database is locked')));
    await relayed(bus, 'main', { settleRuns });
    await bus.window('host').emit('restore-started', null);
    await settle();
    expect(warn).toHaveBeenCalledWith('[restore] settle failed', expect.any(Error));
    warn.mockRestore();
  });
});
