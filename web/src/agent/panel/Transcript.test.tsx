// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import '../../shell/i18n';
import { addDesktopTexts } from '../../shell/i18n/desktopTexts';
import type { TranscriptItem } from '../adapters';
import { FrameResizeObserver, frames } from './testing/frameResizeObserver';
import { transcriptProps } from './testing/transcriptProps';
import { Transcript } from './Transcript';

beforeEach(() => {
  addDesktopTexts();
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});


describe('the transcript', () => {
  it('fades a saved-to-inbox notice at 9.6 s and removes it at 10 s, and keeps "Stopped."', () => {
    const items: TranscriptItem[] = [
      { id: 'n1', kind: 'notice', text: 'desktop.agent.stopped', raw: false },
      { id: 'n2', kind: 'notice', text: 'desktop.agent.filed', raw: false, link: '/ingest', fade: true },
    ];
    const p = transcriptProps(items);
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
    const { container } = render(<Transcript {...transcriptProps(items, { busy: true, turnStartedAt: 97_000, activity: { phase: 'starting', detail: '' } })} />);
    expect(container.querySelector('[data-turn-end]')?.textContent).toBe('Done · 1m 1s2 files changed');
    expect(container.querySelector('[data-working]')?.textContent).toBe('Starting Claude Code3s');
    act(() => void vi.advanceTimersByTime(2_000));
    expect(container.querySelector('[data-working-seconds]')?.textContent).toBe('5s');
  });

  it('opens a reply link inside the workspace in the sources view and ignores one outside', async () => {
    const p = transcriptProps([{ id: 'a1', kind: 'assistant', text: '[in](notes/a.md) [out](/etc/passwd) [up](../x.md)' }]);
    render(<Transcript {...p} />);
    // The reply reads as plain text until the Markdown view has loaded.
    expect(screen.getByText('[in](notes/a.md) [out](/etc/passwd) [up](../x.md)')).toBeTruthy();
    await act(async () => void (await import('../../wiki/MarkdownView')));
    for (const name of ['out', 'up']) act(() => void screen.getByText(name).click());
    expect(p.onNavigate).not.toHaveBeenCalled();
    act(() => void screen.getByText('in').click());
    expect(p.onNavigate).toHaveBeenCalledWith('/sources');
  });

  it('keeps following the end when something else moves the view, and stops once the user scrolls up', () => {
    const notes = (n: number): TranscriptItem[] => Array.from({ length: n }, (_, i) => ({ id: `n${i}`, kind: 'notice', text: `Note ${i}`, raw: true }));
    const { container, rerender } = render(<Transcript {...transcriptProps(notes(3))} />);
    const scroller = container.querySelector<HTMLElement>('[data-transcript]')!;
    Object.defineProperty(scroller, 'scrollHeight', { configurable: true, get: () => 1000 });
    Object.defineProperty(scroller, 'clientHeight', { configurable: true, get: () => 200 });
    const grow = (n: number) => {
      rerender(<Transcript {...transcriptProps(notes(n))} />);
      act(() => void vi.advanceTimersByTime(120));
    };
    // Runs drawn above the view keep their place by moving it: not the user's doing.
    scroller.scrollTop = 300;
    fireEvent.scroll(scroller);
    grow(4);
    expect(scroller.scrollTop).toBe(1000);
    // The user's wheel moves it up: the end is no longer followed.
    fireEvent.wheel(scroller);
    scroller.scrollTop = 300;
    fireEvent.scroll(scroller);
    grow(5);
    expect(scroller.scrollTop).toBe(300);
  });

  it('watches the sizes of the rows drawn now, letting go of removed rows and of a transcript left empty', async () => {
    FrameResizeObserver.live.clear();
    vi.stubGlobal('ResizeObserver', FrameResizeObserver);
    const notes = (...ids: string[]): TranscriptItem[] => ids.map((id) => ({ id, kind: 'notice', text: `Note ${id}`, raw: true }));
    const { container, rerender } = render(<Transcript {...transcriptProps(notes('a', 'b', 'c'))} />);
    const scroller = container.querySelector<HTMLElement>('[data-transcript]')!;
    Object.defineProperty(scroller, 'scrollHeight', { configurable: true, get: () => 1000 });
    const drawn = () => [scroller, ...scroller.children];
    expect(FrameResizeObserver.watchedNow()).toEqual(new Set(drawn()));

    // As many rows as before, one of them new: the one removed is let go, the new one followed as it grows.
    const first = scroller.children[0];
    rerender(<Transcript {...transcriptProps(notes('b', 'c', 'd'))} />);
    await frames(1);
    expect(FrameResizeObserver.watchedNow()).toEqual(new Set(drawn()));
    expect(FrameResizeObserver.watchedNow().has(first)).toBe(false);
    scroller.scrollTop = 0;
    FrameResizeObserver.resized(scroller.children[2]);
    await frames(1);
    expect(scroller.scrollTop).toBe(1000);

    rerender(<Transcript {...transcriptProps([])} />);
    await frames(1);
    expect(FrameResizeObserver.live.size).toBe(0);
    rerender(<Transcript {...transcriptProps(notes('e'))} />);
    await frames(1);
    const again = container.querySelector<HTMLElement>('[data-transcript]')!;
    expect(FrameResizeObserver.watchedNow()).toEqual(new Set([again, ...again.children]));
  });
});
