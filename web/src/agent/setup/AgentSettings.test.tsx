// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import '../../shell/i18n';
import { addDesktopTexts } from '../../shell/i18n/desktopTexts';
import type { ProviderId } from '../adapters';
import { agentStore } from '../agentLayer';
import { STORAGE, type AgentCommands, type ProviderStatus } from '../agentStore';
import { AgentSettings, STARTING_SHOWN_AFTER_MS } from './AgentSettings';
import { signInStore } from './windowStores';

const ready = (id: ProviderId): ProviderStatus => ({ id, installed: true, signedIn: true });
const signedOut = (id: ProviderId): ProviderStatus => ({ id, installed: true, signedIn: false });
const missing = (id: ProviderId): ProviderStatus => ({ id, installed: false });

/** The agent store over a host that reports `statuses`, and the sign-out answer of the host's shell. */
function setup(provider: ProviderId, statuses: ProviderStatus[], opts: { startup?: 'starting' | 'failed' | null; logout?: unknown } = {}) {
  let probes = 0;
  const calls: string[] = [];
  agentStore.getState().connect({ commands: { providers: async () => (probes++, statuses) } as unknown as AgentCommands });
  // A stored choice: the store would otherwise move to the first usable agent.
  localStorage.setItem(STORAGE.provider, provider);
  agentStore.setState({ provider, providers: statuses, startup: opts.startup ?? null, busy: false });
  window.__ZEMRO_IPC__ = {
    invoke: async <T,>(name: string) => {
      calls.push(name);
      if (name === 'agent_logout' && opts.logout instanceof Error) throw opts.logout;
      return (name === 'agent_logout' ? opts.logout : null) as T;
    },
    listen: async () => () => {},
  };
  return { probes: () => probes, calls };
}

const startState = () => document.querySelector('[data-agent-start]')?.getAttribute('data-agent-start') ?? null;

beforeEach(() => addDesktopTexts());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  signInStore.getState().close();
  delete window.__ZEMRO_IPC__;
});

describe('the agent settings row', () => {
  it.each<[string, ProviderId, ProviderStatus[], string | null, string | null]>([
    ['a failed start of a ready agent', 'claude', [ready('claude')], 'failed', 'Claude Code'],
    ['a failed start while the agent needs a sign-in', 'claude', [signedOut('claude')], null, 'Claude Code is not signed in.'],
    ['a failed start while the agent is missing', 'opencode', [missing('opencode')], null, 'Not installed · Install guide'],
    [
      'a failed start while the DeepSeek key is refused',
      'deepseek',
      [{ ...signedOut('deepseek'), keyProblem: 'invalid' }],
      null,
      "DeepSeek Harness's API key is not valid.",
    ],
  ])('%s: start state %s', async (_name, provider, statuses, wantStart, text) => {
    setup(provider, statuses, { startup: 'failed' });
    render(<AgentSettings />);
    await act(async () => {});
    expect(startState()).toBe(wantStart);
    expect(!!screen.queryByRole('button', { name: 'Retry' })).toBe(wantStart === 'failed');
    expect(document.querySelector('[data-agent-settings]')!.textContent).toContain(text);
  });

  it('shows "Starting…" only once a start has lasted 400 ms', async () => {
    vi.useFakeTimers();
    setup('codex', [ready('codex')], { startup: 'starting' });
    render(<AgentSettings />);
    await act(() => vi.advanceTimersByTimeAsync(STARTING_SHOWN_AFTER_MS - 1));
    expect(startState()).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(startState()).toBe('starting');
    act(() => agentStore.setState({ startup: 'ready' }));
    expect(startState()).toBeNull();
  });

  it('lists the agents with their status words and, on picking one, closes the card and refreshes', async () => {
    const host = setup('claude', [ready('claude'), signedOut('codex'), missing('deepseek'), { ...missing('opencode'), noNode: true }]);
    render(<AgentSettings />);
    await act(async () => {});
    const first = host.probes();
    await act(() => signInStore.getState().start('deepseek'));
    fireEvent.click(document.querySelector('[data-agent-provider-menu]')!);
    await act(async () => {});
    expect(host.probes()).toBe(first + 1);
    const items = screen.getAllByRole('menuitemradio').map((item) => [item.getAttribute('data-provider'), item.textContent, item.getAttribute('aria-checked')]);
    expect(items).toEqual([
      ['codex', 'CodexNot signed in', 'false'],
      ['claude', 'Claude CodeSigned in, ready', 'true'],
      ['deepseek', 'DeepSeek HarnessNot installed', 'false'],
      ['opencode', 'OpenCodeNeeds Node.js', 'false'],
    ]);
    await act(async () => fireEvent.click(screen.getByRole('menuitemradio', { name: /Codex/ })));
    expect(agentStore.getState().provider).toBe('codex');
    expect(signInStore.getState().open).toBe(false);
    expect(host.probes()).toBe(first + 2);
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it.each<[string, ProviderId, unknown, string | null]>([
    ['a sign-out that worked', 'claude', true, null],
    ['a refused sign-out', 'claude', false, 'Signing out did not work.'],
    ['a failed sign-out', 'codex', new Error('timeout'), 'Signing out did not work.'],
    [
      'a DeepSeek key set elsewhere',
      'deepseek',
      false,
      "The key is also set elsewhere (an environment variable or DeepSeek Harness's own settings). Remove it there to sign out.",
    ],
  ])('%s asks first, then marks a failure on the button', async (_name, provider, logout, tip) => {
    const host = setup(provider, [ready(provider)], { logout });
    render(<AgentSettings />);
    await act(async () => {});
    fireEvent.click(screen.getByRole('button', { name: 'Sign out' }));
    expect(screen.getByText(`Sign out of ${provider === 'claude' ? 'Claude Code' : provider === 'codex' ? 'Codex' : 'DeepSeek Harness'}?`)).toBeTruthy();
    await act(async () => fireEvent.click(document.querySelector('[data-confirm-dialog] .zs-btn-danger')!));
    expect(host.calls).toEqual(['agent_logout']);
    const button = document.querySelector('.zas-settings-signout')!;
    expect(button.getAttribute('title')).toBe(tip);
    expect(button.classList.contains('is-failed')).toBe(tip !== null);
  });
});
