// @vitest-environment jsdom
import { EditorSelection } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

import { addDesktopTexts } from '../../shell/i18n/desktopTexts';
import { liveMarkdownLanguage } from '../../wiki/editor/syntax';
import { useNoteListStore } from './noteList';
import { wikiLinkExtension } from './wikiLinkExtension';

const views: EditorView[] = [];
let opened: string[] = [];

function editor(doc: string, caretLine?: number): EditorView {
  const parent = document.createElement('div');
  document.body.append(parent);
  const view = new EditorView({
    doc,
    parent,
    extensions: [liveMarkdownLanguage(), wikiLinkExtension('Notes/Week.md', (target, newTab) => opened.push(`${target}${newTab ? ' (new tab)' : ''}`))],
  });
  if (caretLine !== undefined) {
    view.dispatch({ selection: EditorSelection.cursor(view.state.doc.line(caretLine).from) });
    view.focus();
  }
  views.push(view);
  return view;
}

const links = (view: EditorView) => Array.from(view.dom.querySelectorAll<HTMLElement>('.md-wikilink')).map((el) => `${el.textContent} ${el.className}`);

beforeAll(() => addDesktopTexts());
afterEach(() => {
  for (const v of views.splice(0)) v.destroy();
  opened = [];
  useNoteListStore.setState({ notes: null });
});

describe('wikiLinkExtension', () => {
  it('shows links by their labels, leaving code and tables as typed', async () => {
    const view = editor('See [[Ideas]] and [[Plan|the plan]].\n\n`[[Code]]` and\n\n```\n[[Fenced]]\n```\n\n| a |\n|---|\n| [[Cell]] |\n');
    // The parser may finish in the background on a busy machine.
    await vi.waitFor(() => expect(links(view)).toEqual(['Ideas md-wikilink', 'the plan md-wikilink']));
    expect(view.dom.textContent).toContain('[[Code]]');
    expect(view.dom.textContent).toContain('[[Fenced]]');
    expect(view.dom.textContent).toContain('[[Cell]]');
  });

  it('marks targets the loaded list lacks as new, and follows the list when it changes', async () => {
    useNoteListStore.setState({ notes: ['Notes/Ideas.md'] });
    const view = editor('[[Ideas]] [[Missing]]');
    expect(links(view)).toEqual(['Ideas md-wikilink', 'Missing md-wikilink md-wikilink-new']);
    useNoteListStore.setState({ notes: ['Notes/Ideas.md', 'Missing.md'] });
    await Promise.resolve();
    expect(links(view)).toEqual(['Ideas md-wikilink', 'Missing md-wikilink']);
  });

  it('keeps the lines of the caret as source while focused', async () => {
    const view = editor('[[Ideas]]\n\n[[Plan]]', 1);
    await vi.waitFor(() => expect(links(view)).toEqual(['Plan md-wikilink']));
    view.contentDOM.blur();
    await vi.waitFor(() => expect(links(view)).toEqual(['Ideas md-wikilink', 'Plan md-wikilink']));
  });

  it('opens on a press with Ctrl, in a new tab with Shift too; a plain press does not', () => {
    const view = editor('[[Ideas]]');
    const link = view.dom.querySelector<HTMLElement>('.md-wikilink')!;
    expect(link.title).toBe('Ctrl+click to open');
    link.dispatchEvent(new MouseEvent('mousedown', { button: 0, bubbles: true }));
    link.dispatchEvent(new MouseEvent('mousedown', { button: 0, ctrlKey: true, bubbles: true }));
    link.dispatchEvent(new MouseEvent('mousedown', { button: 0, ctrlKey: true, shiftKey: true, bubbles: true }));
    expect(opened).toEqual(['Ideas', 'Ideas (new tab)']);
  });
});
