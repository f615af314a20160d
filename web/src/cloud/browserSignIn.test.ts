// @vitest-environment jsdom
// The browser sign-in over a scripted host: every way it can end, which host
// commands it leaves behind, and the exact address the provider sends back to.
import { afterEach, describe, expect, it, vi } from 'vitest';

import {
  BrowserSignInError,
  signInWithBrowser,
  type BrowserSignInCallbacks,
  type BrowserSignInDeps,
} from './browserSignIn';
import { forgetCloudClient, makeSignInClient, SIGN_IN_STORAGE_KEY } from './client';

type Stage = 'listen' | 'url' | 'open' | 'wait' | 'exchange' | 'setSession';

interface Script {
  abortAt?: Stage;
  waitAnswer?: { code: string | null; error: string | null } | { reject: string };
  exchangeFails?: boolean;
  setSessionFails?: boolean;
  openFails?: boolean;
  onUrlThrows?: boolean;
}

const SESSION = { access_token: 'access-1', refresh_token: 'refresh-1' };

// A host that answers like the listener: a wait ends "cancelled" when cancelled.
function scripted(script: Script) {
  const controller = new AbortController();
  const calls: Array<[string, unknown]> = [];
  let cancelWait: ((reason: string) => void) | null = null;
  let cancelled = false;
  const at = (stage: Stage) => {
    if (script.abortAt === stage) controller.abort();
  };
  const invoke = vi.fn(async (name: string, args?: unknown): Promise<any> => {
    calls.push([name, args]);
    switch (name) {
      case 'oauth_listen':
        at('listen');
        return { id: 7, port: 43123, nonce: 'ab'.repeat(16) };
      case 'oauth_wait':
        if (cancelled) throw 'noSession';
        return new Promise((resolve, reject) => {
          cancelWait = reject;
          queueMicrotask(() => {
            at('wait');
            if (controller.signal.aborted) return;
            const a = script.waitAnswer ?? { code: 'the-code', error: null };
            if ('reject' in a) reject(a.reject);
            else resolve(a);
          });
        });
      case 'oauth_cancel':
        cancelled = true;
        cancelWait?.('cancelled');
        return null;
      default:
        return null;
    }
  });
  const setSession = vi.fn(async () => {
    at('setSession');
    return script.setSessionFails ? { data: {}, error: { message: 'bad' } } : { data: {}, error: null };
  });
  const signInWithOAuth = vi.fn(async (_: unknown) => ({ data: { url: 'https://provider.test/authorize?x=1' }, error: null }));
  const exchangeCodeForSession = vi.fn(async (_: string) => {
    at('exchange');
    return script.exchangeFails
      ? { data: { session: null }, error: { message: 'invalid grant' } }
      : { data: { session: SESSION }, error: null };
  });
  const deps: BrowserSignInDeps = {
    invoke: invoke as BrowserSignInDeps['invoke'],
    openUrl: vi.fn(async () => {
      at('open');
      if (script.openFails) throw new Error('no browser');
    }),
    client: () => ({ auth: { setSession } }) as any,
    signInClient: () => ({ auth: { signInWithOAuth, exchangeCodeForSession } }) as any,
    language: () => 'de',
  };
  const callbacks: BrowserSignInCallbacks = {
    onUrl: vi.fn(() => {
      at('url');
      if (script.onUrlThrows) throw new Error('page gone');
    }),
    onFinishing: vi.fn(),
  };
  const names = () => calls.map(([n]) => n);
  const run = () => signInWithBrowser('github', controller.signal, callbacks, deps);
  return { run, calls, names, callbacks, setSession, signInWithOAuth, exchangeCodeForSession, deps };
}

async function outcome(promise: Promise<void>): Promise<string> {
  try {
    await promise;
    return 'ok';
  } catch (error) {
    expect(error).toBeInstanceOf(BrowserSignInError);
    expect((error as BrowserSignInError).message).toBe((error as BrowserSignInError).code);
    return (error as BrowserSignInError).code;
  }
}

describe('signInWithBrowser', () => {
  it('signs in: the exact return address, the session handed over, and the host told', async () => {
    const s = scripted({});
    expect(await outcome(s.run())).toBe('ok');
    expect(s.signInWithOAuth).toHaveBeenCalledWith({
      provider: 'github',
      options: { redirectTo: `http://127.0.0.1:43123/auth/callback?s=${'ab'.repeat(16)}`, skipBrowserRedirect: true },
    });
    expect(s.callbacks.onUrl).toHaveBeenCalledWith('https://provider.test/authorize?x=1');
    expect(s.deps.openUrl).toHaveBeenCalledWith('https://provider.test/authorize?x=1');
    expect(s.exchangeCodeForSession).toHaveBeenCalledWith('the-code');
    expect(s.setSession).toHaveBeenCalledWith(SESSION);
    expect(s.callbacks.onFinishing).toHaveBeenCalledTimes(1);
    expect(s.calls).toEqual([
      ['oauth_listen', { lang: 'de' }],
      ['oauth_wait', { id: 7 }],
      ['oauth_finish', { id: 7, ok: true }],
    ]);
  });

  it.each<[Stage, string, string[]]>([
    ['listen', 'cancelled', ['oauth_listen', 'oauth_cancel']],
    ['url', 'cancelled', ['oauth_listen', 'oauth_cancel']],
    ['open', 'cancelled', ['oauth_listen', 'oauth_cancel', 'oauth_wait']],
    ['wait', 'cancelled', ['oauth_listen', 'oauth_wait', 'oauth_cancel']],
    ['exchange', 'cancelled', ['oauth_listen', 'oauth_wait', 'oauth_finish']],
    // Once the window's client holds the session the sign-in has happened.
    ['setSession', 'ok', ['oauth_listen', 'oauth_wait', 'oauth_finish']],
  ])('an abort at %s ends as %s, cancelling exactly when the wait never finished', async (stage, code, names) => {
    const s = scripted({ abortAt: stage });
    expect(await outcome(s.run())).toBe(code);
    expect(s.names()).toEqual(names);
    expect(s.calls.filter(([n]) => n === 'oauth_finish')).toEqual(
      names.includes('oauth_finish') ? [['oauth_finish', { id: 7, ok: code === 'ok' }]] : [],
    );
  });

  it('an abort before anything fails at once and opens nothing', async () => {
    const s = scripted({});
    const controller = new AbortController();
    controller.abort();
    await expect(signInWithBrowser('google', controller.signal, {}, s.deps)).rejects.toMatchObject({ code: 'cancelled' });
    expect(s.calls).toEqual([]);
  });

  it.each<[string, Script['waitAnswer'], string, boolean]>([
    ['the user declined', { code: null, error: 'access_denied' }, 'denied', false],
    ['another provider error', { code: 'c', error: 'server_error' }, 'failed', false],
    ['no code', { code: null, error: null }, 'failed', false],
    ['the host timed out', { reject: 'timeout' }, 'timeout', false],
    ['the host cancelled', { reject: 'cancelled' }, 'cancelled', false],
    ['the sign-in was replaced', { reject: 'noSession' }, 'cancelled', false],
    ['an internal failure', { reject: 'broke' }, 'failed', false],
  ])('%s: the outcome is mapped and the finished wait is not cancelled', async (_, waitAnswer, code) => {
    const s = scripted({ waitAnswer });
    expect(await outcome(s.run())).toBe(code);
    expect(s.names()).toEqual(['oauth_listen', 'oauth_wait']);
    expect(s.exchangeCodeForSession).not.toHaveBeenCalled();
  });

  it.each<[string, Script]>([
    ['the code cannot be exchanged', { exchangeFails: true }],
    ['the window client refuses the session', { setSessionFails: true }],
  ])('%s: "failed", and the browser is told it did not finish', async (_, script) => {
    const s = scripted(script);
    expect(await outcome(s.run())).toBe('failed');
    expect(s.calls.at(-1)).toEqual(['oauth_finish', { id: 7, ok: false }]);
    expect(s.names()).not.toContain('oauth_cancel');
  });

  it('a throwing onUrl does not stop the sign-in', async () => {
    const s = scripted({ onUrlThrows: true });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    expect(await outcome(s.run())).toBe('ok');
    expect(warn).toHaveBeenCalledWith('[browser sign-in] page callback failed', expect.any(Error));
    warn.mockRestore();
  });

  it('a browser that cannot be opened fails and leaves no listener', async () => {
    const s = scripted({ openFails: true });
    expect(await outcome(s.run())).toBe('failed');
    expect(s.names()).toEqual(['oauth_listen', 'oauth_cancel']);
  });

  it('without a cloud client it fails before asking the host', async () => {
    const s = scripted({});
    const deps = { ...s.deps, client: () => null };
    await expect(signInWithBrowser('google', undefined, {}, deps)).rejects.toMatchObject({ code: 'failed' });
    expect(s.calls).toEqual([]);
  });
});

describe('the throwaway sign-in client', () => {
  afterEach(() => {
    delete window.__ZEMRO_CLOUD__;
    forgetCloudClient();
    localStorage.clear();
  });

  it('keeps the code verifier in memory only', async () => {
    window.__ZEMRO_CLOUD__ = { url: 'http://127.0.0.1:9', anonKey: 'anon' };
    const client = makeSignInClient()!;
    const { data, error } = await client.auth.signInWithOAuth({
      provider: 'github',
      options: { redirectTo: 'http://127.0.0.1:5/auth/callback?s=x', skipBrowserRedirect: true },
    });
    expect(error).toBeNull();
    const url = new URL(data.url!);
    expect(url.searchParams.get('code_challenge_method')).toBe('s256');
    expect(url.searchParams.get('code_challenge')).toBeTruthy();
    const keys = Object.keys(localStorage);
    expect(keys.filter((k) => k.includes(SIGN_IN_STORAGE_KEY))).toEqual([]);
    expect(keys.filter((k) => /verifier/i.test(k))).toEqual([]);
  });
});
