import { afterEach, describe, expect, it, vi } from 'vitest';
import { invoke, isDesktop } from './ipc';

describe('desktop ipc wrapper', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it('reports a plain browser and refuses to invoke there', () => {
    vi.stubGlobal('window', {});
    expect(isDesktop()).toBe(false);
    expect(() => invoke('vault_status')).toThrow(/desktop host/);
  });

  it('forwards name, arguments and options to the injected global', async () => {
    const calls: unknown[][] = [];
    vi.stubGlobal('window', {
      __ZEMRO_IPC__: {
        invoke: (...args: unknown[]) => {
          calls.push(args);
          return Promise.resolve('ok');
        },
        listen: () => Promise.resolve(() => {}),
      },
    });
    expect(isDesktop()).toBe(true);
    await expect(invoke('focus_app_window', { label: 'win-1' })).resolves.toBe('ok');
    expect(calls).toEqual([['focus_app_window', { label: 'win-1' }, undefined]]);
  });
});
