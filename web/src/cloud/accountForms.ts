// The account page's checks and its calls beside the client library: the
// register form's checks in their order, the username taken from an email,
// whether sign-ups are open and keep a password, the waiting list and
// deleting the account. Checks answer a text key or null; the calls answer
// whether the service said yes and never throw.
import type { SupabaseClient } from '@supabase/supabase-js';

import { cloudConfig, webApiUrl } from './client';

export const EMAIL_PATTERN = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
export const MIN_PASSWORD_LENGTH = 8;

/** A sign-up refused with 403 and this text means the service takes no new accounts. */
export const SIGNUP_CAP_MARK = 'zemro is full right now';

/** The name before "@", then before "+", without dots at either end: "ann.b+tag@x.io" → "ann.b". */
export function usernameFromEmail(email: string): string {
  const local = email.split('@')[0].split('+')[0];
  return local.replace(/^\.+|\.+$/g, '').trim();
}

/** The password rule of the register and set-new-password forms, as a text key. */
export function passwordProblem(password: string, confirm: string): string | null {
  if (password.length < MIN_PASSWORD_LENGTH) return 'account.pwTooShort';
  if (password !== confirm) return 'account.pwMismatch';
  return null;
}

export interface RegisterFields {
  email: string;
  username: string;
  password: string;
  confirm: string;
}

/**
 * The first failing check of the register form, as a text key, or null; the
 * password is checked only where the sign-up keeps it (`keepsPassword`).
 */
export function registerProblem(fields: RegisterFields, keepsPassword: boolean): string | null {
  if (!EMAIL_PATTERN.test(fields.email.trim())) return 'account.invalidEmail';
  if (!displayNameOf(fields)) return 'account.usernameRequired';
  return keepsPassword ? passwordProblem(fields.password, fields.confirm) : null;
}

/** The trimmed username, or the one the email gives when it is empty. */
export function displayNameOf(fields: Pick<RegisterFields, 'email' | 'username'>): string {
  return fields.username.trim() || usernameFromEmail(fields.email.trim());
}

export function isSignupCapRefusal(error: unknown): boolean {
  const { message, status } = (error ?? {}) as { message?: unknown; status?: unknown };
  return status === 403 && typeof message === 'string' && message.toLowerCase().includes(SIGNUP_CAP_MARK);
}

/**
 * Whether a sign-up keeps the password it gives: only when the service says it
 * confirms accounts without a mail (`mailer_autoconfirm` of its auth
 * settings). Otherwise whoever follows the confirmation link chooses the
 * password on the page the link opens, and the register form asks for none.
 * An error or an unclear answer counts as confirming by mail, the service's
 * default.
 */
export async function signUpKeepsPassword(fetcher: typeof fetch = fetch): Promise<boolean> {
  const config = cloudConfig();
  if (!config) return false;
  try {
    const response = await fetcher(`${config.url}/auth/v1/settings`, { headers: { apikey: config.anonKey } });
    if (!response.ok) return false;
    const settings = (await response.json()) as { mailer_autoconfirm?: unknown } | null;
    return settings?.mailer_autoconfirm === true;
  } catch {
    return false;
  }
}

/** False only when the service says sign-ups are closed; an error counts as open. */
export async function isSignupOpen(client: SupabaseClient): Promise<boolean> {
  try {
    const { data, error } = await client.rpc('signup_open');
    return error ? true : data !== false;
  } catch {
    return true;
  }
}

/** Puts the email on the waiting list; whether the service took it. */
export async function joinWaitlist(email: string, language: string, fetcher: typeof fetch = fetch): Promise<boolean> {
  try {
    const response = await fetcher(webApiUrl('/api/waitlist'), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ email: email.trim(), locale: (language || 'en').slice(0, 2), source: 'app' }),
    });
    return response.ok;
  } catch {
    return false;
  }
}

/** Asks the service to delete the signed-in account; whether it confirmed. */
export async function requestAccountDeletion(accessToken: string | null | undefined, fetcher: typeof fetch = fetch): Promise<boolean> {
  try {
    const response = await fetcher(webApiUrl('/api/delete-account'), {
      method: 'POST',
      headers: accessToken ? { Authorization: `Bearer ${accessToken}` } : {},
    });
    return response.ok;
  } catch {
    return false;
  }
}
