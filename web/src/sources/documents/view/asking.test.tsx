// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import '../../../shell/i18n';
import { addDesktopTexts } from '../../../shell/i18n/desktopTexts';
import { registerFileNotesHook, type FileAsk, type UseFileNotes } from '../../slots';
import { DocumentGrid } from './DocumentGrid';
import { WordPage } from './WordPage';

/** Selects the text of an element, as a drag would. */
async function select(el: Element) {
  const range = document.createRange();
  range.selectNodeContents(el);
  await act(async () => {
    getSelection()!.removeAllRanges();
    getSelection()!.addRange(range);
    document.dispatchEvent(new Event('selectionchange'));
  });
}

beforeEach(() => {
  addDesktopTexts();
  // jsdom lays nothing out.
  Range.prototype.getBoundingClientRect = () => new DOMRect(10, 20, 30, 10);
});
afterEach(() => {
  cleanup();
  registerFileNotesHook(null);
});

describe('asking about a selection', () => {
  it('asks with the 1-based row where a grid selection starts, and offers nothing without the agent', async () => {
    const asked: FileAsk[] = [];
    const rows = [['a', 'b'], ['c', 'selected text']];
    const view = render(<DocumentGrid rows={rows} more={false} onShowMore={() => {}} onAsk={(ask) => asked.push(ask)} />);
    await select(document.querySelector('tr[data-row="1"] td[data-col="1"]')!);
    fireEvent.click(screen.getByRole('button', { name: 'Ask' }));
    expect(asked).toEqual([{ text: 'selected text', locator: { row: 2 } }]);

    view.rerender(<DocumentGrid rows={rows} more={false} onShowMore={() => {}} />);
    await select(document.querySelector('tr[data-row="0"] td[data-col="0"]')!);
    expect(screen.queryByRole('button', { name: 'Ask' })).toBeNull();
  });

  it('asks about a page selection with an empty locator until the file-note layer takes the page over', async () => {
    const asked: FileAsk[] = [];
    const view = render(<WordPage path="a.docx" markdown={'First paragraph\n\nSecond'} media={{}} onAsk={(ask) => asked.push(ask)} />);
    await select(screen.getByText('Second'));
    fireEvent.click(screen.getByRole('button', { name: 'Ask' }));
    expect(asked).toEqual([{ text: 'Second', locator: {} }]);
    view.unmount();

    const hook = vi.fn<UseFileNotes>(() => ({ layer: <div data-testid="notes-layer" /> }));
    registerFileNotesHook(hook);
    render(<WordPage path="a.docx" markdown="Noted" media={{}} />);
    expect(screen.getByTestId('notes-layer')).toBeTruthy();
    expect(hook.mock.calls[0].slice(0, 2)).toEqual(['a.docx', 'markdown']);
    expect(hook.mock.calls[0][3]).toBe('Noted');
  });
});
