// @vitest-environment jsdom
import { EditorView } from '@codemirror/view';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import '../shell/i18n';
import { addDesktopTexts } from '../shell/i18n/desktopTexts';
import { useSourcesStore } from '../sources/sourcesStore';
import { fencedCode, MarkdownFile, type MarkdownFileProps } from './MarkdownFile';
import { MODE_KEY } from './noteResume';

// jsdom lays nothing out; CodeMirror only needs the calls to exist.
Range.prototype.getClientRects = () => Object.assign([], { item: () => null }) as unknown as DOMRectList;
Range.prototype.getBoundingClientRect = () => new DOMRect();

/** The host's file on disk; writes are logged and may be refused; `drops` feeds the window's drop events. */
function host(disk: Record<string, string>) {
  const log = { writes: [] as string[], refuse: false, drops: [] as ((e: { payload: unknown }) => void)[], dropped: [] as unknown[] };
  window.__ZEMRO_IPC__ = {
    invoke: async <T,>(name: string, args?: unknown) => {
      const a = args as { path: string; content: string };
      if (name === 'vault_status') return { workspacePath: '/ws' } as T;
      if (name === 'read_workspace_file') return disk[a.path] as T;
      if (name === 'write_workspace_text') {
        if (log.refuse) throw 'denied';
        log.writes.push(a.content);
        disk[a.path] = a.content;
        return null as T;
      }
      if (name.startsWith('spell')) return [] as T;
      if (name.startsWith('plugin:event|')) return 1 as T;
      if (name === 'drop_note_images') {
        log.dropped.push(args);
        return { copied: ['Attachments/clip.mp4'], skipped: [], tooLarge: [], failed: [] } as T;
      }
      throw 'unavailable';
    },
    listen: async <T,>(event: string, handler: (e: { event: string; payload: T }) => void) => {
      if (event === 'webview-drag-drop') log.drops.push(handler as never);
      return () => {};
    },
  };
  return log;
}

const PATH = 'n.md';
const mount = (props: Partial<MarkdownFileProps> = {}) => render(<MarkdownFile path={PATH} text={"a\nb\nc\n"} read={1} written={0} {...props} />);
const editorView = () => EditorView.findFromDOM(document.querySelector('.cm-editor') as HTMLElement)!;
const type = (view: EditorView, from: number, to: number, insert: string) => act(() => view.dispatch({ changes: { from, to, insert }, userEvent: 'input.type' }));
const key = (k: string) => fireEvent.keyDown(document.querySelector('[data-markdown-file]')!, { key: k, ctrlKey: true });

beforeEach(() => {
  addDesktopTexts();
  localStorage.clear();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  useSourcesStore.setState({ workspace: '/ws', tabs: [], history: {}, treeVersion: 0 });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('fencedCode', () => {
  it.each([
    ['plain code', 'x = 1\n', 'python', '```python\nx = 1\n```'],
    ['a longer backtick run inside', 'a ```` b', 'bash', '`````bash\na ```` b\n`````'],
    ['no language', 'x', '', '```\nx\n```'],
  ])('%s', (_name, text, language, expected) => {
    expect(fencedCode(text, language)).toBe(expected);
  });
});

describe('the note tab', () => {
  it('opens in the stored mode unless the text is blank, and switches with Ctrl+E and the buttons', async () => {
    host({});
    localStorage.setItem(MODE_KEY, '"read"');
    mount();
    expect(document.querySelector('[data-mode]')?.getAttribute('data-mode')).toBe('read');
    expect(screen.getByRole('button', { name: 'Edit' }).title).toBe('Edit (Ctrl+E)');
    await act(async () => void key('e'));
    expect(document.querySelector('.cm-editor')).not.toBeNull();
    expect(localStorage.getItem(MODE_KEY)).toBe('"edit"');
    await act(async () => void fireEvent.click(screen.getByRole('button', { name: 'Read' })));
    expect(document.querySelector('[data-mode]')?.getAttribute('data-mode')).toBe('read');
    cleanup();
    mount({ text: '  \n' });
    expect(document.querySelector('[data-mode]')?.getAttribute('data-mode')).toBe('edit');
  });

  it('saves typing after 600 ms, at once on Ctrl+S, and shows a failed save until the next one works', async () => {
    vi.useFakeTimers();
    const log = host({ [PATH]: 'a\nb\nc\n' });
    mount();
    const view = editorView();
    type(view, 0, 1, 'A');
    await act(async () => void (await vi.advanceTimersByTimeAsync(599)));
    expect(log.writes).toEqual([]);
    await act(async () => void (await vi.advanceTimersByTimeAsync(1)));
    expect(log.writes).toEqual(['A\nb\nc\n']);
    log.refuse = true;
    type(view, 1, 1, '!');
    await act(async () => void key('s'));
    await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
    expect(screen.getByRole('alert').textContent).toContain('Could not save this file');
    log.refuse = false;
    await act(async () => void key('s'));
    await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
    expect(log.writes).toEqual(['A\nb\nc\n', 'A!\nb\nc\n']);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('merges a new read into the editor, quoting what it could not take until dismissed', async () => {
    // A path of its own: the window's write counts of the other cases stay out.
    const path = 'merge.md';
    const disk = { [path]: 'a\nb\nc\nd\n' };
    host(disk);
    const { rerender } = mount({ path, text: disk[path] });
    const view = editorView();
    type(view, 2, 3, 'mine');
    disk[path] = 'a\ntheirs\nc\nD\n';
    await act(async () => rerender(<MarkdownFile path={path} text={disk[path]} read={2} written={0} />));
    expect(view.state.doc.toString()).toBe('a\nmine\nc\nD\n');
    const message = document.querySelector('[data-conflict]')!;
    expect(message.textContent).toContain('The other version here: “theirs”');
    await act(async () => void fireEvent.click(screen.getByRole('button', { name: 'Close' })));
    expect(document.querySelector('[data-conflict]')).toBeNull();
  });

  // The editors hold every line end as \n; the file keeps its own, and a new line takes the file's first one.
  it.each([
    ['\\r\\n', 'a\r\nb\r\nc\r\n', 'Ab\r\nx\r\nc\r\n'],
    ['\\r alone', 'a\rb\rc\r', 'Ab\rx\rc\r'],
    ['mixed ends', 'a\r\nb\nc\r', 'Ab\r\nx\nc\r'],
  ])('keeps the line ends of a file with %s through typing, new lines and joined ones', async (_name, text, expected) => {
    for (const format of [{ kind: 'markdown' }, { kind: 'plain' }] as const) {
      const path = `ends-${format.kind}.md`;
      const log = host({ [path]: text });
      mount({ path, text, format });
      const view = editorView();
      expect(view.state.doc.toString()).toBe('a\nb\nc\n');
      type(view, 0, 1, 'A');
      type(view, 3, 3, '\nx');
      type(view, 1, 2, '');
      await act(async () => void key('s'));
      expect(log.writes).toEqual([expected]);
      cleanup();
    }
  });

  it('merges a new read of a file with \\r\\n line ends line by line and keeps its ends', async () => {
    const path = 'merge-crlf.md';
    const disk = { [path]: 'a\r\nb\r\nc\r\nd\r\n' };
    const log = host(disk);
    const { rerender } = mount({ path, text: disk[path] });
    const view = editorView();
    type(view, 2, 3, 'mine');
    disk[path] = 'a\r\nb\r\nc\r\nD\r\n';
    await act(async () => rerender(<MarkdownFile path={path} text={disk[path]} read={2} written={0} />));
    expect(view.state.doc.toString()).toBe('a\nmine\nc\nD\n');
    expect(document.querySelector('[data-conflict]')).toBeNull();
    await act(async () => void key('s'));
    expect(log.writes).toEqual(['a\r\nmine\r\nc\r\nD\r\n']);
  });

  it('shows code read-only as a coloured fenced block and plain text as it is', async () => {
    host({});
    localStorage.setItem(MODE_KEY, '"read"');
    mount({ path: 'x.py', text: 'def f():\n    return 1\n', format: { kind: 'code', language: 'python' } });
    expect(document.querySelector('pre code.language-python .hljs-keyword')?.textContent).toBe('def');
    cleanup();
    mount({ path: 'x.txt', text: '**not bold**', format: { kind: 'plain' } });
    expect(document.querySelector('pre.zn-plain')?.textContent).toBe('**not bold**');
  });

  it('edits code with line numbers and colouring, plain text wrapped without them', async () => {
    host({});
    mount({ path: 'x.py', text: 'import os\n', format: { kind: 'code', language: 'python' } });
    expect(document.querySelector('.cm-lineNumbers')).not.toBeNull();
    expect(document.querySelector('.cm-content .hljs-keyword')?.textContent).toBe('import');
    cleanup();
    mount({ path: 'x.txt', text: 'import os\n', format: { kind: 'plain' } });
    expect(document.querySelector('.cm-lineNumbers')).toBeNull();
    expect(document.querySelector('.cm-lineWrapping')).not.toBeNull();
  });

  it('takes files dropped from the system and images dragged from the tree at the end of the line under the pointer', async () => {
    const log = host({ 'Notes/n.md': 'one\ntwo\n' });
    mount({ path: 'Notes/n.md', text: 'one\ntwo\n' });
    await act(async () => {});
    const view = editorView();
    // jsdom lays nothing out: every point lies on the editor's first line.
    document.elementFromPoint = () => view.contentDOM;
    view.posAtCoords = () => 1;
    Object.defineProperty(window, 'devicePixelRatio', { value: 2, configurable: true });
    await act(async () => log.drops.forEach((h) => h({ payload: { type: 'drop', position: { x: 20, y: 10 }, paths: ['/home/u/clip.mp4'] } })));
    expect(log.dropped).toEqual([{ paths: ['/home/u/clip.mp4'] }]);
    expect(view.state.doc.toString()).toBe('one\n\n![](../Attachments/clip.mp4)\n\ntwo\n');
    useSourcesStore.setState({ dragging: 'Notes/img/a b.png' });
    await act(async () => void window.dispatchEvent(new MouseEvent('pointerup', { clientX: 5, clientY: 5 })));
    expect(view.state.doc.toString()).toBe('one\n\n![](img/a%20b.png)\n\n![](../Attachments/clip.mp4)\n\ntwo\n');
  });

  it('gives a reopened editor the caret it had', async () => {
    host({});
    mount({ path: 'caret.md' });
    act(() => editorView().dispatch({ selection: { anchor: 3 } }));
    cleanup();
    mount({ path: 'caret.md' });
    expect(editorView().state.selection.main.head).toBe(3);
  });
});

describe('links in a note', () => {
  it('show the link bar for a note with wiki links, follow a link on a click in the read view, and say for 6 s what could not be found', async () => {
    host({});
    localStorage.setItem(MODE_KEY, '"read"');
    mount({ text: 'See [[report.pdf]] and [[Ideas|ideas]].\n' });
    expect(Array.from(document.querySelectorAll('[data-link-nav] button'), (b) => b.getAttribute('aria-label'))).toEqual(['Back', 'Forward']);
    vi.useFakeTimers({ shouldAdvanceTime: true });
    await act(async () => void fireEvent.click(screen.getByText('report.pdf')));
    const alert = await screen.findByText('Couldn\'t find “report.pdf” in this workspace.');
    expect(alert.getAttribute('data-link-problem')).toBe('fileMissing');
    await act(async () => void vi.advanceTimersByTime(6000));
    expect(document.querySelector('[data-link-problem]')).toBeNull();
  });

  it('keeps only an empty place for the link bar in a note without links', () => {
    host({});
    mount({ text: 'No links here.\n' });
    expect(document.querySelector('[data-link-nav]')).toBeNull();
    expect(document.querySelector('.zs-linknav.is-inline')).not.toBeNull();
  });
});
