// @vitest-environment jsdom
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import '../../shell/i18n';
import { addDesktopTexts } from '../../shell/i18n/desktopTexts';
import type { TranscriptItem } from '../adapters';
import { Transcript, type TranscriptProps } from './Transcript';

beforeEach(() => {
  addDesktopTexts();
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const props = (items: TranscriptItem[], over: Partial<TranscriptProps> = {}): TranscriptProps => ({
  items,
  busy: false,
  activity: null,
  turnStartedAt: null,
  provider: 'claude',
  workspace: '/home/u/ws',
  full: false,
  onAnswer: vi.fn(),
  onDismiss: vi.fn(),
  onNavigate: vi.fn(),
  ...over,
});

describe('the transcript', () => {
  it('fades a saved-to-inbox notice at 9.6 s and removes it at 10 s, and keeps "Stopped."', () => {
    const items: TranscriptItem[] = [
      { id: 'n1', kind: 'notice', text: 'desktop.agent.stopped', raw: false },
      { id: 'n2', kind: 'notice', text: 'desktop.agent.filed', raw: false, link: '/ingest', fade: true },
    ];
    const p = props(items);
    const { container } = render(<Transcript {...p} />);
    const fading = () => container.querySelector('[data-notice="n2"]')?.hasAttribute('data-fading');
    act(() => void vi.advanceTimersByTime(9_500));
    expect(fading()).toBe(false);
    act(() => void vi.advanceTimersByTime(200));
    expect(fading()).toBe(true);
    expect(p.onDismiss).not.toHaveBeenCalled();
    act(() => void vi.advanceTimersByTime(400));
    expect(p.onDismiss).toHaveBeenCalledWith('n2');
    expect(p.onDismiss).toHaveBeenCalledTimes(1);
    expect(screen.getByText('Stopped.')).toBeTruthy();
  });

  it('shows the working line with the seconds of the turn, and the changed files beside the turn end', () => {
    vi.setSystemTime(100_000);
    const items: TranscriptItem[] = [
      { id: 'u1', kind: 'user', text: 'go' },
      { id: 's1', kind: 'step', tool: 'Edit', label: 'Edit', status: 'done', file: { path: 'a.md', action: 'edit' } },
      { id: 's2', kind: 'step', tool: 'Write', label: 'Write', status: 'done', file: { path: '/home/u/ws/b.md', action: 'create' } },
      { id: 'e1', kind: 'end', ms: 61_000 },
      { id: 'u2', kind: 'user', text: 'again' },
    ];
    const { container } = render(<Transcript {...props(items, { busy: true, turnStartedAt: 97_000, activity: { phase: 'starting', detail: '' } })} />);
    expect(container.querySelector('[data-turn-end]')?.textContent).toBe('Done · 1m 1s2 files changed');
    expect(container.querySelector('[data-working]')?.textContent).toBe('Starting Claude Code3s');
    act(() => void vi.advanceTimersByTime(2_000));
    expect(container.querySelector('[data-working-seconds]')?.textContent).toBe('5s');
  });

  it('opens a reply link inside the workspace in the sources view and ignores one outside', async () => {
    const p = props([{ id: 'a1', kind: 'assistant', text: '[in](notes/a.md) [out](/etc/passwd) [up](../x.md)' }]);
    render(<Transcript {...p} />);
    // The reply reads as plain text until the Markdown view has loaded.
    expect(screen.getByText('[in](notes/a.md) [out](/etc/passwd) [up](../x.md)')).toBeTruthy();
    await act(async () => void (await import('../../wiki/MarkdownView')));
    for (const name of ['out', 'up']) act(() => void screen.getByText(name).click());
    expect(p.onNavigate).not.toHaveBeenCalled();
    act(() => void screen.getByText('in').click());
    expect(p.onNavigate).toHaveBeenCalledWith('/sources');
  });
});
