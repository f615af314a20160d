// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import '../../shell/i18n';
import type { Annotation } from '../../model/types';
import MarkdownView from '../MarkdownView';
import { checkAnchor } from './anchor';
import { AnnotationPopover } from './AnnotationPopover';
import { annotationColor, normalizeAnnotationColor, setAnnotationColor } from './colors';
import { PageNotes } from './PageNotes';
import { placePopover } from './placement';
import { ReadingAnnotations } from './ReadingAnnotations';
import { markdownImages, selectionToMarkdown } from './selectionMarkdown';
import { useSelectionAsk } from './useSelectionAsk';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});
beforeEach(() => localStorage.clear());

function textNodes(root: Node): Text[] {
  const out: Text[] = [];
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) out.push(n as Text);
  return out;
}

/** The text node holding `text` (the first, or the one inside `within`). */
function find(root: Element, text: string, within?: string): Text {
  const scope = within ? root.querySelector(within)! : root;
  const node = textNodes(scope).find((n) => n.nodeValue!.includes(text));
  if (!node) throw new Error(`no text ${text}`);
  return node;
}

/** A range from the start of `from` (plus an offset) to the end of `to` (plus an offset). */
function rangeOf(start: [Text, number], end: [Text, number]): Range {
  const range = document.createRange();
  range.setStart(...start);
  range.setEnd(...end);
  return range;
}

function rendered(text: string) {
  return render(<MarkdownView text={text} />).container;
}

describe('anchor check', () => {
  const body = [
    'Intro **bold phrase** and plain words here.',
    '',
    'Second paragraph with $x^2$ inside.',
    '',
    '```',
    'code block',
    '```',
    '',
    'Start of this paragraph is where we begin to read the long line of text.',
  ].join('\n');

  it('refuses selections that cross formatting or blocks, or touch formulas and code', () => {
    const root = rendered(body);
    const bold = find(root, 'bold phrase');
    const plain = find(root, ' and plain');
    const second = find(root, 'Second');
    const cases: [Range, string][] = [
      [rangeOf([bold, 5], [plain, 7]), 'crossFormat'],
      [rangeOf([plain, 2], [second, 6]), 'crossBlock'],
      [rangeOf([find(root, 'code block'), 0], [find(root, 'code block'), 4]), 'opaque'],
      [rangeOf([second, 3], [find(root, 'x', '.katex-html'), 1]), 'opaque'],
      [rangeOf([plain, 0], [plain, 1]), 'empty'],
    ];
    for (const [range, reason] of cases) expect(checkAnchor(range, root), reason).toEqual({ ok: false, reason });
    const outside = document.createElement('p');
    outside.textContent = 'elsewhere';
    document.body.append(outside);
    expect(checkAnchor(rangeOf([outside.firstChild as Text, 0], [outside.firstChild as Text, 4]), root)).toEqual({ ok: false, reason: 'outside' });
    outside.remove();
  });

  it('takes the quote with at most 30 folded characters around it, from its own text node', () => {
    const root = rendered(body);
    const start = find(root, 'Start of this');
    expect(checkAnchor(rangeOf([start, 0], [start, 5]), root)).toEqual({
      ok: true,
      anchor: { quote: 'Start', prefix: '', suffix: 'of this paragraph is where we' },
    });
    const at = start.nodeValue!.indexOf('long');
    const hit = checkAnchor(rangeOf([start, at], [start, at + 9]), root);
    expect(hit).toEqual({ ok: true, anchor: { quote: 'long line', prefix: 'is where we begin to read the', suffix: 'of text.' } });
  });

  it('refuses 401 characters and an overlap with an existing highlight', () => {
    const long = 'w'.repeat(401);
    const root = rendered(`${long}\n\nA marked word here.`);
    const node = find(root, long);
    expect(checkAnchor(rangeOf([node, 0], [node, 401]), root)).toEqual({ ok: false, reason: 'tooLong' });
    expect(checkAnchor(rangeOf([node, 1], [node, 401]), root).ok).toBe(true);
    cleanup();
    const { container } = render(
      <MarkdownView text="A marked word here." annotations={[{ id: 'a', quote: 'marked', prefix: '', suffix: '', hasNote: false }]} />,
    );
    const before = find(container, 'A ');
    const after = find(container, ' word');
    expect(checkAnchor(rangeOf([before, 0], [after, 3]), container)).toEqual({ ok: false, reason: 'overlap' });
    expect(checkAnchor(rangeOf([after, 1], [after, 5]), container).ok).toBe(true);
  });
});

describe('selection to Markdown', () => {
  it('writes a table row with its header as a GitHub table and a formula as its TeX', () => {
    const root = rendered('| Name | Value |\n|---|---|\n| alpha | 1 |\n| beta | a\\|b |\n\nThen $E=mc^2$ holds.');
    const range = rangeOf([find(root, 'beta'), 0], [find(root, 'E', '.katex-html'), 0]);
    expect(selectionToMarkdown(range).text).toBe('| Name | Value |\n| --- | --- |\n| beta | a\\|b |\n\nThen $E=mc^2$');
  });

  it('writes cells alone as a row with an empty header, display formulas, lists, code and images', () => {
    const root = rendered('| a | b |\n|---|---|\n| c | d |');
    const cells = document.createRange();
    cells.setStartBefore(root.querySelectorAll('td')[0]);
    cells.setEndAfter(root.querySelectorAll('td')[1]);
    expect(selectionToMarkdown(cells).text).toBe('| a | b |\n| --- | --- |\n| c | d |');
    cleanup();

    const page = render(
      <MarkdownView text={'- one `x`\n- two\n\n$$\na+b\n$$\n\n![A cat](<https://ex.org/c (1).png>)'} renderImage={({ src, alt }) => <img src={src} alt={alt} />} />,
    ).container;
    const all = document.createRange();
    all.selectNodeContents(page);
    const { text, images } = selectionToMarkdown(all);
    expect(text).toBe('- one `x`\n\n- two\n\n$$a+b$$\n\n![A cat](<https://ex.org/c%20(1).png>)');
    expect(images).toEqual([{ src: 'https://ex.org/c%20(1).png', alt: 'A cat' }]);
  });

  it('lists the images of a Markdown text', () => {
    expect(markdownImages('![a](x.png) and ![b](<y z.png> "t") and ![](http://h/i.jpg \'q\')')).toEqual([
      { alt: 'a', src: 'x.png' },
      { alt: 'b', src: 'y z.png' },
      { alt: '', src: 'http://h/i.jpg' },
    ]);
  });
});

describe('placement', () => {
  const viewport = { width: 800, height: 600 };
  const box = { width: 200, height: 100 };
  it.each([
    ['below fits', { x: 400, top: 100, bottom: 120 }, 'below', true, { left: 300, top: 128, placement: 'below' }],
    ['below flips above', { x: 400, top: 500, bottom: 520 }, 'below', true, { left: 300, top: 392, placement: 'above' }],
    ['no flip stays, clamped', { x: 400, top: 500, bottom: 520 }, 'below', false, { left: 300, top: 492, placement: 'below' }],
    ['above flips below', { x: 50, top: 40, bottom: 60 }, 'above', true, { left: 8, top: 68, placement: 'below' }],
    ['clamped right', { x: 790, top: 300, bottom: 300 }, 'above', false, { left: 592, top: 192, placement: 'above' }],
  ] as const)('%s', (_name, anchor, prefer, flip, expected) => {
    expect(placePopover(anchor, box, viewport, prefer, 8, 8, flip)).toEqual(expected);
  });

  it('lets the lower bound win when the box is larger than the window', () => {
    expect(placePopover({ x: 10, top: 10, bottom: 10 }, { width: 900, height: 700 }, viewport, 'below', 8, 8, true)).toEqual({
      left: 8,
      top: 8,
      placement: 'below',
    });
  });
});

const annotation = (overrides: Partial<Annotation> = {}): Annotation => ({
  id: 'a1',
  nodeId: 'n_0001_aaaa',
  lang: null,
  quote: 'the model',
  prefix: '',
  suffix: '',
  note: '',
  color: 'sage',
  createdAt: '2024-05-01T08:00:00.000Z',
  updatedAt: '2024-05-01T08:00:00.000Z',
  ...overrides,
});

describe('annotation popover', () => {
  const handlers = () => ({ onSaveNote: vi.fn(), onPickColor: vi.fn(), onDelete: vi.fn(), onClose: vi.fn() });

  it('keeps a note typed before a click elsewhere, and never saves one that is deleted', () => {
    const h = handlers();
    render(<AnnotationPopover annotation={annotation()} x={100} y={100} autoFocusNote {...h} />);
    const field = document.querySelector('textarea')!;
    expect(document.activeElement).toBe(field);
    expect(document.querySelector('[aria-pressed="true"]')!.getAttribute('aria-label')).toBe('Sage');
    fireEvent.change(field, { target: { value: 'My thought' } });
    fireEvent.mouseDown(document.body);
    expect(h.onSaveNote).toHaveBeenCalledWith('My thought');
    expect(h.onClose).toHaveBeenCalled();
    cleanup();

    const d = handlers();
    const { unmount } = render(<AnnotationPopover annotation={annotation()} x={100} y={100} {...d} />);
    fireEvent.change(document.querySelector('textarea')!, { target: { value: 'Gone' } });
    const remove = document.querySelector('[aria-label="Delete this annotation"]')!;
    // Drawn, not an emoji: without an emoji font the character shows as an empty box.
    expect(remove.querySelector('svg')).not.toBeNull();
    expect(remove.textContent).toBe('');
    fireEvent.click(remove);
    unmount();
    expect(d.onDelete).toHaveBeenCalled();
    expect(d.onSaveNote).not.toHaveBeenCalled();
  });

  it('saves only a changed note, follows a stored note while untouched, and closes on Escape', () => {
    const h = handlers();
    const { rerender } = render(<AnnotationPopover annotation={annotation({ note: 'old' })} x={1} y={1} {...h} />);
    const save = document.querySelector<HTMLButtonElement>('.zs-btn-primary')!;
    expect(save.disabled).toBe(true);
    fireEvent.blur(document.querySelector('textarea')!);
    expect(h.onSaveNote).not.toHaveBeenCalled();
    rerender(<AnnotationPopover annotation={annotation({ note: 'from elsewhere' })} x={1} y={1} {...h} />);
    expect(document.querySelector('textarea')!.value).toBe('from elsewhere');
    fireEvent.click(document.querySelector('[aria-label="Blush"]')!);
    expect(h.onPickColor).toHaveBeenCalledWith('blush');
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(h.onClose).toHaveBeenCalled();
  });
});

describe('page notes', () => {
  it('lists unanchored notes last, struck through as text not found', () => {
    const onOpen = vi.fn();
    const list = [annotation({ id: 'gone', quote: 'vanished words' }), annotation({ id: 'here', quote: 'kept', note: 'a note', lang: 'de' })];
    const { container } = render(<PageNotes annotations={list} orphanIds={['gone']} onOpen={onOpen} />);
    const toggle = container.querySelector('button')!;
    expect(toggle.textContent).toBe('Page notes (2)');
    expect(container.querySelectorAll('li')).toHaveLength(0);
    fireEvent.click(toggle);
    const rows = [...container.querySelectorAll('li')];
    expect(rows.map((r) => r.querySelector('em')!.textContent)).toEqual(['kept', 'vanished words']);
    expect(rows[1].textContent).toContain('Text not found');
    expect(rows[1].querySelector('em')!.className).toContain('is-orphan');
    expect(rows[0].textContent).toContain('a note');
    fireEvent.click(rows[1].querySelector('button')!);
    expect(onOpen).toHaveBeenCalledWith('gone');
    cleanup();
    expect(render(<PageNotes annotations={[]} orphanIds={[]} onOpen={onOpen} />).container.innerHTML).toBe('');
  });
});

describe('highlighting a selection', () => {
  it('stores a new annotation in the last used colour and opens the popover of a clicked highlight', () => {
    setAnnotationColor('sand');
    // jsdom lays nothing out.
    Range.prototype.getBoundingClientRect = () => ({ left: 10, top: 20, width: 40, height: 10, bottom: 30, right: 50 }) as DOMRect;
    const put = vi.fn();
    const ref = { current: null as HTMLDivElement | null };
    const Page = ({ list }: { list: Annotation[] }) => (
      <>
        <div ref={ref}>
          <MarkdownView text="In this chapter the model learns." annotations={list.map((a) => ({ ...a, hasNote: false, color: 'sand' as const }))} />
        </div>
        <ReadingAnnotations container={ref} nodeId="n_0001_aaaa" lang={null} annotations={list} active putAnnotation={put} deleteAnnotation={vi.fn()} />
      </>
    );
    const { rerender } = render(<Page list={[]} />);
    const text = find(ref.current!, 'the model');
    const at = text.nodeValue!.indexOf('the model');
    window.getSelection()!.removeAllRanges();
    window.getSelection()!.addRange(rangeOf([text, at], [text, at + 9]));
    fireEvent.mouseUp(document);
    const bar = document.querySelector('[role="group"][aria-label="Annotate the selected text"]')!;
    expect([...bar.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Highlight', 'Note']);
    fireEvent.click(bar.querySelector('[data-action="highlight"]')!);
    const stored = put.mock.calls[0][0] as Annotation;
    expect(stored).toMatchObject({ nodeId: 'n_0001_aaaa', lang: null, quote: 'the model', prefix: 'In this chapter', suffix: 'learns.', note: '', color: 'sand' });
    expect(stored.createdAt).toBe(stored.updatedAt);
    expect(document.querySelector('[role="group"]')).toBeNull();

    rerender(<Page list={[stored]} />);
    const mark = ref.current!.querySelector('mark.zemro-annot')!;
    expect(mark.textContent).toBe('the model');
    act(() => {
      fireEvent.click(mark);
    });
    expect(document.querySelector('[role="dialog"][aria-label="Annotation"]')).not.toBeNull();
  });
});

describe('colours and asking in editors', () => {
  it('reads unknown colours as powder and remembers the last one', () => {
    expect(normalizeAnnotationColor('green')).toBe('powder');
    expect(annotationColor()).toBe('powder');
    setAnnotationColor('blush');
    expect(annotationColor()).toBe('blush');
    expect(localStorage.getItem('zemro.annotColor')).toBe('blush');
  });

  it('does not bring a dismissed selection back, but shows a new one', () => {
    vi.stubGlobal('matchMedia', (q: string) => ({ matches: q === '(pointer: fine)' }) as MediaQueryList);
    const { result } = renderHook(() => useSelectionAsk(true));
    const report = { text: 'abc', line: 3, x: 1, y: 2 };
    act(() => result.current.onSelection(report));
    expect(result.current.selection).toEqual(report);
    act(() => result.current.clear());
    act(() => result.current.onSelection({ ...report, x: 9 }));
    expect(result.current.selection).toBeNull();
    act(() => result.current.onSelection({ ...report, line: 4 }));
    expect(result.current.selection).toEqual({ ...report, line: 4 });
    act(() => result.current.onSelection(null));
    act(() => result.current.onSelection(report));
    expect(result.current.selection).toEqual(report);
    vi.unstubAllGlobals();
  });
});
