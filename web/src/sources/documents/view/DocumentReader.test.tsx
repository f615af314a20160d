// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import '../../../shell/i18n';
import { addDesktopTexts } from '../../../shell/i18n/desktopTexts';
import { dropUnsavedText, unsavedText } from '../../../shell/window/pendingWrites';
import { useSourcesStore } from '../../sourcesStore';
import { workbookBytes } from '../testing/workbookBytes';
import { zipBytes } from '../testing/zipBytes';
import { DocumentReader } from './DocumentReader';
import { SlidesNotice } from './SlidesNotice';
import { WordPage } from './WordPage';

type File = Uint8Array | string;

/** The host: files by path, writes recorded; a path in `held` answers only when released. */
function host(files: Record<string, File>) {
  const writes: string[] = [];
  const held = new Map<string, () => void>();
  const hold = new Set<string>();
  const state = { failWrites: false };
  const bytesOf = (file: File) => (typeof file === 'string' ? new TextEncoder().encode(file) : file);
  window.__ZEMRO_IPC__ = {
    invoke: async <T,>(name: string, args?: unknown) => {
      const { path, content } = (args ?? {}) as { path: string; content: string };
      if (name === 'vault_status') return { workspacePath: null } as T;
      if (name === 'write_workspace_text') {
        if (state.failWrites) throw 'notFound';
        writes.push(content);
        files[path] = content;
        return null as T;
      }
      if (name === 'read_workspace_document') {
        if (hold.has(path)) await new Promise<void>((resolve) => held.set(path, resolve));
        if (!(path in files)) throw 'notFound';
        const bytes = bytesOf(files[path]);
        return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as T;
      }
      throw 'notFound';
    },
    listen: async () => () => {},
  };
  return { files, writes, state, hold, release: (path: string) => held.get(path)?.() };
}

const cellText = (row: number, col: number) => document.querySelector(`tr[data-row="${row}"] td[data-col="${col}"]`) as HTMLElement;
const field = () => document.querySelector('textarea.zs-doc-field') as HTMLTextAreaElement;

async function open(path: string) {
  const view = render(<DocumentReader path={path} kind="csv" />);
  await waitFor(() => expect(document.querySelector('[data-doc-loading]')).toBeNull());
  return view;
}

beforeEach(() => {
  addDesktopTexts();
  useSourcesStore.setState({ treeVersion: 0 });
});
afterEach(() => {
  cleanup();
  dropUnsavedText('a.csv');
});

describe('the CSV editor', () => {
  const TEXT = 'name,city\r\nAda,"London, UK"\nBob,Paris\r\n';

  it.each([
    ['Enter commits', (el: HTMLTextAreaElement) => fireEvent.keyDown(el, { key: 'Enter' }), 'name,city\r\nAda,"London, UK"\nBo,Paris\r\n'],
    ['leaving the field commits', (el: HTMLTextAreaElement) => fireEvent.blur(el), 'name,city\r\nAda,"London, UK"\nBo,Paris\r\n'],
    ['Escape cancels', (el: HTMLTextAreaElement) => fireEvent.keyDown(el, { key: 'Escape' }), null],
  ])('%s', async (_name, finish, written) => {
    const h = host({ 'a.csv': TEXT });
    await open('a.csv');
    fireEvent.doubleClick(cellText(2, 0));
    expect(field().value).toBe('Bob');
    expect(field().selectionStart).toBe(3);
    fireEvent.change(field(), { target: { value: 'Bo' } });
    await act(async () => finish(field()));
    await waitFor(() => expect(field()).toBeNull());
    await act(async () => {});
    expect(h.writes).toEqual(written === null ? [] : [written]);
  });

  it('keeps the field open for Shift+Enter and while an input method composes, and opens with F2 or Enter on a cell', async () => {
    host({ 'a.csv': TEXT });
    await open('a.csv');
    fireEvent.keyDown(cellText(1, 1), { key: 'F2' });
    expect(field().value).toBe('London, UK');
    fireEvent.keyDown(field(), { key: 'Enter', shiftKey: true });
    fireEvent.keyDown(field(), { key: 'Enter', isComposing: true });
    expect(field()).not.toBeNull();
    fireEvent.keyDown(field(), { key: 'Escape' });
    await waitFor(() => expect(field()).toBeNull());
    expect(document.activeElement).toBe(cellText(1, 1));
    fireEvent.keyDown(cellText(1, 1), { key: 'Enter' });
    expect(field().value).toBe('London, UK');
  });

  it('deletes a row with one undo, which writes the file back as it was', async () => {
    const h = host({ 'a.csv': TEXT });
    await open('a.csv');
    fireEvent.click(screen.getByRole('button', { name: 'Delete row 2' }));
    await waitFor(() => expect(h.writes).toHaveLength(1));
    expect(h.writes[0]).toBe('name,city\r\nBob,Paris\r\n');
    expect(screen.getByRole('status').textContent).toContain('Row 2 deleted.');
    fireEvent.click(screen.getByRole('button', { name: 'Undo' }));
    await waitFor(() => expect(h.writes).toHaveLength(2));
    expect(h.writes[1]).toBe(TEXT);
    expect(screen.queryByRole('button', { name: 'Undo' })).toBeNull();
  });

  it('adds a row and a column, opening the new cell', async () => {
    const h = host({ 'a.csv': 'a,b\n1,2\n' });
    await open('a.csv');
    fireEvent.click(screen.getByRole('button', { name: 'Add row' }));
    expect(field()).not.toBeNull();
    fireEvent.change(field(), { target: { value: 'x' } });
    fireEvent.keyDown(field(), { key: 'Enter' });
    await waitFor(() => expect(h.writes.at(-1)).toBe('a,b\n1,2\nx,\n'));
    fireEvent.click(screen.getByRole('button', { name: 'Add column' }));
    fireEvent.change(field(), { target: { value: 'c' } });
    fireEvent.keyDown(field(), { key: 'Enter' });
    await waitFor(() => expect(h.writes.at(-1)).toBe('a,b,c\n1,2\nx,\n'));
  });

  it('says a save failed, keeps the text for the next opening, and saves it there at once', async () => {
    const h = host({ 'a.csv': 'a\n' });
    h.state.failWrites = true;
    const first = await open('a.csv');
    fireEvent.doubleClick(cellText(0, 0));
    fireEvent.change(field(), { target: { value: 'b' } });
    fireEvent.keyDown(field(), { key: 'Enter' });
    await screen.findByText(/Could not save this file/);
    expect(unsavedText('a.csv')).toBe('b\n');
    first.unmount();

    h.state.failWrites = false;
    await open('a.csv');
    expect(cellText(0, 0).textContent).toBe('b');
    await waitFor(() => expect(h.writes).toEqual(['b\n']));
    await waitFor(() => expect(screen.queryByText(/Could not save this file/)).toBeNull());
    expect(unsavedText('a.csv')).toBeUndefined();
  });

  it('loads again when the window comes to the front and the file changed meanwhile', async () => {
    const h = host({ 'a.csv': 'a\n' });
    await open('a.csv');
    h.files['a.csv'] = 'changed\n';
    await act(async () => void window.dispatchEvent(new Event('focus')));
    await waitFor(() => expect(cellText(0, 0).textContent).toBe('changed'));
  });
});

describe('the document reader', () => {
  it('drops an answer that arrives after a newer load started', async () => {
    const h = host({ 'old.csv': 'old\n', 'new.csv': 'new\n' });
    h.hold.add('old.csv');
    const view = render(<DocumentReader path="old.csv" kind="csv" />);
    await act(async () => {});
    view.rerender(<DocumentReader path="new.csv" kind="csv" />);
    await waitFor(() => expect(cellText(0, 0)?.textContent).toBe('new'));
    await act(async () => h.release('old.csv'));
    await act(async () => {});
    expect(cellText(0, 0).textContent).toBe('new');
  });

  it('shows sheet tabs only for more than one visible sheet, and switches sheets', async () => {
    const row = (text: string) => `<row r="1"><c r="A1" t="inlineStr"><is><t>${text}</t></is></c></row>`;
    host({
      'one.xlsx': workbookBytes({ sheets: [{ name: 'Data', rows: row('d') }, { name: 'Secret', rows: row('s'), state: 'hidden' }] }),
      'two.xlsx': workbookBytes({ sheets: [{ name: 'First', rows: row('f') }, { name: 'Second', rows: row('s') }] }),
    });
    const view = render(<DocumentReader path="one.xlsx" kind="sheet" />);
    await waitFor(() => expect(cellText(0, 0)?.textContent).toBe('d'));
    expect(screen.queryByRole('tab')).toBeNull();
    view.rerender(<DocumentReader path="two.xlsx" kind="sheet" />);
    await waitFor(() => expect(cellText(0, 0)?.textContent).toBe('f'));
    fireEvent.click(screen.getByRole('tab', { name: 'Second' }));
    await waitFor(() => expect(cellText(0, 0)?.textContent).toBe('s'));
    expect(screen.getByRole('tab', { name: 'Second' }).getAttribute('aria-selected')).toBe('true');
  });

  it('shows images of a converted page only from its own media map', () => {
    const markdown = '![a](docx-media:0) ![b](docx-media:9) ![c](https://example.org/c.png) ![d](toString)';
    render(<WordPage path="a.docx" markdown={markdown} media={{ 'docx-media:0': 'data:image/png;base64,AA==' }} />);
    expect([...document.querySelectorAll('img')].map((img) => img.getAttribute('src'))).toEqual(['data:image/png;base64,AA==']);
  });

  it('shows a Word page with its heading and table', async () => {
    const W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"';
    const cell = (text: string) => `<w:tc><w:p><w:r><w:t>${text}</w:t></w:r></w:p></w:tc>`;
    const body =
      '<w:p><w:pPr><w:pStyle w:val="Heading2"/></w:pPr><w:r><w:t>Results</w:t></w:r></w:p>' +
      `<w:tbl><w:tr>${cell('k')}${cell('v')}</w:tr><w:tr>${cell('1')}${cell('2')}</w:tr></w:tbl>`;
    host({
      'a.docx': zipBytes([
        { name: 'word/document.xml', data: `<w:document ${W}><w:body>${body}</w:body></w:document>` },
        { name: 'word/styles.xml', data: `<w:styles ${W}><w:style w:styleId="Heading2"><w:name w:val="heading 2"/></w:style></w:styles>` },
      ]),
    });
    render(<DocumentReader path="a.docx" kind="word" />);
    expect((await screen.findByRole('heading', { level: 2 })).textContent).toBe('Results');
    expect(screen.getAllByRole('cell').map((c) => c.textContent)).toEqual(['1', '2']);
  });

  it('shows the text of a reader problem', async () => {
    host({ 'a.docx': new Uint8Array([0xd0, 0xcf, 0x11, 0xe0]) });
    render(<DocumentReader path="a.docx" kind="word" />);
    expect((await screen.findByRole('alert')).textContent).toMatch(/password-protected/);
  });
});

describe('the slides notice', () => {
  it('offers Send only with the agent, and reads Copied for 1.6 s after a copy', async () => {
    vi.useFakeTimers();
    try {
      const writeText = vi.fn(async () => {});
      Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
      const sent: string[] = [];
      const view = render(<SlidesNotice path="deck/a.pptx" onSend={(text) => sent.push(text)} />);
      const command = 'Please convert "deck/a.pptx" to PDF, save it in the same folder with the same name, then open it.';
      fireEvent.click(screen.getByRole('button', { name: 'Convert in the conversation' }));
      expect(sent).toEqual([command]);
      fireEvent.click(screen.getByRole('button', { name: 'Copy instructions' }));
      await act(async () => {});
      expect(writeText).toHaveBeenCalledWith(command);
      expect(screen.getByRole('button', { name: 'Copied' })).toBeTruthy();
      await act(async () => void vi.advanceTimersByTime(1_600));
      expect(screen.getByRole('button', { name: 'Copy instructions' })).toBeTruthy();
      view.rerender(<SlidesNotice path="deck/a.pptx" />);
      expect(screen.queryByRole('button', { name: 'Convert in the conversation' })).toBeNull();
      expect(screen.getByText(/Give these instructions to Claude Code or Codex/)).toBeTruthy();
    } finally {
      vi.useRealTimers();
    }
  });
});
