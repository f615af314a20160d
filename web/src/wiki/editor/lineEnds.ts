// CodeMirror splits a text at \r\n, \r and \n alike and hands it back joined
// with \n. The editors keep the line ends of the text they were given beside
// the document, so what they hand out (and save) is that text with the user's
// changes: a line break typed or pasted takes the text's first line end.
import { MapMode, RangeSet, RangeSetBuilder, RangeValue, StateEffect, StateField, type EditorState, type Extension } from '@codemirror/state';

type LineEnd = '\r\n' | '\r' | '\n';

/** Sits on a line break whose end differs from the text's usual one; goes when that break is deleted. */
class EndMark extends RangeValue {
  // Text typed just before the break leaves the mark on the break.
  override startSide = 1;
  override endSide = 1;
  override mapMode = MapMode.TrackAfter;
  override point = true;
  constructor(readonly end: LineEnd) {
    super();
  }
  override eq(other: RangeValue): boolean {
    return other instanceof EndMark && other.end === this.end;
  }
}

interface KeptEnds {
  /** The end of a break without a mark: the text's first line end, \n when it has none. */
  usual: LineEnd;
  marks: RangeSet<EndMark>;
}

const LINE_END = /\r\n?|\n/g;

/** The line ends of a text, placed at their offsets in the text with every end as \n. */
export function keptEndsOf(text: string): KeptEnds {
  const first = /\r\n?|\n/.exec(text)?.[0] as LineEnd | undefined;
  const usual = first ?? '\n';
  const builder = new RangeSetBuilder<EndMark>();
  let dropped = 0;
  const marks = new Map<LineEnd, EndMark>();
  for (const m of text.matchAll(LINE_END)) {
    const end = m[0] as LineEnd;
    const at = m.index - dropped;
    dropped += end.length - 1;
    if (end === usual) continue;
    let mark = marks.get(end);
    if (!mark) marks.set(end, (mark = new EndMark(end)));
    builder.add(at, at, mark);
  }
  return { usual, marks: builder.finish() };
}

/** Sets the line ends anew, from a text equal to the document but for its line ends. */
const setEnds = StateEffect.define<KeptEnds>();

const keptEnds = StateField.define<KeptEnds>({
  create: () => ({ usual: '\n', marks: RangeSet.empty }),
  update(value, tr) {
    for (const effect of tr.effects) if (effect.is(setEnds)) return effect.value;
    return tr.docChanged && value.marks.size > 0 ? { usual: value.usual, marks: value.marks.map(tr.changes) } : value;
  },
});

/** Keeps the line ends of `text`, the document the editor is created with. */
export function keepLineEnds(text: string): Extension {
  return keptEnds.init(() => keptEndsOf(text));
}

/** The transaction's effect that gives the document the line ends of `text`. */
export const lineEndsOf = (text: string) => setEnds.of(keptEndsOf(text));

/** The document with its kept line ends. */
export function textWithLineEnds(state: EditorState): string {
  const kept = state.field(keptEnds, false);
  if (!kept || (kept.usual === '\n' && kept.marks.size === 0)) return state.doc.toString();
  const out: string[] = [];
  const marks = kept.marks.iter();
  let at = 0;
  let first = true;
  for (const lines = state.doc.iterLines(); !lines.next().done; ) {
    if (!first) {
      // The break before this line sits at `at`.
      while (marks.value && marks.from < at) marks.next();
      out.push(marks.value && marks.from === at ? marks.value.end : kept.usual);
      at += 1;
    }
    first = false;
    out.push(lines.value);
    at += lines.value.length;
  }
  return out.join('');
}

/** A text with every line end as \n, as the editor holds it. */
export const withNewlines = (text: string) => text.replace(LINE_END, '\n');
