import { describe, expect, it } from 'vitest';

import { clampColumn, clampSheet, createConversationLayout, LAYOUT_KEYS } from './conversationLayout';

function memory(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return { data, getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v) };
}

const make = (storage = memory(), isMain = true, windowHeight = 900) => ({ storage, store: createConversationLayout({ storage, isMain: () => isMain, windowHeight: () => windowHeight }) });

describe('the panel layout', () => {
  it.each([
    { name: 'nothing stored', stored: {}, windowHeight: 900, want: { placement: 'bottom', collapsed: false, height: 430, width: 320, pinned: false } },
    { name: 'a small window', stored: {}, windowHeight: 500, want: { placement: 'bottom', collapsed: false, height: 300, width: 320, pinned: false } },
    {
      name: 'stored values',
      stored: { [LAYOUT_KEYS.placement]: 'right', [LAYOUT_KEYS.collapsed]: '1', [LAYOUT_KEYS.height]: '410', [LAYOUT_KEYS.width]: '333', [LAYOUT_KEYS.pinned]: '1' },
      windowHeight: 900,
      want: { placement: 'right', collapsed: true, height: 410, width: 333, pinned: true },
    },
    {
      name: 'bad stored values fall back',
      stored: { [LAYOUT_KEYS.placement]: 'left', [LAYOUT_KEYS.collapsed]: 'yes', [LAYOUT_KEYS.height]: '-5', [LAYOUT_KEYS.width]: 'wide' },
      windowHeight: 900,
      want: { placement: 'bottom', collapsed: false, height: 430, width: 320, pinned: false },
    },
  ])('starts from $name', ({ stored, windowHeight, want }) => {
    const { store } = make(memory(stored as Record<string, string>), true, windowHeight);
    const { placement, collapsed, height, width, pinned } = store.getState();
    expect({ placement, collapsed, height, width, pinned }).toEqual(want);
  });

  it('stores sizes only when told, rounded', () => {
    const { storage, store } = make();
    store.getState().setSize({ height: 512.6 });
    expect(storage.data.has(LAYOUT_KEYS.height)).toBe(false);
    store.getState().setSize({ height: 512.6 }, true);
    expect(storage.data.get(LAYOUT_KEYS.height)).toBe('513');
    expect(store.getState().height).toBe(512.6);
  });

  it('links the states: placement expands and un-maximizes, collapsing un-maximizes, maximizing expands, reveal expands', () => {
    const { storage, store } = make(memory({ [LAYOUT_KEYS.collapsed]: '1' }));
    store.getState().setMaximized(true);
    expect(store.getState()).toMatchObject({ maximized: true, collapsed: false });
    store.getState().setCollapsed(true);
    expect(store.getState()).toMatchObject({ maximized: false, collapsed: true });
    expect(storage.data.get(LAYOUT_KEYS.collapsed)).toBe('1');
    store.getState().setPlacement('right');
    expect(store.getState()).toMatchObject({ placement: 'right', collapsed: false, maximized: false });
    expect(storage.data.get(LAYOUT_KEYS.collapsed)).toBe('0');
    store.getState().setCollapsed(true, false);
    expect(storage.data.get(LAYOUT_KEYS.collapsed)).toBe('0');
    store.getState().reveal();
    expect(store.getState()).toMatchObject({ collapsed: false, revealed: true });
  });

  it('an application window starts from the stored values but stores nothing', () => {
    const { storage, store } = make(memory({ [LAYOUT_KEYS.placement]: 'right' }), false);
    expect(store.getState().placement).toBe('right');
    store.getState().setPlacement('bottom');
    store.getState().setPinned(true);
    store.getState().setSize({ width: 400 }, true);
    expect([...storage.data.entries()]).toEqual([[LAYOUT_KEYS.placement, 'right']]);
  });

  it.each([
    [500, 300, 280],
    [1000, 900, 720],
    [1000, 100, 280],
  ])('a column in a %i px frame asked for %i px is %i px', (frame, asked, width) => expect(clampColumn(asked, frame)).toBe(width));

  it.each([
    [600, 700, 480],
    [600, 50, 160],
    [200, 180, 160],
  ])('a sheet in a %i px frame asked for %i px is %i px', (frame, asked, height) => expect(clampSheet(asked, frame)).toBe(height));
});
