// The reader's place carried between a rendered view and an editor of the same
// text: the source offset under the top of the screen, kept while the target
// is still laying itself out, and the caret put on the line being read.
import { ensureSyntaxTree, syntaxTree } from '@codemirror/language';
import { EditorSelection } from '@codemirror/state';
import { BlockType, type BlockInfo, type EditorView } from '@codemirror/view';

export interface ReadingPosition {
  /** Character offset into the source text. */
  offset: number;
  /** Pixels between the position's point and the visible top; 0 when the offset was interpolated. */
  dy: number;
  scroller: Element;
  /** The editor's caret, taken from editors only. */
  caret?: number;
}

const INTERACTIONS = ['wheel', 'pointerdown', 'keydown', 'touchstart'] as const;
const REPEAT_FRAMES = 4;
const REPEAT_MS = 2000;
const DEEP_TOP = 24;

function documentScroller(): Element {
  return document.scrollingElement ?? document.documentElement;
}

const isDocument = (scroller: Element) => scroller === documentScroller() || scroller === document.body;

/** The nearest ancestor that scrolls vertically and has more content than room; else the document. */
export function findScroller(element: Element, stored?: Element | null): Element {
  if (stored && stored.isConnected) return stored;
  for (let el = element.parentElement; el; el = el.parentElement) {
    const overflow = getComputedStyle(el).overflowY;
    if ((overflow === 'auto' || overflow === 'scroll') && el.scrollHeight > el.clientHeight) return el;
  }
  return documentScroller();
}

/** The scroller's top, below any sticky bar that currently covers it. */
export function visibleTop(scroller: Element): number {
  let top = isDocument(scroller) ? 0 : scroller.getBoundingClientRect().top;
  const bars = Array.from(document.querySelectorAll<HTMLElement>('[data-file-bar], [data-sticky-top]')).filter(
    (bar) => getComputedStyle(bar).position === 'sticky',
  );
  for (let moved = true; moved; ) {
    moved = false;
    for (const bar of bars) {
      const box = bar.getBoundingClientRect();
      if (box.top <= top + 1 && box.bottom > top) {
        top = box.bottom;
        moved = true;
      }
    }
  }
  return top;
}

export function visibleBottom(scroller: Element): number {
  return isDocument(scroller) ? window.innerHeight : scroller.getBoundingClientRect().bottom;
}

/** Scrolls by a difference; differences under a pixel are ignored. */
export function scrollByDelta(scroller: Element, delta: number): void {
  if (!Number.isFinite(delta) || Math.abs(delta) < 1) return;
  if (isDocument(scroller)) window.scrollBy(0, delta);
  else scroller.scrollTop += delta;
}

/**
 * Applies a scroll now, on the next four frames, and whenever an image of the
 * container finishes loading, until the user interacts or 2 s have passed.
 */
function repeatScroll(container: Element, scroller: Element, delta: () => number): void {
  let stopped = false;
  const apply = () => {
    if (!stopped) scrollByDelta(scroller, delta());
  };
  const images = Array.from(container.querySelectorAll('img')).filter((img) => !img.complete);
  const stop = () => {
    if (stopped) return;
    stopped = true;
    for (const name of INTERACTIONS) scroller.removeEventListener(name, stop);
    for (const img of images) img.removeEventListener('load', apply);
    clearTimeout(timer);
  };
  for (const name of INTERACTIONS) scroller.addEventListener(name, stop, { passive: true });
  for (const img of images) img.addEventListener('load', apply);
  const timer = setTimeout(stop, REPEAT_MS);
  apply();
  let frames = 0;
  const frame = () => {
    if (stopped || frames++ >= REPEAT_FRAMES) return;
    apply();
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}

interface Candidate {
  el: Element;
  offset: number;
}

function candidates(container: Element): Candidate[] {
  const out: Candidate[] = [];
  for (const el of Array.from(container.querySelectorAll('[data-src]'))) {
    const value = el.getAttribute('data-src');
    if (value !== null && /^\d+$/.test(value)) out.push({ el, offset: Number(value) });
  }
  return out;
}

export function captureViewPosition(container: Element, scroller?: Element): ReadingPosition | undefined {
  const scroll = scroller ?? findScroller(container);
  const top = visibleTop(scroll);
  const list = candidates(container);
  const first = list.findIndex((c) => {
    const box = c.el.getBoundingClientRect();
    return box.height > 0 && box.bottom > top;
  });
  if (first < 0) return undefined;
  let taken = list[first];
  for (let j = first + 1; j < list.length; j++) {
    const c = list[j];
    if (!taken.el.contains(c.el)) break;
    if (c.el.getBoundingClientRect().top <= top + DEEP_TOP) taken = c;
  }
  const box = taken.el.getBoundingClientRect();
  if (box.top >= top) return { offset: taken.offset, dy: box.top - top, scroller: scroll };
  let next: number | undefined;
  for (const c of list) {
    if (c.offset > taken.offset && !taken.el.contains(c.el) && (next === undefined || c.offset < next)) next = c.offset;
  }
  if (next === undefined) return { offset: taken.offset, dy: box.top - top, scroller: scroll };
  const offset = Math.round(taken.offset + ((top - box.top) / box.height) * (next - taken.offset));
  return { offset, dy: 0, scroller: scroll };
}

export function restoreViewPosition(container: Element, position: ReadingPosition, scroller?: Element): boolean {
  const scroll = findScroller(container, scroller ?? position.scroller);
  const list = candidates(container).filter((c) => c.el.getBoundingClientRect().height > 0);
  let target: Candidate | undefined;
  for (const c of list) if (c.offset <= position.offset && (!target || c.offset >= target.offset)) target = c;
  if (!target) return false;
  const at = target;
  let next: number | undefined;
  for (const c of list) if (c.offset > at.offset && (next === undefined || c.offset < next)) next = c.offset;
  const fraction = next === undefined ? 0 : Math.min(1, (position.offset - at.offset) / (next - at.offset));
  repeatScroll(container, scroll, () => {
    const box = at.el.getBoundingClientRect();
    return box.top + fraction * box.height - visibleTop(scroll) - position.dy;
  });
  return true;
}

// ---- Plain text ----------------------------------------------------------------------

function lineStarts(text: string): number[] {
  const starts = [0];
  for (let i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1)) starts.push(i + 1);
  return starts;
}

export function capturePlainPosition(element: Element, text: string, scroller?: Element): ReadingPosition | undefined {
  const scroll = scroller ?? findScroller(element);
  const box = element.getBoundingClientRect();
  if (box.height === 0) return undefined;
  const top = visibleTop(scroll);
  if (top <= box.top) return { offset: 0, dy: box.top - top, scroller: scroll };
  const starts = lineStarts(text);
  const line = Math.min(starts.length - 1, Math.floor(((top - box.top) / box.height) * starts.length));
  return { offset: starts[line], dy: 0, scroller: scroll };
}

export function restorePlainPosition(element: Element, text: string, position: ReadingPosition, scroller?: Element): void {
  const scroll = findScroller(element, scroller ?? position.scroller);
  const starts = lineStarts(text);
  let line = 0;
  while (line + 1 < starts.length && starts[line + 1] <= position.offset) line++;
  repeatScroll(element, scroll, () => {
    const box = element.getBoundingClientRect();
    return box.top + (line / starts.length) * box.height - visibleTop(scroll) - position.dy;
  });
}

// ---- Waiting for a target, centring --------------------------------------------------

let readyToken = 0;

/** Calls then(value) once get() gives a value, trying once per frame for up to 10 s; a newer call cancels this one. */
export function whenReady<T>(get: () => T | null | undefined, then: (value: T) => void): void {
  const token = ++readyToken;
  const end = Date.now() + 10_000;
  const attempt = () => {
    if (token !== readyToken) return;
    const value = get();
    if (value !== null && value !== undefined) {
      then(value);
      return;
    }
    if (Date.now() < end) requestAnimationFrame(attempt);
  };
  attempt();
}

const reducedMotion = () => typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;

/** Scrolls the nearest scrolling ancestor so the element's middle is at its middle. */
export function centerInScroller(element: Element): boolean {
  const behavior: ScrollBehavior = reducedMotion() ? 'auto' : 'smooth';
  for (let el = element.parentElement; el; el = el.parentElement) {
    const overflow = getComputedStyle(el).overflowY;
    if ((overflow !== 'auto' && overflow !== 'scroll') || el.scrollHeight <= el.clientHeight) continue;
    const box = el.getBoundingClientRect();
    const target = element.getBoundingClientRect();
    const wanted = el.scrollTop + (target.top + target.height / 2) - (box.top + box.height / 2);
    const clamped = Math.max(0, Math.min(el.scrollHeight - el.clientHeight, wanted));
    if (Math.abs(clamped - el.scrollTop) < 1) return false;
    el.scrollTo({ top: clamped, behavior });
    return true;
  }
  element.scrollIntoView({ block: 'center', behavior });
  return true;
}

// ---- The live editor -----------------------------------------------------------------

const isWidget = (block: BlockInfo) => block.type !== BlockType.Text;

/** The rendered table of a widget block, when the block is one. */
function tableOf(view: EditorView, block: BlockInfo): HTMLTableElement | null {
  const top = view.documentTop + block.top;
  for (const el of Array.from(view.contentDOM.querySelectorAll<HTMLElement>('.cm-live-block-table'))) {
    const box = el.getBoundingClientRect();
    if (Math.abs(box.top - top) < 2 || (box.top <= top + 1 && box.bottom > top)) return el.querySelector('table');
  }
  return null;
}

/** Source lines of a table block with the rows that stand for them (the delimiter line has none). */
function tableRows(view: EditorView, block: BlockInfo, table: HTMLTableElement): { from: number; to: number; row: Element }[] {
  const rows = Array.from(table.querySelectorAll('tr'));
  const doc = view.state.doc;
  const first = doc.lineAt(block.from).number;
  const last = doc.lineAt(Math.max(block.from, block.to)).number;
  const out: { from: number; to: number; row: Element }[] = [];
  let r = 0;
  for (let n = first; n <= last && r < rows.length; n++) {
    if (n === first + 1) continue;
    const line = doc.line(n);
    out.push({ from: line.from, to: line.to, row: rows[r++] });
  }
  return out;
}

export function captureEditorPosition(view: EditorView, scroller?: Element): ReadingPosition {
  const scroll = scroller ?? findScroller(view.dom);
  const top = visibleTop(scroll);
  const caret = view.state.selection.main.head;
  let block = view.lineBlockAtHeight(top - view.documentTop);
  let a = top - (view.documentTop + block.top);
  const last = block.to >= view.state.doc.length;
  if (a > 0 && !isWidget(block) && !last) {
    const short = block.height <= 1.5 * view.defaultLineHeight;
    if (a >= block.height - 1 || (short && a >= block.height / 2)) {
      block = view.lineBlockAt(block.to + 1);
      a = top - (view.documentTop + block.top);
    }
  }
  if (a > 0) {
    const table = isWidget(block) ? tableOf(view, block) : null;
    if (table) {
      for (const line of tableRows(view, block, table)) {
        const box = line.row.getBoundingClientRect();
        if (top >= box.top && top < box.bottom) {
          const fraction = box.height > 0 ? (top - box.top) / box.height : 0;
          return { offset: Math.round(line.from + fraction * (line.to - line.from)), dy: 0, scroller: scroll, caret };
        }
      }
    }
    const fraction = block.height > 0 ? Math.min(1, a / block.height) : 0;
    return { offset: Math.round(block.from + fraction * (block.to - block.from)), dy: 0, scroller: scroll, caret };
  }
  return { offset: block.from, dy: view.documentTop + block.top - top, scroller: scroll, caret };
}

/** Where an offset stands on screen in the editor. */
function pointOf(view: EditorView, offset: number): number {
  const block = view.lineBlockAt(offset);
  const top = view.documentTop + block.top;
  if (isWidget(block)) {
    const table = tableOf(view, block);
    if (table) {
      const tableTop = table.getBoundingClientRect().top;
      for (const line of tableRows(view, block, table)) {
        if (offset < line.from || offset > line.to) continue;
        const box = line.row.getBoundingClientRect();
        const fraction = line.to > line.from ? (offset - line.from) / (line.to - line.from) : 0;
        return top + (box.top - tableTop) + fraction * box.height;
      }
    }
  }
  const fraction = block.to > block.from ? (offset - block.from) / (block.to - block.from) : 0;
  return top + fraction * block.height;
}

const OPAQUE_NODES = new Set(['FencedCode', 'CodeBlock', 'Table', 'HTMLBlock', 'CommentBlock']);
const LINE_PREFIX = /^(?:[ \t]+|#{1,6}[ \t]+|>[ \t]?|(?:[-*+]|\d+[.)])[ \t]+|\[[ xX]\][ \t]+)/;

function prefixLength(text: string): number {
  let at = 0;
  for (let m = LINE_PREFIX.exec(text); m && m[0].length > 0; m = LINE_PREFIX.exec(text.slice(at))) at += m[0].length;
  return at;
}

function caretFits(view: EditorView, pos: number, top: number, bottom: number): boolean {
  const line = view.state.doc.lineAt(pos);
  if (line.text.trim() === '') return false;
  const block = view.lineBlockAt(pos);
  if (isWidget(block)) return false;
  for (let node = syntaxTree(view.state).resolveInner(pos, 1); node; node = node.parent!) {
    if (OPAQUE_NODES.has(node.name)) return false;
    if (!node.parent) break;
  }
  const lineTop = view.documentTop + block.top;
  return lineTop >= top - 1 && lineTop + block.height <= bottom + 1;
}

const finePointer = () => typeof window.matchMedia === 'function' && window.matchMedia('(pointer: fine)').matches;

function setCaret(view: EditorView, pos: number): void {
  view.dispatch({ selection: EditorSelection.cursor(pos), scrollIntoView: false });
  if (finePointer()) {
    view.contentDOM.focus({ preventScroll: true });
    view.dispatch({ selection: EditorSelection.cursor(pos), scrollIntoView: false });
  }
}

/** The remembered caret when it may be used; else the start of the text of the first readable visible line. */
function placeCaret(view: EditorView, scroller: Element, remembered: number | undefined): void {
  const top = visibleTop(scroller);
  const bottom = visibleBottom(scroller);
  if (remembered !== undefined && remembered >= 0 && remembered <= view.state.doc.length && caretFits(view, remembered, top, bottom)) {
    setCaret(view, remembered);
    return;
  }
  let block = view.lineBlockAtHeight(Math.max(0, top - 1 - view.documentTop));
  for (;;) {
    const blockTop = view.documentTop + block.top;
    if (blockTop + block.height > bottom + 1) return;
    if (blockTop >= top - 1) {
      const line = view.state.doc.lineAt(block.from);
      const at = line.from + prefixLength(line.text);
      if (caretFits(view, at, top, bottom)) {
        setCaret(view, at);
        return;
      }
    }
    if (block.to >= view.state.doc.length) return;
    block = view.lineBlockAt(block.to + 1);
  }
}

export function restoreEditorPosition(
  view: EditorView,
  position: ReadingPosition,
  caret?: number,
  getView?: () => EditorView | null,
  scroller?: Element,
): void {
  let current = view;
  const live = (): EditorView | null => {
    const next = getView?.() ?? current;
    current = next && next.dom.isConnected ? next : current;
    return current.dom.isConnected ? current : null;
  };
  const scroll = findScroller(view.dom, scroller ?? position.scroller);
  const started = Date.now();
  let frames = 0;
  let steady = 0;
  let height = -1;
  let placed = false;
  let stopped = false;

  const apply = (v: EditorView) => {
    const offset = Math.max(0, Math.min(v.state.doc.length, position.offset));
    scrollByDelta(scroll, pointOf(v, offset) - (visibleTop(scroll) + position.dy));
  };
  const place = (v: EditorView) => {
    placed = true;
    placeCaret(v, scroll, caret);
  };
  const finish = () => {
    if (stopped) return;
    stopped = true;
    for (const name of INTERACTIONS) scroll.removeEventListener(name, interact);
    const v = live();
    if (!v) return;
    if (!placed) {
      place(v);
      return;
    }
    const head = v.state.selection.main.head;
    const block = v.lineBlockAt(head);
    const lineTop = v.documentTop + block.top;
    if (lineTop < visibleTop(scroll) - 1 || lineTop + block.height > visibleBottom(scroll) + 1) placeCaret(v, scroll, undefined);
  };
  const interact = (e: Event) => {
    const v = live();
    if (v && !placed && (e.type === 'wheel' || e.type === 'keydown')) place(v);
    finish();
  };
  for (const name of INTERACTIONS) scroll.addEventListener(name, interact, { passive: true });

  const frame = () => {
    if (stopped) return;
    const v = live();
    if (!v) {
      stopped = true;
      for (const name of INTERACTIONS) scroll.removeEventListener(name, interact);
      return;
    }
    apply(v);
    frames++;
    if (!placed && frames >= 3) {
      const to = v.viewport.to;
      const covered = syntaxTree(v.state).length >= to || ensureSyntaxTree(v.state, to, 100) !== null;
      if (covered) place(v);
    }
    const now = v.contentHeight;
    steady = now === height ? steady + 1 : 0;
    height = now;
    if (steady >= 20 || Date.now() - started >= 3000) {
      finish();
      return;
    }
    requestAnimationFrame(frame);
  };
  apply(view);
  requestAnimationFrame(frame);
}
