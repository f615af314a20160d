// The consent page's steps with the authorization server: loading an
// authorization for the signed-in account and deciding it. The address the
// server sends back is handed to the system browser (http and https only),
// never loaded in this web view, which holds the account's session. A client
// without a name is shown under a neutral name, so nobody approves an unknown
// assistant under a known one.
import type { SupabaseClient } from '@supabase/supabase-js';

export type ConsentState =
  | { kind: 'loading' }
  | { kind: 'error' }
  | { kind: 'need_login' }
  /** `client` is null when the assistant gave no name. */
  | { kind: 'consent'; client: string | null }
  | { kind: 'working'; client: string | null };

/** Opens an address outside the program; whether it was handed over. */
export type RedirectOpener = (url: string) => Promise<boolean> | boolean;

/** An http or https address, else null. */
export function browserAddress(url: unknown): string | null {
  if (typeof url !== 'string') return null;
  try {
    const parsed = new URL(url);
    return parsed.protocol === 'http:' || parsed.protocol === 'https:' ? parsed.href : null;
  } catch {
    return null;
  }
}

async function handOver(url: unknown, open: RedirectOpener): Promise<boolean> {
  const address = browserAddress(url);
  if (!address) {
    console.warn('[consent] refused a redirect that is not http or https');
    return false;
  }
  return open(address);
}

/**
 * Refreshes the session, then asks for the authorization. An authorization
 * already decided is handed to the browser and the page stays loading.
 */
export async function loadConsent(client: SupabaseClient | null, authorizationId: string | null, open: RedirectOpener): Promise<ConsentState> {
  if (!client || !authorizationId) return { kind: 'error' };
  try {
    const { data, error } = await client.auth.refreshSession();
    if (error || !data.session) return { kind: 'need_login' };
  } catch {
    return { kind: 'need_login' };
  }
  try {
    const { data, error } = await client.auth.oauth.getAuthorizationDetails(authorizationId);
    if (error || !data) return { kind: 'error' };
    if ('redirect_url' in data) return (await handOver(data.redirect_url, open)) ? { kind: 'loading' } : { kind: 'error' };
    return { kind: 'consent', client: data.client?.name?.trim() || null };
  } catch {
    return { kind: 'error' };
  }
}

/** Approves or denies; the answer's address goes to the browser and the page stays working. */
export async function decideConsent(
  client: SupabaseClient,
  authorizationId: string,
  approve: boolean,
  current: string | null,
  open: RedirectOpener,
): Promise<ConsentState> {
  try {
    const options = { skipBrowserRedirect: true };
    const { data, error } = approve
      ? await client.auth.oauth.approveAuthorization(authorizationId, options)
      : await client.auth.oauth.denyAuthorization(authorizationId, options);
    if (error) return error.name === 'AuthSessionMissingError' ? { kind: 'need_login' } : { kind: 'error' };
    return (await handOver(data?.redirect_url, open)) ? { kind: 'working', client: current } : { kind: 'error' };
  } catch (error) {
    return (error as { name?: unknown } | null)?.name === 'AuthSessionMissingError' ? { kind: 'need_login' } : { kind: 'error' };
  }
}
