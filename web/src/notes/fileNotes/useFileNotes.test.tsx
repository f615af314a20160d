// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useRef } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import '../../shell/i18n';
import { addDesktopTexts } from '../../shell/i18n/desktopTexts';
import { useSourcesStore } from '../../sources/sourcesStore';
import MarkdownView from '../../wiki/MarkdownView';
import { resetFileAnnotations, setFileAnnotationRepository, type FileAnnotation } from './fileAnnotationStore';
import { setHighlightPlatform } from './highlights';
import { rangeOf } from './textAnchors';
import { useFileNotes } from './useFileNotes';

Range.prototype.getClientRects = () => Object.assign([], { item: () => null }) as unknown as DOMRectList;
Range.prototype.getBoundingClientRect = () => new DOMRect();

const W = '/ws';
let rows: FileAnnotation[] = [];
let drawn: Map<string, number>;

function TextView({ text, kind = 'text', onAsk, inside = false }: { text: string; kind?: 'text' | 'markdown'; onAsk?: (ask: unknown) => void; inside?: boolean }) {
  const article = useRef<HTMLDivElement>(null);
  const notes = useFileNotes({ path: 'logs/run.txt', kind, active: true, article, text, onAsk });
  return (
    <>
      <div ref={article}>
        {kind === 'text' ? <pre>{text}</pre> : <MarkdownView text={text} annotations={notes.annotations} />}
        {inside && notes.ui}
      </div>
      {!inside && notes.ui}
    </>
  );
}

function select(start: number, end: number) {
  const range = rangeOf(document.querySelector('pre') ?? document.querySelector('p')!, { start, end })!;
  const selection = window.getSelection()!;
  selection.removeAllRanges();
  selection.addRange(range);
  fireEvent.mouseUp(document);
}

const toolbar = () => Array.from(document.querySelectorAll('.zemro-selection-toolbar button'), (b) => b.getAttribute('data-action'));

beforeEach(() => {
  addDesktopTexts();
  localStorage.clear();
  resetFileAnnotations();
  useSourcesStore.setState({ workspace: W });
  rows = [];
  drawn = new Map();
  setFileAnnotationRepository({
    listFileAnnotations: async () => rows.map((r) => ({ ...r })),
    putFileAnnotation: async (a) => void (rows = [...rows.filter((r) => r.id !== a.id), a]),
    deleteFileAnnotation: async (id) => void (rows = rows.filter((r) => r.id !== id)),
    deleteFileAnnotations: async () => {},
    annotatedFiles: async () => [],
    moveFileAnnotations: async () => {},
  });
  class FakeHighlight {
    size: number;
    constructor(...ranges: AbstractRange[]) {
      this.size = ranges.length;
    }
  }
  setHighlightPlatform(() => ({ registry: { set: (name, h) => drawn.set(name, (h as FakeHighlight).size), delete: (name) => drawn.delete(name) }, Highlight: FakeHighlight }));
});
afterEach(() => {
  cleanup();
  setHighlightPlatform(null);
  setFileAnnotationRepository(null);
});

const note = (quote: string, overrides: Partial<FileAnnotation> = {}): FileAnnotation => ({
  id: quote,
  workspace: W,
  path: 'logs/run.txt',
  quote,
  prefix: '',
  suffix: '',
  color: 'powder',
  note: '',
  createdAt: '2026-01-01T00:00:00Z',
  updatedAt: '2026-01-01T00:00:00Z',
  ...overrides,
});

describe('file notes on a text view', () => {
  const TEXT = `first line\nsecond line with words\n${'z'.repeat(450)}\n`;

  it('offers Highlight, Note and Ask for a fitting selection, only Ask for 401 characters or across a note', async () => {
    rows = [note('with', { color: 'sage' })];
    render(<TextView text={TEXT} onAsk={() => {}} />);
    await screen.findByText('Notes (1)');
    select(0, 5);
    expect(toolbar()).toEqual(['ask', 'highlight', 'note']);
    const z = TEXT.indexOf('z');
    select(z, z + 401);
    expect(toolbar()).toEqual(['ask']);
    select(TEXT.indexOf('line with'), TEXT.indexOf('words'));
    expect(toolbar()).toEqual(['ask']);
  });

  it('shows no toolbar for a refused selection when asking is not possible', async () => {
    render(<TextView text={TEXT} />);
    const z = TEXT.indexOf('z');
    select(z, z + 401);
    expect(toolbar()).toEqual([]);
  });

  it('highlights a selection in the last colour, draws it, and asks with the line', async () => {
    localStorage.setItem('zemro.annotColor', 'blush');
    const asked: unknown[] = [];
    render(<TextView text={TEXT} onAsk={(a) => asked.push(a)} />);
    select(TEXT.indexOf('second'), TEXT.indexOf(' line with'));
    await act(async () => fireEvent.click(document.querySelector('[data-action="highlight"]')!));
    expect(rows).toMatchObject([{ workspace: W, path: 'logs/run.txt', quote: 'second', prefix: 'first line\n', suffix: ' line with words\nzzzzzzzzzzzzz', color: 'blush' }]);
    expect(drawn).toEqual(new Map([['zemro-file-blush', 1]]));
    select(TEXT.indexOf('words'), TEXT.indexOf('words') + 5);
    fireEvent.click(document.querySelector('[data-action="ask"]')!);
    expect(asked).toEqual([{ text: 'words', locator: { line: 2 } }]);
  });

  it('lists notes with their lines, the lost ones struck through and last', async () => {
    rows = [note('gone', { createdAt: '2026-01-01T00:00:00Z' }), note('second', { createdAt: '2026-01-02T00:00:00Z', note: 'why' })];
    render(<TextView text={TEXT} />);
    fireEvent.click(await screen.findByText('Notes (2)'));
    const items = Array.from(document.querySelectorAll('.zemro-page-note'), (b) => b.textContent);
    expect(items).toEqual(['Line 2secondwhy', 'Text not foundgone']);
    expect(document.querySelector('[data-orphan] .is-orphan')?.textContent).toBe('gone');
    expect(drawn).toEqual(new Map([['zemro-file-powder', 1], ['zemro-file-note', 1]]));
    fireEvent.click(document.querySelectorAll('.zemro-page-note')[0]);
    expect(screen.getByRole('dialog').textContent).toContain('Line 2');
  });
});

describe('file notes on a rendered page', () => {
  it('marks anchored notes and lists the ones whose text is gone as not found, also with the list inside the page', async () => {
    rows = [note('kept words'), note('edited away')];
    render(<TextView kind="markdown" inside text={'Some kept words here.\n'} />);
    fireEvent.click(await screen.findByText('Notes (2)'));
    expect(document.querySelector('mark.zemro-annot')?.getAttribute('data-annot-id')).toBe('kept words');
    expect(Array.from(document.querySelectorAll('.zemro-page-note'), (b) => b.textContent)).toEqual(['kept words', 'Text not foundedited away']);
  });
});

