// The account operations the program performs with the cloud client. Failures
// carry the service's message and HTTP status so the pages can word them.
import type { AuthChangeEvent, Session, SupabaseClient } from '@supabase/supabase-js';

import { webOrigin } from './client';

export class CloudError extends Error {
  readonly status: number | undefined;
  constructor(message: string, status?: number) {
    super(message);
    this.name = 'CloudError';
    this.status = status;
  }
}

function raise(error: { message?: string; status?: number } | null | undefined): void {
  if (error) throw new CloudError(error.message || 'Request failed', error.status);
}

/** Where a sign-up confirmation mail leads back to. */
export function confirmationReturnAddress(): string {
  return `${webOrigin()}/ingest`;
}

/** Where a password-reset mail leads back to. */
export function resetReturnAddress(): string {
  return webOrigin();
}

export async function signInWithPassword(client: SupabaseClient, email: string, password: string): Promise<void> {
  const { error } = await client.auth.signInWithPassword({ email, password });
  raise(error);
}

/**
 * Signs up with the password when the service keeps it; with none (null) when the person who
 * follows the confirmation link chooses it on the page the link opens.
 */
export async function signUp(
  client: SupabaseClient,
  email: string,
  password: string | null,
  displayName: string,
  returnAddress: string = confirmationReturnAddress(),
): Promise<{ needsConfirmation: boolean }> {
  const { data, error } = await client.auth.signUp({
    email,
    // The library sends the credentials as they are; a missing password is left out of the body.
    password: password ?? (undefined as unknown as string),
    options: { emailRedirectTo: returnAddress, data: { display_name: displayName } },
  });
  raise(error);
  return { needsConfirmation: !data.session };
}

export async function sendPasswordReset(
  client: SupabaseClient,
  email: string,
  returnAddress: string = resetReturnAddress(),
): Promise<void> {
  const { error } = await client.auth.resetPasswordForEmail(email, { redirectTo: returnAddress });
  raise(error);
}

export async function setNewPassword(client: SupabaseClient, password: string): Promise<void> {
  const { error } = await client.auth.updateUser({ password });
  raise(error);
}

/** Ends this device's session only. */
export async function signOut(client: SupabaseClient): Promise<void> {
  const { error } = await client.auth.signOut({ scope: 'local' });
  raise(error);
}

export async function currentSession(client: SupabaseClient): Promise<Session | null> {
  const { data, error } = await client.auth.getSession();
  raise(error);
  return data.session;
}

/**
 * Every session change; `restored` marks the session this device kept. A
 * listener added while the client is still starting hears that session as
 * "SIGNED_IN" before its "INITIAL_SESSION": everything up to that is the kept
 * session, never a sign-in made now.
 */
export function watchSession(client: SupabaseClient, callback: (session: Session | null, restored: boolean) => void): () => void {
  let started = false;
  const { data } = client.auth.onAuthStateChange((event: AuthChangeEvent, session) => {
    const restored = !started;
    if (event === 'INITIAL_SESSION') started = true;
    callback(session, restored);
  });
  return () => data.subscription.unsubscribe();
}

export function watchRecovery(client: SupabaseClient, callback: () => void): () => void {
  const { data } = client.auth.onAuthStateChange((event: AuthChangeEvent) => {
    if (event === 'PASSWORD_RECOVERY') callback();
  });
  return () => data.subscription.unsubscribe();
}
