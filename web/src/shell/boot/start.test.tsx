// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import '../i18n';
import { installChunkRecovery, PRELOAD_ERROR_EVENT } from './chunkRecovery';
import { renderWhenOpen } from './start';

// React's act() needs to know it runs in a test.
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe('the start gate', () => {
  let host: HTMLElement;
  let root: Root;
  beforeEach(() => {
    host = document.createElement('div');
    document.body.append(host);
    root = createRoot(host);
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });
  afterEach(() => {
    act(() => root.unmount());
    host.remove();
    cleanup();
    vi.restoreAllMocks();
    sessionStorage.clear();
  });

  it('renders the application once the gate opens', async () => {
    await act(() => renderWhenOpen(Promise.resolve(), root, () => <main>first screen</main>));
    expect(host.textContent).toBe('first screen');
  });

  it('shows a load failure with a reload instead of waiting forever when the layer cannot load', async () => {
    const reload = vi.fn();
    const failed = Promise.reject(new Error('Failed to fetch dynamically imported module: desktop.js'));
    await act(() => renderWhenOpen(failed, root, () => <main>first screen</main>, reload));
    expect(screen.getByRole('alert').textContent).toContain('Zemro could not start');
    expect(host.textContent).toContain('Failed to fetch dynamically imported module: desktop.js');
    expect(host.textContent).not.toContain('first screen');
    // Not the loading placeholder: the start-up overlay may fade over it.
    expect(host.firstElementChild!.hasAttribute('data-boot-placeholder')).toBe(false);
    fireEvent.click(screen.getByRole('button', { name: 'Reload' }));
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it('shows nothing while a chunk failure is being mended by a reload', async () => {
    const pageReload = vi.fn();
    const uninstall = installChunkRecovery(window, {
      storage: () => sessionStorage,
      now: () => 50_000,
      reload: pageReload,
    });
    window.dispatchEvent(new Event(PRELOAD_ERROR_EVENT, { cancelable: true }));
    uninstall();
    expect(pageReload).toHaveBeenCalledTimes(1);
    // The cancelled load answers nothing, and the gate fails on it.
    await act(() => renderWhenOpen(Promise.reject(new TypeError('undefined is not an object')), root, () => 'app'));
    expect(host.textContent).toBe('');
  });
});
