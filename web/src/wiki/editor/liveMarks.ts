// Live marks: syntax characters fade out of the lines the caret is not on, and
// headings, emphasis, marks, links, quotes and callouts take their reading look.
import { syntaxTree } from '@codemirror/language';
import type { EditorState, Range } from '@codemirror/state';
import { Decoration, EditorView, ViewPlugin, WidgetType, type DecorationSet, type ViewUpdate } from '@codemirror/view';
import type { SyntaxNodeRef } from '@lezer/common';
import katex from 'katex';
import { calloutColor } from '../markdown/callouts';
import { isMac } from '../../model/platform';
import { findInlineFormulas } from './formulas';
import { indentColumns } from './lists';

/** Line numbers touched by any selection range, only while the editor has the focus. */
export function activeLines(state: EditorState, focused: boolean): Set<number> {
  const lines = new Set<number>();
  if (!focused) return lines;
  for (const r of state.selection.ranges) {
    const a = state.doc.lineAt(r.from).number;
    const b = state.doc.lineAt(r.to).number;
    for (let n = a; n <= b; n++) lines.add(n);
  }
  return lines;
}

class MathWidget extends WidgetType {
  constructor(
    readonly tex: string,
    readonly delim: number,
  ) {
    super();
  }
  override eq(other: MathWidget): boolean {
    return other.tex === this.tex && other.delim === this.delim;
  }
  toDOM(view: EditorView): HTMLElement {
    const span = document.createElement('span');
    span.className = 'cm-live-math';
    katex.render(this.tex, span, { throwOnError: false, displayMode: false });
    span.addEventListener('mousedown', (e) => {
      if (e.button !== 0 || (isMac && e.ctrlKey)) return;
      e.preventDefault();
      const at = view.posAtDOM(span) + this.delim;
      const anchor = e.shiftKey ? view.state.selection.main.anchor : at;
      view.dispatch({ selection: { anchor, head: at }, userEvent: 'select.pointer' });
      view.focus();
    });
    return span;
  }
  override ignoreEvent(): boolean {
    return true;
  }
}

class BulletWidget extends WidgetType {
  constructor(
    readonly text: string,
    readonly width: number,
  ) {
    super();
  }
  override eq(other: BulletWidget): boolean {
    return other.text === this.text && other.width === this.width;
  }
  toDOM(): HTMLElement {
    const span = document.createElement('span');
    span.className = 'cm-live-bullet';
    span.style.width = `${this.width}em`;
    span.textContent = this.text;
    return span;
  }
}

/** Toggles the character between the brackets of a task marker that is still one. */
export function toggleTaskAt(view: EditorView, from: number): boolean {
  const three = view.state.doc.sliceString(from, from + 3);
  if (!/^\[[ xX]\]$/.test(three)) return false;
  const next = three[1] === ' ' ? 'x' : ' ';
  view.dispatch({ changes: { from: from + 1, to: from + 2, insert: next }, userEvent: 'input.toggle' });
  return true;
}

class TaskWidget extends WidgetType {
  constructor(readonly checked: boolean) {
    super();
  }
  override eq(other: TaskWidget): boolean {
    return other.checked === this.checked;
  }
  toDOM(view: EditorView): HTMLElement {
    const box = document.createElement('span');
    box.className = 'cm-live-task' + (this.checked ? ' cm-live-task-on' : '');
    box.setAttribute('role', 'checkbox');
    box.setAttribute('aria-checked', String(this.checked));
    // Toggling never takes the focus from where it is.
    box.addEventListener('mousedown', (e) => {
      e.preventDefault();
      if (e.button === 0) toggleTaskAt(view, view.posAtDOM(box));
    });
    return box;
  }
  override ignoreEvent(): boolean {
    return true;
  }
}

class TextWidget extends WidgetType {
  constructor(
    readonly text: string,
    readonly className: string,
  ) {
    super();
  }
  override eq(other: TextWidget): boolean {
    return other.text === this.text && other.className === this.className;
  }
  toDOM(): HTMLElement {
    const span = document.createElement('span');
    span.className = this.className;
    span.textContent = this.text;
    return span;
  }
}

const hide = Decoration.replace({});
const markClass: Record<string, string> = {
  Emphasis: 'cm-live-em',
  StrongEmphasis: 'cm-live-strong',
  Strikethrough: 'cm-live-strike',
  Highlight: 'cm-live-mark',
  InlineCode: 'cm-live-code',
  Link: 'cm-live-link',
};
const marks = Object.fromEntries(Object.entries(markClass).map(([k, c]) => [k, Decoration.mark({ class: c })]));

const CALLOUT_AT = /^\[!([A-Za-z0-9_-]+)\][+-]?(?=[ \t]|$)/;

interface Item {
  range: Range<Decoration>;
  replace: boolean;
}

/** The decorations of the visible ranges. */
export function buildLiveMarks(state: EditorState, visible: readonly { from: number; to: number }[], focused: boolean): DecorationSet {
  const doc = state.doc;
  const active = activeLines(state, focused);
  const isActive = (pos: number) => active.has(doc.lineAt(pos).number);
  const items: Item[] = [];
  const add = (from: number, to: number, deco: Decoration, replace = false) => {
    items.push({ range: deco.range(from, to), replace });
  };
  const addLine = (pos: number, deco: Decoration) => {
    const at = doc.lineAt(pos).from;
    items.push({ range: deco.range(at), replace: false });
  };
  const excluded: [number, number][] = [];
  const seenQuotes = new Set<number>();
  const spaceAfter = (pos: number) => (/[ \t]/.test(doc.sliceString(pos, pos + 1)) ? 1 : 0);

  const quote = (node: SyntaxNodeRef) => {
    if (seenQuotes.has(node.from)) return;
    seenQuotes.add(node.from);
    const first = doc.lineAt(node.from);
    const last = doc.lineAt(Math.max(node.from, node.to - (doc.sliceString(node.to - 1, node.to) === '\n' ? 1 : 0)));
    const head = doc.sliceString(node.from, first.to);
    const lead = /^>[ \t]?/.exec(head);
    const m = lead ? CALLOUT_AT.exec(head.slice(lead[0].length)) : null;
    if (!m) {
      for (let n = first.number; n <= last.number; n++) addLine(doc.line(n).from, Decoration.line({ class: 'cm-live-quote' }));
      return;
    }
    const colour = calloutColor(m[1]);
    for (let n = first.number; n <= last.number; n++) {
      const cls = ['cm-live-callout', `cm-live-callout-${colour}`];
      if (n === first.number) cls.push('cm-live-callout-title');
      if (n === last.number) cls.push('cm-live-callout-end');
      addLine(doc.line(n).from, Decoration.line({ class: cls.join(' ') }));
    }
    if (isActive(node.from)) return;
    const markerFrom = node.from + lead![0].length;
    const markerTo = markerFrom + m[0].length;
    const rest = doc.sliceString(markerTo, first.to);
    if (rest.trim() !== '') {
      add(markerFrom, markerTo + /^[ \t]*/.exec(rest)![0].length, hide, true);
    } else {
      const type = m[1];
      const title = type.charAt(0).toUpperCase() + type.slice(1).toLowerCase();
      add(markerFrom, first.to, Decoration.replace({ widget: new TextWidget(title, 'cm-live-callout-default') }), true);
    }
  };

  const listMark = (node: SyntaxNodeRef) => {
    const line = doc.lineAt(node.from);
    if (active.has(line.number)) return;
    const item = node.node.parent;
    const task = item?.getChild('Task') ?? null;
    const before = doc.sliceString(line.from, node.from);
    const startsLine = /^[ \t]*$/.test(before);
    const from = startsLine ? line.from : node.from;
    const to = node.to + spaceAfter(node.to);
    const marker = doc.sliceString(node.from, node.to);
    const numbered = /^\d/.test(marker);
    const indent = startsLine ? indentColumns(before) / 2 : 0;
    const width = indent + (task ? 0 : numbered ? marker.length * 0.55 + 0.5 : 1.1);
    const text = task ? '' : numbered ? marker : '•';
    add(from, to, Decoration.replace({ widget: new BulletWidget(text, width) }), true);
    if (startsLine) {
      const hang = width + (task ? 1.5 : 0);
      addLine(line.from, Decoration.line({ attributes: { style: `padding-left: calc(6px + ${hang}em); text-indent: -${hang}em` } }));
    }
  };

  for (const { from, to } of visible) {
    syntaxTree(state).iterate({
      from,
      to,
      enter(node) {
        const name = node.name;
        switch (name) {
          case 'FencedCode':
          case 'CodeBlock':
          case 'Table':
            excluded.push([node.from, node.to]);
            return false;
          case 'Blockquote':
            quote(node);
            return;
          case 'QuoteMark':
            if (!isActive(node.from)) add(node.from, node.to + spaceAfter(node.to), hide, true);
            return;
          case 'HeaderMark': {
            const parent = node.node.parent?.name ?? '';
            if (isActive(node.from)) return;
            if (parent.startsWith('ATXHeading')) add(node.from, node.to + spaceAfter(node.to), hide, true);
            else add(node.from, node.to, hide, true);
            return;
          }
          case 'EmphasisMark':
          case 'StrikethroughMark':
          case 'HighlightMark':
            if (!isActive(node.from)) add(node.from, node.to, hide, true);
            return;
          case 'CodeMark':
            if (node.node.parent?.name === 'InlineCode' && !isActive(node.from)) add(node.from, node.to, hide, true);
            return;
          case 'Link':
            // A bare [text] without an address or label is no link for the renderer either.
            if (!node.node.getChild('URL') && !node.node.getChild('LinkLabel')) return false;
            add(node.from, node.to, marks.Link);
            return;
          case 'LinkMark':
          case 'URL':
          case 'LinkTitle':
          case 'LinkLabel':
            if (node.node.parent?.name === 'Link' && !isActive(node.from)) add(node.from, node.to, hide, true);
            return;
          case 'ListMark':
            listMark(node);
            return;
          case 'TaskMarker':
            if (!isActive(node.from)) {
              const checked = /x/i.test(doc.sliceString(node.from + 1, node.from + 2));
              add(node.from, node.to, Decoration.replace({ widget: new TaskWidget(checked) }), true);
            }
            return;
          case 'HorizontalRule':
            if (!isActive(node.from)) {
              add(node.from, node.to, Decoration.replace({ widget: new TextWidget('', 'cm-live-rule') }), true);
            }
            return;
          default:
            if (/^ATXHeading[1-6]$/.test(name) || /^SetextHeading[12]$/.test(name)) {
              const level = name.endsWith('1') ? 1 : Number(name.slice(-1));
              const lastLine = doc.lineAt(node.to).number;
              const upto = name.startsWith('Setext') ? lastLine - 1 : lastLine;
              for (let n = doc.lineAt(node.from).number; n <= Math.max(upto, doc.lineAt(node.from).number); n++) {
                addLine(doc.line(n).from, Decoration.line({ class: `cm-live-h cm-live-h${level}` }));
              }
              return;
            }
            if (marks[name]) {
              if (name === 'InlineCode') excluded.push([node.from, node.to]);
              add(node.from, node.to, marks[name]);
            }
        }
      },
    });
  }

  // Inline formulas on lines that are not active, outside code and tables.
  for (const { from, to } of visible) {
    for (let pos = from; pos <= to; ) {
      const line = doc.lineAt(pos);
      if (!active.has(line.number)) {
        for (const f of findInlineFormulas(line.text)) {
          const a = line.from + f.from;
          const b = line.from + f.to;
          if (excluded.some(([x, y]) => a < y && x < b)) continue;
          add(a, b, Decoration.replace({ widget: new MathWidget(f.tex, f.double ? 2 : 1) }), true);
        }
      }
      pos = line.to + 1;
    }
  }

  // Replacements never overlap an earlier one and never span a line break.
  items.sort((x, y) => x.range.from - y.range.from || x.range.to - y.range.to);
  const kept: Range<Decoration>[] = [];
  let replacedTo = -1;
  for (const it of items) {
    if (it.replace) {
      const { from, to } = it.range;
      if (from < replacedTo) continue;
      if (doc.sliceString(from, to).includes('\n')) continue;
      replacedTo = to;
    }
    kept.push(it.range);
  }
  return Decoration.set(kept, true);
}

export const liveMarks = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    constructor(view: EditorView) {
      this.decorations = buildLiveMarks(view.state, view.visibleRanges, view.hasFocus);
    }
    update(u: ViewUpdate) {
      if (u.view.composing) {
        this.decorations = this.decorations.map(u.changes);
        return;
      }
      if (
        u.docChanged ||
        u.viewportChanged ||
        u.selectionSet ||
        u.focusChanged ||
        syntaxTree(u.state) !== syntaxTree(u.startState)
      ) {
        this.decorations = buildLiveMarks(u.state, u.view.visibleRanges, u.view.hasFocus);
      }
    }
  },
  { decorations: (p) => p.decorations },
);
