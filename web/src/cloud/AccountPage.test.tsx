// @vitest-environment jsdom
// The account page signed out: the browser sign-in's waiting view and
// outcomes, the page without a cloud, creating an account, the waiting list
// and the password-reset mail.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter, Route, Routes } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { registerDesktopBridge } from '../shell/bridge';
import { i18n } from '../shell/i18n';
import AccountPage from './AccountPage';
import type { BrowserSignInCallbacks } from './browserSignIn';
import { forgetCloudClient } from './client';

type Run = { signal: AbortSignal; callbacks: BrowserSignInCallbacks; resolve: () => void; reject: (e: unknown) => void };

let runs: Run[] = [];

beforeEach(async () => {
  await i18n.changeLanguage('en');
  window.__ZEMRO_CLOUD__ = { url: 'http://127.0.0.1:9', anonKey: 'anon' };
  forgetCloudClient();
  runs = [];
  registerDesktopBridge({
    signInWithBrowser: ((_p: string, signal: AbortSignal, callbacks: BrowserSignInCallbacks) =>
      new Promise<void>((resolve, reject) => {
        runs.push({ signal, callbacks, resolve, reject });
        signal.addEventListener('abort', () => reject(Object.assign(new Error('cancelled'), { code: 'cancelled' })));
      })) as never,
  });
});

afterEach(() => {
  cleanup();
  delete window.__ZEMRO_CLOUD__;
  forgetCloudClient();
});

function page() {
  return render(
    <MemoryRouter initialEntries={['/account']}>
      <Routes>
        <Route path="/account" element={<AccountPage />} />
        <Route path="/sources" element={<p>sources</p>} />
      </Routes>
    </MemoryRouter>,
  );
}

describe('the account page', () => {
  it.each([
    { lang: 'en', says: /Accounts need a cloud service, and none is set up.*Everything else works on this device/ },
    { lang: 'zh', says: /账户需要云服务，而这份 Zemro 还没有设置云服务.*其他一切在这台设备上/ },
    { lang: 'de', says: /Konten brauchen einen Cloud-Dienst, und für dieses Zemro ist keiner eingerichtet.*Alles andere funktioniert auf diesem Gerät/ },
  ])('says in the user\'s words that accounts need a cloud service and none is set up, the technical steps folded away ($lang)', async ({ lang, says }) => {
    delete window.__ZEMRO_CLOUD__;
    forgetCloudClient();
    await i18n.changeLanguage(lang);
    page();
    const box = document.querySelector('[data-account-nocloud]')!;
    const setup = box.querySelector<HTMLDetailsElement>('details[data-account-setup]')!;
    const shown = [...box.querySelectorAll(':scope > p')].map((line) => line.textContent).join(' ');
    expect(box.querySelector(':scope > p')!.textContent).toBe(i18n.t('account.unavailable'));
    expect(shown).toMatch(says);
    expect(shown).not.toMatch(/cloud\.json|anonKey|ZEMRO_|make cloud/);
    expect(setup.open).toBe(false);
    expect(setup.querySelector('summary')!.textContent).toBe(i18n.t('account.noCloudSetup'));
    for (const step of ['cloud.json', 'anonKey', 'ZEMRO_CLOUD_URL', 'make cloud']) expect(setup.querySelector('p')!.textContent).toContain(step);
    expect(screen.queryByRole('button')).toBeNull();
  });

  it('waits for the browser, offers the address, and goes on to the sources on success', async () => {
    page();
    fireEvent.click(screen.getByRole('button', { name: 'Continue with GitHub' }));
    expect(screen.getByText('Continue in your browser to finish signing in.')).toBeTruthy();
    await act(async () => runs[0].callbacks.onUrl!('https://provider.test/x'));
    expect(screen.getByRole('button', { name: 'Open browser again' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Copy sign-in link' })).toBeTruthy();
    await act(async () => runs[0].callbacks.onFinishing!());
    expect(screen.getByText('Finishing sign-in…')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Cancel' })).toBeNull();
    await act(async () => runs[0].resolve());
    expect(screen.getByText('sources')).toBeTruthy();
  });

  it('says so when the shell refuses to open the browser again', async () => {
    const invoke = vi.fn(async () => Promise.reject(new Error('not allowed')));
    window.__ZEMRO_IPC__ = { invoke, listen: async () => () => {} } as never;
    try {
      page();
      fireEvent.click(screen.getByRole('button', { name: 'Continue with GitHub' }));
      await act(async () => runs[0].callbacks.onUrl!('https://provider.test/x'));
      await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Open browser again' })));
      expect(invoke.mock.calls[0].slice(0, 2)).toEqual(['plugin:opener|open_url', { url: 'https://provider.test/x' }]);
      expect(screen.getByRole('alert').textContent).toBe('Sign-in did not finish. Try again.');
    } finally {
      delete window.__ZEMRO_IPC__;
    }
  });

  it.each([
    ['timeout', 'Sign-in took too long. Try again.'],
    ['denied', 'Access was not granted, so you are not signed in.'],
    ['failed', 'Sign-in did not finish. Try again.'],
    ['cancelled', null],
  ])('shows the outcome %s', async (code, text) => {
    page();
    fireEvent.click(screen.getByRole('button', { name: 'Continue with Google' }));
    await act(async () => runs[0].reject(Object.assign(new Error(code), { code })));
    expect(screen.queryByRole('alert')?.textContent ?? null).toBe(text);
    expect(screen.getByRole('button', { name: 'Continue with Google' })).toBeTruthy();
  });

  it('cancels with its button, and leaving the page aborts a running sign-in', async () => {
    const first = page();
    fireEvent.click(screen.getByRole('button', { name: 'Continue with Google' }));
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await act(async () => {});
    expect(runs[0].signal.aborted).toBe(true);
    expect(screen.queryByRole('alert')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Continue with GitHub' }));
    first.unmount();
    expect(runs[1].signal.aborted).toBe(true);
  });
});

// The signed-out page against a scripted service: what supabase-js and the page send, and the answers.
type Answer = { status?: number; body: unknown };
interface Sent {
  path: string;
  body: unknown;
}

function scriptService(answers: Record<string, Answer>): Sent[] {
  const sent: Sent[] = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
      const path = new URL(typeof input === 'string' ? input : input instanceof URL ? input.href : input.url).pathname;
      sent.push({ path, body: init?.body ? JSON.parse(String(init.body)) : null });
      const answer = answers[path];
      if (!answer) return new Response(JSON.stringify({ msg: 'not scripted' }), { status: 500 });
      return new Response(JSON.stringify(answer.body), { status: answer.status ?? 200, headers: { 'Content-Type': 'application/json' } });
    }),
  );
  return sent;
}

const SIGNUP_OPEN = '/rest/v1/rpc/signup_open';
const SIGNUP = '/auth/v1/signup';
const SETTINGS = '/auth/v1/settings';
/** A service that keeps the password given at sign-up: it confirms accounts without a mail. */
const KEEPS_PASSWORD = { [SETTINGS]: { body: { mailer_autoconfirm: true } } };

function fill(label: string, value: string, within: ParentNode = document.body) {
  const input = [...within.querySelectorAll('label')].find((l) => l.querySelector('span')?.textContent === label)?.querySelector('input');
  if (!input) throw new Error(`no field ${label}`);
  fireEvent.change(input, { target: { value } });
  return input;
}

/** Opens the register dialog and fills it in: the password too when one is given, once the dialog asks for it. */
async function register(email: string, password?: string, confirm = password) {
  fireEvent.click(await screen.findByRole('button', { name: 'Create account' }));
  const dialog = screen.getByRole('dialog');
  fill('Email', email, dialog);
  if (password !== undefined) {
    await within(dialog).findByLabelText('Password');
    fill('Password', password, dialog);
    fill('Confirm password', confirm!, dialog);
  }
  await act(async () => fireEvent.click(within(dialog).getByRole('button', { name: 'Create account' })));
  return dialog;
}

describe('creating an account', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('offers the waiting list instead while sign-ups are closed', async () => {
    scriptService({ [SIGNUP_OPEN]: { body: false } });
    page();
    fireEvent.click(await screen.findByRole('button', { name: 'Join the waiting list' }));
    expect(screen.queryByRole('button', { name: 'Create account' })).toBeNull();
    expect(screen.getByText(/New accounts are paused/)).toBeTruthy();
    const dialog = screen.getByRole('dialog', { name: 'Join the waiting list' });
    expect(dialog.querySelector('input')?.value).toBe('');
  });

  it('takes the username from the email until it is edited', async () => {
    scriptService({ [SIGNUP_OPEN]: { body: true } });
    page();
    fireEvent.click(await screen.findByRole('button', { name: 'Create account' }));
    const dialog = screen.getByRole('dialog');
    fill('Email', 'ann+tag@x.io', dialog);
    const username = dialog.querySelectorAll('input')[1];
    expect(username.value).toBe('ann');
    fill('Username', 'annie', dialog);
    fill('Email', 'bob@x.io', dialog);
    expect(username.value).toBe('annie');
  });

  it('refuses a 7-character password before anything is sent, where the sign-up keeps it', async () => {
    const sent = scriptService({ [SIGNUP_OPEN]: { body: true }, ...KEEPS_PASSWORD });
    page();
    const dialog = await register('ann@x.io', '1234567');
    expect((await within(dialog).findByRole('alert')).textContent).toBe('Password must be at least 8 characters.');
    expect(sent.map((s) => s.path)).toEqual([SIGNUP_OPEN, SETTINGS]);
  });

  it('asks for no password where the confirmation link chooses it, says where it is chosen, and leads back to sign in with the email', async () => {
    const sent = scriptService({ [SIGNUP_OPEN]: { body: true }, [SETTINGS]: { body: { mailer_autoconfirm: false } }, [SIGNUP]: { body: { id: 'u1', email: 'ann@x.io', aud: 'authenticated' } } });
    page();
    fireEvent.click(await screen.findByRole('button', { name: 'Create account' }));
    const dialog = screen.getByRole('dialog');
    expect(await within(dialog).findByText('You choose your password on the page the confirmation link opens.')).toBeTruthy();
    expect(dialog.querySelectorAll('input[type=password]')).toHaveLength(0);
    fill('Email', ' ann.b+news@x.io ', dialog);
    await act(async () => fireEvent.click(within(dialog).getByRole('button', { name: 'Create account' })));
    expect(
      await within(dialog).findByText(
        'We sent a confirmation link to ann.b+news@x.io. Open it and choose your password on the page it opens; then sign in here with this email and that password.',
      ),
    ).toBeTruthy();
    const signup = sent.find((s) => s.path === SIGNUP)!;
    expect(signup.body).toMatchObject({ email: 'ann.b+news@x.io', data: { display_name: 'ann.b' } });
    expect(signup.body).not.toHaveProperty('password');
    const url = (vi.mocked(fetch).mock.calls.find((c) => String(c[0]).includes(SIGNUP))![0] as string);
    expect(new URL(url).searchParams.get('redirect_to')).toBe('http://127.0.0.1:9/ingest');

    fireEvent.click(within(dialog).getByRole('button', { name: 'Back to sign in' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    const signIn = screen.getByRole('button', { name: 'Sign in' }).closest('form')!;
    expect(signIn.querySelector<HTMLInputElement>('input[type=email]')!.value).toBe('ann.b+news@x.io');
    expect(signIn.querySelector<HTMLInputElement>('input[type=password]')!.value).toBe('');
  });

  it.each([
    ['the service keeps the password given at sign-up', KEEPS_PASSWORD, true],
    ['the service could not say', {}, false],
  ])('asks for the password twice where %s', async (_name, settings, asks) => {
    const sent = scriptService({ [SIGNUP_OPEN]: { body: true }, ...settings, [SIGNUP]: { body: { id: 'u1', email: 'ann@x.io', aud: 'authenticated' } } });
    page();
    const dialog = await register('ann@x.io', asks ? '12345678' : undefined);
    await within(dialog).findByText(/We sent a confirmation link/);
    expect(sent.find((s) => s.path === SIGNUP)!.body).toMatchObject(asks ? { password: '12345678' } : {});
    expect(Object.hasOwn(sent.find((s) => s.path === SIGNUP)!.body as object, 'password')).toBe(asks);
  });

  it('turns the cap answer into the waiting list with the email, and joins it', async () => {
    const sent = scriptService({
      [SIGNUP_OPEN]: { body: true },
      [SIGNUP]: { status: 403, body: { code: 403, error_code: 'signup_disabled', msg: 'zemro is full right now' } },
      '/api/waitlist': { body: { ok: true } },
    });
    page();
    await register('ann@x.io');
    const waitlist = await screen.findByRole('dialog', { name: 'Join the waiting list' });
    expect(waitlist.querySelector('input')?.value).toBe('ann@x.io');
    fireEvent.click(within(waitlist).getByRole('button', { name: 'Join' }));
    expect(await within(waitlist).findByText("You're on the list")).toBeTruthy();
    expect(sent.find((s) => s.path === '/api/waitlist')?.body).toEqual({ email: 'ann@x.io', locale: 'en', source: 'app' });
  });

  it('sends the reset mail to the trimmed email and can go back', async () => {
    const sent = scriptService({ [SIGNUP_OPEN]: { body: true }, '/auth/v1/recover': { body: {} } });
    page();
    expect((screen.getByRole('button', { name: 'Forgot password?' }) as HTMLButtonElement).disabled).toBe(true);
    fill('Email', ' ann@x.io ');
    fireEvent.click(screen.getByRole('button', { name: 'Forgot password?' }));
    expect(await screen.findByText('We sent a password reset link to ann@x.io.')).toBeTruthy();
    expect(sent.find((s) => s.path === '/auth/v1/recover')?.body).toMatchObject({ email: 'ann@x.io' });
    fireEvent.click(screen.getByRole('button', { name: 'Use a different email' }));
    expect(screen.getByRole('button', { name: 'Forgot password?' })).toBeTruthy();
  });

  it('words a failed reset mail', async () => {
    scriptService({ [SIGNUP_OPEN]: { body: true }, '/auth/v1/recover': { status: 500, body: { code: 500, msg: 'Error sending recovery email' } } });
    page();
    fill('Email', 'ann@x.io');
    fireEvent.click(screen.getByRole('button', { name: 'Forgot password?' }));
    expect((await screen.findByRole('alert')).textContent).toBe("We couldn't send the email right now. Please try again in a bit.");
  });
});
