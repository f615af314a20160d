// @vitest-environment jsdom
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import '../../shell/i18n';
import MarkdownView from '../MarkdownView';
import { mapRenderedOffset } from './caret';
import { distributeAnnotations, unanchoredIds } from './distribution';
import { inlineEditResult, useInlineEditState, type EditSnapshot } from './inlineEdit';
import { referenceDate, referenceFallbackDate } from './ReferenceList';
import { cellSourceRange, cleanCellDraft, type SeamlessEditConfig } from './seamless';
import { sectionIcon } from './sectionIcon';
import WikiPageView from './WikiPageView';

const mermaid = vi.hoisted(() => ({ initialize: vi.fn(), render: vi.fn(async () => ({ svg: '<svg viewBox="0 0 10 10"></svg>' })) }));
vi.mock('mermaid', () => ({ default: mermaid }));

/** jsdom has no layout: the text position under the pointer is the given text node and offset. */
function pointAt(node: Node, offset: number) {
  const doc = document as Document & { caretRangeFromPoint?: unknown };
  doc.caretRangeFromPoint = () => {
    const range = document.createRange();
    range.setStart(node, offset);
    return range;
  };
}

function textNode(root: Element, text: string): Text {
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) if (n.nodeValue === text) return n as Text;
  throw new Error(`no text node ${text}`);
}

function config(overrides: Partial<SeamlessEditConfig> = {}): SeamlessEditConfig {
  return {
    baseOffset: 0,
    active: null,
    insertAfter: null,
    draft: '',
    caret: null,
    onOpen: vi.fn(),
    onDraftChange: vi.fn(),
    onSave: vi.fn(),
    onCancel: vi.fn(),
    onReplace: vi.fn(),
    ...overrides,
  };
}

/** A page host: the body lives in state and every applied edit is recorded. */
function Host({ initial, onApply, onStale }: { initial: string; onApply?: (after: EditSnapshot) => void; onStale?: () => void }) {
  const [snapshot, setSnapshot] = useState<EditSnapshot>({ title: 'T', bodyMd: initial, summary: '' });
  const editable = useInlineEditState({
    snapshot,
    allowed: true,
    onApply: (after) => {
      onApply?.(after);
      setSnapshot(after);
    },
    onStale: () => onStale?.(),
  });
  (window as unknown as { setBody: (b: string) => void }).setBody = (bodyMd) => setSnapshot((s) => ({ ...s, bodyMd }));
  return <WikiPageView page={{ id: 'n_0001_aaaa', body: snapshot.bodyMd, summary: snapshot.summary }} editable={editable} collapseKey="n_0001_aaaa" />;
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('caret from a click', () => {
  it.each([
    // source, rendered text, rendered offset, source offset
    ['Para **bold** x', 'Para bold x', 7, 9],
    ['Para **bold** x', 'Para bold x', 5, 5],
    ['see [the link](http://a.b) now', 'see the link now', 6, 7],
    ['  lead', 'lead', 0, 2],
    ['a\u00a0b', 'a b', 2, 2],
    ['**x**', 'x', 0, 2],
    ['short', 'short and more', 12, 5],
  ])('%j: rendered %j at %i → %i', (source, rendered, offset, expected) => {
    expect(mapRenderedOffset(source, rendered, offset)).toBe(expected);
  });
});

describe('in-place editing elements', () => {
  it('opens a paragraph from a double-click inside bold text at the source character', () => {
    const text = 'First para.\n\nPara **bold** x';
    const cfg = config();
    const { container } = render(<MarkdownView text={text} sourceBase={100} editable={{ ...cfg, baseOffset: 100 }} />);
    const second = container.querySelectorAll('p')[1];
    expect(second.getAttribute('data-edit-range')).toBe('113:128');
    expect(second.className).toContain('zemro-editable');
    pointAt(textNode(second, 'bold'), 2);
    fireEvent.doubleClick(textNode(second, 'bold').parentElement!, { clientX: 5, clientY: 5 });
    expect(cfg.onOpen).toHaveBeenCalledWith(113, 128, 'Para **bold** x', 9);
  });

  it('edits quotes and lists as a whole, never their inner paragraphs, and leaves setext headings alone', () => {
    const text = '> quote\n> more\n\n- one\n- two\n\nHead\n===\n\n## Atx';
    const { container } = render(<MarkdownView text={text} editable={config()} />);
    expect(container.querySelector('blockquote')!.getAttribute('data-edit-range')).toBe('0:14');
    expect(container.querySelector('blockquote p')!.hasAttribute('data-edit-range')).toBe(false);
    expect(container.querySelector('ul')!.getAttribute('data-edit-range')).toBe('16:27');
    expect(container.querySelector('li')!.hasAttribute('data-edit-range')).toBe(false);
    expect(container.querySelector('h1')!.hasAttribute('data-edit-range')).toBe(false);
    expect(container.querySelector('h2')!.getAttribute('data-edit-range')).toBe('39:45');
  });

  it('keeps the tag of an active block, saves a heading on Enter and cancels on Escape', () => {
    const cfg = config({ active: [0, 6], draft: '## Atx' });
    const { container } = render(<MarkdownView text={'## Atx\n\nBody'} editable={cfg} />);
    const field = container.querySelector('h2 textarea.zemro-seamless-editor') as HTMLTextAreaElement;
    expect(container.querySelector('h2')!.className).toContain('zemro-editing');
    expect(document.activeElement).toBe(field);
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(cfg.onSave).toHaveBeenCalledTimes(1);
    cleanup();
    const cancel = config({ active: [0, 6], draft: 'Body', caret: 2 });
    const again = render(<MarkdownView text={'Body 1\n\nBody 2'} editable={cancel} />);
    const para = again.container.querySelector('textarea') as HTMLTextAreaElement;
    expect(para.selectionStart).toBe(2);
    fireEvent.keyDown(para, { key: 'Enter' });
    expect(cancel.onSave).not.toHaveBeenCalled();
    fireEvent.keyDown(para, { key: 'Escape' });
    fireEvent.blur(para);
    expect(cancel.onCancel).toHaveBeenCalledTimes(1);
    expect(cancel.onSave).not.toHaveBeenCalled();
  });

  it('edits a table cell as one line with its pipes escaped, saving on Enter', () => {
    const text = '| a | b |\n|---|---|\n| c \\| d |  e  |';
    expect(cellSourceRange(text, 20, 29)).toEqual([22, 28]);
    // An empty cell stands after its pipe's space, so typing into it reads "| x |".
    expect(cellSourceRange('|  |  |', 0, 3)).toEqual([2, 2]);
    expect(cellSourceRange('|  |  |', 3, 7)).toEqual([5, 5]);
    expect(cleanCellDraft('x|y\nz \\| w')).toBe('x\\|y z \\| w');
    const cfg = config();
    const { container, rerender } = render(<MarkdownView text={text} editable={cfg} />);
    const cell = container.querySelectorAll('td')[1];
    expect(cell.getAttribute('data-edit-range')).toBe('32:33');
    fireEvent.doubleClick(cell);
    expect(cfg.onOpen).toHaveBeenCalledWith(32, 33, 'e', null);
    const open = { ...cfg, active: [32, 33] as [number, number], draft: 'e' };
    rerender(<MarkdownView text={text} editable={open} />);
    const field = container.querySelector('td input') as HTMLInputElement;
    fireEvent.change(field, { target: { value: 'a|b' } });
    expect(cfg.onDraftChange).toHaveBeenLastCalledWith('a\\|b');
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(cfg.onSave).toHaveBeenCalledTimes(1);
  });

  it('ticks a task box by replacing exactly its three characters', () => {
    const cfg = config({ baseOffset: 10 });
    const { container } = render(<MarkdownView text={'- [ ] buy milk\n  - [X] nested'} editable={cfg} />);
    const boxes = container.querySelectorAll<HTMLInputElement>('input.zemro-task-box');
    expect(boxes).toHaveLength(2);
    fireEvent.click(boxes[0]);
    fireEvent.click(boxes[1]);
    expect(cfg.onReplace).toHaveBeenNthCalledWith(1, 12, 15, '[ ]', '[x]');
    expect(cfg.onReplace).toHaveBeenNthCalledWith(2, 29, 32, '[X]', '[ ]');
    fireEvent.doubleClick(boxes[0]);
    expect(cfg.onOpen).not.toHaveBeenCalled();
  });

  it('opens a diagram fence as its whole source with no caret', () => {
    const text = '```mermaid\ngraph TD; A-->B\n```';
    const cfg = config();
    const { container } = render(<MarkdownView text={text} editable={cfg} />);
    const wrapper = container.querySelector('.zemro-fence-edit')!;
    expect(wrapper.getAttribute('data-edit-range')).toBe(`0:${text.length}`);
    fireEvent.doubleClick(wrapper);
    expect(cfg.onOpen).toHaveBeenCalledWith(0, text.length, text, null);
  });
});

describe('saving an in-place edit', () => {
  const snap = (bodyMd: string): EditSnapshot => ({ title: 'T', bodyMd, summary: 'S' });

  it('replaces only the edited range, inserts after an anchor, and refuses a changed ground', () => {
    expect(inlineEditResult({ kind: 'body', start: 6, end: 11 }, 'Two 2', 'Zwei', snap('One.\n\nTwo 2\n\nThree'))).toEqual({
      stale: false,
      snapshot: snap('One.\n\nZwei\n\nThree'),
    });
    expect(inlineEditResult({ kind: 'insert', anchorStart: 0, anchorEnd: 4 }, 'One.', ' New ', snap('One.\n\nTwo'))).toEqual({
      stale: false,
      snapshot: snap('One.\n\nNew\n\nTwo'),
    });
    expect(inlineEditResult({ kind: 'body', start: 6, end: 11 }, 'Two 2', 'x', snap('One.\n\nTwo 3\n\nThree'))).toEqual({ stale: true });
    expect(inlineEditResult({ kind: 'title' }, 'T', '  ', snap('b'))).toEqual({ stale: false, snapshot: snap('b') });
  });

  it('round-trips a double-click, typing and a blur through the page view', () => {
    const applied: string[] = [];
    const body = 'Lead **bold** words.\n\n## One\n\nFirst para.';
    const { container } = render(<Host initial={body} onApply={(s) => applied.push(s.bodyMd)} />);
    const lead = container.querySelector('.wiki-lead p')!;
    pointAt(textNode(lead, 'bold'), 1);
    fireEvent.doubleClick(textNode(lead, 'bold').parentElement!);
    const field = container.querySelector('.wiki-lead textarea') as HTMLTextAreaElement;
    expect(field.value).toBe('Lead **bold** words.');
    expect(field.selectionStart).toBe(8);
    fireEvent.change(field, { target: { value: 'Lead **bolder** words.' } });
    fireEvent.blur(field);
    expect(applied).toEqual(['Lead **bolder** words.\n\n## One\n\nFirst para.']);
  });

  it('says the edit is stale when its block changed meanwhile, and keeps the page as it was', () => {
    const onApply = vi.fn();
    const onStale = vi.fn();
    const { container } = render(<Host initial={'Alpha.\n\nBeta.'} onApply={onApply} onStale={onStale} />);
    fireEvent.doubleClick(container.querySelectorAll('p')[1]);
    const field = container.querySelector('textarea') as HTMLTextAreaElement;
    fireEvent.change(field, { target: { value: 'Mine.' } });
    // Another window rewrote the same paragraph (same length, so the field stays where it is).
    act(() => (window as unknown as { setBody: (b: string) => void }).setBody('Alpha.\n\nZeta.'));
    fireEvent.blur(container.querySelector('textarea')!);
    expect(onStale).toHaveBeenCalledTimes(1);
    expect(onApply).not.toHaveBeenCalled();
  });

  it('opens an empty paragraph after the block above a double-click in a gap', () => {
    const applied: string[] = [];
    const { container } = render(<Host initial={'Lead.\n\n## One\n\nText.'} onApply={(s) => applied.push(s.bodyMd)} />);
    const heading = container.querySelector('h2')!;
    expect(heading.getAttribute('data-edit-after')).toBe('7:13');
    // jsdom lays nothing out: the heading's box is put above the pointer, the text below it.
    vi.spyOn(heading, 'getBoundingClientRect').mockReturnValue({ top: 0, bottom: 10 } as DOMRect);
    const section = container.querySelector('section')!;
    vi.spyOn(section.querySelector('p')!, 'getBoundingClientRect').mockReturnValue({ top: 50, bottom: 60 } as DOMRect);
    vi.spyOn(container.querySelector('.wiki-lead p')!, 'getBoundingClientRect').mockReturnValue({ top: -40, bottom: -30 } as DOMRect);
    fireEvent.doubleClick(section, { clientY: 20 });
    const field = container.querySelector('section p.zemro-editing textarea') as HTMLTextAreaElement;
    expect(field.value).toBe('');
    fireEvent.change(field, { target: { value: 'Inserted.' } });
    fireEvent.keyDown(field, { key: 'Enter', ctrlKey: true });
    expect(applied).toEqual(['Lead.\n\n## One\n\nInserted.\n\nText.']);
  });
});

describe('page layout', () => {
  const page = (body: string) => ({ id: 'n_0002_bbbb', body, summary: 'A short summary.' });

  it.each([
    ['at the margin', '[1]: https://example.com/one\n[2]: https://example.com/two'],
    ['indented by two spaces', '  [1]: https://example.com/one\n  [2]: https://example.com/two'],
  ])('resolves links cited in the lead and in later runs to definitions %s in the last section, as one parse of the page does', (_name, definitions) => {
    const later = Array.from({ length: 80 }, (_, i) => `Paragraph ${i} cites [two][2].`).join('\n\n');
    const body = `See [one][1] and [two][2].\n\n## Middle\n\n${later}\n\n## Links\n\n${definitions}\n`;
    const { container } = render(<WikiPageView page={page(body)} collapseKey="k" />);
    const hrefs = [...container.querySelectorAll('a')].map((a) => a.getAttribute('href'));
    expect(hrefs.filter((h) => h === 'https://example.com/one')).toHaveLength(1);
    expect(hrefs.filter((h) => h === 'https://example.com/two')).toHaveLength(81);
    expect(container.textContent).not.toContain('[two][2]');
  });

  it('lists three top sections in the contents box and remembers collapsed sections per key', () => {
    const body = 'Lead.\n\n## What it is\n\nA.\n\n### Detail\n\nD.\n\n## How it works\n\nB.\n\n## Added (2024)\n\nC.';
    const { container, unmount } = render(<WikiPageView page={page(body)} collapseKey="n_0002_bbbb" />);
    expect(container.querySelector('.wiki-summary')!.textContent).toContain('A short summary.');
    const entries = [...container.querySelectorAll('.wiki-contents li')].map((li) => li.textContent);
    expect(entries).toEqual(['What it is', 'How it works', '+ Added (2024)']);
    expect(container.querySelector('.wiki-added .wiki-added-badge')!.textContent).toBe('Added');
    const toggle = container.querySelector('#what-it-is .wiki-collapse') as HTMLButtonElement;
    expect(toggle.getAttribute('aria-label')).toBe('Collapse section');
    fireEvent.click(toggle);
    expect(container.querySelector('#what-it-is-body')).toBeNull();
    expect(container.querySelector('#detail')).toBeNull();
    expect(JSON.parse(localStorage.getItem('zemro.collapsedSections')!)).toEqual({ n_0002_bbbb: ['what-it-is'] });
    unmount();
    const again = render(<WikiPageView page={page(body)} collapseKey="n_0002_bbbb" />);
    expect(again.container.querySelector('#what-it-is-body')).toBeNull();
    again.unmount();
    const other = render(<WikiPageView page={page(body)} collapseKey="n_0002_bbbb:de" />);
    expect(other.container.querySelector('#what-it-is-body')).not.toBeNull();
  });

  it('shows References as the list of the registry, and hides a section whose only definition says none', () => {
    const withRefs = 'See [^1] and [^2].\n\n## Notes\n\nN.\n\n## References\n\n[^1]: [Paper, 2021-05-03](https://ex.org/p)\n[^2]: Some book';
    const { container } = render(<WikiPageView page={page(withRefs)} collapseKey="k" sourceWhen="2023" />);
    const items = [...container.querySelectorAll('.wiki-references li')];
    expect(items.map((li) => li.id)).toEqual(['cite-def-1', 'cite-def-2']);
    expect(items[0].querySelector('a')!.getAttribute('href')).toBe('https://ex.org/p');
    expect(items[0].querySelector('small')!.textContent).toBe('2021-05-03');
    expect(items[0].querySelector('small')!.getAttribute('title')).toBeNull();
    expect(items[1].querySelector('small')!.getAttribute('title')).toBe('Date of the conversation this came from');
    expect(container.textContent).not.toContain('[^1]:');
    cleanup();
    const none = render(<WikiPageView page={page('Text [^1] here.\n\n## References\n\n[^1]: none')} collapseKey="k" />);
    expect(none.container.querySelector('#references')).toBeNull();
    expect(none.container.querySelector('h2')).toBeNull();
  });

  it('marks an annotation once, in the first piece that holds it, and never inside fenced code', () => {
    const body = 'Lead with the model.\n\n## One\n\nAgain the model.\n\n```\nthe model\n```';
    const annotations = [
      { id: 'a1', quote: 'the model', prefix: 'Again', suffix: '', hasNote: true },
      { id: 'a2', quote: 'the model', prefix: 'Lead with', suffix: '', hasNote: false },
    ];
    const anchored = new Map();
    const { container } = render(<WikiPageView page={page(body)} collapseKey="k" annotations={annotations} anchored={anchored} />);
    expect(container.querySelector('.wiki-lead mark.zemro-annot')!.getAttribute('data-annot-id')).toBe('a2');
    expect(container.querySelector('#one mark.zemro-annot')!.getAttribute('data-annot-id')).toBe('a1');
    expect(container.querySelectorAll('.zemro-annot-pin')).toHaveLength(1);
    expect(new Map(anchored)).toEqual(new Map([['a1', 1], ['a2', 0]]));
  });
});

describe('helpers of the page view', () => {
  it.each([
    ['References', 'link'],
    ['How it shows', 'workflow'],
    ['Pros and cons', 'scale'],
    ['Two halves', 'grid'],
    ['为什么', 'book'],
    ['Why?', 'bulb'],
  ])('section icon of %j is %s', (heading, icon) => expect(sectionIcon(heading)).toBe(icon));

  it('hashes a heading without keywords into one of five icons, the same each time', () => {
    const icon = sectionIcon('Zz');
    expect(['square', 'diamond', 'hexagon', 'bookmark', 'layers']).toContain(icon);
    // h = 90 × 31 + 122 = 2912; 2912 mod 5 = 2.
    expect(icon).toBe('hexagon');
  });

  it('dates a reference from its label, else from the fallback', () => {
    expect(referenceDate('Paper, 2021-05-03')).toEqual({ date: '2021-05-03', fromFallback: false });
    expect(referenceDate('Smith 1999 edition', '2024')).toEqual({ date: '1999', fromFallback: false });
    expect(referenceDate('x2021', '2024')).toEqual({ date: '2024', fromFallback: true });
    expect(referenceDate('none')).toBeUndefined();
  });

  // Sources are dated by their conversation when it had a date; the raw import time is never shown.
  it.each([
    { name: 'the latest source, in English', sources: ['2025-03-02T12:00:00.000Z', '2025-06-15T12:00:00.000Z'], last: '2026-12-14T19:31:10.115Z', lang: 'en', want: 'June 15, 2025' },
    { name: 'a source in German', sources: ['2025-06-15T12:00:00.000Z'], last: '2026-12-14T19:31:10.115Z', lang: 'de', want: '15. Juni 2025' },
    { name: 'a source in Chinese', sources: ['2025-06-15T12:00:00.000Z'], last: null, lang: 'zh', want: '2025年6月15日' },
    { name: 'no source: the last import', sources: [], last: '2026-12-14T12:31:10.115Z', lang: 'en', want: 'December 14, 2026' },
    { name: 'unreadable source times: the last import', sources: ['soon'], last: '2026-12-14T12:00:00.000Z', lang: 'en', want: 'December 14, 2026' },
    { name: 'nothing readable', sources: [], last: 'x', lang: 'en', want: null },
  ])('dates references without a date of their own from $name', ({ sources, last, lang, want }) => {
    expect(referenceFallbackDate(sources.map((importedAt) => ({ importedAt })), last, lang)).toBe(want);
  });

  it('offers an annotation to its best piece and the later ones, to every piece when it matches nowhere', () => {
    const pieces = ['alpha beta', 'gamma beta', '```\ndelta\n```'];
    const a = (id: string, quote: string) => ({ id, quote, prefix: '', suffix: '' });
    const result = distributeAnnotations(pieces, [a('x', 'gamma'), a('y', 'zeta'), a('z', 'delta'), a('w', 'beta')]);
    expect(result.pieces.map((p) => p.map((n) => n.id))).toEqual([['y', 'w'], ['x', 'y', 'w'], ['x', 'y', 'w']]);
    expect([...result.inCode]).toEqual(['z']);
  });

  it('lists as unanchored the unmarked annotations whose quote vanished or lies in code', () => {
    const body = 'Some **bold** text and more.\n\n```\ncode words\n```';
    const a = (id: string, quote: string) => ({ id, quote, prefix: '', suffix: '' });
    const list = [a('marked', 'Some'), a('gone', 'vanished'), a('code', 'code words'), a('crossing', 'bold text')];
    // A quote across formatting never anchors, so it is listed too.
    expect([...unanchoredIds(body, list, new Map([['marked', 0]]))]).toEqual(['gone', 'code', 'crossing']);
  });
});
