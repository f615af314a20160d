// @vitest-environment jsdom
// A long page in the reading view: drawn in runs, the first lines at once and
// the rest step by step, with body offsets, in-place edits, annotations and
// concept links as one drawing of the whole page would give them.
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import '../../shell/i18n';
import { buildConceptTable } from '../markdown/concepts';
import { replaceParsePort } from '../markdown/parsing';
import * as pipeline from '../markdown/pipeline';
import { heldPorts } from '../testing/parsePorts';
import { useInlineEditState, type EditSnapshot } from './inlineEdit';
import { FIRST_LINES } from './drawnRuns';
import { sectionIcon } from './sectionIcon';
import WikiPageView from './WikiPageView';

vi.mock('mermaid', () => ({ default: { initialize: vi.fn(), render: vi.fn(async () => ({ svg: '<svg></svg>' })) } }));
// Counts drawings: every drawing of a run builds its page stages once.
vi.mock('../markdown/pipeline', async (original) => {
  const actual = await original<typeof import('../markdown/pipeline')>();
  return { ...actual, pagePlugins: vi.fn(actual.pagePlugins) };
});
const drawings = () => vi.mocked(pipeline.pagePlugins).mock.calls.length;
// Counts drawings of top sections: each draws its heading's icon once.
vi.mock('./sectionIcon', async (original) => {
  const actual = await original<typeof import('./sectionIcon')>();
  return { ...actual, sectionIcon: vi.fn(actual.sectionIcon) };
});
const sectionDrawings = () => vi.mocked(sectionIcon).mock.calls.length;

const PAGE_ID = 'n_0001_long';
const concepts = buildConceptTable([{ id: 'n_0002_graf', title: 'Graph theory' }]);

/** Paragraphs "Paragraph i." with blank lines between them; `extra` replaces some by index. */
function body(count: number, extra: Record<number, string> = {}): string {
  return Array.from({ length: count }, (_, i) => extra[i] ?? `Paragraph ${i}.`).join('\n\n');
}

function Host({ initial, annotations }: { initial: string; annotations?: { id: string; quote: string; prefix: string; suffix: string; hasNote: boolean }[] }) {
  const [snapshot, setSnapshot] = useState<EditSnapshot>({ title: 'T', bodyMd: initial, summary: '' });
  const editable = useInlineEditState({ snapshot, allowed: true, onApply: (after) => setSnapshot(after), onStale: () => undefined });
  (window as unknown as { setBody: (b: string) => void }).setBody = (bodyMd) => setSnapshot((s) => ({ ...s, bodyMd }));
  return (
    <WikiPageView
      page={{ id: PAGE_ID, body: snapshot.bodyMd, summary: '' }}
      editable={editable}
      collapseKey={PAGE_ID}
      annotations={annotations}
      conceptTable={concepts}
    />
  );
}

const pending = (root: Element) => root.querySelectorAll('[data-run-pending]').length;
// Steps follow frames: on a busy machine they take a while, so the wait is long.
const drawnWhole = (root: Element) => vi.waitFor(() => expect(pending(root)).toBe(0), { timeout: 60000, interval: 20 });

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  vi.clearAllMocks();
});

describe('a long page in runs', () => {
  it('draws the first lines at once, the rest step by step, every block at its own body offsets', { timeout: 90000 }, async () => {
    const text = body(800);
    const { container } = render(<Host initial={text} />);
    const first = container.querySelectorAll('[data-edit-range]').length;
    expect(first).toBeGreaterThanOrEqual(FIRST_LINES / 2 - 60);
    expect(first).toBeLessThan(800);
    expect(pending(container)).toBeGreaterThan(0);
    // A run not drawn yet stands at its body offset.
    const waiting = container.querySelector<HTMLElement>('[data-run-pending]')!;
    expect(text.slice(Number(waiting.dataset.src)).startsWith('Paragraph ')).toBe(true);
    await drawnWhole(container);
    const blocks = [...container.querySelectorAll<HTMLElement>('[data-edit-range]')];
    expect(blocks).toHaveLength(800);
    blocks.forEach((el, i) => {
      const [from, to] = el.dataset.editRange!.split(':').map(Number);
      expect(text.slice(from, to)).toBe(`Paragraph ${i}.`);
      expect(el.dataset.src).toBe(String(from));
    });
  });

  it('redraws only the run being edited while typing, and saves at the body offsets', { timeout: 90000 }, async () => {
    const text = body(800);
    const { container } = render(<Host initial={text} />);
    await drawnWhole(container);
    const target = [...container.querySelectorAll<HTMLElement>('p[data-edit-range]')].find((p) => p.textContent === 'Paragraph 700.')!;
    fireEvent.doubleClick(target);
    const field = container.querySelector('p.zemro-editing textarea') as HTMLTextAreaElement;
    expect(field.value).toBe('Paragraph 700.');
    const before = drawings();
    for (const typed of ['Paragraph 700!', 'Paragraph 700!!']) fireEvent.change(field, { target: { value: typed } });
    expect(drawings() - before).toBe(2);
    fireEvent.keyDown(field, { key: 'Enter', ctrlKey: true });
    await drawnWhole(container);
    const saved = [...container.querySelectorAll<HTMLElement>('p[data-edit-range]')].find((p) => p.textContent === 'Paragraph 700!!')!;
    const [from, to] = saved.dataset.editRange!.split(':').map(Number);
    expect(to - from).toBe('Paragraph 700!!'.length);
    // Runs before the edit were kept; the edited run and those after it moved and were drawn again.
    const last = [...container.querySelectorAll<HTMLElement>('p[data-edit-range]')].at(-1)!;
    expect(last.textContent).toBe('Paragraph 799.');
    expect(last.dataset.src).toBe(String(text.length + 1 - 'Paragraph 799.'.length));
  });

  it('links a concept and marks an annotation once per page, in reading order, across kept and redrawn runs', { timeout: 90000 }, async () => {
    const text = body(800, { 10: 'Graph theory starts here with shared words.', 650: 'Graph theory again, shared words too.' });
    const annotations = [{ id: 'a1', quote: 'shared words', prefix: '', suffix: '', hasNote: false }];
    const { container } = render(<Host initial={text} annotations={annotations} />);
    await drawnWhole(container);
    const linkedIn = () => [...container.querySelectorAll('a.zemro-concept')].map((a) => a.closest('p')!.textContent!.slice(0, 20));
    const markedIn = () => [...container.querySelectorAll('mark.zemro-annot')].map((m) => m.closest('p')!.textContent!.slice(0, 20));
    expect(linkedIn()).toEqual(['Graph theory starts ']);
    expect(markedIn()).toEqual(['Graph theory starts ']);

    // An edit in a later run keeps the earlier run's claims.
    const late = [...container.querySelectorAll<HTMLElement>('p[data-edit-range]')].find((p) => p.textContent === 'Paragraph 750.')!;
    fireEvent.doubleClick(late);
    fireEvent.change(container.querySelector('p.zemro-editing textarea')!, { target: { value: 'Paragraph 750 changed.' } });
    expect(linkedIn()).toEqual(['Graph theory starts ']);
    expect(markedIn()).toEqual(['Graph theory starts ']);
    fireEvent.keyDown(container.querySelector('p.zemro-editing textarea')!, { key: 'Escape' });

    // Once the first holder is gone, the later run claims both.
    act(() => (window as unknown as { setBody: (b: string) => void }).setBody(text.replace('Graph theory starts here with shared words.', 'Nothing here.')));
    await drawnWhole(container);
    expect(linkedIn()).toEqual(['Graph theory again, ']);
    expect(markedIn()).toEqual(['Graph theory again, ']);
  });

  it('draws a section again only when runs of it are drawn, with concept links once per page across kept sections', { timeout: 90000 }, async () => {
    // 200 sections of ten lines: the first sixty or so are drawn at once, the rest by steps.
    const sections = (late: string) =>
      Array.from({ length: 200 }, (_, i) => `## Section ${i}\n\n${i === 5 ? 'Graph theory early.' : i === 180 ? late : `Paragraph ${i}.`}\n\nOne.\n\nTwo.\n\nThree.\n\nFour.`).join('\n\n');
    const text = sections('Graph theory late.');
    const { container } = render(<Host initial={text} />);
    const first = sectionDrawings();
    expect(first).toBe(200);
    expect(pending(container)).toBeGreaterThan(0);
    await drawnWhole(container);
    // Each section drawn at most once more, when its run came: not again at every step.
    expect(sectionDrawings() - first).toBeLessThan(200);
    const linkedIn = () => [...container.querySelectorAll('a.zemro-concept')].map((a) => a.closest('p')!.textContent);
    expect(linkedIn()).toEqual(['Graph theory early.']);

    // Once the early holder is gone, the late section, kept until then, claims the link.
    act(() => (window as unknown as { setBody: (b: string) => void }).setBody(text.replace('Graph theory early.', 'Nothing here.')));
    await drawnWhole(container);
    expect(linkedIn()).toEqual(['Graph theory late.']);
  });
});

describe('a page whose runs are parsed in the worker', () => {
  let before: ReturnType<typeof replaceParsePort> | undefined;
  afterEach(() => {
    if (before !== undefined) replaceParsePort(before);
    before = undefined;
  });

  it("links a concept in reading order when an earlier run's tree comes after a later run is drawn, and edits it in place at its body offsets", { timeout: 90000 }, async () => {
    const { factory, answerAll } = heldPorts();
    before = replaceParsePort(factory);
    // The first run is long enough for the worker; the second, short, is parsed at once.
    const first = `${'Words of a long paragraph. '.repeat(120)}Graph theory first.`;
    const text = body(100, { 0: first, 50: 'Graph theory later.' });
    const { container } = render(<Host initial={text} />);
    const linkedIn = () => [...container.querySelectorAll('a.zemro-concept')].map((a) => a.closest('p')!.textContent!.slice(-19));
    expect(container.querySelector('[data-md-pending]')).not.toBeNull();
    expect(linkedIn()).toEqual(['Graph theory later.']);
    await act(async () => answerAll());
    expect(container.querySelector('[data-md-pending]')).toBeNull();
    expect(linkedIn()).toEqual(['Graph theory first.']);

    // In place, the long paragraph opens over its own source.
    const target = container.querySelector<HTMLElement>('p[data-edit-range]')!;
    expect(target.dataset.editRange).toBe(`0:${first.length}`);
    fireEvent.doubleClick(target);
    const field = container.querySelector('p.zemro-editing textarea') as HTMLTextAreaElement;
    expect(field.value).toBe(first);

    // Saved, the run waits for its new tree: the old one stands in, not editable, for its offsets are the old text's.
    const changed = `Changed. ${first}`;
    fireEvent.change(field, { target: { value: changed } });
    fireEvent.keyDown(field, { key: 'Enter', ctrlKey: true });
    expect(container.querySelector('p')!.textContent).toBe(first);
    expect(container.querySelector('p')!.hasAttribute('data-edit-range')).toBe(false);
    await act(async () => answerAll());
    const edited = [...container.querySelectorAll<HTMLElement>('p[data-edit-range]')];
    expect(edited[0].textContent).toBe(changed);
    expect(edited[0].dataset.editRange).toBe(`0:${changed.length}`);
    const later = edited.find((p) => p.textContent === 'Graph theory later.')!;
    const [from, to] = later.dataset.editRange!.split(':').map(Number);
    expect(text.replace(first, changed).slice(from, to)).toBe('Graph theory later.');
  });
});
