import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { ProviderId } from '../adapters';
import type { ProviderStatus } from '../agentStore';
import { createSetupStore, SHORTEST_SCAN_MS } from './setupStore';

const status = (id: ProviderId, over: Partial<ProviderStatus> = {}): ProviderStatus => ({ id, installed: false, ...over });
const signedOutClaude = [status('codex'), status('claude', { installed: true, signedIn: false }), status('deepseek'), status('opencode')];

/** An agent store stand-in whose refresh answers `next` (or stays null when `next` is null). */
function setup(next: ProviderStatus[] | null, opts: { setupDone?: boolean; refreshMs?: number } = {}) {
  const calls: string[] = [];
  const agent = {
    providers: null as ProviderStatus[] | null,
    provider: 'codex' as ProviderId,
    setupDone: opts.setupDone ?? false,
    async refreshProviders() {
      calls.push('refresh');
      if (opts.refreshMs) await new Promise((r) => setTimeout(r, opts.refreshMs));
      if (next) agent.providers = next;
    },
    async setProvider(id: ProviderId) {
      calls.push(`setProvider ${id}`);
      agent.provider = id;
    },
    finishSetup() {
      calls.push('finishSetup');
      agent.setupDone = true;
    },
    skipSetup() {
      calls.push('skipSetup');
    },
  };
  const store = createSetupStore({ agent: { getState: () => agent }, collapsePanel: () => calls.push('collapse') });
  return { store, agent, calls, phase: () => store.getState().phase };
}

describe('the setup scanner', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('lasts at least the shortest duration even when the statuses come at once', async () => {
    const { store, phase } = setup(signedOutClaude);
    const scan = store.getState().scan();
    expect(phase()).toBe('scanning');
    await vi.advanceTimersByTimeAsync(SHORTEST_SCAN_MS - 1);
    expect(phase()).toBe('scanning');
    await vi.advanceTimersByTimeAsync(1);
    await scan;
    expect(phase()).toBe('found');
  });

  it('waits for slow statuses beyond the shortest duration, and ignores a second scan meanwhile', async () => {
    const { store, calls, phase } = setup(signedOutClaude, { refreshMs: 2000 });
    const scan = store.getState().scan();
    void store.getState().scan();
    await vi.advanceTimersByTimeAsync(1500);
    expect(phase()).toBe('scanning');
    await vi.advanceTimersByTimeAsync(500);
    await scan;
    expect(calls.filter((c) => c === 'refresh')).toHaveLength(1);
    expect(phase()).toBe('found');
  });

  it.each<[string, ProviderStatus[] | null, string, string[]]>([
    ['no status list', null, 'idle', ['refresh']],
    ['nothing installed', [status('codex', { noNode: true }), status('claude'), status('deepseek', { noNode: true }), status('opencode')], 'none', ['refresh']],
    ['only an old-Node DeepSeek', [status('codex'), status('claude'), status('deepseek', { oldNode: true }), status('opencode')], 'none', ['refresh']],
    ['a signed-out Claude: picked, waiting for the sign-in', signedOutClaude, 'found', ['refresh', 'setProvider claude']],
    [
      'a ready OpenCode after a signed-out Codex: Codex comes first in the order',
      [status('codex', { installed: true, signedIn: false }), status('claude'), status('deepseek'), status('opencode', { installed: true, signedIn: true })],
      'found',
      ['refresh', 'setProvider codex'],
    ],
    [
      'a ready DeepSeek: picked and the setup completed',
      [status('codex'), status('claude'), status('deepseek', { installed: true, signedIn: true }), status('opencode')],
      'idle',
      ['refresh', 'setProvider deepseek', 'finishSetup'],
    ],
  ])('%s', async (_name, next, want, wantCalls) => {
    const { store, calls, phase } = setup(next);
    const scan = store.getState().scan();
    await vi.advanceTimersByTimeAsync(SHORTEST_SCAN_MS);
    await scan;
    expect(phase()).toBe(want);
    expect(calls).toEqual(wantCalls);
  });

  it('completes a found setup once the sign-in succeeds, and only once', async () => {
    const { store, agent, calls, phase } = setup(signedOutClaude);
    const scan = store.getState().scan();
    await vi.advanceTimersByTimeAsync(SHORTEST_SCAN_MS);
    await scan;
    store.getState().settle();
    expect(phase()).toBe('found');
    agent.providers = signedOutClaude.map((p) => (p.id === 'claude' ? { ...p, signedIn: true } : p));
    store.getState().settle();
    store.getState().settle();
    expect(phase()).toBe('idle');
    expect(calls.filter((c) => c === 'finishSetup')).toHaveLength(1);
  });

  it('a skip during a scan wins over its result, and folds the panel', async () => {
    const { store, calls, phase } = setup(signedOutClaude);
    const scan = store.getState().scan();
    store.getState().skip();
    await vi.advanceTimersByTimeAsync(SHORTEST_SCAN_MS);
    await scan;
    expect(phase()).toBe('idle');
    expect(calls).toEqual(['refresh', 'skipSetup', 'collapse']);
  });

  it('does not finish a setup already done', async () => {
    const { store, calls, phase } = setup([status('codex', { installed: true, signedIn: true })], { setupDone: true });
    await store.getState().choose('codex');
    expect(phase()).toBe('idle');
    expect(calls).toEqual(['setProvider codex']);
  });
});
