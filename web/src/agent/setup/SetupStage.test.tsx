// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import '../../shell/i18n';
import { addDesktopTexts } from '../../shell/i18n/desktopTexts';
import { agentStore } from '../agentLayer';
import { STORAGE, type AgentCommands, type ProviderStatus } from '../agentStore';
import { SHORTEST_SCAN_MS } from './setupStore';
import { CARD_STAGGER_MS, SetupStage } from './SetupStage';
import { setupStore, signInStore } from './windowStores';

/** The host reports `statuses()` at each probe; the opener's addresses are kept. */
function setup(statuses: () => ProviderStatus[]) {
  let probes = 0;
  const opened: string[] = [];
  localStorage.removeItem(STORAGE.provider);
  localStorage.removeItem(STORAGE.setupDone);
  agentStore.getState().connect({ commands: { providers: async () => (probes++, statuses()), stop: async () => null } as unknown as AgentCommands });
  agentStore.setState({ provider: 'codex', providers: null, setupDone: false, connectHint: false, busy: false, run: null });
  setupStore.setState({ phase: 'idle' });
  window.__ZEMRO_IPC__ = {
    invoke: async <T,>(name: string, args?: unknown) => {
      if (name === 'plugin:opener|open_url') opened.push((args as { url: string }).url);
      return null as T;
    },
    listen: async () => () => {},
  };
  return { probes: () => probes, opened };
}

const stage = () => document.querySelector('[data-setup-stage]')!.getAttribute('data-setup-stage');
const cards = () => [...document.querySelectorAll('.zas-setup-card')].map((c) => `${c.getAttribute('data-provider')}:${c.getAttribute('data-status') ?? c.textContent}`);

/** Each card's timer starts once the card before it is drawn. */
async function cardsIn() {
  for (let i = 1; i < 4; i++) await act(() => vi.advanceTimersByTimeAsync(CARD_STAGGER_MS));
}

async function scan() {
  fireEvent.click(screen.getByRole('button', { name: 'Set up AI Agent' }));
  await act(() => vi.advanceTimersByTimeAsync(SHORTEST_SCAN_MS));
}

beforeEach(() => {
  addDesktopTexts();
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  signInStore.getState().close();
  delete window.__ZEMRO_IPC__;
});

describe('the setup stage', () => {
  it('brings the cards in one by one with their notes, and the step indicator only when wide', async () => {
    setup(() => []);
    const { rerender } = render(<SetupStage wide />);
    expect(cards()).toEqual(['codex:CodexWorks with a free ChatGPT account']);
    await act(() => vi.advanceTimersByTimeAsync(CARD_STAGGER_MS - 1));
    expect(cards()).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(cards()).toHaveLength(2);
    await cardsIn();
    expect(cards()).toHaveLength(4);
    expect(document.querySelector('.zas-setup-steps')!.textContent).toBe('Workspace2AI Agent');
    expect([...document.querySelectorAll('.zas-setup-steps li[data-step]')].map((li) => li.getAttribute('data-step'))).toEqual(['done', 'current']);
    expect(document.querySelector('h2')!.innerHTML).toBe('Connect the <em>AI Agent</em> on your computer');
    rerender(<SetupStage wide={false} />);
    expect(document.querySelector('.zas-setup-steps')).toBeNull();
  });

  it('picks a signed-out Claude, offers its sign-in, and completes once it is signed in', async () => {
    let claude: ProviderStatus = { id: 'claude', installed: true, signedIn: false };
    setup(() => [{ id: 'codex', installed: false }, claude, { id: 'deepseek', installed: false }, { id: 'opencode', installed: false }]);
    render(<SetupStage wide />);
    await cardsIn();
    await scan();
    expect(stage()).toBe('found');
    expect(cards()).toEqual(['codex:notInstalled', 'claude:signedOut', 'deepseek:notInstalled', 'opencode:notInstalled']);
    expect(document.querySelector('.zas-setup-card.is-chosen')!.getAttribute('data-provider')).toBe('claude');
    const gate = document.querySelector('[data-gate="signin"]')!;
    expect(gate.textContent).toBe('Claude Code is not signed in.Sign in and you can start asking.Sign in');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Sign in' })));
    expect(signInStore.getState()).toMatchObject({ open: true, provider: 'claude' });

    claude = { ...claude, signedIn: true };
    await act(() => agentStore.getState().refreshProviders());
    expect(stage()).toBe('idle');
    expect(agentStore.getState()).toMatchObject({ setupDone: true, connectHint: true, provider: 'claude' });
  });

  it('with nothing that can run: the Node.js hint, the Codex guide, and a new scan on coming back', async () => {
    let statuses: ProviderStatus[] = [
      { id: 'codex', installed: false, noNode: true },
      { id: 'claude', installed: false },
      { id: 'deepseek', installed: false, noNode: true },
      { id: 'opencode', installed: false, noNode: true },
    ];
    const host = setup(() => statuses);
    render(<SetupStage wide={false} />);
    await scan();
    expect(stage()).toBe('none');
    expect(screen.getByText('Codex needs Node.js. Install Node.js first (its LTS version), then follow the install guide.')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Open the install guide' })));
    expect(host.opened).toEqual(['https://zemro.app/docs/install-agent/#codex']);

    statuses = statuses.map((s) => (s.id === 'opencode' ? { id: 'opencode', installed: true, signedIn: true } : s));
    const before = host.probes();
    await act(async () => void window.dispatchEvent(new Event('focus')));
    expect(stage()).toBe('scanning');
    await act(() => vi.advanceTimersByTimeAsync(SHORTEST_SCAN_MS));
    expect(host.probes()).toBe(before + 1);
    expect(agentStore.getState()).toMatchObject({ provider: 'opencode', setupDone: true });
  });
});
