// @vitest-environment jsdom
// The account page signed in: when a backup asks first, what each failure
// class shows, a restore that stops without a safety copy, and deleting the
// account only once the service confirmed.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { i18n } from '../shell/i18n';
import { useAppStore } from '../store/appStore';
import { SignedInAccount } from './SignedInAccount';
import { CloudBackupTooLargeError, CloudFormatMovedError } from './syncErrors';
import { CLOUD_FORMAT_MOVED_TEXT, SyncPage } from './syncCycle';

const cloud = vi.hoisted(() => ({
  backupInfo: vi.fn(),
  manualBackup: vi.fn(),
  restoreDownload: vi.fn(),
  saveSafetyCopy: vi.fn(),
  page: { current: null as unknown },
}));

vi.mock('./accountBackup', () => ({ backupInfo: cloud.backupInfo, manualBackup: cloud.manualBackup, restoreDownload: cloud.restoreDownload }));
vi.mock('./safetyCopies', () => ({ saveSafetyCopy: cloud.saveSafetyCopy }));
vi.mock('./pageSync', () => ({
  pageSyncContext: (account: string) => ({ account }),
  get syncPage() {
    return cloud.page.current;
  },
}));

const initial = useAppStore.getState();
const exportKnowledgeBase = vi.fn(async () => '{"current":true}');
const importKnowledgeBase = vi.fn(async () => {});
const setAuth = vi.fn();
const CLOUD_COPY = JSON.stringify({ version: 2, nodes: [], sources: [], trees: [], quizzes: [], reviewLog: [], tombstones: [] });
let deleteAnswer = 200;
let sent: string[] = [];

beforeEach(async () => {
  await i18n.changeLanguage('en');
  window.__ZEMRO_CLOUD__ = { url: 'http://127.0.0.1:9', anonKey: 'anon' };
  cloud.page.current = new SyncPage();
  for (const fn of [cloud.backupInfo, cloud.manualBackup, cloud.restoreDownload, cloud.saveSafetyCopy, exportKnowledgeBase, importKnowledgeBase, setAuth]) fn.mockClear();
  cloud.backupInfo.mockResolvedValue({ updatedAt: null });
  cloud.manualBackup.mockResolvedValue({ path: 'parts' });
  cloud.saveSafetyCopy.mockResolvedValue('zemro-before-restore.json');
  useAppStore.setState({ session: { access_token: 'tok' }, exportKnowledgeBase, importKnowledgeBase, setAuth });
  deleteAnswer = 200;
  sent = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
      const path = new URL(String(input)).pathname;
      sent.push(`${path} ${new Headers(init?.headers).get('authorization') ?? ''}`.trim());
      if (path === '/api/delete-account') return new Response('{}', { status: deleteAnswer });
      return new Response(null, { status: 204 });
    }),
  );
});

afterEach(() => {
  cleanup();
  useAppStore.setState(initial, true);
  vi.unstubAllGlobals();
  delete window.__ZEMRO_CLOUD__;
});

async function open(lastBackup: string | null = null) {
  cloud.backupInfo.mockResolvedValue({ updatedAt: lastBackup });
  render(<SignedInAccount account="acc-1" email="ann@x.io" />);
  await act(async () => {});
}

const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;

describe('backing up', () => {
  it('asks nothing before the first backup, and reads the backup info again after it', async () => {
    await open(null);
    expect(screen.getByText('No cloud backup yet')).toBeTruthy();
    expect(button('Restore from cloud').disabled).toBe(true);
    cloud.backupInfo.mockResolvedValue({ updatedAt: '2026-12-01T10:00:00Z' });
    await act(async () => fireEvent.click(button('Back up to cloud')));
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(cloud.manualBackup).toHaveBeenCalledTimes(1);
    expect(cloud.backupInfo).toHaveBeenCalledTimes(2);
    expect(screen.getByText(/^Last backup: /)).toBeTruthy();
  });

  it('asks before overwriting a known backup; declining changes nothing', async () => {
    await open('2026-12-01T10:00:00Z');
    fireEvent.click(button('Back up to cloud'));
    expect(screen.getByRole('alertdialog').textContent).toContain('Back up will overwrite the cloud copy with your current knowledge. Continue?');
    fireEvent.click(button('Cancel'));
    await act(async () => {});
    expect(cloud.manualBackup).not.toHaveBeenCalled();
    expect(screen.queryByRole('alertdialog')).toBeNull();
    fireEvent.click(button('Back up to cloud'));
    await act(async () => fireEvent.click(screen.getAllByRole('button', { name: 'Back up to cloud' }).at(-1)!));
    expect(cloud.manualBackup).toHaveBeenCalledTimes(1);
  });

  it('says when a whole-base backup was saved but not announced', async () => {
    cloud.manualBackup.mockResolvedValue({ path: 'kbjson', bumped: false });
    await open(null);
    await act(async () => fireEvent.click(button('Back up to cloud')));
    expect(screen.getByRole('status').textContent).toBe('Backup saved. Your other devices may not pick it up until you next edit something.');
  });

  it.each([
    ['moved', new CloudFormatMovedError(CLOUD_FORMAT_MOVED_TEXT), CLOUD_FORMAT_MOVED_TEXT],
    ['generic', Object.assign(new Error('kb_commit ran as another account'), { code: 'KB001' }), 'Something went wrong. Please try again.'],
    ['other', new Error('Failed to fetch'), 'Failed to fetch'],
  ])('shows a failure of class %s by its class', async (_class, error, text) => {
    cloud.manualBackup.mockRejectedValue(error);
    await open(null);
    await act(async () => fireEvent.click(button('Back up to cloud')));
    expect(screen.getByRole('alert').textContent).toBe(text);
    expect(document.querySelector('[data-backup-full]')).toBeNull();
  });

  it('shows the full notice for a size refusal, hides the back-up button and offers a local copy', async () => {
    cloud.manualBackup.mockRejectedValue(new CloudBackupTooLargeError());
    const created: Blob[] = [];
    URL.createObjectURL = vi.fn((blob: Blob) => (created.push(blob), 'blob:x'));
    URL.revokeObjectURL = vi.fn();
    await open(null);
    await act(async () => fireEvent.click(button('Back up to cloud')));
    expect(document.querySelector('[data-backup-full]')?.textContent).toContain('Your cloud backup is full.');
    expect(screen.queryByRole('button', { name: 'Back up to cloud' })).toBeNull();
    await act(async () => fireEvent.click(button('Download a local copy')));
    expect(await created[0].text()).toBe('{"current":true}');
  });

  it('suspends the page\'s sync when the service calls this client too old', async () => {
    cloud.manualBackup.mockRejectedValue(Object.assign(new Error('client protocol too old'), { code: 'KB004' }));
    await open(null);
    await act(async () => fireEvent.click(button('Back up to cloud')));
    expect((cloud.page.current as SyncPage).suspended).toBe('protocolTooOld');
  });
});

describe('restoring', () => {
  const landed = vi.fn();
  beforeEach(() => {
    landed.mockClear();
    cloud.restoreDownload.mockResolvedValue({ json: CLOUD_COPY, landed });
  });

  async function confirmRestore() {
    fireEvent.click(button('Restore from cloud'));
    expect(screen.getByRole('alertdialog').textContent).toContain('Restore will replace your current knowledge with the cloud copy from');
    await act(async () => fireEvent.click(screen.getAllByRole('button', { name: 'Restore from cloud' }).at(-1)!));
  }

  it('downloads nothing when the question is declined', async () => {
    await open('2026-12-01T10:00:00Z');
    fireEvent.click(button('Restore from cloud'));
    fireEvent.click(button('Cancel'));
    await act(async () => {});
    expect(cloud.restoreDownload).not.toHaveBeenCalled();
    expect(importKnowledgeBase).not.toHaveBeenCalled();
  });

  it('keeps a safety copy of the current base, imports the cloud copy, then lands its head', async () => {
    await open('2026-12-01T10:00:00Z');
    await confirmRestore();
    expect(cloud.saveSafetyCopy).toHaveBeenCalledWith('{"current":true}');
    expect(importKnowledgeBase).toHaveBeenCalledWith(CLOUD_COPY);
    expect(landed).toHaveBeenCalledTimes(1);
    expect(cloud.saveSafetyCopy.mock.invocationCallOrder[0]).toBeLessThan(importKnowledgeBase.mock.invocationCallOrder[0]);
  });

  it('changes nothing when the safety copy cannot be kept', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    cloud.saveSafetyCopy.mockRejectedValue(new Error('QuotaExceededError'));
    await open('2026-12-01T10:00:00Z');
    await confirmRestore();
    expect(screen.getByRole('alert').textContent).toBe(
      'Could not keep a safety copy of your current knowledge, so nothing was restored. Export a backup from Settings first, then try again.',
    );
    expect(importKnowledgeBase).not.toHaveBeenCalled();
    expect(landed).not.toHaveBeenCalled();
  });

  it('words a failed download with the account mapping', async () => {
    cloud.restoreDownload.mockRejectedValue({ message: '{}' });
    await open('2026-12-01T10:00:00Z');
    await confirmRestore();
    expect(screen.getByRole('alert').textContent).toBe('Something went wrong. Please try again.');
  });
});

describe('deleting the account', () => {
  async function typeConfirmation(text: string) {
    await open(null);
    fireEvent.click(button('Delete account'));
    fireEvent.change(screen.getByPlaceholderText('Type DELETE to confirm.'), { target: { value: text } });
  }

  it.each([
    ['delete', true],
    ['DELET', true],
    [' DELETE ', false],
    ['DELETE', false],
  ])('"%s" leaves the button disabled: %s', async (text, disabled) => {
    await typeConfirmation(text);
    expect(button('Delete my account').disabled).toBe(disabled);
  });

  it('keeps the session when the service refuses', async () => {
    deleteAnswer = 500;
    await typeConfirmation('DELETE');
    await act(async () => fireEvent.click(button('Delete my account')));
    expect(screen.getByRole('alert').textContent).toBe('Could not delete your account. Please try again.');
    expect(setAuth).not.toHaveBeenCalled();
    expect(sent).toEqual(['/api/delete-account Bearer tok']);
  });

  it('signs out only after the service confirmed', async () => {
    await typeConfirmation('DELETE');
    await act(async () => fireEvent.click(button('Delete my account')));
    expect(sent[0]).toBe('/api/delete-account Bearer tok');
    expect(setAuth).toHaveBeenCalledWith(null);
  });
});
