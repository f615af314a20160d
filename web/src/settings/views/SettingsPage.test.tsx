// @vitest-environment jsdom
// The settings page's rules that hold without the program around it: what a
// signed-out person can change, the feedback form, the assistants list and
// who sees the developer tools.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { registerDesktopBridge } from '../../shell/bridge';
import { i18n } from '../../shell/i18n';
import { useAppStore } from '../../store/appStore';
import { developerAddresses, isDeveloper } from '../developers';
import SettingsPage from './SettingsPage';

const USER = { id: 'u-1', email: 'reader@example.com', avatarUrl: null, name: 'Ada Lovelace' };
const initial = useAppStore.getState();

function signIn(user = USER) {
  useAppStore.setState({ user, session: { access_token: 'tok', user: { id: user.id } }, autoSync: true });
}

function page() {
  return render(
    <MemoryRouter initialEntries={['/settings']}>
      <SettingsPage />
    </MemoryRouter>,
  );
}

const section = (name: string) => document.querySelector<HTMLElement>(`[data-settings-section="${name}"]`);

let fetched: string[];

beforeEach(async () => {
  await i18n.changeLanguage('en');
  registerDesktopBridge({});
  fetched = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string) => {
      fetched.push(String(url));
      return new Response(
        JSON.stringify({
          connections: [
            { clientName: 'Claude', connected: true, lastActiveAt: new Date(Date.now() - 3 * 3_600_000).toISOString() },
            { clientName: '', connected: false, lastActiveAt: null },
          ],
        }),
        { status: 200 },
      );
    }),
  );
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.unstubAllEnvs();
  useAppStore.setState(initial, true);
});

describe('signed out', () => {
  it('shows the sync switch off and unchangeable, and the assistants section only as the connect row', () => {
    const setAutoSync = vi.fn();
    useAppStore.setState({ user: null, session: null, autoSync: true, setAutoSync });
    page();
    const toggle = screen.getByRole('switch', { name: 'Auto sync' }) as HTMLButtonElement;
    expect(toggle.disabled).toBe(true);
    expect(toggle.getAttribute('aria-checked')).toBe('false');
    fireEvent.click(toggle);
    expect(setAutoSync).not.toHaveBeenCalled();
    expect(screen.getByText('Sign in to sync across devices')).toBeTruthy();
    expect(screen.getByText('Not signed in')).toBeTruthy();

    const assistants = section('assistants')!;
    expect(within(assistants).getByText('Connect your chatbot now')).toBeTruthy();
    expect(within(assistants).queryByText('Loading connections')).toBeNull();
    expect(within(assistants).queryAllByRole('button')).toHaveLength(1);
    expect(fetched).toEqual([]);
  });
});

describe('signed in', () => {
  it('binds the switch to the account and tells the sync state', () => {
    const setAutoSync = vi.fn();
    signIn();
    useAppStore.setState({ setAutoSync, syncStatus: { state: 'error', lastSyncedAt: null, error: 'x' } });
    page();
    fireEvent.click(screen.getByRole('switch', { name: 'Auto sync' }));
    expect(setAutoSync).toHaveBeenCalledWith(false, 'u-1');
    expect(screen.getByText('Sync failed')).toBeTruthy();
    expect(screen.getByText('Ada Lovelace')).toBeTruthy();
    expect(document.querySelector('[data-avatar-initials]')?.textContent).toBe('AL');
  });

  it('lists the connections with the session token: names, last activity of connected ones, and no connect row', async () => {
    signIn();
    page();
    const assistants = section('assistants')!;
    await within(assistants).findByText('Claude');
    expect(within(assistants).getByText('Last active 3 hours ago')).toBeTruthy();
    expect(within(assistants).getByText('Assistant')).toBeTruthy();
    expect(within(assistants).getByText('Disconnected')).toBeTruthy();
    expect(within(assistants).getAllByRole('button', { name: 'Disconnect' })).toHaveLength(1);
    expect(within(assistants).queryByText('Connect your chatbot now')).toBeNull();
    const call = vi.mocked(fetch).mock.calls[0] as unknown as [string, RequestInit];
    expect(call[0]).toMatch(/\/api\/mcp-connections$/);
    expect(call[1].headers).toEqual({ authorization: 'Bearer tok' });
  });

  it('says when the connections cannot be loaded and offers the connect row', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response('no', { status: 500 })));
    signIn();
    page();
    const assistants = section('assistants')!;
    await within(assistants).findByText('Could not load your connections. Please try again.');
    expect(within(assistants).getByText('Connect your chatbot now')).toBeTruthy();
  });
});

describe('the feedback form', () => {
  it('cannot send a blank text, and prefills the account email but lets it be changed or cleared', async () => {
    signIn();
    page();
    fireEvent.click(within(section('feedback')!).getByRole('button', { name: 'Send feedback' }));
    const form = document.querySelector<HTMLFormElement>('[data-feedback-form]')!;
    const send = within(form).getByRole('button', { name: 'Send feedback' }) as HTMLButtonElement;
    const text = within(form).getByRole('textbox', { name: 'Feedback' });
    const email = within(form).getByRole('textbox', { name: 'Your email (optional, so we can reply)' }) as HTMLInputElement;
    expect(email.value).toBe('reader@example.com');
    expect(send.disabled).toBe(true);
    fireEvent.change(text, { target: { value: '  \n  ' } });
    expect(send.disabled).toBe(true);
    fireEvent.submit(form);
    expect(fetched.filter((url) => url.endsWith('/api/feedback'))).toEqual([]);

    fireEvent.change(email, { target: { value: '' } });
    expect(email.value).toBe('');
    fireEvent.change(email, { target: { value: 'other@example.com' } });
    fireEvent.change(text, { target: { value: ' Works well ' } });
    expect(send.disabled).toBe(false);
    await act(async () => fireEvent.click(send));
    await screen.findByText('Thanks. Your feedback was sent.');
    const call = vi.mocked(fetch).mock.calls.find(([url]) => String(url).endsWith('/api/feedback')) as unknown as [string, RequestInit];
    expect(JSON.parse(String(call[1].body))).toEqual({ message: 'Works well', email: 'other@example.com', website: '' });
  });

  it('keeps the text and says so when sending fails', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new TypeError('network down'))));
    page();
    fireEvent.click(within(section('feedback')!).getByRole('button', { name: 'Send feedback' }));
    const form = document.querySelector<HTMLFormElement>('[data-feedback-form]')!;
    fireEvent.change(within(form).getByRole('textbox', { name: 'Feedback' }), { target: { value: 'Hello' } });
    await act(async () => fireEvent.submit(form));
    await screen.findByText('Could not send. Please try again.');
    expect((within(form).getByRole('textbox', { name: 'Feedback' }) as HTMLTextAreaElement).value).toBe('Hello');
  });
});

describe('the developer tools', () => {
  it.each([
    ['', 'dev@example.com', false],
    ['dev@example.com', null, false],
    ['dev@example.com', 'notdev@example.com', false],
    ['dev@example.com, Other@Example.com', ' other@example.COM ', true],
    ['dev@example.com;qa@example.com', 'qa@example.com', true],
  ])('list %j, account %j: shown %s', (list, email, shown) => {
    vi.stubEnv('VITE_ZEMRO_DEVELOPERS', list);
    if (email !== null) signIn({ ...USER, email });
    page();
    expect(section('developer') !== null).toBe(shown);
  });

  it('reads the list trimmed and in lower case, and is empty by default', () => {
    expect(developerAddresses(' A@x.org ,b@y.org\nc@z.org ')).toEqual(['a@x.org', 'b@y.org', 'c@z.org']);
    expect(developerAddresses(undefined)).toEqual([]);
    expect(isDeveloper('', [''])).toBe(false);
  });
});
