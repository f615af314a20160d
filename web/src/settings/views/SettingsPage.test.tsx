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

const { saveSafetyCopy } = vi.hoisted(() => ({ saveSafetyCopy: vi.fn<(json: string) => Promise<string>>() }));
vi.mock('../../cloud/safetyCopies', () => ({ saveSafetyCopy }));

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
  saveSafetyCopy.mockReset();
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

describe('connected assistants', () => {
  it('disconnects one by its name after a danger confirmation and marks it disconnected; a failure says so', async () => {
    signIn();
    page();
    const assistants = section('assistants')!;
    fireEvent.click(await within(assistants).findByRole('button', { name: 'Disconnect' }));
    const dialog = screen.getByRole('alertdialog');
    expect(dialog.textContent).toContain('Claude will no longer be able to reach your account.');
    await act(async () => fireEvent.click(within(dialog).getByRole('button', { name: 'Disconnect' })));
    const call = vi.mocked(fetch).mock.calls.find(([, init]) => (init as RequestInit | undefined)?.method === 'DELETE') as unknown as [string, RequestInit];
    expect(JSON.parse(String(call[1].body))).toEqual({ clientName: 'Claude' });
    expect(within(assistants).getAllByText('Disconnected')).toHaveLength(2);
    expect(within(assistants).queryByRole('button', { name: 'Disconnect' })).toBeNull();
  });

  it('keeps the entry connected when the service refuses', async () => {
    signIn();
    page();
    const assistants = section('assistants')!;
    fireEvent.click(await within(assistants).findByRole('button', { name: 'Disconnect' }));
    vi.mocked(fetch).mockImplementation(async () => new Response('no', { status: 502 }));
    await act(async () => fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Disconnect' })));
    expect(within(assistants).getByText('Could not disconnect. Please try again.')).toBeTruthy();
    expect(within(assistants).getByText('Connected')).toBeTruthy();
  });
});

describe('backup and restore', () => {
  const backupFile = (pages: number) =>
    JSON.stringify({
      version: 2,
      nodes: Array.from({ length: pages }, (_, i) => ({ id: `n_${i}_file`, treeId: 't_0001', title: `Page ${i}`, bodyMd: '' })),
      sources: [],
      trees: [{ id: 't_0001', name: 'Kept', status: 'active', createdAt: '2025-01-01T00:00:00.000Z' }],
      quizzes: [],
      reviewLog: [],
      tombstones: [],
    });

  async function choose(text: string) {
    const chooser = document.querySelector<HTMLInputElement>('[data-restore-file]')!;
    Object.defineProperty(chooser, 'files', { value: [new File([text], 'kb.json', { type: 'application/json' })], configurable: true });
    await act(async () => fireEvent.change(chooser));
    expect(chooser.value).toBe('');
  }

  function restoreSetUp() {
    const importKnowledgeBase = vi.fn(async () => {});
    const volume = (id: string) => ({ id, name: id, status: 'active' as const, createdAt: '', archivedAt: null, updatedAt: '' });
    useAppStore.setState({
      exportKnowledgeBase: async () => '{"version":2}',
      importKnowledgeBase,
      nodes: [{ id: 'n_here' }, { id: 'n_here2' }, { id: 'n_here3' }] as never,
      trees: [volume('t_0001'), volume('t_0002')],
    });
    page();
    return importKnowledgeBase;
  }

  it('asks before a restore, with the file\'s counts against the ones here; declining changes nothing', async () => {
    const importKnowledgeBase = restoreSetUp();
    await choose(backupFile(1));
    const dialog = screen.getByRole('alertdialog');
    expect(dialog.textContent).toContain('Restore from this file?');
    expect(dialog.textContent).toContain('kb.json holds 1 page in 1 volume. It replaces everything here now: 3 pages in 2 volumes.');
    expect(dialog.textContent).toContain('A safety copy of what is here now is kept first');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(saveSafetyCopy).not.toHaveBeenCalled();
    expect(importKnowledgeBase).not.toHaveBeenCalled();
  });

  it.each([
    ['a file that is not JSON', 'not json', /JSON|Unexpected/],
    ['a backup of version 3', backupFile(1).replace('"version":2', '"version":3'), /^Unsupported backup version: 3$/],
  ])('refuses %s before asking, and changes nothing', async (_what, text, message) => {
    const importKnowledgeBase = restoreSetUp();
    await choose(text);
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(screen.getByRole('alert').textContent).toMatch(message);
    expect(saveSafetyCopy).not.toHaveBeenCalled();
    expect(importKnowledgeBase).not.toHaveBeenCalled();
  });

  it('says after a restore that it is done and names the safety copy kept', async () => {
    saveSafetyCopy.mockResolvedValueOnce('zemro-before-restore-20250307-090503.json');
    const importKnowledgeBase = restoreSetUp();
    await choose(backupFile(2));
    await act(async () => fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Restore' })));
    expect(saveSafetyCopy).toHaveBeenCalledWith('{"version":2}');
    expect(importKnowledgeBase).toHaveBeenCalledWith(backupFile(2));
    expect(screen.getByRole('status').textContent).toBe(
      "Restored from kb.json. What was here before is kept as the safety copy zemro-before-restore-20250307-090503.json in Zemro's storage on this device.",
    );
  });

  it('restores nothing when no safety copy can be kept', async () => {
    saveSafetyCopy.mockRejectedValueOnce(new Error('QuotaExceededError'));
    const importKnowledgeBase = restoreSetUp();
    await choose(backupFile(1));
    await act(async () => fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Restore' })));
    await screen.findByText(/Could not keep a safety copy of your current knowledge, so nothing was restored/);
    expect(importKnowledgeBase).not.toHaveBeenCalled();
  });

  it('offers the PDF only in a wide window', () => {
    const width = window.innerWidth;
    try {
      Object.defineProperty(window, 'innerWidth', { value: 700, configurable: true });
      page();
      fireEvent.click(document.querySelector('[data-export-button]')!);
      const pdf = document.querySelector<HTMLButtonElement>('[data-export="pdf"]')!;
      expect(pdf.disabled).toBe(true);
      expect(pdf.textContent).toContain('Available on desktop');
      expect(document.querySelector<HTMLButtonElement>('[data-export="json"]')!.disabled).toBe(false);
    } finally {
      Object.defineProperty(window, 'innerWidth', { value: width, configurable: true });
    }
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
    await screen.findByText(/Could not reach Zemro: you seem to be offline\./);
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
