// Spell marking for the note and text editors: the document goes to the host's
// spell checker 500 ms after the last change (one check at a time per editor),
// misspelled words get a wavy underline unless they sit in code, addresses,
// HTML or CJK text or the user added them to the dictionary, and the editor
// menu offers replacements. A failed check keeps the marks as they were; a
// result for a text that has changed since is dropped, the old marks having
// moved with the edits.
import { syntaxTree } from '@codemirror/language';
import { StateEffect, type EditorState, type Extension } from '@codemirror/state';
import { Decoration, EditorView, ViewPlugin, type DecorationSet, type ViewUpdate } from '@codemirror/view';

import { spellCheck, spellSuggest, type SpellingRange } from '../desktop/spell';
import { i18n } from '../shell/i18n';
import { hostMenuItems, type MenuItem } from '../wiki/editor/menu';
import { spellSettings } from './spellSettings';

export const SPELL_DELAY_MS = 500;
export const SPELL_MAX_CHARS = 300_000;
const VISIBLE_SUGGESTIONS = 10;
const MENU_SUGGESTIONS = 5;

/** Nodes whose text is not prose. */
const SKIPPED_NODES = new Set([
  'InlineCode', 'FencedCode', 'CodeBlock', 'CodeText', 'URL',
  'Autolink', 'HTMLBlock', 'HTMLTag', 'CommentBlock', 'Comment',
]);
const CJK = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Hangul}]/u;
const LETTER = /[\p{L}\p{M}]/u;

export interface SpellMark {
  from: number;
  to: number;
  word: string;
}

/** Suggestions by word, for the page's life; [] while a request runs. */
export const spellSuggestions = new Map<string, string[]>();

/** The web view's languages, non-empty ones only. */
export function spellLanguages(): string[] {
  const list = navigator.languages?.length ? [...navigator.languages] : [navigator.language];
  return list.filter((l) => typeof l === 'string' && l !== '');
}

export function fetchSuggestions(word: string): void {
  if (spellSuggestions.has(word)) return;
  spellSuggestions.set(word, []);
  spellSuggest(word, spellLanguages()).then(
    (list) => spellSuggestions.set(word, list),
    () => spellSuggestions.delete(word),
  );
}

function isSkippedSyntax(state: EditorState, pos: number): boolean {
  for (let node: { name: string; parent: unknown } | null = syntaxTree(state).resolveInner(pos, 1); node; ) {
    if (SKIPPED_NODES.has(node.name)) return true;
    node = node.parent as typeof node;
  }
  return false;
}

/** The marks of `found` that remain after the filters. */
export function buildMarks(state: EditorState, found: readonly SpellingRange[], ignored: readonly string[]): SpellMark[] {
  const marks: SpellMark[] = [];
  const len = state.doc.length;
  for (const r of found) {
    const from = r.start;
    const to = r.start + r.length;
    if (r.length <= 0 || to > len) continue;
    const word = state.sliceDoc(from, to);
    if (CJK.test(word) || ignored.includes(word.toLowerCase()) || isSkippedSyntax(state, from)) continue;
    marks.push({ from, to, word });
  }
  return marks;
}

/** The word (letters, single inner apostrophes) around `pos`, or null. */
export function wordAt(state: EditorState, pos: number): string | null {
  const line = state.doc.lineAt(pos);
  const text = line.text;
  const isLetter = (i: number) => i >= 0 && i < text.length && LETTER.test(text[i]);
  const isInner = (i: number) => (text[i] === "'" || text[i] === '\u2019') && isLetter(i - 1) && isLetter(i + 1);
  let start = pos - line.from;
  let end = start;
  while (start > 0 && (isLetter(start - 1) || isInner(start - 1))) start--;
  while (end < text.length && (isLetter(end) || isInner(end))) end++;
  return end > start ? text.slice(start, end) : null;
}

const rebuild = StateEffect.define<null>();
const markTheme = Decoration.mark({ class: 'cm-misspelled' });

class SpellPlugin {
  found: SpellingRange[] = [];
  marks: SpellMark[] = [];
  decorations: DecorationSet = Decoration.none;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private seq = 0;
  private running = false;
  private dirty = false;
  private destroyed = false;
  private wasOn: boolean;
  private readonly unsubscribe: () => void;

  constructor(
    readonly view: EditorView,
    readonly key: string,
  ) {
    this.wasOn = this.enabled();
    this.unsubscribe = spellSettings.subscribe(() => this.settingsChanged());
    this.schedule(0);
  }

  enabled(): boolean {
    return !spellSettings.getState().off.includes(this.key);
  }

  update(u: ViewUpdate): void {
    if (u.docChanged) {
      // A word whose letters were replaced or deleted is no longer the word the
      // host judged: it loses its mark now rather than at the next check.
      const cut: [number, number][] = [];
      u.changes.iterChangedRanges((fromA, toA) => {
        if (toA > fromA) cut.push([fromA, toA]);
      });
      this.found = this.found
        .filter((r) => !cut.some(([a, b]) => a < r.start + r.length && b > r.start))
        .map((r) => {
          const from = u.changes.mapPos(r.start, 1);
          const to = u.changes.mapPos(r.start + r.length, -1);
          return { start: from, length: to - from };
        })
        .filter((r) => r.length > 0);
      this.schedule(SPELL_DELAY_MS);
    }
    const treeChanged = syntaxTree(u.state) !== syntaxTree(u.startState);
    const asked = u.transactions.some((tr) => tr.effects.some((e) => e.is(rebuild)));
    if (u.docChanged || treeChanged || asked) this.build(u.state);
  }

  private build(state: EditorState): void {
    this.marks = this.enabled() ? buildMarks(state, this.found, spellSettings.getState().ignored) : [];
    this.decorations = Decoration.set(this.marks.map((m) => markTheme.range(m.from, m.to)));
  }

  private redraw(): void {
    if (!this.destroyed) this.view.dispatch({ effects: rebuild.of(null) });
  }

  private settingsChanged(): void {
    const on = this.enabled();
    if (on && !this.wasOn) this.schedule(0);
    if (!on) this.found = [];
    this.wasOn = on;
    this.redraw();
  }

  private schedule(delay: number): void {
    if (this.destroyed || !this.enabled()) return;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.check();
    }, delay);
  }

  private async check(): Promise<void> {
    if (this.running) {
      this.dirty = true;
      return;
    }
    const doc = this.view.state.doc;
    if (doc.length > SPELL_MAX_CHARS) {
      if (this.found.length > 0) {
        this.found = [];
        this.redraw();
      }
      return;
    }
    const text = doc.toString();
    const seq = this.seq;
    this.running = true;
    let result: SpellingRange[] | null = null;
    try {
      result = await spellCheck(text, spellLanguages());
    } catch {
      result = null;
    }
    this.running = false;
    if (this.destroyed || seq !== this.seq) return;
    if (this.dirty) {
      this.dirty = false;
      this.schedule(0);
    }
    if (result === null || this.view.state.doc.toString() !== text) return;
    this.found = result;
    this.redraw();
    this.fetchVisible();
  }

  private fetchVisible(): void {
    const words = new Set<string>();
    for (const m of this.marks) {
      if (words.size >= VISIBLE_SUGGESTIONS) break;
      if (this.view.visibleRanges.some((v) => m.from < v.to && m.to > v.from)) words.add(m.word);
    }
    words.forEach(fetchSuggestions);
  }

  markAt(pos: number): SpellMark | undefined {
    return this.marks.find((m) => pos >= m.from && pos <= m.to);
  }

  destroy(): void {
    this.destroyed = true;
    this.seq++;
    if (this.timer !== null) clearTimeout(this.timer);
    this.unsubscribe();
  }
}

const t = (key: string): string => i18n.t(key);

function spellMenu(view: EditorView, plugin: ViewPlugin<SpellPlugin>, key: string): MenuItem[] {
  const spell = view.plugin(plugin);
  if (!spell) return [];
  const settings = spellSettings.getState();
  let children: MenuItem[];
  if (!spell.enabled()) {
    children = [{ label: t('desktop.spell.onFile'), onSelect: () => settings.setOff(key, false) }];
  } else {
    const head = view.state.selection.main.head;
    const mark = spell.markAt(head);
    if (mark) {
      const replacements: MenuItem[] = (spellSuggestions.get(mark.word) ?? []).slice(0, MENU_SUGGESTIONS).map((s) => ({
        label: s,
        onSelect: () => {
          if (view.state.sliceDoc(mark.from, mark.to) !== mark.word) return;
          view.dispatch({ changes: { from: mark.from, to: mark.to, insert: s }, userEvent: 'input.spellcheck' });
        },
      }));
      children = [
        ...replacements,
        { label: t('desktop.spell.ignore'), separated: replacements.length > 0, onSelect: () => settings.ignore(mark.word) },
        { label: t('desktop.spell.offFile'), onSelect: () => settings.setOff(key, true) },
      ];
    } else {
      const word = wordAt(view.state, head);
      if (!word || !settings.ignored.includes(word.toLowerCase())) return [];
      children = [
        { label: t('desktop.spell.unignore'), onSelect: () => settings.unignore(word) },
        { label: t('desktop.spell.offFile'), onSelect: () => settings.setOff(key, true) },
      ];
    }
  }
  return [{ label: t('desktop.spell.menu'), children }];
}

/** Spell marking for the editor of the file with this spell key. */
export function spellCheckExtension(spellKey: string): Extension {
  const plugin = ViewPlugin.define((view) => new SpellPlugin(view, spellKey), { decorations: (p) => p.decorations });
  return [
    plugin,
    hostMenuItems.of({ start: (view) => spellMenu(view, plugin, spellKey) }),
    EditorView.domEventHandlers({
      mousedown(e, view) {
        if (e.button !== 2) return false;
        const pos = view.posAtCoords({ x: e.clientX, y: e.clientY }) ?? posOfTarget(view, e.target);
        const mark = pos === null ? undefined : view.plugin(plugin)?.markAt(pos);
        if (mark) fetchSuggestions(mark.word);
        return false;
      },
    }),
    EditorView.baseTheme({
      '.cm-misspelled': {
        textDecorationLine: 'underline',
        textDecorationStyle: 'wavy',
        textDecorationColor: 'color-mix(in srgb, var(--color-danger) 70%, transparent)',
        textDecorationThickness: '1px',
        textUnderlineOffset: '3px',
        textDecorationSkipInk: 'none',
      },
    }),
  ];
}

function posOfTarget(view: EditorView, target: EventTarget | null): number | null {
  if (!(target instanceof Node)) return null;
  try {
    return view.posAtDOM(target);
  } catch {
    return null;
  }
}
