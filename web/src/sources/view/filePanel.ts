// The file panel's width and whether it is hidden. The width is always kept
// between 180 pixels and the smaller of 480 and half the window; only the main
// window stores either value.
import { create } from 'zustand';

import { readStored, writeStored } from '../../model/localStore';
import { isMainWindow } from '../../shell/windows';

export const PANEL_WIDTH_KEY = 'zemro.desktop.fileTreeWidth';
export const PANEL_HIDDEN_KEY = 'zemro.desktop.fileTreeHidden';
export const DEFAULT_PANEL_WIDTH = 252;
export const MIN_PANEL_WIDTH = 180;
export const MAX_PANEL_WIDTH = 480;
export const PANEL_KEY_STEP = 24;

export function clampPanelWidth(width: number, windowWidth: number): number {
  const upper = Math.min(MAX_PANEL_WIDTH, windowWidth / 2);
  return Math.round(Math.max(MIN_PANEL_WIDTH, Math.min(Number.isFinite(width) ? width : DEFAULT_PANEL_WIDTH, upper)));
}

export interface FilePanelState {
  width: number;
  hidden: boolean;
  /** A new width during a resize (not stored yet). */
  resize(width: number, windowWidth: number): void;
  /** Stores the width once a drag or key press ended. */
  commitWidth(): void;
  toggleHidden(): void;
}

export interface FilePanelEnvironment {
  isMainWindow(): boolean;
  windowWidth(): number;
}

const windowEnvironment: FilePanelEnvironment = { isMainWindow, windowWidth: () => window.innerWidth };

export function createFilePanelStore(env: FilePanelEnvironment = windowEnvironment) {
  const stored = Number(readStored(PANEL_WIDTH_KEY));
  return create<FilePanelState>()((set, get) => ({
    width: clampPanelWidth(stored > 0 ? stored : DEFAULT_PANEL_WIDTH, env.windowWidth()),
    hidden: readStored(PANEL_HIDDEN_KEY) === '1',
    resize: (width, windowWidth) => set({ width: clampPanelWidth(width, windowWidth) }),
    commitWidth() {
      if (env.isMainWindow()) writeStored(PANEL_WIDTH_KEY, String(get().width));
    },
    toggleHidden() {
      const hidden = !get().hidden;
      set({ hidden });
      if (env.isMainWindow()) writeStored(PANEL_HIDDEN_KEY, hidden ? '1' : '0');
    },
  }));
}

export const useFilePanel = createFilePanelStore();
