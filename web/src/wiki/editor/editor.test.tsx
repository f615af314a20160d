// @vitest-environment jsdom
import { undoDepth } from '@codemirror/commands';
import { ensureSyntaxTree } from '@codemirror/language';
import { EditorSelection, EditorState, type Extension } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { findBlocks, HeightCache } from './blocks';
import { endListOnEmptyItem, formatCommand, renumberOnBreaks } from './commands';
import LiveMarkdownEditor, { type LiveEditorHandle } from './LiveMarkdownEditor';
import { buildLiveMarks } from './liveMarks';
import { matchSlashItems, slashField, slashMenu } from './slash';
import { liveMarkdownLanguage } from './syntax';

afterEach(() => cleanup());

// A state whose syntax tree covers the whole text. A new state keeps the tree
// its first, time-boxed parse reached (on a busy machine, not the end), and
// finishing the parse changes only the parse context: the next state takes it.
function state(doc: string, extensions: Extension = []) {
  const s = EditorState.create({ doc, extensions: [liveMarkdownLanguage(), extensions] });
  ensureSyntaxTree(s, s.doc.length, 5000);
  return s.update({}).state;
}

function mount(value: string, onChange = vi.fn()) {
  let handle: LiveEditorHandle | null = null;
  const onReady = vi.fn((h: LiveEditorHandle | null) => {
    handle = h;
  });
  const r = render(<LiveMarkdownEditor value={value} onChange={onChange} onReady={onReady} />);
  return { ...r, onChange, onReady, handle: () => handle! };
}

describe('LiveMarkdownEditor', () => {
  it('reports every typed change and hands out its handle', () => {
    const { container, onChange, handle, onReady } = mount('# Title\n\nbody\n');
    expect(container.querySelector('[data-live-editor] .cm-editor')).not.toBeNull();
    expect(onReady).toHaveBeenCalledTimes(1);
    const view = handle().view;
    act(() => view.dispatch({ changes: { from: view.state.doc.length, insert: 'more\n' }, userEvent: 'input.type' }));
    expect(onChange).toHaveBeenLastCalledWith('# Title\n\nbody\nmore\n');
  });

  it('merges an outside change without losing typed text, outside onChange and the undo history', () => {
    const base = 'one\ntwo\nthree\n';
    const { onChange, handle } = mount(base);
    const view = handle().view;
    act(() => view.dispatch({ changes: { from: 0, to: 3, insert: 'ONE' }, userEvent: 'input.type' }));
    onChange.mockClear();
    let result = null as ReturnType<LiveEditorHandle['mergeExternal']> | null;
    act(() => {
      result = handle().mergeExternal(base, 'one\ntwo\nthree\nfour\n');
    });
    expect(view.state.doc.toString()).toBe('ONE\ntwo\nthree\nfour\n');
    expect(result).toEqual({ text: 'ONE\ntwo\nthree\nfour\n', conflicts: [] });
    expect(onChange).not.toHaveBeenCalled();
    expect(undoDepth(view.state)).toBe(0);
  });

  it('reports conflicts and keeps the typed line', () => {
    const { handle } = mount('a\nb\nc\n');
    const view = handle().view;
    act(() => view.dispatch({ changes: { from: 2, to: 3, insert: 'B' }, userEvent: 'input.type' }));
    const result = handle().mergeExternal('a\nb\nc\n', 'a\nX\nc\n');
    expect(result.conflicts).toEqual([{ theirs: 'X', base: 'b' }]);
    expect(view.state.doc.toString()).toBe('a\nB\nc\n');
  });

  it.each([
    ['nothing has the focus', true, null],
    ['a button has the focus', true, 'button'],
    ['the user types in a field', false, 'input'],
  ] as const)('an empty editor appearing while %s takes the focus: %s', async (_, takes, holder) => {
    const other = holder ? document.body.appendChild(document.createElement(holder)) : null;
    other?.focus();
    const { container } = render(<LiveMarkdownEditor value="" focusWhenEmpty />);
    await act(() => new Promise<void>((done) => requestAnimationFrame(() => done())));
    const focused = document.activeElement;
    other?.remove();
    expect(container.querySelector('.cm-content')!.contains(focused)).toBe(takes);
    if (other) expect(focused === other).toBe(!takes);
  });

  it('says goodbye with null and destroys its view', () => {
    const { unmount, onReady, handle } = mount('x');
    const view = handle().view;
    unmount();
    expect(onReady).toHaveBeenLastCalledWith(null);
    expect(view.dom.isConnected).toBe(false);
  });
});

describe('live marks', () => {
  /** Texts hidden or replaced by the marks, in order. */
  function replaced(doc: string, focusLine?: number) {
    let s = state(doc);
    if (focusLine) s = s.update({ selection: EditorSelection.cursor(s.doc.line(focusLine).from + 1) }).state;
    const set = buildLiveMarks(s, [{ from: 0, to: s.doc.length }], focusLine !== undefined);
    const out: string[] = [];
    set.between(0, s.doc.length, (from, to, deco) => {
      if (deco.spec.widget || (from < to && !deco.spec.class && !deco.spec.attributes)) out.push(s.doc.sliceString(from, to));
    });
    return out;
  }

  it('hides the marks of lines the caret is not on', () => {
    expect(replaced('**bold** and `code`')).toEqual(['**', '**', '`', '`']);
    expect(replaced('**bold**\nother', 1)).toEqual([]);
    expect(replaced('**bold**\nother', 2)).toEqual(['**', '**']);
  });

  it('hides heading and quote marks with one space, and link addresses', () => {
    expect(replaced('## Title\n> quote\n[text](http://x.y "t") [plain]')).toEqual(['## ', '> ', '[', ']', '(', 'http://x.y', '"t"', ')']);
  });

  it('replaces list markers, task markers, rules and formulas', () => {
    expect(replaced('- a\n  - [ ] b\n\n---\n\n$x$ and $ y$')).toEqual(['- ', '  - ', '[ ]', '---', '$x$']);
  });

  it('gives a callout without a title its default title', () => {
    const s = state('> [!warning]\n> body');
    const set = buildLiveMarks(s, [{ from: 0, to: s.doc.length }], false);
    const titles: string[] = [];
    set.between(0, s.doc.length, (_f, _t, deco) => {
      const w = deco.spec.widget as { text?: string } | undefined;
      if (w?.text) titles.push(w.text);
    });
    expect(titles).toEqual(['Warning']);
  });
});

describe('blocks', () => {
  it('finds code, tables, image paragraphs and display formulas', () => {
    const doc = [
      '```js', 'x', '```', '', '```mermaid', 'graph TD', '```', '',
      '| a |', '|---|', '| 1 |', '', '![alt](img.png)', '', '$$x^2$$', '', '$$', 'y', '$$', '',
      '> | q |', '> |---|', '', 'text ![i](a.png)',
    ].join('\n');
    const s = state(doc);
    const kinds = findBlocks(s).map((b) => [b.kind, s.doc.sliceString(b.from, b.to).split('\n')[0]]);
    expect(kinds).toEqual([
      ['code', '```js'],
      ['other', '```mermaid'],
      ['table', '| a |'],
      ['other', '![alt](img.png)'],
      ['other', '$$x^2$$'],
      ['other', '$$'],
    ]);
  });

  it('calls a table with rewritten math other', () => {
    const s = state('| \\(a\\) |\n|---|\n');
    expect(findBlocks(s).map((b) => b.kind)).toEqual(['other']);
  });

  it('keeps 500 heights and only for the width they were measured at', () => {
    const cache = new HeightCache();
    for (let i = 0; i < 501; i++) cache.set(`k${i}`, i, 600);
    expect(cache.size).toBe(500);
    expect(cache.get('k0', 600)).toBeNull();
    expect(cache.get('k500', 600)).toBe(500);
    expect(cache.get('k500', 700)).toBeNull();
  });
});

describe('editing commands', () => {
  it('ends a list on an empty item', () => {
    let s = state('- a\n- ');
    s = s.update({ selection: EditorSelection.cursor(s.doc.length) }).state;
    let next: EditorState | null = null;
    expect(endListOnEmptyItem({ state: s, dispatch: (tr) => (next = tr.state) })).toBe(true);
    expect(next!.doc.toString()).toBe('- a\n\n');
    expect(next!.selection.main.head).toBe(5);
  });

  it('applies a formatting command as one change', () => {
    let s = state('word');
    s = s.update({ selection: EditorSelection.cursor(2) }).state;
    formatCommand('bold')({ state: s, dispatch: (tr) => (s = tr.state) });
    expect(s.doc.toString()).toBe('**word**');
    expect(s.selection.main.from).toBe(2);
    expect(s.selection.main.to).toBe(6);
  });

  it('renumbers numbered lists after a typed line break, not after other edits', () => {
    let s = state('1. a\n2. b', [renumberOnBreaks]);
    s = s.update({ changes: { from: 4, insert: '\n1. x' }, userEvent: 'input.type' }).state;
    expect(s.doc.toString()).toBe('1. a\n2. x\n3. b');
    s = s.update({ changes: { from: 0, to: 1, insert: '5' }, userEvent: 'input.type' }).state;
    expect(s.doc.toString()).toBe('5. a\n2. x\n3. b');
  });
});

describe('slash menu', () => {
  function typed(doc: string, text: string) {
    let s = state(doc, [slashMenu]);
    s = s.update({ selection: EditorSelection.cursor(s.doc.length) }).state;
    for (const ch of text) {
      const at = s.selection.main.head;
      s = s.update({ changes: { from: at, insert: ch }, selection: EditorSelection.cursor(at + 1), userEvent: 'input.type' }).state;
    }
    return s.field(slashField);
  }

  it('opens at a line start or after white space only', () => {
    expect(typed('', '/')).toEqual({ from: 0, selected: 0 });
    expect(typed('a ', '/')).toEqual({ from: 2, selected: 0 });
    expect(typed('a', '/')).toBeNull();
    expect(typed('', '、')).toEqual({ from: 0, selected: 0 });
  });

  it('narrows by label and keys and closes on white space, length or no match', () => {
    expect(matchSlashItems('tab').map((i) => i.id)).toEqual(['table']);
    expect(matchSlashItems('').length).toBe(15);
    expect(matchSlashItems('标题').map((i) => i.id)).toEqual(['h1', 'h2', 'h3']);
    expect(typed('', '/tab')).not.toBeNull();
    expect(typed('', '/tab ')).toBeNull();
    expect(typed('', '/zzz')).toBeNull();
    expect(typed('', '/' + 'a'.repeat(25))).toBeNull();
  });
});

describe('editor view in jsdom', () => {
  it('wraps a selection in a typed mark', () => {
    const { handle } = mount('some text');
    const view: EditorView = handle().view;
    act(() => view.dispatch({ selection: EditorSelection.single(5, 9) }));
    const handled = view.state.facet(EditorView.inputHandler).some((h) => h(view, 5, 9, '*', () => view.state.update({})));
    expect(handled).toBe(true);
    expect(view.state.doc.toString()).toBe('some *text*');
    expect(view.state.sliceDoc(view.state.selection.main.from, view.state.selection.main.to)).toBe('text');
  });
});
