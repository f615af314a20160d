// Colouring of fenced code in the eight languages the wiki knows.
import type { Element, ElementContent, Root } from 'hast';
import bash from 'highlight.js/lib/languages/bash';
import c from 'highlight.js/lib/languages/c';
import cpp from 'highlight.js/lib/languages/cpp';
import csharp from 'highlight.js/lib/languages/csharp';
import javascript from 'highlight.js/lib/languages/javascript';
import json from 'highlight.js/lib/languages/json';
import python from 'highlight.js/lib/languages/python';
import typescript from 'highlight.js/lib/languages/typescript';
import { createLowlight } from 'lowlight';
import { classList, hastText } from './tree';

const ALIASES: Record<string, string[]> = {
  bash: ['sh', 'zsh'],
  c: ['h'],
  cpp: ['cc', 'c++', 'h++', 'hpp', 'hh', 'hxx', 'cxx'],
  csharp: ['cs', 'c#'],
  javascript: ['js', 'jsx', 'mjs', 'cjs'],
  json: ['jsonc', 'json5'],
  python: ['py', 'gyp', 'ipython'],
  typescript: ['ts', 'tsx', 'mts', 'cts'],
};

// The grammars bring aliases of their own; only the names above are coloured.
const KNOWN = new Map<string, string>();
for (const [name, aliases] of Object.entries(ALIASES)) {
  KNOWN.set(name, name);
  for (const alias of aliases) KNOWN.set(alias, name);
}

const lowlight = createLowlight({ bash, c, cpp, csharp, javascript, json, python, typescript });

/** The registered language a code element asks for, or undefined. */
export function codeLanguage(code: Element): string | undefined {
  for (const name of classList(code)) {
    if (name === 'no-highlight' || name === 'nohighlight') return undefined;
    const match = /^(?:language-|lang-)(.+)$/.exec(name);
    if (match) return KNOWN.get(match[1].toLowerCase());
  }
  return undefined;
}

function visit(parent: Element | Root) {
  for (const child of parent.children) {
    if (child.type !== 'element') continue;
    if (child.tagName === 'code' && parent.type === 'element' && parent.tagName === 'pre') {
      const language = codeLanguage(child);
      if (!language) continue;
      const result = lowlight.highlight(language, hastText(child));
      if (result.children.length > 0) child.children = result.children as ElementContent[];
      continue;
    }
    visit(child);
  }
}

export default function rehypeCodeHighlight() {
  return (tree: Root) => visit(tree);
}
