// @vitest-environment jsdom
// Home draws its globe as soon as the globe's module is there: in its first
// render once the module was loaded ahead, else as soon as it arrives.
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { testNode } from '../../model/testing/node';
import { useAppStore } from '../../store/appStore';

// The stand-in globe says it is drawn when the test says so.
const drawnGlobes: (() => void)[] = [];
const standIn = () => ({
  default: ({ nodes, onDrawn }: { nodes: readonly unknown[]; onDrawn?: () => void }) => {
    if (onDrawn) drawnGlobes.push(onDrawn);
    return <div data-knowledge-globe="">{nodes.length}</div>;
  },
});
vi.mock('./KnowledgeGlobe', () => standIn());
// The pages each placing of chips was asked for.
const placed: string[][] = [];

async function freshHome() {
  vi.resetModules();
  // The store module is kept: the screen reads the one set up here.
  vi.doMock('../../store/appStore', () => ({ useAppStore, volumeRecordsReady: () => true }));
  vi.doMock('./chipPlaces', async (importOriginal) => {
    const real = await importOriginal<typeof import('./chipPlaces')>();
    return { ...real, placeChips: (...args: Parameters<typeof real.placeChips>) => (placed.push(args[0].map((page) => page.id)), real.placeChips(...args)) };
  });
  return import('./HomeGlobe');
}

beforeEach(() => {
  useAppStore.setState({ hydrated: true, activeTreeId: 't_0001', nodes: [testNode({ id: 'n_0001_aaaa' }), testNode({ id: 'n_0002_bbbb', treeId: 't_0002' })], edges: [] });
});
afterEach(() => {
  cleanup();
  drawnGlobes.length = 0;
  placed.length = 0;
  vi.doUnmock('../../store/appStore');
  vi.doUnmock('./chipPlaces');
  vi.doMock('./KnowledgeGlobe', () => standIn());
});

describe('HomeGlobe', () => {
  it("draws the globe in its first render once the module was loaded ahead, with the active volume's pages", async () => {
    const { HomeGlobe, preloadGlobe } = await freshHome();
    preloadGlobe();
    await import('./KnowledgeGlobe');
    await new Promise((resolve) => setTimeout(resolve, 0));
    // No waiting at all now: the first render holds it.
    const { container } = render(<HomeGlobe />);
    expect(container.querySelector('[data-knowledge-globe]')?.textContent).toBe('1');
    // The globe places its chips itself.
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(placed).toEqual([]);
  });

  it("places the active volume's chips while the module is still loading", async () => {
    let open = () => undefined as void;
    const arrived = new Promise<void>((resolve) => (open = resolve));
    const { HomeGlobe } = await freshHome();
    vi.doMock('./KnowledgeGlobe', async () => (await arrived, standIn()));
    const { container } = render(<HomeGlobe />);
    await vi.waitFor(() => expect(placed).toEqual([['n_0001_aaaa']]));
    expect(container.querySelector('[data-knowledge-globe]')).toBeNull();
    open();
    await vi.waitFor(() => expect(container.querySelector('[data-knowledge-globe]')).not.toBeNull());
    expect(placed).toHaveLength(1);
  });

  it('draws it as soon as the module arrives when nothing loaded it ahead, and nothing before the store is loaded', async () => {
    const { HomeGlobe } = await freshHome();
    const { container } = render(<HomeGlobe />);
    expect(container.querySelector('[data-knowledge-globe]')).toBeNull();
    await vi.waitFor(() => expect(container.querySelector('[data-knowledge-globe]')).not.toBeNull());

    act(() => useAppStore.setState({ hydrated: false }));
    expect(container.querySelector('[data-knowledge-globe]')).toBeNull();
  });

  it('holds the work queued behind the module while a home globe is on its way, until it is drawn or home is left', async () => {
    const { HomeGlobe, preloadGlobe } = await freshHome();
    await preloadGlobe();
    const { container, unmount } = render(<HomeGlobe />);
    await vi.waitFor(() => expect(container.querySelector('[data-knowledge-globe]')).not.toBeNull());
    let queued = false;
    void preloadGlobe().then(() => (queued = true));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(queued).toBe(false);
    act(() => drawnGlobes[0]());
    await vi.waitFor(() => expect(queued).toBe(true));

    // A globe that never draws holds nothing once home is left.
    const again = render(<HomeGlobe />);
    let left = false;
    void preloadGlobe().then(() => (left = true));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(left).toBe(false);
    again.unmount();
    unmount();
    await vi.waitFor(() => expect(left).toBe(true));
  });
});
