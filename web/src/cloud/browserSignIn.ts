// Sign-in through the system browser: the host listens on 127.0.0.1, the provider
// sends the browser back there with a code, and a throwaway client exchanges it
// before the window's own client takes the session.
import type { SupabaseClient } from '@supabase/supabase-js';

import { invoke as hostInvoke } from '../desktop/ipc';
import { openUrl as hostOpenUrl } from '../desktop/opener';
import { i18n } from '../shell/i18n';
import { getCloudClient, makeSignInClient } from './client';

export type BrowserSignInCode = 'cancelled' | 'timeout' | 'denied' | 'failed';
export type Provider = 'google' | 'github';

export class BrowserSignInError extends Error {
  readonly code: BrowserSignInCode;
  constructor(code: BrowserSignInCode) {
    super(code);
    this.name = 'BrowserSignInError';
    this.code = code;
  }
}

export interface BrowserSignInCallbacks {
  onUrl?: (url: string) => void;
  onFinishing?: () => void;
}

export interface BrowserSignInDeps {
  invoke: <T>(name: string, args?: unknown) => Promise<T>;
  openUrl: (url: string) => Promise<void>;
  client: () => SupabaseClient | null;
  signInClient: () => SupabaseClient | null;
  language: () => string;
}

const hostDeps: BrowserSignInDeps = {
  invoke: (name, args) => hostInvoke(name, args),
  openUrl: hostOpenUrl,
  client: getCloudClient,
  signInClient: makeSignInClient,
  language: () => i18n.language || 'en',
};

interface ListenResult {
  id: number;
  port: number;
  nonce: string;
}

interface CallbackResult {
  code: string | null;
  error: string | null;
}

function guarded(callback: (() => void) | undefined): void {
  try {
    callback?.();
  } catch (error) {
    console.warn('[browser sign-in] page callback failed', error);
  }
}

function failureCode(error: unknown, signal: AbortSignal | undefined): BrowserSignInCode {
  if (signal?.aborted) return 'cancelled';
  const text =
    typeof error === 'string' ? error : error instanceof Error && !(error instanceof BrowserSignInError) ? error.message : null;
  if (text === 'timeout') return 'timeout';
  if (text === 'cancelled' || text === 'noSession') return 'cancelled';
  if (error instanceof BrowserSignInError && (error.code === 'denied' || error.code === 'timeout')) return error.code;
  return 'failed';
}

export async function signInWithBrowser(
  provider: Provider,
  signal?: AbortSignal,
  callbacks: BrowserSignInCallbacks = {},
  deps: BrowserSignInDeps = hostDeps,
): Promise<void> {
  const client = deps.client();
  const throwaway = client ? deps.signInClient() : null;
  if (!client || !throwaway) throw new BrowserSignInError('failed');
  if (signal?.aborted) throw new BrowserSignInError('cancelled');

  let id: number | null = null;
  let waitFinished = false;
  let cancelSent = false;
  // A wait that finished has already released the host's listener; the browser's
  // held page is then answered by oauth_finish.
  const cancelHost = async () => {
    if (id === null || waitFinished || cancelSent) return;
    cancelSent = true;
    await deps.invoke('oauth_cancel', { id }).catch(() => undefined);
  };
  const onAbort = () => void cancelHost();
  const cancelled = () => {
    if (signal?.aborted) throw new BrowserSignInError('cancelled');
  };
  try {
    const listen = await deps.invoke<ListenResult>('oauth_listen', { lang: deps.language() || 'en' });
    id = listen.id;
    signal?.addEventListener('abort', onAbort);
    cancelled();

    const redirectTo = `http://127.0.0.1:${listen.port}/auth/callback?s=${listen.nonce}`;
    const { data, error } = await throwaway.auth.signInWithOAuth({
      provider,
      options: { redirectTo, skipBrowserRedirect: true },
    });
    if (error || !data?.url) throw new BrowserSignInError('failed');
    const url = data.url;

    cancelled();
    guarded(callbacks.onUrl && (() => callbacks.onUrl!(url)));
    cancelled();

    await deps.openUrl(url);

    let answer: CallbackResult;
    try {
      answer = await deps.invoke<CallbackResult>('oauth_wait', { id });
    } finally {
      waitFinished = true;
    }
    if (answer.error || !answer.code) {
      throw new BrowserSignInError(answer.error === 'access_denied' ? 'denied' : 'failed');
    }

    let ok = false;
    try {
      cancelled();
      guarded(callbacks.onFinishing);
      const exchanged = await throwaway.auth.exchangeCodeForSession(answer.code);
      const session = exchanged.data?.session;
      if (exchanged.error || !session) throw new BrowserSignInError('failed');
      cancelled();
      const taken = await client.auth.setSession({
        access_token: session.access_token,
        refresh_token: session.refresh_token,
      });
      if (taken.error) throw new BrowserSignInError('failed');
      ok = true;
    } finally {
      await deps.invoke('oauth_finish', { id, ok }).catch(() => undefined);
    }
  } catch (error) {
    throw new BrowserSignInError(failureCode(error, signal));
  } finally {
    signal?.removeEventListener('abort', onAbort);
    await cancelHost();
  }
}
