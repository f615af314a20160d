import { beforeEach, describe, expect, it } from 'vitest';

import {
  installZoom,
  minimumSizeAt,
  normalizeZoom,
  storedZoom,
  uiZoomStore,
  zoomCapFor,
  ZOOM_KEY,
  type ZoomHost,
} from './zoom';

/** A window of `width` × `height` unzoomed pixels whose page shrinks as the zoom grows. */
class FakeZoomWindow implements ZoomHost {
  factor = 1;
  minSizes: { width: number; height: number }[] = [];
  readonly events = new EventTarget();
  readonly store = new Map<string, string>();

  constructor(
    public width: number,
    public height: number,
  ) {}

  innerSize() {
    return { width: this.width / this.factor, height: this.height / this.factor };
  }
  storage() {
    const store = this.store;
    return {
      getItem: (key: string) => store.get(key) ?? null,
      setItem: (key: string, value: string) => void store.set(key, value),
      removeItem: (key: string) => void store.delete(key),
    };
  }
  async setMinSize(size: { width: number; height: number }) {
    this.minSizes.push(size);
  }
  async setZoomFactor(factor: number) {
    this.factor = factor;
  }
  key(key: string, mods: Partial<Record<'ctrlKey' | 'metaKey' | 'altKey', boolean>> & { code?: string } = {}) {
    const event = new Event('keydown', { cancelable: true }) as Event & Record<string, unknown>;
    Object.assign(event, { key, code: mods.code ?? '', ctrlKey: false, metaKey: false, altKey: false, ...mods });
    this.events.dispatchEvent(event);
    return event.defaultPrevented;
  }
}

const zoom = () => uiZoomStore.getState().zoom;

beforeEach(() => {
  uiZoomStore.setState({ zoom: 100, cap: 150 });
});

describe('zoom arithmetic', () => {
  it.each([
    [1632, 1020, 150], // 180 % by width, 170 % by height
    [1100, 700, 110], // by height
    [1320, 900, 150],
    [1319, 900, 140],
    [880, 600, 100],
    [700, 500, 100], // smaller than the base still allows 100
  ])('caps a window of %i × %i at %i %%', (w, h, cap) => {
    expect(zoomCapFor(w, h)).toBe(cap);
  });

  it.each([
    [123, 150, 120],
    [75, 150, 80],
    [1000, 150, 150],
    [1000, 110, 110],
    [125, 150, 130], // halves go up
    [Number.NaN, 150, 100],
    [Number.POSITIVE_INFINITY, 150, 100],
    ['120', 150, 100],
  ])('normalizes %s under the cap %i to %i', (value, cap, want) => {
    expect(normalizeZoom(value, cap)).toBe(want);
  });

  it.each([
    [100, 880, 600],
    [120, 1056, 720],
    [150, 1320, 900],
    [80, 704, 480],
    [110, 968, 660],
  ])('sets the minimum size at %i %% to %i × %i', (z, width, height) => {
    expect(minimumSizeAt(z)).toEqual({ width, height });
  });
});

describe('the stored preference', () => {
  it.each([
    ['123', 120],
    ['75', 80],
    ['1000', 150],
    ['x', 100],
    ['', 100],
    [null, 100],
  ])('reads %s as %i', (stored, want) => {
    const win = new FakeZoomWindow(1632, 1020);
    if (stored !== null) win.store.set(ZOOM_KEY, stored);
    installZoom(win);
    expect(storedZoom()).toBe(want);
    expect(zoom()).toBe(want);
  });

  it('falls back to 100 when storage throws', () => {
    const win = new FakeZoomWindow(1632, 1020);
    win.storage = () => {
      throw new Error('denied');
    };
    installZoom(win);
    expect(zoom()).toBe(100);
  });
});

describe('installZoom', () => {
  it('applies the stored zoom within the window cap, minimum size first', () => {
    const win = new FakeZoomWindow(1100, 700);
    win.store.set(ZOOM_KEY, '140');
    installZoom(win);
    expect(uiZoomStore.getState()).toMatchObject({ zoom: 110, cap: 110 });
    expect(win.factor).toBeCloseTo(1.1);
    expect(win.minSizes.at(-1)).toEqual({ width: 968, height: 660 });
    // The preference stays what the user chose.
    expect(win.store.get(ZOOM_KEY)).toBe('140');
  });

  it('zooms by keys within the limits, saving only real changes', () => {
    const win = new FakeZoomWindow(1632, 1020);
    installZoom(win);
    expect(win.key('=', { ctrlKey: true })).toBe(true);
    expect(zoom()).toBe(110);
    expect(win.store.get(ZOOM_KEY)).toBe('110');
    win.key('+', { metaKey: true });
    win.key('+', { ctrlKey: true, code: 'NumpadAdd' });
    expect(zoom()).toBe(130);
    for (let i = 0; i < 5; i++) win.key('=', { ctrlKey: true });
    expect(zoom()).toBe(150);
    expect(win.minSizes.at(-1)).toEqual({ width: 1320, height: 900 });
    // Ctrl with Alt is not taken; a key without Ctrl or Cmd neither.
    expect(win.key('=', { ctrlKey: true, altKey: true })).toBe(false);
    expect(win.key('-')).toBe(false);
    expect(zoom()).toBe(150);

    expect(win.key('0', { ctrlKey: true })).toBe(true);
    expect(zoom()).toBe(100);
    expect(win.store.has(ZOOM_KEY)).toBe(false);
    for (let i = 0; i < 5; i++) win.key('-', { ctrlKey: true });
    expect(zoom()).toBe(80);
    expect(win.store.get(ZOOM_KEY)).toBe('80');
    expect(win.factor).toBeCloseTo(0.8);
  });

  it('leaves a key that something else handled', () => {
    const win = new FakeZoomWindow(1632, 1020);
    installZoom(win);
    const event = new Event('keydown', { cancelable: true });
    Object.assign(event, { key: '=', ctrlKey: true, metaKey: false, altKey: false, code: '' });
    event.preventDefault();
    win.events.dispatchEvent(event);
    expect(zoom()).toBe(100);
  });

  it('keeps the zoom when the window shrinks and returns to the preference when it grows', () => {
    const win = new FakeZoomWindow(1632, 1020);
    win.store.set(ZOOM_KEY, '130');
    installZoom(win);
    expect(zoom()).toBe(130);
    win.width = 1000;
    win.height = 700;
    win.events.dispatchEvent(new Event('resize'));
    expect(uiZoomStore.getState()).toMatchObject({ zoom: 130, cap: 110 });
    // A key at the lower cap brings the zoom down to what fits.
    win.key('-', { ctrlKey: true });
    expect(zoom()).toBe(110);
    win.width = 1632;
    win.height = 1020;
    win.events.dispatchEvent(new Event('resize'));
    expect(uiZoomStore.getState()).toMatchObject({ zoom: 110, cap: 150 });
    // The stored preference was changed by the key; growth goes back to it, not beyond.
    expect(win.store.get(ZOOM_KEY)).toBe('110');
  });

  it('follows another window’s change without saving it again', () => {
    const win = new FakeZoomWindow(1632, 1020);
    installZoom(win);
    const saved: string[] = [];
    const storage = win.storage();
    win.storage = () => ({ ...storage, setItem: (k: string, v: string) => (saved.push(v), storage.setItem(k, v)) });
    win.store.set(ZOOM_KEY, '120');
    const other = new Event('storage') as Event & { key: string };
    other.key = ZOOM_KEY;
    win.events.dispatchEvent(other);
    expect(zoom()).toBe(120);
    expect(win.factor).toBeCloseTo(1.2);
    expect(saved).toEqual([]);
    const unrelated = new Event('storage') as Event & { key: string };
    unrelated.key = 'zq.theme';
    win.store.set(ZOOM_KEY, '90');
    win.events.dispatchEvent(unrelated);
    expect(zoom()).toBe(120);
  });
});
