// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import '../../shell/i18n';
import { addDesktopTexts } from '../../shell/i18n/desktopTexts';
import type { ProviderId } from '../adapters';
import { AgentSignInCard } from './AgentSignInCard';
import { signInStore } from './windowStores';

type Pending = { resolve(value: unknown): void; reject(error: unknown): void };

/** The host: every command waits until the test answers it. */
function host() {
  const calls: Array<{ name: string; args: unknown } & Pending> = [];
  window.__ZEMRO_IPC__ = {
    invoke: <T,>(name: string, args?: unknown) => new Promise<T>((resolve, reject) => calls.push({ name, args, resolve: resolve as (v: unknown) => void, reject })),
    listen: async () => () => {},
  };
  return calls;
}

const card = () => document.querySelector<HTMLElement>('[data-sign-in-card]');
const input = () => document.querySelector<HTMLInputElement>('[data-sign-in-input]');
const button = (name: string) => screen.getByRole('button', { name });
const settle = () => act(async () => {});

async function open(provider: ProviderId) {
  render(<AgentSignInCard />);
  // A browser start waits for the host's answer, which these tests give only when they need it.
  await act(async () => void signInStore.getState().start(provider));
}

beforeEach(() => addDesktopTexts());
afterEach(async () => {
  await act(async () => signInStore.getState().close());
  cleanup();
  delete window.__ZEMRO_IPC__;
});

describe('the key card', () => {
  it('hides the key, blocks a blank one, and while checking cannot be closed by any means', async () => {
    const calls = host();
    await open('deepseek');
    expect(screen.getByRole('dialog', { name: 'Sign in to DeepSeek Harness' })).toBeTruthy();
    expect(input()!.type).toBe('password');
    expect(document.activeElement).toBe(input());
    fireEvent.click(button('Show key'));
    expect(input()!.type).toBe('text');
    expect((button('Save') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(input()!, { target: { value: '   ' } });
    expect((button('Save') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.submit(input()!.form!);
    expect(calls).toEqual([]);

    fireEvent.change(input()!, { target: { value: '  sk-secret  ' } });
    fireEvent.click(button('Save'));
    await settle();
    expect(calls.map((c) => [c.name, c.args])).toEqual([['agent_deepseek_key', { key: 'sk-secret' }]]);
    expect(button('Checking…')).toBeTruthy();
    expect((button('Close') as HTMLButtonElement).disabled).toBe(true);
    expect((button('Cancel') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(document, { key: 'Escape' });
    fireEvent.click(card()!);
    expect(card()).not.toBeNull();
    await act(async () => calls[0].resolve('ok'));
    expect(document.querySelector('[data-sign-in-done]')?.getAttribute('data-sign-in-done')).toBe('ok');
  });

  it.each<[string, unknown, string, string]>([
    ['ok', 'ok', 'ok', 'Signed in. You can start a conversation.'],
    ['true', true, 'ok', 'Signed in. You can start a conversation.'],
    ['unchecked', 'unchecked', 'unchecked', 'Saved. DeepSeek could not be reached, so the key was not checked.'],
    ['noBalance', 'noBalance', 'noBalance', 'The key works, but the DeepSeek account has no balance left. Top it up, then you can start a conversation.'],
  ])('the done line for %s', async (_name, answer, attribute, text) => {
    const calls = host();
    await open('deepseek');
    fireEvent.change(input()!, { target: { value: 'sk-1' } });
    fireEvent.click(button('Save'));
    await settle();
    await act(async () => calls[0].resolve(answer));
    const line = document.querySelector('[data-sign-in-done]')!;
    expect(line.getAttribute('data-sign-in-done')).toBe(attribute);
    expect(line.textContent).toBe(text);
    // A check mark, except for the amber no-balance line.
    expect(!!line.querySelector('svg')).toBe(attribute !== 'noBalance');
    expect(input()).toBeNull();
    expect(button('Done')).toBeTruthy();
  });

  it.each<[string, ProviderId, { value: unknown } | { error: unknown }, string]>([
    ['a refused DeepSeek key', 'deepseek', { error: 'key-invalid' }, 'DeepSeek does not accept this key. Check that you copied all of it, or create a new one.'],
    ['an OpenCode key answered false', 'opencode', { value: false }, 'The key could not be saved. Try again.'],
  ])('%s keeps the form with the key and an alert', async (_name, provider, answer, text) => {
    const calls = host();
    await open(provider);
    fireEvent.change(input()!, { target: { value: 'sk-typed' } });
    fireEvent.click(button('Save'));
    await settle();
    await act(async () => ('error' in answer ? calls[0].reject(answer.error) : calls[0].resolve(answer.value)));
    expect(screen.getByRole('alert').textContent).toBe(text);
    expect(input()!.value).toBe('sk-typed');
    expect(input()!.getAttribute('aria-invalid')).toBe('true');
    expect((button('Save') as HTMLButtonElement).disabled).toBe(false);
  });

  it('starts empty and hidden again after closing, and with another provider', async () => {
    host();
    await open('opencode');
    fireEvent.click(button('Show key'));
    fireEvent.change(input()!, { target: { value: 'sk-left-behind' } });
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(card()).toBeNull();
    await act(() => signInStore.getState().start('opencode'));
    expect(input()!.value).toBe('');
    expect(input()!.type).toBe('password');
    fireEvent.change(input()!, { target: { value: 'sk-left-behind' } });
    await act(() => signInStore.getState().start('deepseek'));
    expect(input()!.value).toBe('');
  });
});

describe('the browser card', () => {
  it('offers Claude the code link until the code form shows, and sends a trimmed code', async () => {
    const calls = host();
    await open('claude');
    expect(calls.map((c) => c.name)).toEqual(['agent_login_start']);
    expect(screen.queryByRole('button', { name: 'Open the page again' })).toBeNull();
    await act(async () => signInStore.getState().onEvent({ kind: 'url', url: 'https://example.test/sign' }));
    expect(button('Open the page again')).toBeTruthy();
    expect(screen.getByText('This finishes by itself once you allow it. Nothing to copy.')).toBeTruthy();
    fireEvent.click(document.querySelector('[data-sign-in-code-fallback]')!);
    expect(document.querySelector('[data-sign-in-code-fallback]')).toBeNull();
    expect((button('Send') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(input()!, { target: { value: ' right-code ' } });
    fireEvent.click(button('Send'));
    await settle();
    expect(calls.at(-1)!.name).toBe('agent_login_code');
    expect(calls.at(-1)!.args).toEqual({ code: 'right-code' });
    expect(screen.queryByRole('button', { name: 'Save' })).toBeNull();
  });

  it('never shows Codex the code link; its code form comes only with the host prompt', async () => {
    host();
    await open('codex');
    expect(document.querySelector('[data-sign-in-code-fallback]')).toBeNull();
    expect(input()).toBeNull();
    await act(async () => signInStore.getState().onEvent({ kind: 'code' }));
    expect(input()).not.toBeNull();
    expect(document.querySelector('[data-sign-in-code-fallback]')).toBeNull();
  });

  it('a failed sign-in shows the error, Cancel and Try again, which starts afresh', async () => {
    const calls = host();
    await open('claude');
    await act(async () => signInStore.getState().onEvent({ kind: 'done', ok: false }));
    expect(screen.getByRole('alert').textContent).toBe('Signing in did not finish. You can try again.');
    expect(document.querySelector('[data-sign-in-code-fallback]')).toBeNull();
    await act(async () => void fireEvent.click(button('Try again')));
    expect(calls.filter((c) => c.name === 'agent_login_start')).toHaveLength(2);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('the backdrop closes a waiting sign-in and cancels it in the host; a press inside the card does not', async () => {
    const calls = host();
    await open('claude');
    fireEvent.click(screen.getByRole('dialog'));
    expect(card()).not.toBeNull();
    fireEvent.click(card()!);
    expect(card()).toBeNull();
    expect(calls.map((c) => c.name)).toEqual(['agent_login_start', 'agent_login_cancel']);
  });
});
