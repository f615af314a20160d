// Block widgets: tables, code blocks, diagram fences, image paragraphs and
// display formulas are drawn rendered until the caret enters them.
import { syntaxTree } from '@codemirror/language';
import { Facet, StateEffect, StateField, type EditorState, type Extension, type Range } from '@codemirror/state';
import { Decoration, EditorView, WidgetType, type Command, type DecorationSet } from '@codemirror/view';
import type { SyntaxNode } from '@lezer/common';
import type { ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { normalizeMathDelimiters } from '../../model/sections';
import { displayFormulaLine, isDisplayFence } from './formulas';

export type BlockKind = 'code' | 'table' | 'other';

export interface LiveBlock {
  kind: BlockKind;
  /** Whole lines: from the first line's start to the last line's end. */
  from: number;
  to: number;
  /** For code blocks: the content lines and whether the fence lines can be hidden. */
  code?: { contentFrom: number; contentTo: number; fenced: boolean; closed: boolean; indented: boolean };
}

/** What a host gives the block widgets to draw with. */
export interface BlockRendering {
  render: (source: string, view: EditorView) => ReactNode;
  renderTable: (source: string, view: EditorView, at: () => number | null) => ReactNode;
}

export const blockRendering = Facet.define<BlockRendering, BlockRendering | null>({
  combine: (values) => values[0] ?? null,
});

// ---------------------------------------------------------------------------
// Height cache

const CACHE_LIMIT = 500;
const UNMEASURED = 120;

/** Heights of drawn blocks by kind and source, kept for the 500 newest. */
export class HeightCache {
  private map = new Map<string, { height: number; width: number }>();
  get size(): number {
    return this.map.size;
  }
  get(key: string, width: number): number | null {
    const hit = this.map.get(key);
    return hit && hit.width === width ? hit.height : null;
  }
  set(key: string, height: number, width: number): void {
    this.map.delete(key);
    this.map.set(key, { height, width });
    while (this.map.size > CACHE_LIMIT) this.map.delete(this.map.keys().next().value!);
  }
}

interface EditorBlocksConfig {
  cache: HeightCache;
  /** Width of the editor's content, read when a widget is laid out. */
  contentWidth: () => number;
}

const blocksConfig = Facet.define<EditorBlocksConfig, EditorBlocksConfig | null>({
  combine: (values) => values[0] ?? null,
});

// ---------------------------------------------------------------------------
// Finding the blocks

const FENCE_CLOSE = /^[ \t]*(`{3,}|~{3,})[ \t]*$/;

function wholeLines(state: EditorState, from: number, to: number): [number, number] | null {
  const first = state.doc.lineAt(from);
  if (!/^[ \t]*$/.test(state.doc.sliceString(first.from, from))) return null;
  const end = to > from && state.doc.sliceString(to - 1, to) === '\n' ? to - 1 : to;
  return [first.from, state.doc.lineAt(end).to];
}

function insideQuoteOrList(node: SyntaxNode): boolean {
  for (let p = node.parent; p; p = p.parent) if (p.name === 'Blockquote' || p.name === 'ListItem') return true;
  return false;
}

function codeBlock(state: EditorState, node: SyntaxNode): LiveBlock | null {
  const lines = wholeLines(state, node.from, node.to);
  if (!lines) return null;
  const doc = state.doc;
  const first = doc.lineAt(lines[0]);
  const last = doc.lineAt(lines[1]);
  if (node.name === 'CodeBlock') {
    return { kind: 'code', from: lines[0], to: lines[1], code: { contentFrom: lines[0], contentTo: lines[1], fenced: false, closed: false, indented: true } };
  }
  const info = node.getChild('CodeInfo');
  const lang = info ? doc.sliceString(info.from, info.to).trim().split(/\s+/)[0].toLowerCase() : '';
  const kind: BlockKind = lang === 'mermaid' || lang === 'animation' || lang === 'svg' ? 'other' : 'code';
  const closed = last.number > first.number && FENCE_CLOSE.test(last.text);
  const contentFirst = Math.min(first.number + 1, doc.lines);
  const contentLast = closed ? last.number - 1 : last.number;
  const hasContent = contentFirst <= contentLast && contentFirst > first.number;
  return {
    kind,
    from: lines[0],
    to: lines[1],
    code: {
      contentFrom: hasContent ? doc.line(contentFirst).from : first.to,
      contentTo: hasContent ? doc.line(contentLast).to : first.to,
      fenced: hasContent,
      closed,
      indented: false,
    },
  };
}

/** Every block of the document, in order. */
export function findBlocks(state: EditorState): LiveBlock[] {
  const blocks: LiveBlock[] = [];
  const code: [number, number][] = [];
  const doc = state.doc;
  syntaxTree(state).iterate({
    enter(ref) {
      const node = ref.node;
      switch (ref.name) {
        case 'FencedCode':
        case 'CodeBlock': {
          code.push([ref.from, ref.to]);
          const b = codeBlock(state, node);
          if (b) blocks.push(b);
          return false;
        }
        case 'Table': {
          if (insideQuoteOrList(node)) return false;
          const lines = wholeLines(state, ref.from, ref.to);
          if (!lines) return false;
          const text = doc.sliceString(lines[0], lines[1]);
          blocks.push({ kind: normalizeMathDelimiters(text) === text ? 'table' : 'other', from: lines[0], to: lines[1] });
          return false;
        }
        case 'Paragraph': {
          const child = node.firstChild;
          if (child && child.name === 'Image' && !child.nextSibling) {
            const text = doc.sliceString(ref.from, ref.to).trim();
            const lines = wholeLines(state, ref.from, ref.to);
            if (lines && text === doc.sliceString(child.from, child.to)) blocks.push({ kind: 'other', from: lines[0], to: lines[1] });
          }
          return false;
        }
        case 'HTMLBlock':
        case 'LinkReference':
        case 'ATXHeading1':
        case 'ATXHeading2':
        case 'ATXHeading3':
        case 'ATXHeading4':
        case 'ATXHeading5':
        case 'ATXHeading6':
        case 'SetextHeading1':
        case 'SetextHeading2':
          return false;
      }
    },
  });

  // Display formulas outside code: a `$$…$$` line, or `$$` lines around a formula.
  const inCode = (pos: number) => code.some(([a, b]) => pos >= a && pos <= b);
  for (let n = 1; n <= doc.lines; n++) {
    const line = doc.line(n);
    if (!line.text.includes('$$') || inCode(line.from)) continue;
    if (displayFormulaLine(line.text) !== null) {
      blocks.push({ kind: 'other', from: line.from, to: line.to });
      continue;
    }
    if (!isDisplayFence(line.text)) continue;
    for (let k = n + 1; k <= doc.lines; k++) {
      const end = doc.line(k);
      if (inCode(end.from)) break;
      if (isDisplayFence(end.text)) {
        blocks.push({ kind: 'other', from: line.from, to: end.to });
        n = k;
        break;
      }
    }
  }
  return blocks.sort((a, b) => a.from - b.from);
}

// ---------------------------------------------------------------------------
// Widgets

interface Mounted {
  root: Root;
  observer?: ResizeObserver;
}
const mounted = new WeakMap<HTMLElement, Mounted>();

/** Press on a rendered code block, remembered for the double-click that opens it raw. */
let lastCodePress: { blockFrom: number; time: number; view: EditorView } | null = null;

function textOffsetIn(root: Node, node: Node, offset: number): number {
  let total = 0;
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let t = walker.nextNode(); t; t = walker.nextNode()) {
    if (t === node) return total + offset;
    total += t.textContent?.length ?? 0;
  }
  return total;
}

function pointInText(x: number, y: number): { node: Node; offset: number } | null {
  const d = document as Document & {
    caretPositionFromPoint?: (x: number, y: number) => { offsetNode: Node; offset: number } | null;
  };
  if (d.caretPositionFromPoint) {
    const p = d.caretPositionFromPoint(x, y);
    return p ? { node: p.offsetNode, offset: p.offset } : null;
  }
  const r = document.caretRangeFromPoint?.(x, y);
  return r ? { node: r.startContainer, offset: r.startOffset } : null;
}

/** Source position of a rendered code offset: same line and column of the content, clamped. */
export function codeOffsetToPos(state: EditorState, block: LiveBlock, rendered: string, offset: number): number {
  const c = block.code!;
  const before = rendered.slice(0, offset).split('\n');
  const lineIndex = before.length - 1;
  const column = before[lineIndex].length;
  const firstLine = state.doc.lineAt(c.contentFrom).number;
  const lastLine = state.doc.lineAt(c.contentTo).number;
  const n = Math.min(lastLine, firstLine + lineIndex);
  const line = state.doc.line(n);
  const indent = c.indented ? Math.min(4, /^ */.exec(line.text)![0].length) : 0;
  return Math.max(c.contentFrom, Math.min(c.contentTo, line.from + Math.min(line.length, indent + column)));
}

class BlockWidget extends WidgetType {
  constructor(
    readonly kind: BlockKind,
    readonly source: string,
    readonly config: EditorBlocksConfig | null,
  ) {
    super();
  }

  get key(): string {
    return `${this.kind}\n${this.source}`;
  }

  override eq(other: BlockWidget): boolean {
    return other.kind === this.kind && other.source === this.source;
  }

  private draw(dom: HTMLElement, view: EditorView): void {
    const rendering = view.state.facet(blockRendering);
    const m = mounted.get(dom);
    if (!m || !rendering) return;
    const at = () => {
      if (!dom.isConnected) return null;
      try {
        return view.posAtDOM(dom);
      } catch {
        return null;
      }
    };
    m.root.render(this.kind === 'table' ? rendering.renderTable(this.source, view, at) : rendering.render(this.source, view));
  }

  toDOM(view: EditorView): HTMLElement {
    const dom = document.createElement('div');
    dom.className = `cm-live-block cm-live-block-${this.kind}`;
    const m: Mounted = { root: createRoot(dom) };
    mounted.set(dom, m);
    const config = this.config;
    if (config && typeof ResizeObserver !== 'undefined') {
      m.observer = new ResizeObserver(() => {
        const widget = (dom as HTMLElement & { zemroWidget?: BlockWidget }).zemroWidget ?? this;
        if (dom.offsetHeight > 0) config.cache.set(widget.key, dom.offsetHeight, config.contentWidth());
        view.requestMeasure();
      });
      m.observer.observe(dom);
    }
    (dom as HTMLElement & { zemroWidget?: BlockWidget }).zemroWidget = this;
    if (this.kind === 'code') {
      dom.addEventListener('mousedown', (e) => this.pressCode(e, dom, view));
    }
    this.draw(dom, view);
    return dom;
  }

  override updateDOM(dom: HTMLElement, view: EditorView): boolean {
    const current = (dom as HTMLElement & { zemroWidget?: BlockWidget }).zemroWidget;
    if (!current || current.kind !== this.kind || !mounted.has(dom)) return false;
    (dom as HTMLElement & { zemroWidget?: BlockWidget }).zemroWidget = this;
    this.draw(dom, view);
    return true;
  }

  override destroy(dom: HTMLElement): void {
    const m = mounted.get(dom);
    if (!m) return;
    mounted.delete(dom);
    m.observer?.disconnect();
    // Unmounting inside a React render is refused; let the current one finish.
    setTimeout(() => m.root.unmount(), 0);
  }

  override get estimatedHeight(): number {
    if (!this.config) return UNMEASURED;
    return this.config.cache.get(this.key, this.config.contentWidth()) ?? UNMEASURED;
  }

  override ignoreEvent(event: Event): boolean {
    if (this.kind === 'table') return true;
    const target = event.target as Element | null;
    if (this.kind === 'code') return event.type === 'mousedown' || !!target?.closest?.('button, a');
    return !!target?.closest?.('button, a, input, iframe, [role="button"]');
  }

  private pressCode(e: MouseEvent, dom: HTMLElement, view: EditorView): void {
    if (e.button !== 0) return;
    const blockFrom = view.posAtDOM(dom);
    const block = findBlocks(view.state).find((b) => b.from === blockFrom && b.code);
    if (!block) return;
    e.preventDefault();
    const code = dom.querySelector('code') ?? dom;
    const hit = pointInText(e.clientX, e.clientY);
    const offset = hit && code.contains(hit.node) ? textOffsetIn(code, hit.node, hit.offset) : 0;
    const pos = codeOffsetToPos(view.state, block, code.textContent ?? '', offset);
    lastCodePress = { blockFrom, time: Date.now(), view };
    view.dispatch({ selection: { anchor: pos }, userEvent: 'select.pointer' });
    view.focus();
  }
}

// ---------------------------------------------------------------------------
// State

const setFocus = StateEffect.define<boolean>();
const setRaw = StateEffect.define<number | null>();

interface BlocksState {
  focused: boolean;
  /** Start of the code block opened with its fences visible, or null. */
  raw: number | null;
  decorations: DecorationSet;
}

function touches(state: EditorState, from: number, to: number): boolean {
  return state.selection.ranges.some((r) => r.from <= to && r.to >= from);
}

function buildDecorations(state: EditorState, focused: boolean, raw: number | null): DecorationSet {
  const out: Range<Decoration>[] = [];
  const doc = state.doc;
  const head = state.selection.main.head;
  const config = state.facet(blocksConfig);
  for (const b of findBlocks(state)) {
    if (!focused || !touches(state, b.from, b.to)) {
      const source = doc.sliceString(b.from, b.to);
      out.push(Decoration.replace({ widget: new BlockWidget(b.kind, source, config), block: true }).range(b.from, b.to));
      continue;
    }
    const c = b.code;
    if (!c || head < b.from || head > b.to) continue;
    const firstContent = doc.lineAt(c.contentFrom).number;
    const lastContent = doc.lineAt(c.contentTo).number;
    const onFence = head < c.contentFrom || head > c.contentTo;
    const hideFences = c.fenced && raw !== b.from && !onFence;
    for (let n = firstContent; n <= lastContent; n++) {
      const cls = ['cm-live-codeline'];
      if (n === firstContent) cls.push('cm-live-codeline-first');
      if (n === lastContent) cls.push('cm-live-codeline-last');
      // With the opening fence hidden, the first content line is drawn from the fence's line start.
      const at = n === firstContent && hideFences ? b.from : doc.line(n).from;
      out.push(Decoration.line({ class: cls.join(' ') }).range(at));
    }
    if (hideFences) {
      out.push(Decoration.replace({}).range(b.from, c.contentFrom));
      if (c.closed) out.push(Decoration.replace({}).range(c.contentTo, b.to));
    }
  }
  return Decoration.set(out, true);
}

const blocksField = StateField.define<BlocksState>({
  create(state) {
    return { focused: false, raw: null, decorations: buildDecorations(state, false, null) };
  },
  update(value, tr) {
    let { focused, raw } = value;
    for (const e of tr.effects) {
      if (e.is(setFocus)) focused = e.value;
      if (e.is(setRaw)) raw = e.value;
    }
    if (raw !== null) {
      raw = tr.changes.mapPos(raw);
      const block = findBlocks(tr.state).find((b) => b.from === raw);
      const sel = tr.state.selection.main;
      if (!block || sel.from < block.from || sel.to > block.to) raw = null;
    }
    const changed =
      tr.docChanged ||
      tr.selection !== undefined ||
      focused !== value.focused ||
      raw !== value.raw ||
      syntaxTree(tr.state) !== syntaxTree(tr.startState);
    if (!changed) return value;
    return { focused, raw, decorations: buildDecorations(tr.state, focused, raw) };
  },
  provide: (f) => EditorView.decorations.from(f, (v) => v.decorations),
});

/** The code block whose hidden fence the arrow keys step onto. */
function codeBlockAt(state: EditorState, pos: number): LiveBlock | null {
  const value = state.field(blocksField, false);
  for (const b of findBlocks(state)) {
    if (b.code?.fenced && pos >= b.from && pos <= b.to && value?.raw !== b.from) return b;
  }
  return null;
}

export const codeArrowUp: Command = (view) => {
  const sel = view.state.selection.main;
  if (!sel.empty) return false;
  const b = codeBlockAt(view.state, sel.head);
  if (!b) return false;
  const line = view.state.doc.lineAt(sel.head);
  if (line.from !== view.state.doc.lineAt(b.code!.contentFrom).from) return false;
  view.dispatch({ selection: { anchor: view.state.doc.lineAt(b.from).to }, scrollIntoView: true, userEvent: 'select' });
  return true;
};

export const codeArrowDown: Command = (view) => {
  const sel = view.state.selection.main;
  if (!sel.empty) return false;
  const b = codeBlockAt(view.state, sel.head);
  if (!b || !b.code!.closed) return false;
  const line = view.state.doc.lineAt(sel.head);
  if (line.from !== view.state.doc.lineAt(b.code!.contentTo).from) return false;
  view.dispatch({ selection: { anchor: view.state.doc.lineAt(b.to).from }, scrollIntoView: true, userEvent: 'select' });
  return true;
};

/** The block widgets with their height cache. */
export function liveBlocks(rendering: BlockRendering, cache = new HeightCache()): Extension {
  let width = 0;
  return [
    blockRendering.of(rendering),
    blocksField,
    blocksConfig.of({ cache, contentWidth: () => width }),
    EditorView.focusChangeEffect.of((_state, focusing) => setFocus.of(focusing)),
    EditorView.updateListener.of((u) => {
      width = u.view.contentDOM.clientWidth;
      // The view's own focus notice is dropped when another change comes first; catch up.
      const view = u.view;
      if (view.hasFocus !== u.state.field(blocksField).focused) {
        queueMicrotask(() => {
          const focused = view.hasFocus;
          if (!view.dom.isConnected || focused === view.state.field(blocksField).focused) return;
          view.dispatch({ effects: setFocus.of(focused) });
        });
      }
    }),
    EditorView.domEventHandlers({
      dblclick(_e, view) {
        const press = lastCodePress;
        if (!press || press.view !== view || Date.now() - press.time > 600) return false;
        const sel = view.state.selection.main;
        const block = findBlocks(view.state).find((b) => b.from === press.blockFrom);
        if (!block || sel.from < block.from || sel.to > block.to) return false;
        lastCodePress = null;
        view.dispatch({ effects: setRaw.of(block.from) });
        return false;
      },
    }),
  ];
}

/** Whether the editor counts as focused for the block widgets (tests and hosts). */
export function blocksFocused(state: EditorState): boolean {
  return state.field(blocksField, false)?.focused ?? false;
}

export { setFocus as setBlocksFocus };
