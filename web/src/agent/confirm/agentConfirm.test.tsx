// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import '../../shell/i18n';
import { AgentConfirmDialog } from './AgentConfirmDialog';
import { AGENT_CONFIRM_WAIT_MS, agentConfirmStore, requestAgentConfirm, type AgentConfirmResult } from './agentConfirm';

const REQUEST = { title: 'Reload this volume?', body: 'It becomes the active volume.', note: 'The AI Agent asks to reload “Physics” (3 pages).', confirmLabel: 'Reload' };

let forward: ReturnType<typeof vi.fn>;
function ask(change: () => Promise<boolean>): Promise<AgentConfirmResult> {
  let result!: Promise<AgentConfirmResult>;
  act(() => {
    result = requestAgentConfirm(REQUEST, change, AGENT_CONFIRM_WAIT_MS, forward as unknown as () => Promise<void>);
  });
  return result;
}

const button = (name: string) => screen.getByRole('button', { name });

beforeEach(() => {
  forward = vi.fn(async () => {});
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  agentConfirmStore.setState({ pending: null, running: false, hosts: 0 });
});

describe('asking the user before an agent changes the wiki', () => {
  it('without a mounted dialog answers unavailable and never runs the change', async () => {
    const change = vi.fn(async () => true);
    expect(await ask(change)).toBe('unavailable');
    expect(change).not.toHaveBeenCalled();
    expect(forward).not.toHaveBeenCalled();
  });

  it.each<[string, (confirm: () => void, cancel: () => void) => void, () => Promise<boolean>, AgentConfirmResult, boolean]>([
    ['confirmed', (confirm) => confirm(), async () => true, 'done', false],
    ['cancelled', (_confirm, cancel) => cancel(), async () => true, 'declined', false],
    ['a change that did not take', (confirm) => confirm(), async () => false, 'failed', false],
    ['a change that throws', (confirm) => confirm(), async () => Promise.reject(new Error('disk full')), 'failed', true],
  ])('shows the dialog, brought forward: %s', async (_name, answer, change, expected, logged) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    render(<AgentConfirmDialog />);
    const result = ask(change);
    expect(forward).toHaveBeenCalledOnce();
    expect(screen.getByRole('alertdialog').textContent).toContain(`${REQUEST.note} ${REQUEST.body}`);
    await act(async () => answer(() => fireEvent.click(button('Reload')), () => fireEvent.click(button('Cancel'))));
    expect(await result).toBe(expected);
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(warn.mock.calls.some((call) => call[0] === '[agent-confirm] change failed')).toBe(logged);
    warn.mockRestore();
  });

  it('a second request while one is open answers busy and leaves the first alone', async () => {
    render(<AgentConfirmDialog />);
    const first = vi.fn(async () => true);
    const second = vi.fn(async () => true);
    const firstResult = ask(first);
    expect(await ask(second)).toBe('busy');
    expect(agentConfirmStore.getState().pending?.change).toBe(first);
    await act(async () => fireEvent.click(button('Reload')));
    expect(await firstResult).toBe('done');
    expect(first).toHaveBeenCalledOnce();
    expect(second).not.toHaveBeenCalled();
  });

  it('no answer in 45 s is waiting; the dialog stays and a later confirm still runs the change', async () => {
    vi.useFakeTimers();
    render(<AgentConfirmDialog />);
    const change = vi.fn(async () => true);
    let result: AgentConfirmResult | undefined;
    void ask(change).then((r) => (result = r));
    await act(async () => vi.advanceTimersByTimeAsync(AGENT_CONFIRM_WAIT_MS - 1));
    expect(result).toBeUndefined();
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(result).toBe('waiting');
    expect(screen.getByRole('alertdialog')).toBeTruthy();
    await act(async () => fireEvent.click(button('Reload')));
    expect(change).toHaveBeenCalledOnce();
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(agentConfirmStore.getState().pending).toBeNull();
  });

  it('while the change runs the dialog is busy and a second confirm does not run it again', async () => {
    render(<AgentConfirmDialog />);
    let finish!: (took: boolean) => void;
    const change = vi.fn(() => new Promise<boolean>((resolve) => (finish = resolve)));
    const result = ask(change);
    await act(async () => fireEvent.click(button('Reload')));
    expect((button('Reload') as HTMLButtonElement).disabled).toBe(true);
    await act(async () => {
      void agentConfirmStore.getState().confirm();
      agentConfirmStore.getState().cancel();
    });
    await act(async () => finish(true));
    expect(await result).toBe('done');
    expect(change).toHaveBeenCalledOnce();
  });

  it('an unmounted dialog stops counting as a host', async () => {
    const { unmount } = render(<AgentConfirmDialog />);
    unmount();
    expect(await ask(async () => true)).toBe('unavailable');
  });
});
