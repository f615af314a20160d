// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { Volume } from '../../model/types';
import '../../shell/i18n';
import { useAppStore } from '../../store/appStore';
import { KnowledgeBaseSnapshot } from '../../store/memoryRepository';
import { setRepository } from '../../store/repository';
import { contractPage } from '../../store/testing/repositoryContract';
import { VolumeTooLargeError } from '../../cloud/volumePublish';
import { PublishWizard } from './PublishWizard';

const details = vi.hoisted(() => ({ read: vi.fn(), name: vi.fn() }));
vi.mock('../../cloud/client', async (load) => ({ ...(await load<object>()), getCloudClient: () => ({}) }));
vi.mock('../../cloud/community', async (load) => ({
  ...(await load<object>()),
  readPublishedDetails: details.read,
  readDisplayName: details.name,
}));

const VOLUME: Volume = { id: 't_0001', name: '', status: 'active', createdAt: '2024-01-01T00:00:00.000Z', archivedAt: null };
const publish = vi.fn();

async function open(volume: Partial<Volume> = {}) {
  const pages = [
    contractPage('n_0001_abcd', { title: 'Newton', categoryPath: 'Physics/Mechanics', tags: ['physics', 'Chapter 1'] }),
    contractPage('n_0002_abcd', { title: 'Lenses', categoryPath: 'Physics/Optics', tags: ['optics', 'physics'] }),
  ];
  setRepository(new KnowledgeBaseSnapshot({ trees: [{ ...VOLUME, ...volume }], nodes: pages }));
  await useAppStore.getState().hydrate();
  useAppStore.setState({ user: { id: 'u1', email: 'ada@example.com', avatarUrl: null, name: null }, publishVolumeToCommunity: publish });
  render(<PublishWizard volume={{ ...VOLUME, ...volume }} onClose={() => {}} />);
}

const field = (name: string) => document.querySelector(`[data-publish-${name}]`) as HTMLInputElement;
const button = (name: string) => document.querySelector(`[data-publish-${name}]`) as HTMLButtonElement;
const type = (name: string, value: string) => fireEvent.change(field(name), { target: { value } });

beforeEach(() => {
  details.read.mockReset();
  details.name.mockReset().mockResolvedValue(null);
  publish.mockReset().mockResolvedValue({ slug: 's' });
  localStorage.clear();
});
afterEach(() => cleanup());

describe('PublishWizard', () => {
  it('proposes details from the pages and publishes what the form says, trimmed and split', async () => {
    await open();
    expect(field('title').value).toBe('Physics');
    expect(field('tags').value).toBe('physics, optics');
    expect(field('discipline').value).toBe('Others');
    await waitFor(() => expect(document.querySelector('[data-publish-author]')?.textContent).toBe('ada'));
    type('title', '');
    expect(button('preview').disabled).toBe(true);
    type('title', '  Optics and more ');
    type('tags', 'optics，light, optics');
    fireEvent.change(field('discipline'), { target: { value: 'Science' } });
    fireEvent.click(button('preview'));
    expect(document.querySelector('[data-publish-stats]')?.textContent).toMatch(/2 pages.*0 quizzes.*1 chapter/);
    expect(button('confirm').textContent).toBe('Confirm and publish');
    fireEvent.click(button('confirm'));
    await waitFor(() => expect(document.querySelector('[data-publish-success]')).not.toBeNull());
    expect(publish).toHaveBeenCalledWith('t_0001', {
      title: 'Optics and more',
      description: expect.stringContaining('Covers Physics (Mechanics and Optics)'),
      language: 'English',
      tags: ['optics', 'light'],
      authorName: 'ada',
      discipline: 'Science',
    });
  });

  it.each([
    { name: 'a size refusal', failure: new VolumeTooLargeError(), text: 'This volume is too large to publish.' },
    { name: 'a refusal with a message', failure: new Error('volume not found'), text: 'volume not found' },
    { name: 'a refusal without one', failure: new Error(''), text: 'Could not publish. Please try again.' },
  ])('shows $name and stays on the preview', async ({ failure, text }) => {
    publish.mockRejectedValue(failure);
    await open();
    fireEvent.click(button('preview'));
    expect(button('confirm').textContent).toBe('Confirm and publish');
    fireEvent.click(button('confirm'));
    await waitFor(() => expect(document.querySelector('[data-publish-error]')?.textContent).toBe(text));
    expect(document.querySelector('[data-publish-card]')).not.toBeNull();
  });

  it('fills a published volume from its copy where the user typed nothing, and leaves the discipline out until known', async () => {
    let answer: (value: unknown) => void = () => {};
    details.read.mockReturnValue(new Promise((resolve) => (answer = resolve)));
    details.name.mockResolvedValue('Ada Lovelace');
    await open({ publishedVolumeId: 'copy-1' });
    expect(screen.getByText('Update published version')).not.toBeNull();
    expect(field('discipline').disabled).toBe(true);
    type('title', 'My own title');
    answer({ discipline: 'Law', title: 'Stored title', description: '', language: 'Deutsch' });
    await waitFor(() => expect(field('discipline').disabled).toBe(false));
    expect([field('title').value, field('description').value, field('language').value, field('discipline').value]).toEqual([
      'My own title',
      '',
      'Deutsch',
      'Law',
    ]);
    await waitFor(() => expect(document.querySelector('[data-publish-author]')?.textContent).toBe('Ada Lovelace'));
    fireEvent.click(button('preview'));
    expect(button('confirm').textContent).toBe('Update version');
    fireEvent.click(button('confirm'));
    await waitFor(() => expect(publish).toHaveBeenCalled());
    expect(publish.mock.calls[0][1]).toMatchObject({ title: 'My own title', language: 'Deutsch', discipline: 'Law', authorName: 'Ada Lovelace' });
  });

  it('publishes a published volume without a discipline when its copy cannot be read', async () => {
    details.read.mockRejectedValue(new Error('offline'));
    await open({ publishedVolumeId: 'copy-1' });
    await waitFor(() => expect(field('discipline').disabled).toBe(false));
    fireEvent.click(button('preview'));
    expect(button('confirm').textContent).toBe('Update version');
    fireEvent.click(button('confirm'));
    await waitFor(() => expect(publish).toHaveBeenCalled());
    expect(publish.mock.calls[0][1].discipline).toBeNull();
  });
});
