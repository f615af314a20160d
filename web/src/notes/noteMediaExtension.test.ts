// @vitest-environment jsdom
import { EditorState } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { afterEach, describe, expect, it, vi } from 'vitest';

import '../shell/i18n';
import { addDesktopTexts } from '../shell/i18n/desktopTexts';
import { hostMenuItems } from '../wiki/editor/menu';
import { insertionMarks, insertReferences, noteMediaExtension, placeMark, type NoteMediaHost } from './noteMediaExtension';

Range.prototype.getClientRects = () => Object.assign([], { item: () => null }) as unknown as DOMRectList;
Range.prototype.getBoundingClientRect = () => new DOMRect();

addDesktopTexts();

const views: EditorView[] = [];
afterEach(() => {
  for (const v of views.splice(0)) v.destroy();
  document.body.innerHTML = '';
});

/** An editor of `doc` with the caret at "|" (removed). */
function editor(doc: string, extension: unknown = insertionMarks) {
  const caret = doc.indexOf('|');
  const parent = document.body.appendChild(document.createElement('div'));
  const view = new EditorView({
    parent,
    state: EditorState.create({ doc: doc.replace('|', ''), selection: { anchor: Math.max(0, caret) }, extensions: [extension as never] }),
  });
  views.push(view);
  return view;
}

const shown = (view: EditorView) => {
  const text = view.state.doc.toString();
  const at = view.state.selection.main.head;
  return `${text.slice(0, at)}|${text.slice(at)}`;
};

function fakeHost(overrides: Partial<NoteMediaHost> = {}): NoteMediaHost & { saved: string[]; added: number } {
  const saved: string[] = [];
  const host: NoteMediaHost & { saved: string[]; added: number } = {
    saved,
    added: 0,
    filesAdded: () => void host.added++,
    savePastedImage: async (name) => {
      saved.push(name);
      return `Attachments/${name}`;
    },
    dropNoteImages: async () => ({ copied: [], skipped: [], tooLarge: [], failed: [] }),
    pickNoteFiles: async () => null,
    askYouTubeLink: async () => null,
    now: () => new Date(2025, 2, 7, 14, 5, 9).getTime(),
    ...overrides,
  };
  return host;
}

function paste(view: EditorView, data: { files?: File[]; text?: string }) {
  const event = new Event('paste', { bubbles: true, cancelable: true }) as ClipboardEvent;
  const types = [...(data.files?.length ? ['Files'] : []), ...(data.text ? ['text/plain'] : [])];
  Object.defineProperty(event, 'clipboardData', { value: { files: data.files ?? [], types, getData: () => data.text ?? '' } });
  view.contentDOM.dispatchEvent(event);
  return event;
}

describe('inserting references', () => {
  it.each([
    ['end of a line with text, nothing after', 'text|', false, 'text\n\n![](x)\n|'],
    ['end of a line with text, text below', 'text|\nmore', false, 'text\n\n![](x)\n|\nmore'],
    ['the one empty line between paragraphs', 'p1\n|\np2', false, 'p1\n\n![](x)\n|\np2'],
    ['the middle of three empty lines', 'p1\n\n|\n\np2', false, 'p1\n\n![](x)\n|\np2'],
    ['inside a sentence', 'one |two', false, 'one \n\n![](x)\n\n|two'],
    ['first line, empty document', '|', false, '![](x)\n|'],
    ['at the end of the line under a drop point', 'some| words\n', true, 'some words\n\n![](x)\n|'],
  ])('%s', (_name, doc, atLineEnd, expected) => {
    const view = editor(doc);
    insertReferences(view, placeMark(view, view.state.selection.main.head), ['![](x)'], atLineEnd);
    expect(shown(view)).toBe(expected);
  });

  it('lands where the placeholder moved to while the user typed, as one paste', () => {
    const view = editor('ab|cd');
    const id = placeMark(view, 2);
    view.dispatch({ changes: { from: 0, insert: 'typed ' } });
    view.dispatch({ changes: { from: 8, insert: 'X' } });
    const spy = vi.spyOn(view, 'dispatch');
    insertReferences(view, id, ['![](a)', '![](b)'], true);
    expect(view.state.doc.toString()).toBe('typed abXcd\n\n![](a)\n\n![](b)\n');
    expect(spy.mock.calls.map((c) => (c[0] as { userEvent?: string }).userEvent).filter(Boolean)).toEqual(['input.paste']);
    expect(view.state.field(insertionMarks).size).toBe(0);
  });
});

describe('the note media extension', () => {
  it('saves three pasted images a second apart and links them relative to the note, reporting the first failure', async () => {
    const host = fakeHost();
    let calls = 0;
    host.savePastedImage = async (name) => {
      host.saved.push(name);
      if (++calls === 2) throw 'tooLarge';
      return `Attachments/${name}`;
    };
    const problems: string[] = [];
    const media = noteMediaExtension('Notes/Week/Project plan.md', (p) => problems.push(p), host);
    const view = editor('|', media.extension);
    const image = (type: string) => new File([new Uint8Array([1])], 'x', { type });
    const event = paste(view, { files: [image('image/png'), image('image/png'), image('image/jpeg'), image('text/plain')] });
    expect(event.defaultPrevented).toBe(true);
    await vi.waitFor(() => expect(problems).toEqual(['tooLarge']));
    expect(host.saved).toEqual(['Project-plan-20250307-140509.png', 'Project-plan-20250307-140510.png', 'Project-plan-20250307-140511.jpg']);
    expect(view.state.doc.toString()).toBe('![](../../Attachments/Project-plan-20250307-140509.png)\n\n![](../../Attachments/Project-plan-20250307-140511.jpg)\n');
    // The tree lists the new files (and the Attachments folder a first paste makes) at once.
    expect(host.added).toBe(1);
  });

  it('reads the images off the clipboard when the engine’s paste event carries nothing', async () => {
    const host = fakeHost({ readClipboardImages: async () => [new Blob([new Uint8Array([1])], { type: 'image/gif' })] });
    const media = noteMediaExtension('shot.md', () => {}, host);
    const view = editor('|', media.extension);
    expect(paste(view, {}).defaultPrevented).toBe(true);
    await vi.waitFor(() => expect(view.state.doc.toString()).toBe('![](Attachments/shot-20250307-140509.gif)\n'));
  });

  it.each([
    ['on a blank line becomes an embed', '|', true],
    ['inside a sentence stays text', 'see |', false],
  ])('a pasted YouTube link %s', (_name, doc, embedded) => {
    const media = noteMediaExtension('n.md', () => {}, fakeHost());
    const view = editor(doc, media.extension);
    paste(view, { text: ' https://www.youtube.com/watch?v=dQw4w9WgXcQ ' });
    expect(view.state.doc.toString() === '![](https://www.youtube.com/watch?v=dQw4w9WgXcQ)\n').toBe(embedded);
  });

  it.each([
    ['copies with one left out as unsupported', { copied: ['Attachments/a b.mp4'], skipped: ['x.exe'], tooLarge: [], failed: [] }, '![](Attachments/a%20b.mp4)\n', ['notImage']],
    ['a failure wins over the rest', { copied: [], skipped: ['x'], tooLarge: ['y'], failed: ['z'] }, '', ['failed']],
    ['too large', { copied: [], skipped: [], tooLarge: ['y'], failed: [] }, '', ['tooLarge']],
    ['a cancelled dialog', null, '', []],
  ])('the Media menu’s video pick: %s', async (_name, answer, doc, expected) => {
    const problems: string[] = [];
    const host = fakeHost({ pickNoteFiles: async () => answer });
    const media = noteMediaExtension('n.md', (p) => problems.push(p), host);
    const view = editor('|', media.extension);
    const menu = view.state.facet(hostMenuItems).end!(view);
    expect(menu[0].children!.map((item) => item.label)).toEqual(['Video', 'Audio', 'YouTube']);
    menu[0].children![0].onSelect!();
    await vi.waitFor(() => expect(view.state.field(insertionMarks).size).toBe(0));
    expect(view.state.doc.toString()).toBe(doc);
    expect(problems).toEqual(expected);
    expect(host.added).toBe(doc === '' ? 0 : 1);
  });

  it('reports a refused drop and inserts nothing', async () => {
    const problems: string[] = [];
    const media = noteMediaExtension('n.md', (p) => problems.push(p), fakeHost({ dropNoteImages: async () => Promise.reject('noWorkspace') }));
    const view = editor('text|', media.extension);
    await media.dropFiles(['/tmp/a.png'], { x: 0, y: 0 });
    expect([view.state.doc.toString(), problems]).toEqual(['text', ['noWorkspace']]);
  });
});
