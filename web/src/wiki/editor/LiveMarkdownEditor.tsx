// The live Markdown editor: Markdown edited as text while it reads almost as
// rendered. Used for page bodies and for the notes of the sources workspace.
import { closeBrackets, closeBracketsKeymap } from '@codemirror/autocomplete';
import { defaultKeymap, history, historyKeymap, redo, undo } from '@codemirror/commands';
import { Annotation, Compartment, Facet, Transaction, type Extension } from '@codemirror/state';
import { drawSelection, EditorView, keymap, placeholder as placeholderText, tooltips } from '@codemirror/view';
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import 'katex/dist/katex.min.css';
import { isEditableTarget } from '../../model/pageUndo';
import MarkdownView from '../MarkdownView';
import { codeArrowDown, codeArrowUp, liveBlocks, HeightCache } from './blocks';
import { bracketPairs, formatKeymap, listKeymap, renumberOnBreaks, runFormat, wrapSelectionOnType } from './commands';
import { cycleHeading, type FormatId } from './format';
import LiveTable from './LiveTable';
import { liveMarks } from './liveMarks';
import { editorMenu } from './menu';
import { keepLineEnds, lineEndsOf, textWithLineEnds, withNewlines } from './lineEnds';
import { lineEdits, merge3, type MergeResult } from './merge';
import { selectionReport, type SelectionReport } from './selection';
import { slashMenu } from './slash';
import { liveMarkdownLanguage } from './syntax';
import { flushOpenCells, openCellRanges } from './tableRegistry';
import { editorText, type EditorTextKey } from './texts';
import { liveTheme } from './theme';
import { MenuIcon, type MenuIconName } from '../../shell/widgets/MenuIcon';

export interface LiveEditorHandle {
  /** Merges a newer outside text into the editor; the result tells the conflicts. */
  mergeExternal: (base: string, theirs: string) => MergeResult;
  /** Writes an open table cell into the text. */
  flushPending: () => void;
  view: EditorView;
}

export interface LiveMarkdownEditorProps {
  /** The initial text; read only when the editor is created. */
  value: string;
  onChange?: (text: string) => void;
  onReady?: (handle: LiveEditorHandle | null) => void;
  /** Draws images inside rendered blocks. */
  renderImage?: (image: { src: string; alt: string }) => ReactNode;
  className?: string;
  /** Host extensions, added last. */
  extensions?: Extension[];
  onSelection?: (report: SelectionReport | null) => void;
  /** Takes the focus, caret at the start, when created with an empty text. */
  focusWhenEmpty?: boolean;
  /** Shown while the text is empty. */
  placeholder?: string;
}

/** Marks the transactions of mergeExternal, which never reach onChange. */
export const externalMerge = Annotation.define<boolean>();

/** The wiki-link renderer a host may give (through extensions) for links inside rendered blocks and tables. */
export const wikiLinkRenderer = Facet.define<(target: string, children: ReactNode) => ReactNode, ((target: string, children: ReactNode) => ReactNode) | null>({
  combine: (values) => values[0] ?? null,
});

/** Merges theirs into the editor's text against base, outside the undo history; the result keeps the merged text's line ends. */
export function mergeIntoView(view: EditorView, historyCompartment: Compartment, base: string, theirs: string): MergeResult {
  let ours = textWithLineEnds(view.state);
  let result = merge3(base, ours, theirs);
  let edits = lineEdits(view.state.doc.toString(), withNewlines(result.text));
  const cells = openCellRanges(view);
  if (cells.some(([a, b]) => edits.some((e) => e.from <= b && e.to >= a))) {
    flushOpenCells(view);
    ours = textWithLineEnds(view.state);
    result = merge3(base, ours, theirs);
    edits = lineEdits(view.state.doc.toString(), withNewlines(result.text));
  }
  if (edits.length || result.text !== ours) {
    view.dispatch({ changes: edits, effects: lineEndsOf(result.text), annotations: [Transaction.addToHistory.of(false), externalMerge.of(true)] });
  }
  view.dispatch({ effects: historyCompartment.reconfigure([]) });
  view.dispatch({ effects: historyCompartment.reconfigure(history()) });
  return result;
}

/** Top edge of the touch format bar while it is shown, per editor. */
const formatBarTop = new WeakMap<EditorView, number>();

/** Tooltips stay out of the format bar's area. */
const tooltipsAboveBar = tooltips({
  tooltipSpace: (view) => ({
    top: 0,
    left: 0,
    right: window.innerWidth,
    bottom: formatBarTop.get(view) ?? window.innerHeight,
  }),
});

/** The editor's own extensions, before the host's. */
export function liveEditorExtensions(options: {
  historyCompartment: Compartment;
  renderImage?: (image: { src: string; alt: string }) => ReactNode;
  onSelection?: (report: SelectionReport | null) => void;
  onDocChange?: (text: string) => void;
  cache?: HeightCache;
}): Extension[] {
  const { renderImage } = options;
  return [
    options.historyCompartment.of(history()),
    drawSelection(),
    tooltipsAboveBar,
    EditorView.lineWrapping,
    liveMarkdownLanguage(),
    liveTheme,
    liveMarks,
    liveBlocks(
      {
        render: (source, view) => <MarkdownView text={source} renderImage={renderImage} renderWikiLink={view.state.facet(wikiLinkRenderer) ?? undefined} />,
        renderTable: (source, view, at) => {
          const wiki = view.state.facet(wikiLinkRenderer) ?? undefined;
          return <LiveTable source={source} view={view} at={at} renderWikiLink={wiki} />;
        },
      },
      options.cache,
    ),
    slashMenu,
    listKeymap,
    formatKeymap,
    keymap.of([
      { key: 'ArrowUp', run: codeArrowUp },
      { key: 'ArrowDown', run: codeArrowDown },
    ]),
    wrapSelectionOnType,
    bracketPairs,
    closeBrackets(),
    keymap.of([...closeBracketsKeymap, ...defaultKeymap, ...historyKeymap]),
    renumberOnBreaks,
    editorMenu,
    ...(options.onSelection ? [selectionReport(options.onSelection)] : []),
    EditorView.updateListener.of((u) => {
      if (!u.docChanged || !options.onDocChange) return;
      if (u.transactions.every((tr) => !tr.docChanged || tr.annotation(externalMerge))) return;
      options.onDocChange(textWithLineEnds(u.state));
    }),
  ];
}

export default function LiveMarkdownEditor(props: LiveMarkdownEditorProps) {
  const box = useRef<HTMLDivElement | null>(null);
  const [view, setView] = useState<EditorView | null>(null);
  const latest = useRef(props);
  latest.current = props;

  useLayoutEffect(() => {
    const historyCompartment = new Compartment();
    const p = latest.current;
    const v = new EditorView({
      parent: box.current!,
      doc: p.value,
      extensions: [
        keepLineEnds(p.value),
        liveEditorExtensions({
          historyCompartment,
          renderImage: (img) => latest.current.renderImage?.(img) ?? null,
          onSelection: p.onSelection ? (r) => latest.current.onSelection?.(r) : undefined,
          onDocChange: (text) => latest.current.onChange?.(text),
        }),
        ...(p.placeholder ? [placeholderText(p.placeholder)] : []),
        ...(p.extensions ?? []),
      ],
    });
    setView(v);
    latest.current.onReady?.({
      view: v,
      mergeExternal: (base, theirs) => mergeIntoView(v, historyCompartment, base, theirs),
      flushPending: () => void flushOpenCells(v),
    });
    let frame = 0;
    // An editor that appears late (its code still loading) leaves the focus in a field the
    // user has gone on to type in, such as the file tree's name of the next new note.
    if (p.focusWhenEmpty && p.value.trim() === '') frame = requestAnimationFrame(() => !isEditableTarget(document.activeElement) && v.focus());
    return () => {
      cancelAnimationFrame(frame);
      flushOpenCells(v);
      latest.current.onReady?.(null);
      v.destroy();
      setView(null);
    };
  }, []);

  return (
    <div data-live-editor="" className={props.className}>
      <div ref={box} />
      {view && <FormatBar view={view} />}
    </div>
  );
}

// ---------------------------------------------------------------------------
// Format bar for touch input

type BarCommand = { id: string; icon: MenuIconName; label: EditorTextKey; run: (view: EditorView) => void };

const format = (id: FormatId) => (view: EditorView) => void runFormat(view, id);

const MAIN: BarCommand[] = [
  { id: 'bold', icon: 'bold', label: 'editor.menu.bold', run: format('bold') },
  { id: 'italic', icon: 'italic', label: 'editor.menu.italic', run: format('italic') },
  { id: 'highlight', icon: 'highlight', label: 'editor.menu.highlight', run: format('highlight') },
  {
    id: 'heading',
    icon: 'heading',
    label: 'editor.menu.heading',
    run: (view) => {
      const e = cycleHeading(view.state.doc.toString(), view.state.selection.main.head);
      view.dispatch({ changes: { from: e.from, to: e.to, insert: e.insert }, selection: { anchor: e.selFrom }, userEvent: 'input.format' });
    },
  },
  { id: 'ul', icon: 'ul', label: 'editor.menu.ul', run: format('ul') },
];

const MORE: BarCommand[] = [
  { id: 'task', icon: 'task', label: 'editor.menu.task', run: format('task') },
  { id: 'ol', icon: 'ol', label: 'editor.menu.ol', run: format('ol') },
  { id: 'quote', icon: 'quote', label: 'editor.menu.quote', run: format('quote') },
  { id: 'link', icon: 'link', label: 'editor.menu.link', run: format('link') },
  { id: 'strike', icon: 'strike', label: 'editor.menu.strike', run: format('strike') },
  { id: 'code', icon: 'code', label: 'editor.menu.code', run: format('code') },
  { id: 'undo', icon: 'undo', label: 'editor.menu.undo', run: (v) => void undo(v) },
  { id: 'redo', icon: 'redo', label: 'editor.menu.redo', run: (v) => void redo(v) },
];

const BAR_GAP = 16;
const CARET_GAP = 8;

/** Whether the on-screen keyboard is up: the visible viewport below 75 % of the tallest seen at this width. */
export function keyboardUp(viewportHeight: number, width: number, tallest: Map<number, number>): boolean {
  const max = Math.max(tallest.get(width) ?? 0, viewportHeight);
  tallest.set(width, max);
  return viewportHeight < 0.75 * max;
}

function FormatBar({ view }: { view: EditorView }) {
  const [shown, setShown] = useState(false);
  const [bottom, setBottom] = useState(0);
  const [more, setMore] = useState(false);
  const bar = useRef<HTMLDivElement | null>(null);

  useEffect(() => {
    const vv = window.visualViewport;
    if (!vv || typeof window.matchMedia !== 'function') return;
    const tallest = new Map<number, number>();
    const check = () => {
      const coarse = !window.matchMedia('(pointer: fine)').matches;
      const up = keyboardUp(vv.height, vv.width, tallest);
      setShown(coarse && view.hasFocus && up);
      setBottom(vv.offsetTop + vv.height);
    };
    vv.addEventListener('resize', check);
    vv.addEventListener('scroll', check);
    view.contentDOM.addEventListener('focus', check);
    view.contentDOM.addEventListener('blur', check);
    check();
    return () => {
      vv.removeEventListener('resize', check);
      vv.removeEventListener('scroll', check);
      view.contentDOM.removeEventListener('focus', check);
      view.contentDOM.removeEventListener('blur', check);
    };
  }, [view]);

  // While shown, the content makes room for the bar and the caret stays above it.
  useEffect(() => {
    if (!shown) return;
    const height = bar.current?.offsetHeight ?? 0;
    view.contentDOM.style.paddingBottom = `${height + BAR_GAP}px`;
    formatBarTop.set(view, bottom - height);
    let lastHead = -1;
    let lastLength = -1;
    const keep = () => {
      const head = view.state.selection.main.head;
      if (head === lastHead && view.state.doc.length === lastLength) return;
      lastHead = head;
      lastLength = view.state.doc.length;
      const caret = view.coordsAtPos(head);
      const limit = bottom - height - CARET_GAP;
      if (caret && caret.bottom > limit) window.scrollBy(0, caret.bottom - limit);
    };
    const timer = setInterval(keep, 100);
    return () => {
      clearInterval(timer);
      formatBarTop.delete(view);
      view.contentDOM.style.paddingBottom = '';
    };
  }, [shown, bottom, view]);

  if (!shown) return null;
  const run = (c: BarCommand) => {
    c.run(view);
    setMore(false);
    view.focus();
  };
  const button = (c: BarCommand) => (
    <button key={c.id} type="button" aria-label={editorText(c.label)} onPointerDown={(e) => e.preventDefault()} onMouseDown={(e) => e.preventDefault()} onClick={() => run(c)}>
      <MenuIcon name={c.icon} />
    </button>
  );
  return (
    <div
      ref={bar}
      role="toolbar"
      aria-label={editorText('editor.menu.formatBar')}
      className="cm-format-bar"
      style={{
        position: 'fixed',
        left: 0,
        right: 0,
        top: bottom,
        transform: 'translateY(-100%)',
        zIndex: 40,
        background: 'var(--color-surface)',
        boxShadow: 'var(--shadow-pop)',
        padding: 4,
      }}
    >
      {more && (
        <div className="cm-format-more" style={{ display: 'flex', flexWrap: 'wrap', gap: 4 }}>
          {MORE.map(button)}
        </div>
      )}
      <div className="cm-format-main" style={{ display: 'flex', gap: 4 }}>
        {MAIN.map(button)}
        <button
          type="button"
          aria-label={editorText('editor.menu.more')}
          aria-expanded={more}
          onPointerDown={(e) => e.preventDefault()}
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => setMore((m) => !m)}
        >
          <MenuIcon name="more" />
        </button>
      </div>
    </div>
  );
}
