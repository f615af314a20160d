// The selection report: where an "ask about this" button may sit above the
// selected text, or nothing.
import { Facet, type Extension } from '@codemirror/state';
import { EditorView, ViewPlugin, type ViewUpdate } from '@codemirror/view';

export interface SelectionReport {
  text: string;
  /** Number of the selection's first line. */
  line: number;
  x: number;
  y: number;
}

export type SelectionListener = (report: SelectionReport | null) => void;

/** The listener a table widget reports its own selections to. */
export const selectionListener = Facet.define<SelectionListener, SelectionListener | null>({
  combine: (values) => values[0] ?? null,
});

interface Band {
  top: number;
  bottom: number;
}

/** The editor's box clipped by every scrolling ancestor and the window. */
export function visibleBand(element: HTMLElement): Band {
  const r = element.getBoundingClientRect();
  let top = Math.max(r.top, 0);
  let bottom = Math.min(r.bottom, window.innerHeight);
  for (let p = element.parentElement; p; p = p.parentElement) {
    const style = getComputedStyle(p);
    if (!/(auto|scroll|hidden)/.test(style.overflowY)) continue;
    const pr = p.getBoundingClientRect();
    top = Math.max(top, pr.top);
    bottom = Math.min(bottom, pr.bottom);
  }
  return { top, bottom };
}

/** The report of the main selection, or null. */
export function examineSelection(view: EditorView): SelectionReport | null {
  const sel = view.state.selection.main;
  if (sel.empty) return null;
  const text = view.state.sliceDoc(sel.from, sel.to);
  if (text.trim() === '') return null;
  const band = visibleBand(view.dom);
  const start = view.coordsAtPos(sel.from, 1);
  const end = view.coordsAtPos(sel.to, -1);
  if (!start || !end) return null;
  if (start.top >= band.bottom || end.bottom <= band.top) return null;
  const content = view.contentDOM.getBoundingClientRect();
  const centre = content.left + content.width / 2;
  const line = view.state.doc.lineAt(sel.from).number;
  if (start.top < band.top) return { text, line, x: centre, y: band.top + 40 };
  const oneLine = Math.abs(start.top - end.top) < 4;
  return { text, line, x: oneLine ? (start.left + end.left) / 2 : centre, y: start.top };
}

function same(a: SelectionReport | null, b: SelectionReport | null): boolean {
  if (!a || !b) return a === b;
  return a.text === b.text && a.line === b.line && a.x === b.x && a.y === b.y;
}

/** Reports the selection after a mouse-up or key-up; leaving, typing or collapsing reports none. */
export function selectionReport(onSelection: SelectionListener): Extension {
  const plugin = ViewPlugin.fromClass(
    class {
      last: SelectionReport | null = null;
      frame = 0;
      private onScroll = () => {
        if (!this.last || this.frame) return;
        this.frame = requestAnimationFrame(() => {
          this.frame = 0;
          this.examine();
        });
      };
      constructor(readonly view: EditorView) {
        window.addEventListener('scroll', this.onScroll, true);
      }
      emit(r: SelectionReport | null) {
        if (same(r, this.last)) return;
        this.last = r;
        onSelection(r);
      }
      examine() {
        this.emit(this.view.hasFocus ? examineSelection(this.view) : null);
      }
      update(u: ViewUpdate) {
        if (u.docChanged || (u.focusChanged && !u.view.hasFocus) || (u.selectionSet && u.state.selection.main.empty)) {
          this.emit(null);
        }
      }
      destroy() {
        window.removeEventListener('scroll', this.onScroll, true);
        if (this.frame) cancelAnimationFrame(this.frame);
      }
    },
    {
      eventHandlers: {
        mouseup() {
          requestAnimationFrame(() => this.examine());
        },
        keyup() {
          this.examine();
        },
      },
    },
  );
  return [plugin, selectionListener.of(onSelection)];
}
