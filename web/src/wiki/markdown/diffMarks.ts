// Marks of changed text for change review: ranges of the raw text, drawn as
// spans (or whole blocks) carrying `data-diff-run` and `data-diff-group`.
import type { Element, ElementContent, Properties, Root } from 'hast';
import { element, text } from './tree';

export type DiffRange = [number, number];
export type DiffMark = 'del' | 'ins';

export interface DiffGroup {
  id: string;
  del: DiffRange[];
  ins: DiffRange[];
}

export type DiffInput = { ranges: DiffRange[] } | { del: DiffRange[]; ins: DiffRange[]; groups?: DiffGroup[] };

interface MarkedRange {
  start: number;
  end: number;
  /** Undefined for plain runs. */
  mark?: DiffMark;
  group?: string;
}

export function normalizeRanges(ranges: readonly DiffRange[]): DiffRange[] {
  const valid = ranges
    .filter(([start, end]) => Number.isFinite(start) && Number.isFinite(end) && end > start)
    .map(([start, end]) => [start, end] as DiffRange)
    .sort((a, b) => a[0] - b[0]);
  const out: DiffRange[] = [];
  for (const range of valid) {
    const last = out[out.length - 1];
    if (last && range[0] <= last[1]) last[1] = Math.max(last[1], range[1]);
    else out.push(range);
  }
  return out;
}

function groupOf(range: DiffRange, mark: DiffMark, groups: readonly DiffGroup[]): string | undefined {
  const exact = groups.find((group) => group[mark].some(([s, e]) => s === range[0] && e === range[1]));
  if (exact) return exact.id;
  return groups.find((group) => group[mark].some(([s, e]) => s >= range[0] && e <= range[1]))?.id;
}

export function markedRanges(input: DiffInput): MarkedRange[] {
  if ('ranges' in input) return normalizeRanges(input.ranges).map(([start, end]) => ({ start, end }));
  const groups = input.groups ?? [];
  const labelled = (mark: DiffMark, list: readonly DiffRange[]): MarkedRange[] =>
    normalizeRanges(list).map((range) => {
      const out: MarkedRange = { start: range[0], end: range[1], mark };
      const group = groupOf(range, mark, groups);
      if (group !== undefined) out.group = group;
      return out;
    });
  return [...labelled('del', input.del ?? []), ...labelled('ins', input.ins ?? [])].sort((a, b) => a.start - b.start);
}

function markProperties(range: MarkedRange): Properties {
  const properties: Properties = { dataDiffRun: range.mark ?? '' };
  if (range.group !== undefined) properties.dataDiffGroup = range.group;
  return properties;
}

const WHOLE_TAGS = new Set(['li', 'tr', 'p', 'blockquote']);

/**
 * The source offset of each character of a text node's value, for a value its source writes with more:
 * white space dropped at line ends and line starts (a soft break, an indented line, "\r\n") and escaping
 * backslashes. Undefined when the value cannot be read that way (an entity, say).
 */
function valueOffsets(value: string, source: string, start: number, end: number): number[] | undefined {
  const offsets: number[] = [];
  let j = start;
  for (let i = 0; i < value.length; i++) {
    while (j < end && source[j] !== value[i] && (source[j] === '\\' || /\s/.test(source[j]))) j++;
    if (j >= end || source[j] !== value[i]) return undefined;
    offsets.push(j++);
  }
  return offsets;
}

function markText(node: ElementContent & { type: 'text' }, ranges: readonly MarkedRange[], source: string | undefined): ElementContent[] | undefined {
  const start = node.position?.start.offset;
  const end = node.position?.end.offset;
  if (start === undefined || end === undefined) return undefined;
  const hits = ranges.filter((range) => range.start < end && range.end > start);
  if (hits.length === 0) return undefined;
  const same = node.value.length === end - start;
  const offsets = same || source === undefined ? undefined : valueOffsets(node.value, source, start, end);
  if (!same && !offsets) {
    const holder = ranges.find((range) => range.start <= start && end <= range.end);
    return holder ? [element('span', markProperties(holder), [text(node.value)])] : undefined;
  }
  // Runs of characters whose source offsets fall in the same range (or in none).
  const rangeAt = (i: number) => {
    const at = offsets ? offsets[i] : start + i;
    return hits.find((range) => range.start <= at && at < range.end);
  };
  const out: ElementContent[] = [];
  let from = 0;
  let run = rangeAt(0);
  for (let i = 1; i <= node.value.length; i++) {
    const next = i < node.value.length ? rangeAt(i) : undefined;
    if (i < node.value.length && next === run) continue;
    const piece = node.value.slice(from, i);
    out.push(run ? element('span', markProperties(run), [text(piece)]) : text(piece));
    from = i;
    run = next;
  }
  return out.length === 1 && out[0].type === 'text' ? undefined : out;
}

function walk(parent: Element | Root, ranges: readonly MarkedRange[], source: string | undefined) {
  for (let i = 0; i < parent.children.length; i++) {
    const child = parent.children[i];
    if (child.type === 'element') {
      const start = child.position?.start.offset;
      const end = child.position?.end.offset;
      if (WHOLE_TAGS.has(child.tagName) && start !== undefined && end !== undefined) {
        const holder = ranges.find((range) => range.start <= start && end <= range.end);
        if (holder) {
          child.properties = { ...child.properties, ...markProperties(holder) };
          continue;
        }
      }
      walk(child, ranges, source);
    } else if (child.type === 'text') {
      const pieces = markText(child, ranges, source);
      if (pieces) {
        parent.children.splice(i, 1, ...(pieces as typeof parent.children));
        i += pieces.length - 1;
      }
    }
  }
}

export default function rehypeDiffMarks(options: DiffInput) {
  return (tree: Root, file?: { value?: unknown }) => {
    const ranges = markedRanges(options);
    const source = typeof file?.value === 'string' ? file.value : undefined;
    if (ranges.length > 0) walk(tree, ranges, source);
  };
}
