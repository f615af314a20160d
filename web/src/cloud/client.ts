// The window's one cloud client, made on first use from the address the host gives
// the program's own pages (or a web build's configuration). None without one.
import { createClient, type SupabaseClient } from '@supabase/supabase-js';

import { isDesktop } from '../desktop/ipc';
import { webServiceOrigin } from '../shell/widgets/webSite';

import { cloudConfig } from './cloudConfig';

export { cloudConfig, type CloudConfig } from './cloudConfig';

let client: SupabaseClient | null | undefined;

/** One per window, with the library's defaults: it keeps and refreshes its own session. */
export function getCloudClient(): SupabaseClient | null {
  if (client === undefined) {
    const config = cloudConfig();
    client = config ? createClient(config.url, config.anonKey) : null;
  }
  return client;
}

/** Tests make the client anew after changing the configuration. */
export function forgetCloudClient(): void {
  client = undefined;
}

export type Platform = 'desktop' | 'web';

export function platform(): Platform {
  return isDesktop() ? 'desktop' : 'web';
}

/** The service's own origin: its API and the pages mail links return to. */
export function webOrigin(): string {
  return cloudConfig()?.url ?? webServiceOrigin();
}

/** A web API path ("/api/…") on the service's origin. */
export function webApiUrl(path: string): string {
  return `${webOrigin()}${path.startsWith('/') ? path : `/${path}`}`;
}

export const SIGN_IN_STORAGE_KEY = 'zemro-desktop-browser-sign-in';

/**
 * A client for one browser sign-in: it only holds the code verifier between the
 * sign-in address and the exchange, in memory, so the verifier never reaches the
 * web view's storage.
 */
export function makeSignInClient(): SupabaseClient | null {
  const config = cloudConfig();
  if (!config) return null;
  const memory = new Map<string, string>();
  return createClient(config.url, config.anonKey, {
    auth: {
      flowType: 'pkce',
      persistSession: false,
      autoRefreshToken: false,
      detectSessionInUrl: false,
      storageKey: SIGN_IN_STORAGE_KEY,
      storage: {
        getItem: (key) => memory.get(key) ?? null,
        setItem: (key, value) => void memory.set(key, value),
        removeItem: (key) => void memory.delete(key),
      },
    },
  });
}
