import { afterEach, describe, expect, it, vi } from 'vitest';
import { invoke, isDesktop, listen } from './ipc';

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

  it("gives a replaced page's code no answer, instead of calling through the page that replaced it", async () => {
    const calls: unknown[][] = [];
    const record = (...args: unknown[]) => {
      calls.push(args);
      return Promise.resolve('ok');
    };
    // `window` names the new page, whose bridge works; this code's own document is in no window.
    vi.stubGlobal('window', { __ZEMRO_IPC__: { invoke: record, listen: record } });
    vi.stubGlobal('document', { defaultView: null });
    const settled: string[] = [];
    void invoke('plugin:sql|execute', { query: 'ROLLBACK' }).then(() => settled.push('invoke'));
    void listen('agent-line', () => {}).then(() => settled.push('listen'));
    await new Promise((done) => setImmediate(done));
    expect(calls).toEqual([]);
    expect(settled).toEqual([]);
  });
});
