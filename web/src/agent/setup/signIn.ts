// The sign-in card's store, one per window: which agent is being connected and
// where its sign-in stands. Claude Code and Codex sign in through the browser,
// run by the host; OpenCode and the DeepSeek agent take a pasted key that goes
// straight into the one host command that stores it. A key never enters this
// store: it lives in the card's input and in that call only.
//
// Every answer is checked against the opening it belongs to, so an answer that
// arrives after the card was closed or reopened changes nothing (the provider
// statuses are still refreshed).
import { createStore, type StoreApi } from 'zustand/vanilla';

import type { ProviderId } from '../adapters';

export type SignInPhase = 'idle' | 'waiting' | 'verifying' | 'done' | 'failed';
export type SignInResult = 'ok' | 'noBalance' | 'unchecked' | string;

const TEXTS = 'desktop.agent.signInCard';
export const SIGN_IN_ERRORS = {
  startFailed: `${TEXTS}.startFailed`,
  failed: `${TEXTS}.failed`,
  keyInvalid: `${TEXTS}.keyInvalid`,
  keySaveFailed: `${TEXTS}.keySaveFailed`,
} as const;

export interface KeyProvider {
  /** The provider's page where a key is made. */
  keyPage: string;
  /** The host command that stores the key. */
  command: 'agent_opencode_key' | 'agent_deepseek_key';
}

/** The providers that take an API key; every other one signs in through the browser. */
export const keyProviders: Partial<Record<ProviderId, KeyProvider>> = {
  opencode: { keyPage: 'https://opencode.ai/auth', command: 'agent_opencode_key' },
  deepseek: { keyPage: 'https://platform.deepseek.com/api_keys', command: 'agent_deepseek_key' },
};

export const isKeyProvider = (provider: ProviderId | null): boolean => provider !== null && provider in keyProviders;

export interface SignInFields {
  open: boolean;
  phase: SignInPhase;
  provider: ProviderId | null;
  url: string | null;
  code: boolean;
  error: string | null;
  result: SignInResult | null;
  /** Counts openings: the card's form starts empty with each one. */
  opening: number;
}

export interface SignInState extends SignInFields {
  start(provider: ProviderId): Promise<void>;
  sendCode(text: string): Promise<void>;
  askCode(): void;
  close(): void;
  signOut(provider: ProviderId): Promise<boolean>;
  onEvent(payload: unknown): void;
}

/** What the store reaches outside itself. */
export interface SignInDeps {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  refreshProviders(): Promise<void>;
}

const INITIAL: Omit<SignInFields, 'opening'> = { open: false, phase: 'idle', provider: null, url: null, code: false, error: null, result: null };

const errorText = (error: unknown): string => (error instanceof Error ? error.message : typeof error === 'string' ? error : String(error));

export type SignInStore = StoreApi<SignInState>;

export function createSignInStore(deps: SignInDeps): SignInStore {
  return createStore<SignInState>()((set, get) => {
    // Whether the card still shows the opening an answer belongs to.
    const current = (opening: number, provider: ProviderId) => get().open && get().opening === opening && get().provider === provider;
    const refresh = () => deps.refreshProviders().catch(() => {});

    return {
      ...INITIAL,
      opening: 0,

      async start(provider) {
        const opening = get().opening + 1;
        if (isKeyProvider(provider)) {
          set({ ...INITIAL, opening, open: true, provider, phase: 'waiting', code: true });
          return;
        }
        set({ ...INITIAL, opening, open: true, provider, phase: 'waiting' });
        try {
          await deps.invoke('agent_login_start', { provider });
        } catch {
          if (current(opening, provider)) set({ phase: 'failed', error: SIGN_IN_ERRORS.startFailed });
        }
      },

      async sendCode(text) {
        const { provider, phase, opening } = get();
        if (text.trim() === '' || provider === null || phase === 'verifying') return;
        const keyed = keyProviders[provider];
        if (!keyed) {
          try {
            await deps.invoke('agent_login_code', { code: text });
          } catch {
            if (current(opening, provider)) set({ phase: 'failed', error: SIGN_IN_ERRORS.failed });
          }
          return;
        }
        set({ phase: 'verifying', error: null });
        try {
          const answer = await deps.invoke(keyed.command, { key: text });
          if (current(opening, provider)) {
            if (answer === false) set({ phase: 'waiting', error: SIGN_IN_ERRORS.keySaveFailed });
            else set({ phase: 'done', result: typeof answer === 'string' ? answer : 'ok' });
          }
        } catch (error) {
          if (current(opening, provider)) {
            set({ phase: 'waiting', error: errorText(error).includes('key-invalid') ? SIGN_IN_ERRORS.keyInvalid : SIGN_IN_ERRORS.keySaveFailed });
          }
        }
        await refresh();
      },

      askCode() {
        set({ code: true });
      },

      close() {
        const { provider, phase, opening } = get();
        if (provider !== null && !isKeyProvider(provider) && phase === 'waiting') {
          deps.invoke('agent_login_cancel').catch(() => {});
        }
        set({ ...INITIAL, opening: opening + 1 });
      },

      async signOut(provider) {
        let out = false;
        try {
          out = (await deps.invoke('agent_logout', { provider })) === true;
        } catch {
          out = false;
        }
        await refresh();
        return out;
      },

      onEvent(payload) {
        if (get().phase !== 'waiting' || !payload || typeof payload !== 'object') return;
        const event = payload as { kind?: unknown; url?: unknown; ok?: unknown };
        if (event.kind === 'url' && typeof event.url === 'string') set({ url: event.url });
        else if (event.kind === 'code') set({ code: true });
        else if (event.kind === 'done') {
          if (event.ok === true) set({ phase: 'done', result: 'ok', error: null });
          else set({ phase: 'failed', error: SIGN_IN_ERRORS.failed });
          void refresh();
        }
      },
    };
  });
}
