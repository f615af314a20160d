// In-place editing inside MarkdownView: each rendered block, table cell and
// task box becomes an editor of exactly its own source range.
import type { Element } from 'hast';
import { createContext, useContext, type MouseEvent, type ReactNode } from 'react';
import type { ExtraProps } from 'react-markdown';
import { caretOffsetFromPoint, rememberOpeningPointer } from './caret';
import InlineTextEditor from './InlineTextEditor';
import SourceBlockEditor from './SourceBlockEditor';
import './reading.css';

/** One per rendered piece of a body; ranges are body offsets. */
export interface SeamlessEditConfig {
  baseOffset: number;
  active: [number, number] | null;
  insertAfter: [number, number] | null;
  draft: string;
  caret: number | null;
  onOpen: (start: number, end: number, text: string, caret: number | null) => void;
  onDraftChange: (text: string) => void;
  onSave: () => void;
  onCancel: () => void;
  onReplace: (start: number, end: number, expected: string, replacement: string) => void;
}

type Renderer = (props: Record<string, unknown> & ExtraProps) => ReactNode;

interface Ctx {
  config: SeamlessEditConfig;
  /** The piece's text: rendered offsets are offsets into it. */
  text: string;
  renderFence: (pre: Element | undefined, onEditSource?: () => void) => ReactNode;
}

/** Blocks inside a quote or a list are edited with their outer block. */
const Nested = createContext(false);
/** The task list item around a check box: its body start and source. */
const TaskItem = createContext<{ start: number; source: string } | null>(null);

const SEAMLESS = ['p', 'blockquote', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6'] as const;
const SOURCE = ['ul', 'ol', 'table', 'pre', 'hr'] as const;
const TASK = /^[ \t]*(?:[-*+]|\d+[.)])[ \t]+(\[[ xX]\])/;

function rangeOf(node: Element | undefined, base: number): [number, number] | null {
  const start = node?.position?.start.offset;
  const end = node?.position?.end.offset;
  return start === undefined || end === undefined ? null : [base + start, base + end];
}

const sameRange = (a: [number, number] | null, b: [number, number] | null) => !!a && !!b && a[0] === b[0] && a[1] === b[1];

function classes(...names: (string | false | undefined | null)[]): string {
  return names.filter(Boolean).join(' ');
}

/** The cell text as typed, made safe for a table row: one line, every bare `|` escaped. */
export function cleanCellDraft(text: string): string {
  let out = '';
  for (const c of text.replace(/\r\n|\r|\n/g, ' ')) out += c === '|' && !out.endsWith('\\') ? '\\|' : c;
  return out;
}

/**
 * The source range of a table cell: without its pipes and the blanks inside
 * them; an empty cell stands after the space that follows its pipe, so typing
 * into it reads "| x |".
 */
export function cellSourceRange(source: string, start: number, end: number): [number, number] {
  const inner = source[start] === '|' ? start + 1 : start;
  let to = end;
  if (to > inner && source[to - 1] === '|' && source[to - 2] !== '\\') to--;
  let from = inner;
  while (from < to && (source[from] === ' ' || source[from] === '\t')) from++;
  while (to > from && (source[to - 1] === ' ' || source[to - 1] === '\t')) to--;
  if (from === to) {
    const at = inner < end && (source[inner] === ' ' || source[inner] === '\t') ? inner + 1 : inner;
    return [at, at];
  }
  return [from, to];
}

/** A cell's width for its editor: its inner width, or its content width + 1 when that is larger. */
function cellWidth(cell: HTMLElement): number {
  const style = getComputedStyle(cell);
  const inner = cell.clientWidth - (parseFloat(style.paddingLeft) || 0) - (parseFloat(style.paddingRight) || 0);
  const range = document.createRange();
  range.selectNodeContents(cell);
  const content = range.getBoundingClientRect?.().width ?? 0;
  return Math.max(inner, content > inner ? content + 1 : 0);
}

let openedCellWidth: { key: string; width: number } | null = null;

function InsertEditor({ config }: { config: SeamlessEditConfig }) {
  return (
    <p className="zemro-editing">
      <InlineTextEditor
        value={config.draft}
        caret={config.caret}
        className="zemro-seamless-editor"
        onChange={config.onDraftChange}
        onSave={config.onSave}
        onCancel={config.onCancel}
      />
    </p>
  );
}

function withInsert(ctx: Ctx, range: [number, number] | null, element: ReactNode): ReactNode {
  if (!sameRange(range, ctx.config.insertAfter)) return element;
  return (
    <>
      {element}
      <InsertEditor config={ctx.config} />
    </>
  );
}

interface BlockProps {
  tag: string;
  ctx: Ctx;
  node: Element | undefined;
  className?: string;
  rest: Record<string, unknown>;
  children: ReactNode;
}

/** Paragraphs, quotes and headings: edited where they stand, keeping their tag and look. */
function SeamlessBlock({ tag, ctx, node, className, rest, children }: BlockProps) {
  const nested = useContext(Nested);
  const Tag = tag as 'p';
  const range = rangeOf(node, ctx.config.baseOffset);
  const heading = tag.startsWith('h');
  const local = range ? ctx.text.slice(range[0] - ctx.config.baseOffset, range[1] - ctx.config.baseOffset) : '';
  const inner = tag === 'blockquote' ? <Nested.Provider value>{children}</Nested.Provider> : children;
  if (nested || !range || (heading && local.includes('\n'))) {
    return (
      <Tag className={className} {...rest}>
        {inner}
      </Tag>
    );
  }
  const attrs = { ...rest, 'data-edit-range': `${range[0]}:${range[1]}` };
  if (sameRange(range, ctx.config.active)) {
    return (
      <Tag className={classes(className, 'zemro-editable', 'zemro-editing')} {...attrs}>
        <InlineTextEditor
          value={ctx.config.draft}
          caret={ctx.config.caret}
          enterCommits={heading}
          className="zemro-seamless-editor"
          onChange={ctx.config.onDraftChange}
          onSave={ctx.config.onSave}
          onCancel={ctx.config.onCancel}
        />
      </Tag>
    );
  }
  const open = (e: MouseEvent<HTMLElement>) => {
    e.stopPropagation();
    rememberOpeningPointer(e.clientY);
    const caret = caretOffsetFromPoint(e.currentTarget, local, e.clientX, e.clientY);
    ctx.config.onOpen(range[0], range[1], local, caret ?? null);
  };
  return withInsert(
    ctx,
    range,
    <Tag className={classes(className, 'zemro-editable')} {...attrs} onDoubleClick={open}>
      {inner}
    </Tag>,
  );
}

/** Lists, whole tables, code blocks and rules: edited as their source. */
function SourceBlock({ tag, ctx, node, className, rest, children }: BlockProps) {
  const nested = useContext(Nested);
  const Tag = tag as 'ul';
  const range = rangeOf(node, ctx.config.baseOffset);
  const inner = tag === 'ul' || tag === 'ol' ? <Nested.Provider value>{children}</Nested.Provider> : children;
  const fence = tag === 'pre' ? ctx.renderFence(node) : null;
  if (nested || !range) {
    if (fence) return <>{fence}</>;
    return tag === 'hr' ? (
      <hr className={className} {...rest} />
    ) : (
      <Tag className={className} {...rest}>
        {inner}
      </Tag>
    );
  }
  const local = ctx.text.slice(range[0] - ctx.config.baseOffset, range[1] - ctx.config.baseOffset);
  if (sameRange(range, ctx.config.active)) return <SourceBlockEditor config={ctx.config} />;
  const attrs = { ...rest, 'data-edit-range': `${range[0]}:${range[1]}` };
  if (tag === 'pre' && fence !== null) {
    // Diagram fences open their whole source, with no caret.
    const openSource = () => ctx.config.onOpen(range[0], range[1], local, null);
    return withInsert(
      ctx,
      range,
      <div
        className="zemro-editable zemro-fence-edit"
        data-src={rest['data-src'] as string | undefined}
        data-edit-range={`${range[0]}:${range[1]}`}
        onDoubleClick={(e) => {
          e.stopPropagation();
          openSource();
        }}
      >
        {ctx.renderFence(node, openSource)}
      </div>,
    );
  }
  const open = (e: MouseEvent<HTMLElement>) => {
    e.stopPropagation();
    rememberOpeningPointer(e.clientY);
    const caret = caretOffsetFromPoint(e.currentTarget, local, e.clientX, e.clientY);
    ctx.config.onOpen(range[0], range[1], local, caret ?? null);
  };
  if (tag === 'hr') return withInsert(ctx, range, <hr className={classes(className, 'zemro-editable')} {...attrs} onDoubleClick={open} />);
  return withInsert(
    ctx,
    range,
    <Tag className={classes(className, 'zemro-editable')} {...attrs} onDoubleClick={open}>
      {inner}
    </Tag>,
  );
}

function TableCell({ tag, ctx, node, className, rest, children }: BlockProps) {
  const Tag = tag as 'td';
  const whole = rangeOf(node, 0);
  if (!whole) {
    return (
      <Tag className={className} {...rest}>
        {children}
      </Tag>
    );
  }
  const [from, to] = cellSourceRange(ctx.text, whole[0], whole[1]);
  const range: [number, number] = [ctx.config.baseOffset + from, ctx.config.baseOffset + to];
  const key = `${range[0]}:${range[1]}`;
  if (sameRange(range, ctx.config.active)) {
    const width = openedCellWidth?.key === key ? openedCellWidth.width : 0;
    return (
      <Tag className={classes(className, 'zemro-editing')} {...rest} data-edit-range={key}>
        <InlineTextEditor
          value={ctx.config.draft}
          caret={ctx.config.caret}
          singleLine
          className="zemro-seamless-editor zemro-cell-editor"
          style={width ? { width } : undefined}
          onChange={(text) => ctx.config.onDraftChange(cleanCellDraft(text))}
          onSave={ctx.config.onSave}
          onCancel={ctx.config.onCancel}
        />
      </Tag>
    );
  }
  const open = (e: MouseEvent<HTMLElement>) => {
    e.stopPropagation();
    openedCellWidth = { key, width: cellWidth(e.currentTarget) };
    const local = ctx.text.slice(from, to);
    const caret = caretOffsetFromPoint(e.currentTarget, local, e.clientX, e.clientY);
    ctx.config.onOpen(range[0], range[1], local, caret ?? null);
  };
  return (
    <Tag className={classes(className, 'zemro-editable')} {...rest} data-edit-range={key} onDoubleClick={open}>
      {children}
    </Tag>
  );
}

function ListItem({ ctx, node, className, rest, children }: BlockProps) {
  const start = node?.position?.start.offset;
  const end = node?.position?.end.offset;
  let task: { start: number; source: string } | null = null;
  if (start !== undefined && end !== undefined) {
    const source = ctx.text.slice(start, end);
    const match = TASK.exec(source);
    if (match) task = { start: ctx.config.baseOffset + start + match[0].length - 3, source: match[1] };
  }
  return (
    <li className={className} {...rest}>
      <TaskItem.Provider value={task}>
        <Nested.Provider value>{children}</Nested.Provider>
      </TaskItem.Provider>
    </li>
  );
}

function TaskBox({ ctx, rest }: { ctx: Ctx; rest: Record<string, unknown> }) {
  const task = useContext(TaskItem);
  if (rest.type !== 'checkbox' || !task) return <input {...rest} />;
  const checked = task.source !== '[ ]';
  return (
    <input
      type="checkbox"
      className="zemro-task-box"
      checked={checked}
      onChange={() => ctx.config.onReplace(task.start, task.start + 3, task.source, checked ? '[ ]' : '[x]')}
      onDoubleClick={(e) => e.stopPropagation()}
    />
  );
}

type Incoming = Record<string, unknown> & ExtraProps & { className?: string; children?: ReactNode };

/** The element overrides of editing; the host adds its link and citation overrides. */
export function seamlessRenderers(get: () => Ctx): Record<string, Renderer> {
  const split = (props: Incoming) => {
    const { node, className, children, ...rest } = props;
    return { node, className, children, rest };
  };
  const out: Record<string, Renderer> = {};
  for (const tag of SEAMLESS) {
    out[tag] = (props) => {
      const p = split(props as Incoming);
      return <SeamlessBlock tag={tag} ctx={get()} {...p} />;
    };
  }
  for (const tag of SOURCE) {
    out[tag] = (props) => {
      const p = split(props as Incoming);
      return <SourceBlock tag={tag} ctx={get()} {...p} />;
    };
  }
  for (const tag of ['td', 'th'] as const) {
    out[tag] = (props) => {
      const p = split(props as Incoming);
      return <TableCell tag={tag} ctx={get()} {...p} />;
    };
  }
  out.li = (props) => {
    const p = split(props as Incoming);
    return <ListItem tag="li" ctx={get()} {...p} />;
  };
  out.input = (props) => {
    const { node: _node, ...rest } = props as Incoming;
    return <TaskBox ctx={get()} rest={rest} />;
  };
  return out;
}

export type { Ctx as SeamlessContext };
