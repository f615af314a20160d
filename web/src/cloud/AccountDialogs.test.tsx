// @vitest-environment jsdom
// The set-new-password dialog that a password-reset link opens over any screen.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { i18n } from '../shell/i18n';
import { SetPasswordDialog } from './AccountDialogs';
import { forgetCloudClient } from './client';
import { useRecoveryStore } from './recovery';

const calls = vi.hoisted(() => ({ setNewPassword: vi.fn() }));
vi.mock('./account', async (original) => ({ ...(await original<typeof import('./account')>()), setNewPassword: calls.setNewPassword }));

beforeEach(async () => {
  await i18n.changeLanguage('en');
  window.__ZEMRO_CLOUD__ = { url: 'http://127.0.0.1:9', anonKey: 'anon' };
  forgetCloudClient();
  calls.setNewPassword.mockReset();
});
afterEach(() => {
  cleanup();
  useRecoveryStore.getState().setPasswordRecovery(false);
  delete window.__ZEMRO_CLOUD__;
  forgetCloudClient();
});

async function openWith(password: string, confirm: string) {
  render(<SetPasswordDialog />);
  expect(screen.queryByRole('dialog')).toBeNull();
  act(() => useRecoveryStore.getState().setPasswordRecovery(true));
  fireEvent.change(screen.getByLabelText('New password'), { target: { value: password } });
  fireEvent.change(screen.getByLabelText('Confirm password'), { target: { value: confirm } });
  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Set password' })));
}

describe('the set-new-password dialog', () => {
  it.each([
    ['1234567', '1234567', 'Password must be at least 8 characters.'],
    ['12345678', '12345679', 'Passwords do not match.'],
  ])('refuses %s / %s before anything is sent', async (password, confirm, text) => {
    await openWith(password, confirm);
    expect(screen.getByRole('alert').textContent).toBe(text);
    expect(calls.setNewPassword).not.toHaveBeenCalled();
  });

  it.each([
    [{ message: 'New password should be different from the old password.' }, 'New password should be different from the old password.'],
    [{}, 'Something went wrong. Please try again.'],
  ])('shows a refusal: %j', async (error, text) => {
    calls.setNewPassword.mockRejectedValue(error);
    await openWith('12345678', '12345678');
    expect(screen.getByRole('alert').textContent).toBe(text);
  });

  it('stays open on Escape, and its Continue closes it after the change', async () => {
    calls.setNewPassword.mockResolvedValue(undefined);
    await openWith('12345678', '12345678');
    expect(calls.setNewPassword.mock.calls[0][1]).toBe('12345678');
    expect(screen.getByText('Password updated')).toBeTruthy();
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.getByRole('dialog')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(useRecoveryStore.getState().passwordRecovery).toBe(false);
  });
});
