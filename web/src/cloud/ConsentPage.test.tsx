// @vitest-environment jsdom
// The consent page's screens over its loading and deciding steps (those run
// against the real service in account.cloud.test.ts): the neutral name, the
// sign-in that loads the page again, and only http(s) addresses handed on.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { i18n } from '../shell/i18n';
import ConsentPage from './ConsentPage';
import { forgetCloudClient } from './client';
import { browserAddress, type ConsentState } from './consent';

const steps = vi.hoisted(() => ({ loadConsent: vi.fn(), decideConsent: vi.fn(), signInWithPassword: vi.fn() }));
vi.mock('./consent', async (original) => ({ ...(await original<typeof import('./consent')>()), loadConsent: steps.loadConsent, decideConsent: steps.decideConsent }));
vi.mock('./account', async (original) => ({ ...(await original<typeof import('./account')>()), signInWithPassword: steps.signInWithPassword }));

beforeEach(async () => {
  await i18n.changeLanguage('en');
  window.__ZEMRO_CLOUD__ = { url: 'http://127.0.0.1:9', anonKey: 'anon' };
  forgetCloudClient();
  for (const fn of Object.values(steps)) fn.mockReset();
});
afterEach(() => {
  cleanup();
  delete window.__ZEMRO_CLOUD__;
  forgetCloudClient();
});

async function open(...states: ConsentState[]) {
  for (const state of states) steps.loadConsent.mockResolvedValueOnce(state);
  render(
    <MemoryRouter initialEntries={['/oauth/consent?authorization_id=auth-1']}>
      <ConsentPage />
    </MemoryRouter>,
  );
  await act(async () => {});
}

describe('the consent page', () => {
  it('names an assistant without a name neutrally, and decides for its authorization', async () => {
    steps.decideConsent.mockResolvedValue({ kind: 'working', client: null });
    await open({ kind: 'consent', client: null });
    expect(screen.getByRole('heading').textContent).toBe('Connect Assistant to Zemro');
    expect(steps.loadConsent.mock.calls[0][1]).toBe('auth-1');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Allow' })));
    expect(steps.decideConsent.mock.calls[0].slice(1, 4)).toEqual(['auth-1', true, null]);
    expect((screen.getByRole('button', { name: 'Deny' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('loads again after a password sign-in, and says so when that still found no session', async () => {
    await open({ kind: 'need_login' }, { kind: 'need_login' });
    expect(screen.getByRole('heading').textContent).toBe('Sign in to continue');
    fireEvent.change(screen.getByLabelText('Email'), { target: { value: ' ann@x.io ' } });
    fireEvent.change(screen.getByLabelText('Password'), { target: { value: 'secret' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Sign in' })));
    expect(steps.signInWithPassword.mock.calls[0].slice(1)).toEqual(['ann@x.io', 'secret']);
    expect(steps.loadConsent).toHaveBeenCalledTimes(2);
    expect(screen.getByRole('alert').textContent).toBe('Something went wrong. Please try again.');
  });

  it.each([
    [{ message: 'Invalid login credentials' }, 'Invalid login credentials'],
    [{}, 'Something went wrong. Please try again.'],
  ])('shows a refused password sign-in: %j', async (error, text) => {
    steps.signInWithPassword.mockRejectedValue(error);
    await open({ kind: 'need_login' });
    fireEvent.change(screen.getByLabelText('Email'), { target: { value: 'ann@x.io' } });
    fireEvent.change(screen.getByLabelText('Password'), { target: { value: 'secret' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Sign in' })));
    expect(screen.getByRole('alert').textContent).toBe(text);
    expect(steps.loadConsent).toHaveBeenCalledTimes(1);
  });
});

describe('addresses handed to the browser', () => {
  it.each([
    ['https://claude.ai/api/callback?code=x&state=y', 'https://claude.ai/api/callback?code=x&state=y'],
    ['http://127.0.0.1:4555/callback?code=x', 'http://127.0.0.1:4555/callback?code=x'],
    ['javascript:alert(1)', null],
    ['zemro://localhost/settings', null],
    ['file:///etc/passwd', null],
    ['not a url', null],
    [undefined, null],
  ])('%s → %s', (url, expected) => {
    expect(browserAddress(url)).toBe(expected);
  });
});
