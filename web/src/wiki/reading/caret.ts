// Where a click lands in the Markdown source of a rendered block, and keeping
// the caret's line under the pointer once the editor replaces the block.

const isSpace = (c: string | undefined) => c !== undefined && /\s/.test(c);
const same = (a: string, b: string) => a === b || (isSpace(a) && isSpace(b));

/** Formula output and content that is not body text never map to a source offset. */
export function isSkippedContent(node: Node, root: Element): boolean {
  for (let el = node.nodeType === Node.ELEMENT_NODE ? (node as Element) : node.parentElement; el && el !== root; el = el.parentElement) {
    if (el.hasAttribute('data-zemro-nosource')) return true;
    for (const name of Array.from(el.classList)) if (name === 'katex' || name.startsWith('katex-')) return true;
  }
  return false;
}

function textPointAt(x: number, y: number): { node: Node; offset: number } | undefined {
  const doc = document as Document & {
    caretPositionFromPoint?: (x: number, y: number) => { offsetNode: Node; offset: number } | null;
    caretRangeFromPoint?: (x: number, y: number) => Range | null;
  };
  if (typeof doc.caretPositionFromPoint === 'function') {
    const pos = doc.caretPositionFromPoint(x, y);
    if (pos) return { node: pos.offsetNode, offset: pos.offset };
  }
  if (typeof doc.caretRangeFromPoint === 'function') {
    const range = doc.caretRangeFromPoint(x, y);
    if (range) return { node: range.startContainer, offset: range.startOffset };
  }
  return undefined;
}

/** The rendered text of an element and the offset of a point inside one of its text nodes. */
export function renderedOffset(element: Element, node: Node, offset: number): { text: string; offset: number } | undefined {
  if (node.nodeType !== Node.TEXT_NODE || !element.contains(node) || isSkippedContent(node, element)) return undefined;
  const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
  let text = '';
  let at: number | undefined;
  for (let current = walker.nextNode(); current; current = walker.nextNode()) {
    if (isSkippedContent(current, element)) continue;
    if (current === node) at = text.length + offset;
    text += current.nodeValue ?? '';
  }
  return at === undefined ? undefined : { text, offset: at };
}

/**
 * Maps an offset of the rendered text onto the source: characters that match
 * advance both, any other source character is markup and advances the source.
 */
export function mapRenderedOffset(source: string, rendered: string, offset: number): number {
  const lead = rendered.length - rendered.trimStart().length;
  const text = rendered.slice(lead);
  const target = Math.max(0, offset - lead);
  if (target === 0) {
    if (text === '') return 0;
    for (let i = 0; i < source.length; i++) if (same(source[i], text[0])) return i;
    return 0;
  }
  let i = 0;
  let j = 0;
  while (j < target) {
    if (i >= source.length) return source.length;
    if (same(source[i], text[j])) j++;
    i++;
  }
  return i;
}

export function caretOffsetFromPoint(element: Element, sourceText: string, x: number, y: number): number | undefined {
  const point = textPointAt(x, y);
  if (!point) return undefined;
  const rendered = renderedOffset(element, point.node, point.offset);
  if (!rendered) return undefined;
  return mapRenderedOffset(sourceText, rendered.text, rendered.offset);
}

// ---- Keeping the caret line under the pointer ---------------------------------------

let pendingPointer: { y: number; at: number } | null = null;

/** Called when a body edit opens from a double-click: the pointer's height is kept for the editor. */
export function rememberOpeningPointer(y: number): void {
  pendingPointer = { y, at: Date.now() };
}

function takeOpeningPointer(): number | undefined {
  const taken = pendingPointer;
  pendingPointer = null;
  return taken && Date.now() - taken.at < 1500 ? taken.y : undefined;
}

function scrollingAncestor(el: HTMLElement): HTMLElement | null {
  for (let node = el.parentElement; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if ((overflow === 'auto' || overflow === 'scroll') && node.scrollHeight > node.clientHeight) return node;
  }
  return null;
}

/** The vertical middle of the caret's line in a text field, in viewport coordinates. */
export function caretLineMiddle(field: HTMLTextAreaElement | HTMLInputElement): number | undefined {
  const box = field.getBoundingClientRect();
  if (field instanceof HTMLInputElement) return box.top + box.height / 2;
  const line = caretLineBox(field);
  if (!line) return undefined;
  return box.top + line.top - field.scrollTop + line.height / 2;
}

const MIRRORED = [
  'boxSizing',
  'width',
  'paddingTop',
  'paddingRight',
  'paddingBottom',
  'paddingLeft',
  'borderTopWidth',
  'borderRightWidth',
  'borderBottomWidth',
  'borderLeftWidth',
  'borderStyle',
  'fontFamily',
  'fontSize',
  'fontWeight',
  'fontStyle',
  'letterSpacing',
  'lineHeight',
  'tabSize',
  'textIndent',
  'textTransform',
  'wordSpacing',
  'whiteSpace',
  'wordBreak',
  'overflowWrap',
] as const;

/**
 * Top and height of the line holding the caret, relative to the field's border
 * box: a hidden copy of the text, laid out the same way, is measured up to the caret.
 */
export function caretLineBox(field: HTMLTextAreaElement): { top: number; height: number } | undefined {
  if (!field.isConnected) return undefined;
  const style = getComputedStyle(field);
  const mirror = document.createElement('div');
  for (const name of MIRRORED) (mirror.style as unknown as Record<string, string>)[name] = style[name];
  mirror.style.position = 'absolute';
  mirror.style.visibility = 'hidden';
  mirror.style.top = '0';
  mirror.style.left = '-9999px';
  mirror.style.whiteSpace = 'pre-wrap';
  mirror.style.overflowWrap = 'break-word';
  mirror.style.width = `${field.getBoundingClientRect().width || field.offsetWidth}px`;
  const caret = field.selectionStart ?? field.value.length;
  mirror.textContent = field.value.slice(0, caret);
  const marker = document.createElement('span');
  marker.textContent = '\u200b';
  mirror.append(marker);
  document.body.append(mirror);
  const lineHeight = parseFloat(style.lineHeight) || (parseFloat(style.fontSize) || 16) * 1.4;
  const top = marker.offsetTop;
  mirror.remove();
  return { top, height: lineHeight };
}

function scrollBy(ancestor: HTMLElement | null, delta: number) {
  if (Math.abs(delta) < 1) return;
  if (ancestor) {
    const max = ancestor.scrollHeight - ancestor.clientHeight;
    ancestor.scrollTop = Math.max(0, Math.min(max, ancestor.scrollTop + delta));
  } else {
    window.scrollBy(0, delta);
  }
}

/** Once a body editor is in place (and again on the next frame), its caret line is moved under the pointer. */
export function keepCaretLineUnderPointer(field: HTMLTextAreaElement | HTMLInputElement): void {
  const y = takeOpeningPointer();
  if (y === undefined) return;
  const settle = () => {
    const middle = caretLineMiddle(field);
    if (middle === undefined) return;
    scrollBy(scrollingAncestor(field), middle - y);
  };
  settle();
  requestAnimationFrame(settle);
}
