// @vitest-environment jsdom
// The account page's sign-in: the browser sign-in's waiting view and outcomes,
// and the page without a cloud.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter, Route, Routes } from 'react-router';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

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
  it('says the cloud is unavailable without a configuration', () => {
    delete window.__ZEMRO_CLOUD__;
    forgetCloudClient();
    page();
    expect(document.querySelector('[data-account]')?.textContent).toBe('Cloud backup is unavailable (not configured).');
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
