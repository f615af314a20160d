// The one wording of account failures the pages show.
import type { TFunction } from 'i18next';

import { isTextedError } from '../model/values';

const SENDING = /sending.*(confirmation|magic|recovery|email)/i;

export function accountErrorText(error: unknown, t: TFunction): string {
  if (isTextedError(error)) return t(error.textKey, error.textValues);
  const { message, status } = (error ?? {}) as { message?: unknown; status?: unknown };
  const text = typeof message === 'string' ? message : '';
  if (status === 500 || SENDING.test(text)) return t('account.emailSendFailed');
  if (text && text !== '{}' && text !== '[object Object]') return text;
  return t('account.genericError');
}

const BROWSER_OUTCOME_KEYS: Record<string, string> = {
  timeout: 'account.browserTimeout',
  denied: 'account.browserDenied',
};

/** What a failed browser sign-in shows; null for one the user cancelled. */
export function browserSignInErrorText(error: unknown, t: TFunction): string | null {
  const code = (error as { code?: unknown } | null)?.code;
  if (code === 'cancelled') return null;
  return t(BROWSER_OUTCOME_KEYS[typeof code === 'string' ? code : ''] ?? 'account.browserFailed');
}
