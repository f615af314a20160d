// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { Volume } from '../../model/types';
import '../../shell/i18n';
import { useAppStore } from '../../store/appStore';
import { PublishControls } from './PublishControls';

const opened = vi.hoisted(() => [] as string[]);
vi.mock('../../shell/widgets/webSite', async (load) => ({
  ...(await load<object>()),
  openExternal: async (url: string) => void opened.push(url),
}));

const shelved: Volume = { id: 't_0002_abcd', name: 'Old', status: 'archived', createdAt: '2024-01-01T00:00:00.000Z', archivedAt: null };
const unpublish = vi.fn();

function show(volume: Volume, { active = false, pageCount = 3, signedIn = true } = {}) {
  useAppStore.setState({
    user: signedIn ? { id: 'u1', email: 'a@example.com', avatarUrl: null, name: null } : null,
    unpublishVolumeFromCommunity: unpublish,
  });
  render(<PublishControls volume={volume} active={active} pageCount={pageCount} />);
}

const menuItems = () => [...document.querySelectorAll('[data-publish-menu-items] button')].map((b) => b.textContent);

beforeEach(() => {
  unpublish.mockReset().mockResolvedValue(undefined);
  opened.length = 0;
});
afterEach(() => cleanup());

describe('PublishControls', () => {
  it.each([
    { name: 'signed out', options: { signedIn: false } },
    { name: 'a volume without pages', options: { pageCount: 0 } },
  ])('shows nothing for $name', ({ options }) => {
    show(shelved, options);
    expect(document.querySelector('.zc-controls')).toBeNull();
  });

  it.each([
    { name: 'the active volume, unpublished', volume: shelved, active: true, trigger: 'Publish', items: null },
    { name: 'the active volume, published', volume: { ...shelved, publishedVolumeId: 'c1' }, active: true, trigger: 'Published', items: ['Manage published volumes', 'Update version', 'Unpublish'] },
    { name: 'a shelved volume, unpublished', volume: shelved, active: false, trigger: '…', items: ['Publish'] },
    { name: 'a shelved volume, published', volume: { ...shelved, publishedVolumeId: 'c1' }, active: false, trigger: '…', items: ['Manage published volumes', 'Update version', 'Unpublish'] },
  ])('offers the right controls for $name', ({ volume, active, trigger, items }) => {
    show(volume, { active });
    const button = document.querySelector('.zc-controls > button') as HTMLButtonElement;
    expect(button.textContent?.trim()).toBe(trigger);
    fireEvent.click(button);
    if (items === null) expect(document.querySelector('[data-toc-dialog="publish"]')).not.toBeNull();
    else expect(menuItems()).toEqual(items);
  });

  it('closes the menu on a click outside, opens the management page, and withdraws only after the confirmation', async () => {
    show({ ...shelved, publishedVolumeId: 'c1' });
    fireEvent.click(screen.getByLabelText('Publishing options'));
    fireEvent.mouseDown(document.body);
    expect(menuItems()).toEqual([]);

    fireEvent.click(screen.getByLabelText('Publishing options'));
    fireEvent.click(screen.getByText('Manage published volumes'));
    await waitFor(() => expect(opened).toHaveLength(1));
    expect(opened[0]).toMatch(/\/community$/);

    fireEvent.click(screen.getByLabelText('Publishing options'));
    fireEvent.click(screen.getByText('Unpublish'));
    expect(screen.getByText('Unpublish this volume?')).not.toBeNull();
    expect(unpublish).not.toHaveBeenCalled();
    fireEvent.click(document.querySelector('[data-confirm-dialog] .zs-btn-danger')!);
    await waitFor(() => expect(unpublish).toHaveBeenCalledWith('t_0002_abcd'));
    await waitFor(() => expect(document.querySelector('[data-confirm-dialog]')).toBeNull());
  });

  it.each([
    { name: 'with the service\'s message', error: new Error('network down'), said: 'network down' },
    { name: 'without a message', error: new Error(''), said: 'Something went wrong. Please try again.' },
  ])('keeps the confirmation open and says why when withdrawing fails $name, and forgets it on the next ask', async ({ error, said }) => {
    unpublish.mockRejectedValueOnce(error);
    show({ ...shelved, publishedVolumeId: 'c1' });
    fireEvent.click(screen.getByLabelText('Publishing options'));
    fireEvent.click(screen.getByText('Unpublish'));
    fireEvent.click(document.querySelector('[data-confirm-dialog] .zs-btn-danger')!);
    await waitFor(() => expect(document.querySelector('[data-confirm-dialog] .zs-dialog-note')?.textContent).toBe(said));
    expect(screen.getByText('Unpublish this volume?')).not.toBeNull();

    fireEvent.click(screen.getByText('Cancel'));
    fireEvent.click(screen.getByLabelText('Publishing options'));
    fireEvent.click(screen.getByText('Unpublish'));
    expect(document.querySelector('[data-confirm-dialog] .zs-dialog-note')).toBeNull();
  });
});
