// The shared context menu: one store, any number of hosts, one drawn menu.
import type { ReactNode } from 'react';
import { create } from 'zustand';

import type { MenuIconName } from './MenuIcon';

export interface MenuStripButton {
  label: string;
  icon?: MenuIconName | ReactNode;
  hint?: string;
  onSelect: () => void;
}

export interface MenuItem {
  label: string;
  icon?: MenuIconName | ReactNode;
  hint?: string;
  danger?: boolean;
  separated?: boolean;
  onSelect?: () => void;
  children?: MenuItem[];
  strip?: MenuStripButton[];
}

export interface OpenMenu {
  x: number;
  y: number;
  items: MenuItem[];
}

interface ContextMenuState {
  menu: OpenMenu | null;
  /** Raised on every open, so a reopened menu starts afresh. */
  seq: number;
  hosts: number[];
  open: (menu: OpenMenu) => void;
  close: () => void;
  addHost: (id: number) => void;
  removeHost: (id: number) => void;
}

export const useContextMenuStore = create<ContextMenuState>((set) => ({
  menu: null,
  seq: 0,
  hosts: [],
  open: (menu) => set((s) => ({ menu, seq: s.seq + 1 })),
  close: () => set({ menu: null }),
  addHost: (id) => set((s) => ({ hosts: [...s.hosts, id] })),
  removeHost: (id) => set((s) => ({ hosts: s.hosts.filter((h) => h !== id) })),
}));

/** Opens the menu at the pointer; the event goes no further. */
export function openContextMenu(
  event: { clientX: number; clientY: number; preventDefault(): void; stopPropagation(): void },
  items: MenuItem[],
): void {
  event.preventDefault();
  event.stopPropagation();
  useContextMenuStore.getState().open({ x: event.clientX, y: event.clientY, items });
}

const EDGE = 8;

/** Where the menu goes: at the pointer, flipped left or up when it would come within 8 px of an edge. */
export function placeMenu(
  x: number,
  y: number,
  width: number,
  height: number,
  viewWidth: number,
  viewHeight: number,
): { left: number; top: number } {
  const left = x + width > viewWidth - EDGE ? Math.max(EDGE, x - width) : x;
  const top = y + height > viewHeight - EDGE ? Math.max(EDGE, y - height) : y;
  return { left, top };
}

/** Where a submenu goes beside its item: right, else left when only that fits; shifted up into the window. */
export function placeSubmenu(
  item: { left: number; right: number; top: number },
  width: number,
  height: number,
  viewWidth: number,
  viewHeight: number,
): { left: number; top: number } {
  const fitsRight = item.right + width <= viewWidth - EDGE;
  const fitsLeft = item.left - width >= EDGE;
  const left = !fitsRight && fitsLeft ? item.left - width : item.right;
  const top = Math.max(EDGE, Math.min(item.top, viewHeight - EDGE - height));
  return { left, top };
}

/** Keyboard position: the selected index on each open level, and the selected strip button (-1 none). */
export interface MenuCursor {
  path: number[];
  strip: number;
}

export const START_CURSOR: MenuCursor = { path: [-1], strip: -1 };

export function levelItems(items: MenuItem[], path: number[], level: number): MenuItem[] {
  let list = items;
  for (let k = 0; k < level; k++) list = list[path[k]]?.children ?? [];
  return list;
}

export type MenuKeyResult =
  | { cursor: MenuCursor; handled: boolean }
  | { close: true; run?: () => void; handled: true };

/** What a key does to the open menu. */
export function menuKey(cursor: MenuCursor, key: string, items: MenuItem[]): MenuKeyResult {
  const depth = cursor.path.length - 1;
  const list = levelItems(items, cursor.path, depth);
  const index = cursor.path[depth];
  const current = index >= 0 ? list[index] : undefined;
  const withIndex = (i: number): MenuCursor => ({
    path: [...cursor.path.slice(0, depth), i],
    strip: list[i]?.strip?.length ? 0 : -1,
  });

  switch (key) {
    case 'ArrowDown':
    case 'ArrowUp': {
      if (list.length === 0) return { cursor, handled: true };
      const down = key === 'ArrowDown';
      const next = index < 0 ? (down ? 0 : list.length - 1) : (index + (down ? 1 : -1) + list.length) % list.length;
      return { cursor: withIndex(next), handled: true };
    }
    case 'ArrowRight': {
      if (current?.strip?.length) {
        return { cursor: { ...cursor, strip: Math.min(current.strip.length - 1, cursor.strip + 1) }, handled: true };
      }
      if (current?.children?.length) {
        const sub = current.children;
        return { cursor: { path: [...cursor.path, 0], strip: sub[0]?.strip?.length ? 0 : -1 }, handled: true };
      }
      return { cursor, handled: true };
    }
    case 'ArrowLeft': {
      if (current?.strip?.length && cursor.strip > 0) return { cursor: { ...cursor, strip: cursor.strip - 1 }, handled: true };
      if (depth > 0) return { cursor: { path: cursor.path.slice(0, depth), strip: -1 }, handled: true };
      return { cursor, handled: true };
    }
    case 'Escape':
      if (depth > 0) return { cursor: { path: cursor.path.slice(0, depth), strip: -1 }, handled: true };
      return { close: true, handled: true };
    case 'Enter': {
      if (!current) return { cursor, handled: true };
      if (current.children?.length) {
        const sub = current.children;
        return { cursor: { path: [...cursor.path, 0], strip: sub[0]?.strip?.length ? 0 : -1 }, handled: true };
      }
      if (current.strip?.length) {
        const button = current.strip[cursor.strip];
        if (!button) return { cursor, handled: true };
        return { close: true, run: button.onSelect, handled: true };
      }
      return { close: true, run: current.onSelect, handled: true };
    }
    default:
      return { cursor, handled: false };
  }
}
