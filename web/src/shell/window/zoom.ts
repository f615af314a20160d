// Display size: the front end zooms its own web view in steps of 10 % between
// 80 % and 150 %, never further than the window's size allows, and scales the
// window's minimum size with it. The choice is shared by every window through
// local storage.
import { create } from 'zustand';

import { setMinSize, setWebviewZoom } from '../../desktop/window';

export const ZOOM_MIN = 80;
export const ZOOM_MAX = 150;
export const ZOOM_STEP = 10;
export const ZOOM_DEFAULT = 100;
export const BASE_WIDTH = 880;
export const BASE_HEIGHT = 600;
export const ZOOM_KEY = 'zemro.desktop.uiZoom';

const EPSILON = 0.000000001;

/** The largest zoom at which the base size fits in a window of this unzoomed size: 100 to 150. */
export function zoomCapFor(width: number, height: number): number {
  const side = (length: number, base: number) => Math.floor((length / base) * 10 + EPSILON) * ZOOM_STEP;
  const cap = Math.min(side(width, BASE_WIDTH), side(height, BASE_HEIGHT));
  return Math.max(ZOOM_DEFAULT, Math.min(ZOOM_MAX, Number.isFinite(cap) ? cap : ZOOM_DEFAULT));
}

/** A zoom on the 10 % grid between 80 and the cap (at most 150); 100 for anything but a finite number. */
export function normalizeZoom(value: unknown, cap: number): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return ZOOM_DEFAULT;
  const stepped = Math.floor(value / ZOOM_STEP + 0.5) * ZOOM_STEP;
  return Math.max(ZOOM_MIN, Math.min(stepped, Math.min(cap, ZOOM_MAX)));
}

/** The window's minimum size at a zoom, in logical pixels. */
export function minimumSizeAt(zoom: number): { width: number; height: number } {
  const scaled = (base: number) => Math.floor((base * zoom) / 100 + 0.5);
  return { width: scaled(BASE_WIDTH), height: scaled(BASE_HEIGHT) };
}

/** What the zoom needs of its window; tests pass a stand-in. */
export interface ZoomHost {
  /** The window's inner size in the page's pixels. */
  innerSize(): { width: number; height: number };
  storage(): Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;
  setMinSize(size: { width: number; height: number }): Promise<unknown>;
  setZoomFactor(factor: number): Promise<unknown>;
  events: Pick<EventTarget, 'addEventListener'>;
}

export const windowZoomHost: ZoomHost = {
  innerSize: () => ({ width: window.innerWidth, height: window.innerHeight }),
  storage: () => window.localStorage,
  setMinSize: (size) => setMinSize(size),
  setZoomFactor: (factor) => setWebviewZoom(factor),
  events: typeof window === 'undefined' ? new EventTarget() : window,
};

interface UiZoomState {
  /** The applied zoom. */
  zoom: number;
  /** The largest zoom this window's size allows. */
  cap: number;
  set: (value: number) => void;
}

let host: ZoomHost = windowZoomHost;

function readStored(): number {
  try {
    const text = host.storage().getItem(ZOOM_KEY);
    if (text === null || text.trim() === '') return ZOOM_DEFAULT;
    return normalizeZoom(Number(text), ZOOM_MAX);
  } catch {
    return ZOOM_DEFAULT;
  }
}

/** The stored preference on the grid; 100 when absent or unreadable. */
export function storedZoom(): number {
  return readStored();
}

function save(zoom: number): void {
  try {
    if (zoom === ZOOM_DEFAULT) host.storage().removeItem(ZOOM_KEY);
    else host.storage().setItem(ZOOM_KEY, String(zoom));
  } catch {
    // Not remembered; the zoom still applies to this window.
  }
}

/** Minimum size first, so the window never holds a zoom too large for it. */
export function applyZoom(zoom: number): void {
  host.setMinSize(minimumSizeAt(zoom)).catch(() => {});
  host.setZoomFactor(zoom / 100).catch(() => {});
}

/** The cap of this window at the applied zoom: its inner size turned back into unzoomed pixels. */
export function windowZoomCap(zoom: number): number {
  const { width, height } = host.innerSize();
  return zoomCapFor((width * zoom) / 100, (height * zoom) / 100);
}

export const uiZoomStore = create<UiZoomState>((set, get) => ({
  zoom: ZOOM_DEFAULT,
  cap: ZOOM_MAX,
  set(value) {
    const z = normalizeZoom(value, get().cap);
    if (z === get().zoom) return;
    set({ zoom: z });
    save(z);
    applyZoom(z);
  },
}));

function resizeStep(): void {
  const { zoom } = uiZoomStore.getState();
  const cap = windowZoomCap(zoom);
  const target = normalizeZoom(storedZoom(), cap);
  uiZoomStore.setState({ cap });
  // A smaller window never lowers the zoom (the zoomed minimum size keeps it large enough).
  if (target > zoom) {
    uiZoomStore.setState({ zoom: target });
    applyZoom(target);
  }
}

function zoomKey(e: KeyboardEvent): 'in' | 'out' | 'reset' | null {
  if (!(e.ctrlKey || e.metaKey) || e.altKey) return null;
  if (e.key === '=' || e.key === '+' || e.key === 'Add' || e.code === 'NumpadAdd') return 'in';
  if (e.key === '-' || e.key === 'Subtract' || e.code === 'NumpadSubtract') return 'out';
  if (e.key === '0' || e.code === 'Numpad0') return 'reset';
  return null;
}

/** Once per window at desktop start, before anything is drawn. */
export function installZoom(zoomHost: ZoomHost = windowZoomHost): void {
  host = zoomHost;
  const cap = windowZoomCap(ZOOM_DEFAULT);
  const z = normalizeZoom(storedZoom(), cap);
  uiZoomStore.setState({ zoom: z, cap });
  // Also at 100: the web view keeps its zoom across a reload of the page.
  applyZoom(z);
  if (z !== ZOOM_DEFAULT) resizeStep();

  host.events.addEventListener('resize', resizeStep);
  host.events.addEventListener('keydown', (event) => {
    const e = event as KeyboardEvent;
    if (e.defaultPrevented) return;
    const key = zoomKey(e);
    if (!key) return;
    e.preventDefault();
    const { zoom, set } = uiZoomStore.getState();
    set(key === 'in' ? zoom + ZOOM_STEP : key === 'out' ? zoom - ZOOM_STEP : ZOOM_DEFAULT);
  });
  host.events.addEventListener('storage', (event) => {
    if ((event as StorageEvent).key !== ZOOM_KEY) return;
    const { zoom, cap: current } = uiZoomStore.getState();
    const next = normalizeZoom(storedZoom(), current);
    if (next === zoom) return;
    uiZoomStore.setState({ zoom: next });
    applyZoom(next);
    resizeStep();
  });
}
