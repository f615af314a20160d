// Wiki links in the note editor: outside the lines being edited, "[[target]]"
// shows as a link with its label; a press with the modifier opens it (Shift:
// in a new tab), any other press edits the text as usual. Links in code and
// tables stay as typed. The editor menu gets "Link to file".
import { syntaxTree } from '@codemirror/language';
import { StateEffect, type EditorState, type Extension, type Range } from '@codemirror/state';
import { Decoration, EditorView, ViewPlugin, WidgetType, type DecorationSet, type ViewUpdate } from '@codemirror/view';

import { i18n } from '../../shell/i18n';
import { hostMenuItems } from '../../wiki/editor/menu';
import { activeLines } from '../../wiki/editor/liveMarks';
import { parseWikiLinks } from '../../wiki/markdown/wikiLinks';
import { isMac } from '../../model/platform';
import { insertWikiLink } from './insertWikiLink';
import { useNoteListStore } from './noteList';
import { resolveWikiTarget } from './wikiTargets';

/** The modifier that opens links: Cmd on macOS, else Ctrl. */
export const modifierHeld = (e: { ctrlKey: boolean; metaKey: boolean }): boolean => (isMac ? e.metaKey : e.ctrlKey);
export const MODIFIER_LABEL = isMac ? '⌘' : 'Ctrl';

export type OpenWikiTarget = (target: string, newTab: boolean) => void;

/** Whether a target names nothing in the loaded list (an unloaded list marks nothing). */
export function isNewTarget(notes: readonly string[] | null, target: string, from: string): boolean {
  return notes !== null && resolveWikiTarget(notes, target, from) === null;
}

/** The class of a link element. */
export const wikiLinkClass = (isNew: boolean): string => (isNew ? 'md-wikilink md-wikilink-new' : 'md-wikilink');

export const ctrlClickTitle = (): string => i18n.t('desktop.sources.wikiLink.ctrlClick', { key: MODIFIER_LABEL });

class WikiLinkWidget extends WidgetType {
  constructor(
    readonly target: string,
    readonly label: string,
    readonly isNew: boolean,
    readonly open: OpenWikiTarget,
  ) {
    super();
  }
  override eq(other: WikiLinkWidget): boolean {
    return other.target === this.target && other.label === this.label && other.isNew === this.isNew;
  }
  toDOM(): HTMLElement {
    const link = document.createElement('span');
    link.className = wikiLinkClass(this.isNew);
    link.textContent = this.label;
    link.title = ctrlClickTitle();
    link.dataset.wikiLink = this.target;
    link.addEventListener('mousedown', (e) => {
      if (e.button !== 0 || !modifierHeld(e)) return;
      e.preventDefault();
      e.stopPropagation();
      this.open(this.target, e.shiftKey);
    });
    return link;
  }
  // Other presses reach the editor, which puts the caret there.
  override ignoreEvent(e: Event): boolean {
    return e.type === 'mousedown' && modifierHeld(e as MouseEvent) && (e as MouseEvent).button === 0;
  }
}

const SKIPPED = new Set(['InlineCode', 'FencedCode', 'CodeBlock', 'Table', 'CodeText']);

function skipped(state: EditorState, pos: number): boolean {
  for (let node: ReturnType<ReturnType<typeof syntaxTree>['resolveInner']> | null = syntaxTree(state).resolveInner(pos, 1); node; node = node.parent) {
    if (SKIPPED.has(node.name)) return true;
  }
  return false;
}

/** The link elements of the visible lines that are not being edited. */
export function buildWikiLinks(
  state: EditorState,
  visible: readonly { from: number; to: number }[],
  focused: boolean,
  notes: readonly string[] | null,
  from: string,
  open: OpenWikiTarget,
): DecorationSet {
  const active = activeLines(state, focused);
  const ranges: Range<Decoration>[] = [];
  const doc = state.doc;
  for (const part of visible) {
    for (let pos = part.from; pos <= part.to; ) {
      const line = doc.lineAt(pos);
      if (!active.has(line.number) && line.text.includes('[[')) {
        for (const link of parseWikiLinks(line.text)) {
          const start = line.from + link.from;
          if (skipped(state, start)) continue;
          const widget = new WikiLinkWidget(link.target, link.label, isNewTarget(notes, link.target, from), open);
          ranges.push(Decoration.replace({ widget }).range(start, line.from + link.to));
        }
      }
      pos = line.to + 1;
    }
  }
  return Decoration.set(ranges, true);
}

const listChanged = StateEffect.define<null>();

/** The editor extension of a note at `notePath`; `open` follows a link. */
export function wikiLinkExtension(notePath: string, open: OpenWikiTarget): Extension {
  const plugin = ViewPlugin.fromClass(
    class {
      decorations: DecorationSet;
      stop: () => void;
      constructor(readonly view: EditorView) {
        this.decorations = this.build();
        this.stop = useNoteListStore.subscribe((s, before) => {
          if (s.notes !== before.notes) queueMicrotask(() => view.dom.isConnected && view.dispatch({ effects: listChanged.of(null) }));
        });
      }
      build(): DecorationSet {
        return buildWikiLinks(this.view.state, this.view.visibleRanges, this.view.hasFocus, useNoteListStore.getState().notes, notePath, open);
      }
      update(u: ViewUpdate) {
        if (u.view.composing) {
          this.decorations = this.decorations.map(u.changes);
          return;
        }
        const listed = u.transactions.some((tr) => tr.effects.some((e) => e.is(listChanged)));
        if (u.docChanged || u.viewportChanged || u.selectionSet || u.focusChanged || listed || syntaxTree(u.state) !== syntaxTree(u.startState)) {
          this.decorations = this.build();
        }
      }
      destroy() {
        this.stop();
      }
    },
    { decorations: (p) => p.decorations },
  );
  return [
    plugin,
    hostMenuItems.of({
      end: (view) => [{ label: i18n.t('desktop.sources.wikiLink.menu'), icon: 'link', onSelect: () => insertWikiLink(view, notePath) }],
    }),
  ];
}
