// The page's file-note highlights in plain text views, drawn through the
// browser's highlight registry: one highlight per colour ("zemro-file-" and the
// colour) and "zemro-file-note" for the notes that hold text. Each view hands
// its set; every change rebuilds the page's highlights. Without the registry
// nothing is drawn.
import type { AnnotationColor } from '../../wiki/annotationCapture';

export interface HighlightRange {
  range: AbstractRange;
  color: AnnotationColor;
  hasNote: boolean;
}

interface Registry {
  set(name: string, highlight: unknown): unknown;
  delete(name: string): unknown;
}

type HighlightClass = new (...ranges: AbstractRange[]) => unknown;

/** The registry and highlight class of the page, or null; tests may hand their own. */
let platform: (() => { registry: Registry; Highlight: HighlightClass } | null) | null = null;

function registry(): { registry: Registry; Highlight: HighlightClass } | null {
  if (platform) return platform();
  const css = (globalThis as { CSS?: { highlights?: Registry } }).CSS;
  const Highlight = (globalThis as { Highlight?: HighlightClass }).Highlight;
  return css?.highlights && Highlight ? { registry: css.highlights, Highlight } : null;
}

export function setHighlightPlatform(next: (() => { registry: Registry; Highlight: HighlightClass } | null) | null): void {
  platform = next;
}

export const HIGHLIGHT_PREFIX = 'zemro-file-';
export const NOTE_HIGHLIGHT = 'zemro-file-note';

const views = new Map<number, readonly HighlightRange[]>();
const drawn = new Set<string>();
let nextView = 0;

function rebuild(): void {
  const page = registry();
  if (!page) return;
  const byName = new Map<string, AbstractRange[]>();
  const add = (name: string, range: AbstractRange) => byName.set(name, [...(byName.get(name) ?? []), range]);
  for (const set of views.values()) {
    for (const h of set) {
      add(HIGHLIGHT_PREFIX + h.color, h.range);
      if (h.hasNote) add(NOTE_HIGHLIGHT, h.range);
    }
  }
  for (const name of drawn) if (!byName.has(name)) page.registry.delete(name);
  drawn.clear();
  for (const [name, ranges] of byName) {
    page.registry.set(name, new page.Highlight(...ranges));
    drawn.add(name);
  }
}

/** A view's handle on the page's highlights: `show` replaces its set, `clear` empties it. */
export function highlightView(): { show(set: readonly HighlightRange[]): void; clear(): void } {
  const id = nextView++;
  return {
    show(set) {
      if (set.length === 0 && !views.has(id)) return;
      if (set.length === 0) views.delete(id);
      else views.set(id, set);
      rebuild();
    },
    clear() {
      if (views.delete(id)) rebuild();
    },
  };
}
