import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { createCloseRefusalStore, installCloseGuard, KEEP_OPEN_AFTER_MS, REFUSAL_GRACE_MS } from './closeGuard';
import { FakeBus } from './testing/fakeBus';

const settle = () => vi.advanceTimersByTimeAsync(0);

async function appWindow(label = 'win-2') {
  const bus = new FakeBus();
  const win = bus.window(label);
  const store = createCloseRefusalStore();
  await installCloseGuard(win, { store, now: () => Date.now() });
  const close = async () => {
    await bus.window('host').emit('window-closing', null);
    await settle();
  };
  const answers = () => win.calls.filter((c) => c === 'keep_app_window_open' || c === 'close_app_window');
  return { win, store, close, answers };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('the close guard', () => {
  it('closes a window whose writes are all saved', async () => {
    const { close, answers, store } = await appWindow();
    await close();
    expect(answers()).toEqual(['close_app_window']);
    expect(store.getState().refused).toBe(false);
  });

  it('refuses once after a failed save; a second close within 10 s goes through, a later one refuses again', async () => {
    const { win, close, answers, store } = await appWindow();
    win.writes.keepUnsavedText('notes/a.md', 'typed');
    await close();
    expect(answers()).toEqual(['keep_app_window_open']);
    expect(store.getState().refused).toBe(true);
    store.getState().dismiss();
    expect(store.getState().refused).toBe(false);

    await vi.advanceTimersByTimeAsync(REFUSAL_GRACE_MS - 1);
    await close();
    expect(answers()).toEqual(['keep_app_window_open', 'close_app_window']);

    win.calls.length = 0;
    await vi.advanceTimersByTimeAsync(REFUSAL_GRACE_MS + 1);
    await close();
    expect(answers()).toEqual(['keep_app_window_open']);
    expect(store.getState().refused).toBe(true);
  });

  it('keeps the window open through a long save and closes it when the save ends', async () => {
    const { win, close, answers } = await appWindow();
    win.writes.registerFlusher(() => win.writes.queueWrite('notes/a.md', () => new Promise((r) => setTimeout(r, 5_000))));
    await close();
    expect(answers()).toEqual([]);
    // Well before the host's 3 s fallback, the window asks to stay.
    await vi.advanceTimersByTimeAsync(KEEP_OPEN_AFTER_MS);
    expect(answers()).toEqual(['keep_app_window_open']);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(answers()).toEqual(['keep_app_window_open', 'close_app_window']);
  });

  it('waits for the repository flush before closing', async () => {
    const bus = new FakeBus();
    let flushed = false;
    const win = bus.window('win-3', {
      flushRepository: () => new Promise<void>((r) => setTimeout(() => ((flushed = true), r()), 200)),
    });
    await installCloseGuard(win, { store: createCloseRefusalStore() });
    await bus.window('host').emit('window-closing', null);
    await settle();
    expect(win.calls).not.toContain('close_app_window');
    await vi.advanceTimersByTimeAsync(200);
    expect(flushed).toBe(true);
    expect(win.calls).toContain('close_app_window');
  });

  it('is not installed in the main window', async () => {
    const { close, answers, store, win } = await appWindow('main');
    win.writes.keepUnsavedText('notes/a.md', 'typed');
    await close();
    expect(answers()).toEqual([]);
    expect(store.getState().refused).toBe(false);
  });
});
