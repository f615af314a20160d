// @vitest-environment jsdom
import { EditorSelection } from '@codemirror/state';
import { EditorView, runScopeHandlers } from '@codemirror/view';
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import LiveMarkdownEditor, { type LiveEditorHandle } from './LiveMarkdownEditor';

afterEach(() => cleanup());

// jsdom lays nothing out; CodeMirror only needs the calls to exist.
const noRects = () => Object.assign([], { item: () => null }) as unknown as DOMRectList;
Range.prototype.getClientRects = noRects;
Range.prototype.getBoundingClientRect = () => new DOMRect();

const DOC = [
  '# Title', '', 'Some **bold** and $x^2$ text.', '', '> [!tip] Hint', '> body', '',
  '- a', '  - [x] b', '1. c', '', '```js', 'let x = 1;', '```', '', '| A | B |', '|---|:-:|', '| 1 | 2 |', '',
  '$$', 'y', '$$', '', '---', 'end',
].join('\n');

it('draws widgets and survives the caret moving through every line', async () => {
  let handle: LiveEditorHandle | null = null;
  const errors = vi.spyOn(console, 'error');
  const { container } = render(<LiveMarkdownEditor value={DOC} onReady={(h) => (handle = h)} />);
  // The first parse is cut off after a time, so on a busy machine the table further down is drawn a little later.
  await act(async () => {
    for (let tries = 0; tries < 250 && !container.querySelector('.cm-live-block-table table'); tries++) {
      await new Promise((r) => setTimeout(r, 20));
    }
  });
  expect(container.querySelector('.cm-live-block-table table')).not.toBeNull();
  expect(container.querySelector('.cm-live-block-code')).not.toBeNull();
  const view = handle!.view;
  view.focus();
  for (let n = 1; n <= view.state.doc.lines; n++) {
    act(() => view.dispatch({ selection: EditorSelection.cursor(view.state.doc.line(n).from) }));
  }
  expect(errors).not.toHaveBeenCalled();

  // Entering a block shows its source; a code block keeps its code look with the fences hidden.
  const line = (text: string) => view.state.doc.toString().indexOf(text);
  await act(async () => view.dispatch({ selection: EditorSelection.cursor(line('| 1 |') + 2) }));
  expect(view.hasFocus).toBe(true);
  expect(container.querySelector('.cm-live-block-table')).toBeNull();
  await act(async () => view.dispatch({ selection: EditorSelection.cursor(line('let x') + 2) }));
  expect(container.querySelector('.cm-live-codeline-first')?.textContent).toBe('let x = 1;');
  expect(container.querySelector('.cm-content')?.textContent).not.toContain('```js');
}, 30_000);

it('inserts a table, edits its cells from the keyboard and leaves it with Enter', async () => {
  let handle: LiveEditorHandle | null = null;
  const onChange = vi.fn();
  const { container } = render(<LiveMarkdownEditor value={'Intro'} onChange={onChange} onReady={(h) => (handle = h)} />);
  const view = handle!.view;
  view.focus();
  await act(async () => {
    view.dispatch({ selection: EditorSelection.cursor(5) });
  });
  const { insertTable } = await import('./commands');
  await act(async () => {
    insertTable(view);
    await new Promise((r) => setTimeout(r, 30));
  });
  expect(view.state.doc.toString()).toBe('Intro\n\n| Column | Column |\n|---|---|\n|  |  |');
  const field = () => container.querySelector('input.zemro-seamless-editor') as HTMLInputElement;
  expect(field()).not.toBeNull();
  expect(field().value).toBe('Column');
  expect(document.activeElement).toBe(field());

  const type = async (value: string, key: string, shiftKey = false) => {
    await act(async () => {
      fireEvent.change(field(), { target: { value } });
    });
    await act(async () => {
      fireEvent.keyDown(field(), { key, shiftKey });
      await new Promise((r) => setTimeout(r, 10));
    });
  };
  await type('Name', 'Tab');
  await type('a|b', 'Tab');
  await type('x', 'Tab');
  await type('y', 'Tab'); // past the last cell: a new row
  expect(view.state.doc.toString()).toBe('Intro\n\n| Name | a\\|b |\n|---|---|\n| x | y |\n|  |  |');
  await type('z', 'Enter'); // last row: leave the table
  expect(view.state.doc.toString()).toBe('Intro\n\n| Name | a\\|b |\n|---|---|\n| x | y |\n| z |  |\n\n');
  expect(view.state.selection.main.head).toBe(view.state.doc.length);
  expect(field()).toBeNull();
  expect(onChange).toHaveBeenLastCalledWith(view.state.doc.toString());
}, 30_000);

it('writes an open cell before merging an outside change over it', async () => {
  let handle: LiveEditorHandle | null = null;
  const base = 'top\n\n| A |\n|---|\n| 1 |\n';
  const { container } = render(<LiveMarkdownEditor value={base} onReady={(h) => (handle = h)} />);
  const view = handle!.view;
  const { requestCell } = await import('./tableRegistry');
  // Ask for a cell as a new table does; the widget takes the request when it is drawn again.
  requestCell(view, { tableFrom: 5, row: 1, col: 0, selectAll: false });
  await act(async () => {
    view.dispatch({ changes: { from: 7, insert: 'h' } });
  });
  const field = container.querySelector('input.zemro-seamless-editor') as HTMLInputElement;
  expect(field.value).toBe('1');
  await act(async () => {
    fireEvent.change(field, { target: { value: 'typed' } });
  });
  let result = null as ReturnType<LiveEditorHandle['mergeExternal']> | null;
  await act(async () => {
    result = handle!.mergeExternal(base, 'TOP\n\n| A |\n|---|\n| 2 |\n');
  });
  // The typed cell wins over the outside change of its line, which is reported; the rest comes in.
  expect(view.state.doc.toString()).toBe('TOP\n\n| hA |\n|---|\n| typed |\n');
  expect(result!.conflicts).toEqual([{ theirs: '| 2 |', base: '| 1 |' }]);
});

describe('keys in the mounted editor', () => {
  function press(view: EditorView, key: string, init: KeyboardEventInit = {}) {
    return runScopeHandlers(view, new KeyboardEvent('keydown', { key, ...init }), 'editor');
  }

  it.each<[string, number, string, KeyboardEventInit, string]>([
    ['Enter on an empty item ends the list', 6, 'Enter', {}, '- a\n\n'],
    ['Tab on a second item indents it under the first', 6, 'Tab', {}, '- a\n  - b'],
    ['Ctrl+B makes the word bold', 6, 'b', { ctrlKey: true }, '- a\n- **b**'],
    ['Ctrl+2 makes a heading', 5, '2', { ctrlKey: true }, '- a\n## - b'],
  ])('%s', (_name, at, key, init, want) => {
    let handle: LiveEditorHandle | null = null;
    const doc = key === 'Enter' ? '- a\n- ' : '- a\n- b';
    render(<LiveMarkdownEditor value={doc} onReady={(h) => (handle = h)} />);
    const view = handle!.view;
    act(() => view.dispatch({ selection: EditorSelection.cursor(Math.min(at, view.state.doc.length)) }));
    act(() => void press(view, key, init));
    expect(view.state.doc.toString()).toBe(want);
  });

  it('closes only round, square and curly brackets', () => {
    let handle: LiveEditorHandle | null = null;
    render(<LiveMarkdownEditor value="" onReady={(h) => (handle = h)} />);
    const view = handle!.view;
    const handlers = view.state.facet(EditorView.inputHandler);
    const type = (ch: string) => {
      const at = view.state.selection.main.head;
      act(() => {
        if (!handlers.some((h) => h(view, at, at, ch, () => view.state.update({ changes: { from: at, insert: ch } })))) {
          view.dispatch({ changes: { from: at, insert: ch }, selection: { anchor: at + 1 } });
        }
      });
    };
    for (const ch of ['(', '"', '[', '*', '{']) type(ch);
    expect(view.state.doc.toString()).toBe('("[*{}])');
  });
});
