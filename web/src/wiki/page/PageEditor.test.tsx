// @vitest-environment jsdom
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import '../../shell/i18n';
import PageEditor, { COMMIT_DELAY_MS, type PageEditorHandle } from './PageEditor';

const mermaid = vi.hoisted(() => ({ initialize: vi.fn(), render: vi.fn(async () => ({ svg: '<svg></svg>' })) }));
vi.mock('mermaid', () => ({ default: mermaid }));

beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] }));
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const BASE = 'alpha\nbeta\ngamma\n';

async function mount(body = BASE) {
  const handle = { current: null as PageEditorHandle | null };
  const onCommit = vi.fn();
  const onConflict = vi.fn();
  const props = { selectionKey: 'k', handleRef: handle, onCommit, onConflict };
  const view = render(<PageEditor body={body} {...props} />);
  // The editor loads on demand.
  await vi.waitFor(() => expect(handle.current?.view()).toBeTruthy(), { timeout: 20_000 });
  const editor = handle.current!.view()!;
  const type = (from: number, to: number, insert: string) => act(() => editor.dispatch({ changes: { from, to, insert }, userEvent: 'input.type' }));
  const rerender = (next: string) => view.rerender(<PageEditor body={next} {...props} />);
  return { handle, editor, onCommit, onConflict, type, rerender, unmount: view.unmount };
}

describe('the page editor', () => {
  it('commits 800 ms after the last change, at once on a flush or Ctrl+S, and when it goes away', async () => {
    const { handle, onCommit, type, unmount, editor } = await mount();
    type(0, 5, 'ALPHA');
    act(() => void vi.advanceTimersByTime(COMMIT_DELAY_MS - 1));
    type(6, 10, 'BETA');
    act(() => void vi.advanceTimersByTime(COMMIT_DELAY_MS - 1));
    expect(onCommit).not.toHaveBeenCalled();
    act(() => void vi.advanceTimersByTime(1));
    expect(onCommit).toHaveBeenLastCalledWith('ALPHA\nBETA\ngamma\n');

    type(0, 0, '# ');
    act(() => handle.current!.flush());
    expect(onCommit).toHaveBeenLastCalledWith('# ALPHA\nBETA\ngamma\n');
    // Nothing new to commit.
    act(() => handle.current!.flush());
    expect(onCommit).toHaveBeenCalledTimes(2);

    type(editor.state.doc.length, editor.state.doc.length, 'delta\n');
    const save = new KeyboardEvent('keydown', { key: 's', ctrlKey: true, cancelable: true });
    act(() => void window.dispatchEvent(save));
    expect(save.defaultPrevented).toBe(true);
    expect(onCommit).toHaveBeenCalledTimes(3);

    type(0, 0, 'x');
    act(() => void window.dispatchEvent(new Event('zemro:flush-edits')));
    expect(onCommit).toHaveBeenCalledTimes(4);
    type(0, 0, 'y');
    unmount();
    expect(onCommit).toHaveBeenLastCalledWith('yx# ALPHA\nBETA\ngamma\ndelta\n');
  });

  it('merges an outside change into what is being typed and writes the result on top', async () => {
    const { editor, onCommit, onConflict, type, rerender } = await mount();
    type(0, 5, 'ALPHA');
    rerender('alpha\nbeta\nGAMMA\n');
    expect(editor.state.doc.toString()).toBe('ALPHA\nbeta\nGAMMA\n');
    expect(onConflict).not.toHaveBeenCalled();
    act(() => void vi.advanceTimersByTime(COMMIT_DELAY_MS));
    expect(onCommit).toHaveBeenLastCalledWith('ALPHA\nbeta\nGAMMA\n');

    // The same line changed on both sides: the user's text stays, the other is reported.
    type(6, 10, 'mine');
    rerender('ALPHA\ntheirs\nGAMMA\n');
    expect(editor.state.doc.toString()).toBe('ALPHA\nmine\nGAMMA\n');
    expect(onConflict).toHaveBeenCalledWith([{ theirs: 'theirs', base: 'beta' }], 'ALPHA\ntheirs\nGAMMA\n');
  });
});
