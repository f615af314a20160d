import { describe, expect, it, vi } from 'vitest';

import { isSignupCapRefusal, joinWaitlist, registerProblem, requestAccountDeletion, signUpKeepsPassword, usernameFromEmail } from './accountForms';
import { forgetCloudClient } from './client';

describe('the username taken from an email', () => {
  it.each([
    ['ann+tag@x.io', 'ann'],
    ['ann.b@x.io', 'ann.b'],
    ['.ann.@x.io', 'ann'],
    ['..+tag@x.io', ''],
    [' bob ', 'bob'],
    ['', ''],
  ])('%s → "%s"', (email, name) => {
    expect(usernameFromEmail(email)).toBe(name);
  });
});

describe('the register checks, in order', () => {
  const ok = { email: 'ann@x.io', username: '', password: '12345678', confirm: '12345678' };
  it.each([
    ['a valid form', ok, null],
    ['an email without a dot after @ (before the other checks)', { ...ok, email: 'ann@x', password: '1' }, 'account.invalidEmail'],
    ['an email with a space', { ...ok, email: 'a nn@x.io' }, 'account.invalidEmail'],
    ['no username and none in the email', { ...ok, email: '..+a@x.io', password: '1' }, 'account.usernameRequired'],
    ['a blank username falls back to the email', { ...ok, username: '   ' }, null],
    ['a 7-character password', { ...ok, password: '1234567', confirm: 'other' }, 'account.pwTooShort'],
    ['passwords that differ', { ...ok, confirm: '12345679' }, 'account.pwMismatch'],
  ])('%s', (_name, fields, problem) => {
    expect(registerProblem(fields, true)).toBe(problem);
  });

  it('leaves the password alone where the sign-up does not keep it', () => {
    expect(registerProblem({ ...ok, password: '', confirm: 'other' }, false)).toBeNull();
    expect(registerProblem({ ...ok, email: 'ann@x', password: '' }, false)).toBe('account.invalidEmail');
  });
});

describe('whether a sign-up keeps its password', () => {
  const settings = (body: unknown, status = 200) => vi.fn(async () => new Response(JSON.stringify(body), { status }));
  it.each([
    ['the service confirms without a mail', settings({ mailer_autoconfirm: true }), true],
    ['the service mails a confirmation link', settings({ mailer_autoconfirm: false }), false],
    ['an answer without the setting', settings({}), false],
    ['a refusal', settings({ mailer_autoconfirm: true }, 500), false],
    ['a network failure', vi.fn(async () => Promise.reject(new TypeError('offline'))), false],
  ])('%s → %s', async (_name, fetcher, keeps) => {
    vi.stubGlobal('window', { __ZEMRO_CLOUD__: { url: 'http://127.0.0.1:9', anonKey: 'anon' } });
    forgetCloudClient();
    try {
      expect(await signUpKeepsPassword(fetcher)).toBe(keeps);
      const [url, init] = fetcher.mock.calls[0] as unknown as [string, RequestInit];
      expect(url).toBe('http://127.0.0.1:9/auth/v1/settings');
      expect(init.headers).toEqual({ apikey: 'anon' });
    } finally {
      vi.unstubAllGlobals();
      forgetCloudClient();
    }
  });
});

describe('the sign-up cap refusal', () => {
  it.each([
    [{ status: 403, message: 'Zemro is full right now, join the waiting list' }, true],
    [{ status: 422, message: 'zemro is full right now' }, false],
    [{ status: 403, message: 'Signups not allowed' }, false],
    [null, false],
  ])('%j → %s', (error, expected) => {
    expect(isSignupCapRefusal(error)).toBe(expected);
  });
});

describe('calls beside the client library', () => {
  it('puts a trimmed email on the waiting list with the language and source', async () => {
    const fetcher = vi.fn(async () => new Response('{"ok":true}'));
    expect(await joinWaitlist(' ann@x.io ', 'de-DE', fetcher)).toBe(true);
    const [url, init] = fetcher.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toMatch(/\/api\/waitlist$/);
    expect(JSON.parse(init.body as string)).toEqual({ email: 'ann@x.io', locale: 'de', source: 'app' });
  });

  it.each([
    ['a refusal', async () => new Response('{}', { status: 400 })],
    ['a network failure', async () => Promise.reject(new TypeError('offline'))],
  ])('answers no after %s', async (_name, answer) => {
    expect(await joinWaitlist('ann@x.io', 'en', vi.fn(answer))).toBe(false);
    expect(await requestAccountDeletion('token', vi.fn(answer))).toBe(false);
  });

  it('sends the bearer only when there is a token', async () => {
    const fetcher = vi.fn(async () => new Response('{"ok":true}'));
    expect(await requestAccountDeletion('tok', fetcher)).toBe(true);
    await requestAccountDeletion(null, fetcher);
    const headers = fetcher.mock.calls.map((call) => (call as unknown as [string, RequestInit])[1].headers);
    expect(headers).toEqual([{ Authorization: 'Bearer tok' }, {}]);
  });
});
