// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';

import { CHUNK_RELOAD_KEY, installChunkRecovery, LEAVING_MS, PRELOAD_ERROR_EVENT } from './chunkRecovery';

function failChunk(): Event {
  const event = new Event(PRELOAD_ERROR_EVENT, { cancelable: true });
  window.dispatchEvent(event);
  return event;
}

describe('chunk-failure recovery', () => {
  let uninstall: (() => void) | undefined;
  afterEach(() => {
    uninstall?.();
    sessionStorage.clear();
  });

  function install(storage: () => Storage = () => sessionStorage) {
    const clock = { now: 1_000_000 };
    const reloads: number[] = [];
    uninstall = installChunkRecovery(window, {
      storage,
      now: () => clock.now,
      reload: () => reloads.push(clock.now),
    });
    return { clock, reloads };
  }

  it('reloads at most once within 10 s; a later failure within them reaches the caller', () => {
    const cases: { apart: number; secondReloads: boolean }[] = [
      { apart: 3_000, secondReloads: false },
      { apart: 9_999, secondReloads: false },
      { apart: 10_000, secondReloads: true },
      { apart: 11_000, secondReloads: true },
    ];
    for (const { apart, secondReloads } of cases) {
      sessionStorage.clear();
      uninstall?.();
      const { clock, reloads } = install();
      const first = failChunk();
      expect(first.defaultPrevented).toBe(true);
      expect(sessionStorage.getItem(CHUNK_RELOAD_KEY)).toBe(String(clock.now));
      clock.now += apart;
      const second = failChunk();
      expect(second.defaultPrevented, `${apart} ms apart`).toBe(secondReloads);
      expect(reloads.length).toBe(secondReloads ? 2 : 1);
    }
  });

  it('leaves a failure while the page is being left to its caller, so the navigation is not undone', () => {
    const cases: { name: string; after: number; shown?: boolean; reloads: boolean }[] = [
      { name: 'as the navigation stops the loads', after: 0, reloads: false },
      { name: 'just before the page counts as staying', after: LEAVING_MS - 1, reloads: false },
      { name: 'the navigation did not happen', after: LEAVING_MS, reloads: true },
      { name: 'back from the back-forward cache', after: 0, shown: true, reloads: true },
    ];
    for (const { name, after, shown, reloads: reloadsNow } of cases) {
      sessionStorage.clear();
      uninstall?.();
      const { clock, reloads } = install();
      window.dispatchEvent(new Event('beforeunload'));
      if (shown) window.dispatchEvent(new Event('pageshow'));
      clock.now += after;
      expect(failChunk().defaultPrevented, name).toBe(reloadsNow);
      expect(reloads, name).toHaveLength(reloadsNow ? 1 : 0);
      expect(sessionStorage.getItem(CHUNK_RELOAD_KEY), name).toBe(reloadsNow ? String(clock.now) : null);
    }
  });

  it("leaves alone a failure raised by another page's code, as a replaced page's late import is", () => {
    const { reloads } = install();
    const frame = document.body.appendChild(document.createElement('iframe'));
    const other = frame.contentWindow as unknown as typeof window;
    const event = new other.Event(PRELOAD_ERROR_EVENT, { cancelable: true });
    window.dispatchEvent(event);
    frame.remove();
    expect(event.defaultPrevented).toBe(false);
    expect(reloads).toHaveLength(0);
    expect(sessionStorage.getItem(CHUNK_RELOAD_KEY)).toBeNull();
    // This page's own failure right after is still mended.
    expect(failChunk().defaultPrevented).toBe(true);
    expect(reloads).toHaveLength(1);
  });

  it('takes an absent or unreadable mark as long ago', () => {
    sessionStorage.setItem(CHUNK_RELOAD_KEY, 'garbage');
    const { reloads } = install();
    expect(failChunk().defaultPrevented).toBe(true);
    expect(reloads).toHaveLength(1);
  });

  it('does nothing when session storage cannot be read or written', () => {
    const broken = (failing: 'getItem' | 'setItem') =>
      ({
        getItem: failing === 'getItem' ? () => { throw new Error('denied'); } : () => null,
        setItem: () => { throw new Error('denied'); },
      }) as unknown as Storage;
    for (const failing of ['getItem', 'setItem'] as const) {
      uninstall?.();
      const { reloads } = install(() => broken(failing));
      expect(failChunk().defaultPrevented, failing).toBe(false);
      expect(reloads).toHaveLength(0);
    }
  });
});
