// @vitest-environment jsdom
import { EditorSelection, type Extension } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

import { addDesktopTexts } from '../shell/i18n/desktopTexts';

import { hostMenuItems } from '../wiki/editor/menu';
import { liveMarkdownLanguage } from '../wiki/editor/syntax';
import { SPELL_DELAY_MS, spellCheckExtension, spellSuggestions } from './spellCheck';
import { IGNORED_KEY, spellSettings } from './spellSettings';

interface Call {
  name: string;
  args: { text?: string; word?: string; languages: string[] };
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
}

let calls: Call[] = [];
let bad = new Set<string>();
let holdChecks = false;
const views: EditorView[] = [];

/** Flags every word of `bad` the way the host does: UTF-16 ranges in text order. */
function flag(text: string) {
  const out: { start: number; length: number }[] = [];
  for (const m of text.matchAll(/[\p{L}\p{M}]+/gu)) if (bad.has(m[0])) out.push({ start: m.index!, length: m[0].length });
  return out;
}

beforeAll(addDesktopTexts);

beforeEach(() => {
  vi.useFakeTimers();
  calls = [];
  bad = new Set(['wrold', 'Wrold', 'WROLD', 'teh', 'zzq', '漢字', '한국']);
  holdChecks = false;
  spellSuggestions.clear();
  localStorage.clear();
  spellSettings.setState({ ignored: [], off: [] });
  window.__ZEMRO_IPC__ = {
    invoke: (name: string, args?: unknown) =>
      new Promise((resolve, reject) => {
        const call = { name, args: args as Call['args'], resolve, reject };
        calls.push(call);
        if (name === 'spell_check' && !holdChecks) resolve(flag(call.args.text!));
        if (name === 'spell_suggest') resolve(['world', 'word', 'wold', 'weld', 'wild', 'would']);
      }),
    listen: async () => () => {},
  } as never;
});

afterEach(() => {
  views.splice(0).forEach((v) => v.destroy());
  vi.useRealTimers();
});

function editor(doc: string, key = '/ws|a.md', more: Extension = []): EditorView {
  const view = new EditorView({
    doc,
    extensions: [liveMarkdownLanguage(), spellCheckExtension(key), more],
    parent: document.body.appendChild(document.createElement('div')),
  });
  views.push(view);
  return view;
}

const checks = () => calls.filter((c) => c.name === 'spell_check');
const marked = (view: EditorView) =>
  [...view.contentDOM.querySelectorAll('.cm-misspelled')].map((el) => el.textContent);
const type = (view: EditorView, at: number, text: string) =>
  view.dispatch({ changes: { from: at, insert: text }, userEvent: 'input.type' });
const settle = () => vi.advanceTimersByTimeAsync(0);

describe('when checks run', () => {
  it('checks at mount, then only once typing has paused for 500 ms', async () => {
    const view = editor('hello wrold');
    await settle();
    expect(checks()).toHaveLength(1);
    expect(checks()[0].args.languages.length).toBeGreaterThan(0);
    expect(marked(view)).toEqual(['wrold']);

    for (let i = 0; i < 8; i++) {
      type(view, view.state.doc.length, 'x');
      await vi.advanceTimersByTimeAsync(300);
    }
    expect(checks()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(SPELL_DELAY_MS - 300 - 1);
    expect(checks()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(checks()).toHaveLength(2);
    expect(checks()[1].args.text).toBe('hello wroldxxxxxxxx');
  });

  it('drops a result for a text that changed meanwhile and keeps the old marks moved with the edits', async () => {
    const view = editor('hello wrold');
    await settle();
    holdChecks = true;
    type(view, 11, ' teh');
    await vi.advanceTimersByTimeAsync(SPELL_DELAY_MS);
    expect(checks()).toHaveLength(2);
    type(view, 0, 'Oh ');
    checks()[1].resolve([{ start: 0, length: 5 }]);
    await settle();
    expect(marked(view)).toEqual(['wrold']);
    expect(view.contentDOM.textContent).toBe('Oh hello wrold teh');
    // The typing that came meanwhile gets its own check.
    await vi.advanceTimersByTimeAsync(SPELL_DELAY_MS);
    expect(checks()).toHaveLength(3);
    checks()[2].resolve(flag(checks()[2].args.text!));
    await settle();
    expect(marked(view)).toEqual(['wrold', 'teh']);
  });

  it('keeps the marks when the host answers an error', async () => {
    const view = editor('hello wrold');
    await settle();
    holdChecks = true;
    type(view, 0, 'a ');
    await vi.advanceTimersByTimeAsync(SPELL_DELAY_MS);
    checks()[1].reject('unavailable');
    await settle();
    expect(marked(view)).toEqual(['wrold']);
  });

  it('sends nothing for a document above 300,000 characters and clears its marks', async () => {
    const view = editor('hello wrold');
    await settle();
    view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: 'wrold ' + 'a'.repeat(300_001 - 6) } });
    await vi.advanceTimersByTimeAsync(SPELL_DELAY_MS * 2);
    expect(checks()).toHaveLength(1);
    expect(view.state.doc.length).toBe(300_001);
    expect(marked(view)).toEqual([]);
  });
});

describe('what is marked', () => {
  it.each([
    ['inline code', 'say `zzq` now'],
    ['a fenced block', '```\nzzq\n```'],
    ['an indented block', 'text\n\n    zzq here'],
    ['a bare address', 'see https://zzq.example.com now'],
    ['an autolink', 'see <https://example.com/zzq> now'],
    ['an HTML tag', 'a <span class="zzq">b</span>'],
    ['an HTML comment', 'a <!-- zzq --> b'],
    ['Han characters', '写 漢字 写'],
    ['Hangul', '말 한국 말'],
  ])('leaves a flagged word in %s unmarked', async (_, doc) => {
    const view = editor(doc);
    await settle();
    expect(checks()).toHaveLength(1);
    expect(marked(view)).toEqual([]);
  });

  it('marks the same word in plain prose', async () => {
    const view = editor('a zzq in *emphasis* and zzq plain');
    await settle();
    expect(marked(view)).toEqual(['zzq', 'zzq']);
  });
});

function menu(view: EditorView) {
  return view.state.facet(hostMenuItems).start?.(view) ?? [];
}

describe('the spelling menu and the settings', () => {
  it('offers five suggestions that replace the word as a spell-check input', async () => {
    const events: boolean[] = [];
    const listen = EditorView.updateListener.of((u) =>
      u.transactions.forEach((tr) => tr.docChanged && events.push(tr.isUserEvent('input.spellcheck'))),
    );
    const view = editor('hello wrold', '/ws|a.md', listen);
    await settle();
    // The visible marked words' suggestions were fetched after the check.
    expect(spellSuggestions.get('wrold')).toHaveLength(6);
    view.dispatch({ selection: EditorSelection.cursor(8) });
    const [spelling] = menu(view);
    expect(spelling.label).toBe('Spelling');
    const labels = spelling.children!.map((c) => c.label);
    expect(labels).toEqual(['world', 'word', 'wold', 'weld', 'wild', 'Add to dictionary', 'Turn off for this file']);
    expect(spelling.children![5].separated).toBe(true);
    spelling.children![0].onSelect!();
    expect(view.state.doc.toString()).toBe('hello world');
    expect(events).toEqual([true]);
    expect(marked(view)).toEqual([]);
    expect(menu(view)).toEqual([]);  // caret on a correct word that is not in the dictionary
  });

  it('adds a word in every capitalisation to every editor, and removes it again', async () => {
    const a = editor('hello wrold WROLD', '/ws|a.md');
    const b = editor('Wrold again', '/ws|b.md');
    await settle();
    expect([marked(a), marked(b)]).toEqual([['wrold', 'WROLD'], ['Wrold']]);
    a.dispatch({ selection: EditorSelection.cursor(13) });
    menu(a)[0].children!.find((c) => c.label === 'Add to dictionary')!.onSelect!();
    expect(JSON.parse(localStorage.getItem(IGNORED_KEY)!)).toEqual(['wrold']);
    expect([marked(a), marked(b)]).toEqual([[], []]);

    b.dispatch({ selection: EditorSelection.cursor(2) });
    const items = menu(b)[0].children!.map((c) => c.label);
    expect(items).toEqual(['Remove from dictionary', 'Turn off for this file']);
    menu(b)[0].children![0].onSelect!();
    expect([marked(a), marked(b)]).toEqual([['wrold', 'WROLD'], ['Wrold']]);
  });

  it('switches marking off for one file in every tab that shows it, and back on', async () => {
    const a1 = editor('wrold one', '/ws|a.md');
    const a2 = editor('wrold two', '/ws|a.md');
    const other = editor('wrold three', '/other|a.md');
    await settle();
    a1.dispatch({ selection: EditorSelection.cursor(1) });
    menu(a1)[0].children!.find((c) => c.label === 'Turn off for this file')!.onSelect!();
    expect([marked(a1), marked(a2), marked(other)]).toEqual([[], [], ['wrold']]);
    const before = checks().length;
    type(a1, a1.state.doc.length, ' x');
    await vi.advanceTimersByTimeAsync(SPELL_DELAY_MS);
    expect(checks()).toHaveLength(before);

    const [only] = menu(a2)[0].children!;
    expect(only.label).toBe('Turn on for this file');
    only.onSelect!();
    await settle();
    expect([marked(a1), marked(a2)]).toEqual([['wrold'], ['wrold']]);
  });
});

describe('stored settings', () => {
  it.each([
    ['not JSON', '{oops'],
    ['not a list', '{"a":1}'],
  ])('reads %s as empty', async (_, raw) => {
    localStorage.setItem(IGNORED_KEY, raw);
    vi.resetModules();
    const { spellSettings: fresh } = await import('./spellSettings');
    expect(fresh.getState().ignored).toEqual([]);
  });

  it('keeps a setting for the page when storage refuses the write', () => {
    const refuse = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    spellSettings.getState().ignore('Wrold');
    spellSettings.getState().setOff('/ws|a.md', true);
    refuse.mockRestore();
    expect(spellSettings.getState()).toMatchObject({ ignored: ['wrold'], off: ['/ws|a.md'] });
    expect(localStorage.getItem(IGNORED_KEY)).toBeNull();
  });

  it('drops entries that are not strings', async () => {
    localStorage.setItem(IGNORED_KEY, '["a",1,null,"b"]');
    vi.resetModules();
    const { spellSettings: fresh } = await import('./spellSettings');
    expect(fresh.getState().ignored).toEqual(['a', 'b']);
  });
});
