// @vitest-environment jsdom
import { i18n } from '../../shell/i18n';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { registerDesktopBridge } from '../../shell/bridge';
import { PageHistoryPanel, type HistoryVersion } from './PageHistoryPanel';

const V1: HistoryVersion = { id: 'n1_v2', bodyMd: 'a\nb\nc', createdAt: '2025-01-02T10:00:00.000Z', source: 'claude' };
const V2: HistoryVersion = { id: 'n1_v1', bodyMd: 'a\nx\nc', createdAt: '2025-01-01T10:00:00.000Z' };

let wide = true;
beforeEach(() => {
  wide = true;
  registerDesktopBridge(null as never);
  window.matchMedia = ((query: string) => ({ matches: wide, media: query, addEventListener() {}, removeEventListener() {} })) as unknown as typeof window.matchMedia;
});
afterEach(cleanup);

const rows = () => Array.from(document.querySelectorAll('.zh-row'), (r) => Array.from(r.querySelectorAll('.zh-text'), (c) => c.textContent).join('|'));

describe('page history panel', () => {
  it('shows only the empty text when there are no versions', () => {
    render(<PageHistoryPanel versions={[]} currentBody="a" onRestore={() => {}} onClose={() => {}} />);
    screen.getByText('No history yet');
    expect(document.querySelector('[data-action="history-restore"]')).toBeNull();
  });

  it('lists versions with their source and diffs the chosen one against the current text', () => {
    render(<PageHistoryPanel versions={[V1, V2]} currentBody={'a\nx\nc'} onRestore={() => {}} onClose={() => {}} />);
    expect(Array.from(document.querySelectorAll('.zh-version small'), (s) => s.textContent)).toEqual(['Updated from Claude', 'Manual edit']);
    expect(rows()).toEqual(['a|a', 'b|x', 'c|c']);
    expect(document.querySelectorAll('[data-changed]')).toHaveLength(2);
    act(() => void fireEvent.click(document.querySelector(`[data-version="${V2.id}"]`)!));
    expect(document.querySelectorAll('[data-changed]')).toHaveLength(0);
  });

  it('names the imported text as the import even when a chat\'s change replaced it, and that change by its chat', () => {
    // Each version keeps the text a change replaced and is tagged with that change.
    const imported: HistoryVersion = { ...V2, source: 'claude' };
    render(<PageHistoryPanel versions={[V1, imported]} importedId={imported.id} currentBody="a" onRestore={() => {}} onClose={() => {}} />);
    expect(Array.from(document.querySelectorAll('.zh-version small'), (s) => s.textContent)).toEqual(['Updated from Claude', 'From the import']);
  });

  it.each([
    ['en', /^1\/2\/2025, /],
    ['zh', /^2025\/1\/2 /],
    ['de', /^2\.1\.2025, /],
  ])('writes the version times in the interface language (%s)', async (lang, date) => {
    await act(() => i18n.changeLanguage(lang));
    try {
      render(<PageHistoryPanel versions={[V1]} currentBody="a" onRestore={() => {}} onClose={() => {}} />);
      expect(document.querySelector('.zh-version-time')?.textContent).toMatch(date);
    } finally {
      await act(() => i18n.changeLanguage('en'));
    }
  });

  it('marks lines "+" and "−" in one column on a narrow screen', () => {
    wide = false;
    render(<PageHistoryPanel versions={[V1]} currentBody={'a\n\nc'} onRestore={() => {}} onClose={() => {}} />);
    expect(Array.from(document.querySelectorAll('.zh-line'), (l) => l.textContent)).toEqual([' a', '−b', '+ ', ' c']);
  });

  it('restores the chosen version only after the confirmation, and closes; clicks stay inside', () => {
    const onRestore = vi.fn();
    const onClose = vi.fn();
    const outside = vi.fn();
    render(
      <div onClick={outside}>
        <PageHistoryPanel versions={[V1, V2]} currentBody="a" initialSelectedId={V2.id} onRestore={onRestore} onClose={onClose} />
      </div>,
    );
    act(() => void fireEvent.click(document.querySelector('[data-action="history-restore"]')!));
    expect(outside).not.toHaveBeenCalled();
    screen.getByText('Restore this version?');
    act(() => void fireEvent.click(screen.getByText('Cancel')));
    expect(onRestore).not.toHaveBeenCalled();
    act(() => void fireEvent.click(document.querySelector('[data-action="history-restore"]')!));
    act(() => void fireEvent.click(screen.getAllByText('Restore this version').at(-1)!));
    expect(onRestore).toHaveBeenCalledWith(V2.id);
    expect(onClose).toHaveBeenCalled();
  });
});
