// Where the agent panel sits and how large it is: docked below the content as
// a sheet or beside it as a column, folded, maximized, pinned open, and the
// sizes the user dragged it to. Only the main window stores these; other
// windows start from the main window's values and keep their changes to
// themselves.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { useStore } from 'zustand';

import { isMainWindow } from '../../shell/windows';

export const LAYOUT_KEYS = {
  placement: 'zemro.desktop.conversationPlacement',
  collapsed: 'zemro.desktop.conversationCollapsed',
  height: 'zemro.desktop.conversationHeight.v3',
  width: 'zemro.desktop.conversationWidth.v2',
  pinned: 'zemro.desktop.conversationPinned',
} as const;

export const COLUMN_WIDTH = 320;
export const MIN_COLUMN = 280;
export const MIN_CONTENT_BESIDE = 280;
export const MIN_SHEET = 160;
export const MIN_CONTENT_ABOVE = 120;
export const KEY_STEP = 24;

export type Placement = 'bottom' | 'right';

export interface ConversationLayout {
  placement: Placement;
  collapsed: boolean;
  maximized: boolean;
  height: number;
  width: number;
  pinned: boolean;
  revealed: boolean;
  setPinned(pinned: boolean): void;
  /** Stores the rounded size only when `store` is set (end of a drag, a key step, a double click). */
  setSize(size: { height?: number; width?: number }, store?: boolean): void;
  setPlacement(placement: Placement): void;
  setCollapsed(collapsed: boolean, store?: boolean): void;
  setMaximized(maximized: boolean): void;
  reveal(): void;
  setRevealed(revealed: boolean): void;
}

/** The open sheet's default height for a window of the given height. */
export const defaultSheetHeight = (windowHeight: number): number => Math.max(300, Math.round((windowHeight - 40) * 0.5));

type LayoutStorage = Pick<Storage, 'getItem' | 'setItem'>;

export interface LayoutEnv {
  storage: LayoutStorage | null;
  isMain: () => boolean;
  windowHeight: () => number;
}

const positive = (text: string | null): number | null => {
  const value = text === null ? NaN : Number(text);
  return Number.isFinite(value) && value > 0 ? value : null;
};

export function createConversationLayout(env: LayoutEnv): StoreApi<ConversationLayout> {
  const read = (key: string): string | null => {
    try {
      return env.storage?.getItem(key) ?? null;
    } catch {
      return null;
    }
  };
  const write = (key: string, value: string): void => {
    if (!env.isMain()) return;
    try {
      env.storage?.setItem(key, value);
    } catch {
      // A refused storage keeps the layout for this run only.
    }
  };
  return createStore<ConversationLayout>()((set) => ({
    placement: read(LAYOUT_KEYS.placement) === 'right' ? 'right' : 'bottom',
    collapsed: read(LAYOUT_KEYS.collapsed) === '1',
    maximized: false,
    height: positive(read(LAYOUT_KEYS.height)) ?? defaultSheetHeight(env.windowHeight()),
    width: positive(read(LAYOUT_KEYS.width)) ?? COLUMN_WIDTH,
    pinned: read(LAYOUT_KEYS.pinned) === '1',
    revealed: false,

    setPinned(pinned) {
      write(LAYOUT_KEYS.pinned, pinned ? '1' : '0');
      set({ pinned });
    },
    setSize(size, store = false) {
      const next: Partial<ConversationLayout> = {};
      if (size.height !== undefined && size.height > 0) next.height = size.height;
      if (size.width !== undefined && size.width > 0) next.width = size.width;
      if (store) {
        if (next.height !== undefined) write(LAYOUT_KEYS.height, String(Math.round(next.height)));
        if (next.width !== undefined) write(LAYOUT_KEYS.width, String(Math.round(next.width)));
      }
      set(next);
    },
    setPlacement(placement) {
      write(LAYOUT_KEYS.placement, placement);
      write(LAYOUT_KEYS.collapsed, '0');
      set({ placement, collapsed: false, maximized: false });
    },
    setCollapsed(collapsed, store = true) {
      if (store) write(LAYOUT_KEYS.collapsed, collapsed ? '1' : '0');
      set(collapsed ? { collapsed, maximized: false } : { collapsed });
    },
    setMaximized(maximized) {
      set(maximized ? { maximized, collapsed: false } : { maximized });
    },
    reveal() {
      write(LAYOUT_KEYS.collapsed, '0');
      set({ collapsed: false, revealed: true });
    },
    setRevealed(revealed) {
      set({ revealed });
    },
  }));
}

export const conversationLayout = createConversationLayout({
  storage: typeof localStorage === 'undefined' ? null : localStorage,
  isMain: isMainWindow,
  windowHeight: () => (typeof window === 'undefined' ? 800 : window.innerHeight),
});

/** The layout store as a hook, with the store's own members beside it. */
export const useConversationLayout = Object.assign(
  <T = ConversationLayout>(select?: (s: ConversationLayout) => T): T => useStore(conversationLayout, select ?? ((s) => s as unknown as T)),
  conversationLayout,
);

/** A column's width kept within its limits for a frame `frame` px wide: at least 280, and 280 left for the content when possible. */
export const clampColumn = (width: number, frame: number): number => Math.max(MIN_COLUMN, Math.min(width, frame - MIN_CONTENT_BESIDE));

/** A sheet's height kept within its limits for a frame `frame` px high. */
export const clampSheet = (height: number, frame: number): number => Math.max(MIN_SHEET, Math.min(height, frame - MIN_CONTENT_ABOVE));
