// Colouring of code files in their editor with highlight.js grammars: the
// eight languages of the wiki's fenced code, nothing above 300,000 characters.
import { RangeSetBuilder, type Extension } from '@codemirror/state';
import { Decoration, EditorView, ViewPlugin, type DecorationSet, type ViewUpdate } from '@codemirror/view';
import bash from 'highlight.js/lib/languages/bash';
import c from 'highlight.js/lib/languages/c';
import cpp from 'highlight.js/lib/languages/cpp';
import csharp from 'highlight.js/lib/languages/csharp';
import javascript from 'highlight.js/lib/languages/javascript';
import json from 'highlight.js/lib/languages/json';
import python from 'highlight.js/lib/languages/python';
import typescript from 'highlight.js/lib/languages/typescript';
import { createLowlight } from 'lowlight';

export const COLOUR_MAX_CHARS = 300_000;

const lowlight = createLowlight({ bash, c, cpp, csharp, javascript, json, python, typescript });

interface Span {
  from: number;
  to: number;
  className: string;
}

type Node = { type: string; value?: string; properties?: { className?: unknown }; children?: Node[] };

/** The coloured spans of a text, innermost class last; none for an unknown language or a long text. */
export function colourSpans(text: string, language: string): Span[] {
  if (text.length > COLOUR_MAX_CHARS || !lowlight.registered(language)) return [];
  const spans: Span[] = [];
  let at = 0;
  const walk = (node: Node) => {
    if (node.type === 'text') {
      at += node.value?.length ?? 0;
      return;
    }
    const from = at;
    for (const child of node.children ?? []) walk(child);
    const names = node.properties?.className;
    if (node.type === 'element' && Array.isArray(names) && at > from) spans.push({ from, to: at, className: names.join(' ') });
  };
  walk(lowlight.highlight(language, text) as unknown as Node);
  return spans.sort((a, b) => a.from - b.from || b.to - a.to);
}

function decorate(view: EditorView, language: string): DecorationSet {
  const builder = new RangeSetBuilder<Decoration>();
  for (const span of colourSpans(view.state.doc.toString(), language)) builder.add(span.from, span.to, Decoration.mark({ class: span.className }));
  return builder.finish();
}

/** Colours the editor's text as `language`. */
export function codeColouring(language: string): Extension {
  return ViewPlugin.define(
    (view) => ({
      decorations: decorate(view, language),
      update(update: ViewUpdate) {
        if (update.docChanged) this.decorations = decorate(update.view, language);
      },
    }),
    { decorations: (plugin) => plugin.decorations },
  );
}
