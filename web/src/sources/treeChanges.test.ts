import { describe, expect, it, vi } from 'vitest';
import { create } from 'zustand';

import { FakeBus } from '../shell/window/testing/fakeBus';
import { connectTreeChanges, TREE_CHANGED_EVENT } from './treeChanges';

const treeStore = () => create<{ treeVersion: number; refreshTree(): void }>((set) => ({ treeVersion: 0, refreshTree: () => set((s) => ({ treeVersion: s.treeVersion + 1 })) }));

describe('tree changes between windows', () => {
  async function windows(labels: string[]) {
    const bus = new FakeBus();
    const stores = labels.map(() => treeStore());
    const stops = await Promise.all(labels.map((label, i) => connectTreeChanges(stores[i], bus.window(label))));
    return { bus, stores, stops };
  }
  const versions = (stores: ReturnType<typeof treeStore>[]) => stores.map((s) => s.getState().treeVersion);

  it('lists every other window’s tree again after a window’s own change, once, and tells nobody in turn', async () => {
    const { bus, stores } = await windows(['main', 'win-1', 'win-2']);
    stores[1].getState().refreshTree();
    await vi.waitFor(() => expect(versions(stores)).toEqual([1, 1, 1]));
    expect(bus.sent).toEqual([{ event: TREE_CHANGED_EVENT, payload: { from: 'win-1' } }]);

    // Two changes in a row, each heard once.
    stores[0].getState().refreshTree();
    stores[0].getState().refreshTree();
    await vi.waitFor(() => expect(versions(stores)).toEqual([3, 3, 3]));
    await Promise.resolve();
    expect(bus.sent).toHaveLength(3);
  });

  it('stops both ways when disconnected', async () => {
    const { bus, stores, stops } = await windows(['main', 'win-1']);
    stops[1]();
    stores[1].getState().refreshTree();
    stores[0].getState().refreshTree();
    await Promise.resolve();
    await Promise.resolve();
    expect(versions(stores)).toEqual([1, 1]);
    expect(bus.sent.map((s) => s.payload)).toEqual([{ from: 'main' }]);
  });
});
