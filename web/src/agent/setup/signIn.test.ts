import { describe, expect, it } from 'vitest';

import type { ProviderId } from '../adapters';
import { createSignInStore, SIGN_IN_ERRORS } from './signIn';

type Answer = { value: unknown } | { error: unknown };

function deferred() {
  let resolve!: (answer: Answer) => void;
  const promise = new Promise<Answer>((r) => (resolve = r));
  return { promise, resolve };
}

/** A store over a scripted host: each command answers from `answers` (a value, an error, or a pending answer). */
function setup(answers: Record<string, Answer | ReturnType<typeof deferred>> = {}) {
  const calls: Array<[string, Record<string, unknown> | undefined]> = [];
  let refreshes = 0;
  const store = createSignInStore({
    async invoke(command, args) {
      calls.push([command, args]);
      const entry = answers[command];
      const answer = entry && 'promise' in entry ? await entry.promise : (entry ?? { value: null });
      if ('error' in answer) throw answer.error;
      return answer.value;
    },
    async refreshProviders() {
      refreshes += 1;
    },
  });
  return { store, calls, refreshes: () => refreshes, s: () => store.getState() };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe('starting the card', () => {
  it.each<[ProviderId, boolean]>([
    ['opencode', true],
    ['deepseek', true],
    ['claude', false],
    ['codex', false],
  ])('%s opens waiting; key form at once: %s; the host runs a sign-in only for browser providers', async (provider, keyed) => {
    const { store, calls, s } = setup();
    await store.getState().start(provider);
    expect(s()).toMatchObject({ open: true, provider, phase: 'waiting', code: keyed, url: null, error: null, result: null });
    expect(calls).toEqual(keyed ? [] : [['agent_login_start', { provider }]]);
  });

  it('a failed start shows startFailed, and a new start begins from the initial state', async () => {
    const { store, s } = setup({ agent_login_start: { error: 'claude-not-found' } });
    await store.getState().start('claude');
    expect(s()).toMatchObject({ phase: 'failed', error: SIGN_IN_ERRORS.startFailed });
    await store.getState().start('opencode');
    expect(s()).toMatchObject({ phase: 'waiting', provider: 'opencode', error: null, code: true });
  });
});

describe('keys', () => {
  it.each<[string, Answer, Partial<ReturnType<ReturnType<typeof setup>['s']>>]>([
    ['true', { value: true }, { phase: 'done', result: 'ok', error: null }],
    ['"ok"', { value: 'ok' }, { phase: 'done', result: 'ok' }],
    ['"unchecked"', { value: 'unchecked' }, { phase: 'done', result: 'unchecked' }],
    ['"noBalance"', { value: 'noBalance' }, { phase: 'done', result: 'noBalance' }],
    ['false keeps the form', { value: false }, { phase: 'waiting', error: SIGN_IN_ERRORS.keySaveFailed, result: null, code: true }],
    ['"key-invalid" keeps the form', { error: 'key-invalid: 401' }, { phase: 'waiting', error: SIGN_IN_ERRORS.keyInvalid }],
    ['another error keeps the form', { error: new Error('timeout') }, { phase: 'waiting', error: SIGN_IN_ERRORS.keySaveFailed }],
  ])('an answer of %s', async (_name, answer, want) => {
    const { store, calls, refreshes, s } = setup({ agent_deepseek_key: answer });
    await store.getState().start('deepseek');
    await store.getState().sendCode('sk-abc');
    expect(calls).toEqual([['agent_deepseek_key', { key: 'sk-abc' }]]);
    expect(s()).toMatchObject(want);
    expect(refreshes()).toBe(1);
  });

  it('sends nothing while verifying or for blank text, and clears the error when sending again', async () => {
    const pending = deferred();
    const { store, calls, s } = setup({ agent_opencode_key: pending });
    await store.getState().start('opencode');
    for (const blank of ['', '   ', '\n\t']) await store.getState().sendCode(blank);
    expect(calls).toEqual([]);
    store.setState({ error: SIGN_IN_ERRORS.keySaveFailed });
    const first = store.getState().sendCode('key-1');
    expect(s()).toMatchObject({ phase: 'verifying', error: null });
    await store.getState().sendCode('key-2');
    expect(calls.map(([, args]) => args)).toEqual([{ key: 'key-1' }]);
    pending.resolve({ value: true });
    await first;
  });

  it('drops an answer that comes after closing or reopening, but still refreshes the statuses', async () => {
    for (const meanwhile of ['close', 'other provider', 'same provider again'] as const) {
      const pending = deferred();
      const { store, refreshes, s } = setup({ agent_deepseek_key: pending });
      await store.getState().start('deepseek');
      const sent = store.getState().sendCode('sk-late');
      if (meanwhile === 'close') store.getState().close();
      else await store.getState().start(meanwhile === 'other provider' ? 'opencode' : 'deepseek');
      const before = s();
      pending.resolve({ value: 'noBalance' });
      await sent;
      expect(s(), meanwhile).toEqual(before);
      expect(refreshes(), meanwhile).toBe(1);
    }
  });
});

describe('browser sign-ins', () => {
  it.each<[string, unknown, Record<string, unknown>, boolean]>([
    ['url', { kind: 'url', url: 'https://example.test/a' }, { phase: 'waiting', url: 'https://example.test/a' }, false],
    ['code prompt', { kind: 'code' }, { phase: 'waiting', code: true }, false],
    ['done ok', { kind: 'done', ok: true }, { phase: 'done', result: 'ok', error: null }, true],
    ['done false', { kind: 'done', ok: false }, { phase: 'failed', error: SIGN_IN_ERRORS.failed }, true],
    ['malformed', { kind: 'url', url: 7 }, { phase: 'waiting', url: null }, false],
    ['not a record', 'done', { phase: 'waiting' }, false],
  ])('the event %s', async (_name, event, want, refreshed) => {
    const { store, refreshes, s } = setup();
    await store.getState().start('codex');
    store.getState().onEvent(event);
    expect(s()).toMatchObject(want);
    await tick();
    expect(refreshes()).toBe(refreshed ? 1 : 0);
  });

  it('ignores events outside waiting', async () => {
    const { store, s } = setup();
    store.getState().onEvent({ kind: 'done', ok: true });
    expect(s()).toMatchObject({ open: false, phase: 'idle', result: null });
    await store.getState().start('claude');
    store.getState().onEvent({ kind: 'done', ok: false });
    store.getState().onEvent({ kind: 'done', ok: true });
    store.getState().onEvent({ kind: 'url', url: 'https://example.test/late' });
    expect(s()).toMatchObject({ phase: 'failed', url: null });
  });

  it('passes a code to the running sign-in; a refused code fails the card', async () => {
    const { store, calls, s } = setup({ agent_login_code: { error: 'not signing in' } });
    await store.getState().start('claude');
    store.getState().askCode();
    expect(s().code).toBe(true);
    await store.getState().sendCode('right-code');
    expect(calls.at(-1)).toEqual(['agent_login_code', { code: 'right-code' }]);
    expect(s()).toMatchObject({ phase: 'failed', error: SIGN_IN_ERRORS.failed });
  });

  it.each<[string, ProviderId, (store: ReturnType<typeof setup>['store']) => void, boolean]>([
    ['a waiting Claude sign-in', 'claude', () => {}, true],
    ['a Claude sign-in that is done', 'claude', (st) => st.getState().onEvent({ kind: 'done', ok: true }), false],
    ['a Codex sign-in that failed', 'codex', (st) => st.getState().onEvent({ kind: 'done', ok: false }), false],
    ['a key card', 'opencode', () => {}, false],
  ])('closing %s cancels in the host: %s', async (_name, provider, before, cancels) => {
    const { store, calls, s } = setup({ agent_login_cancel: { error: 'unavailable' } });
    await store.getState().start(provider);
    before(store);
    calls.length = 0;
    store.getState().close();
    expect(calls).toEqual(cancels ? [['agent_login_cancel', undefined]] : []);
    expect(s()).toMatchObject({ open: false, phase: 'idle', provider: null, url: null, code: false, error: null, result: null });
  });
});

describe('signing out', () => {
  it.each<[string, Answer, boolean]>([
    ['true', { value: true }, true],
    ['false', { value: false }, false],
    ['an error', { error: 'timeout' }, false],
  ])('an answer of %s gives %s, after refreshing the statuses', async (_name, answer, want) => {
    const { store, calls, refreshes } = setup({ agent_logout: answer });
    expect(await store.getState().signOut('deepseek')).toBe(want);
    expect(calls).toEqual([['agent_logout', { provider: 'deepseek' }]]);
    expect(refreshes()).toBe(1);
  });
});
