// The drawing library loads each language's table as a module of its own and
// falls back to English for every text the table lacks; its German and
// Chinese tables lack dozens (the arrow tool's "Arrow type", the flowchart
// hint). As the build loads those two modules, their texts are filled up from
// the program's own (web/src/notes/drawing/libraryTexts.ts): the module then
// exports the filled table, so the library finds the texts as its own. The
// library's own texts always win. A module whose exports cannot be read fails
// the build, rather than leaving the texts in English.
import type { Plugin } from 'vite';

import { DRAWING_LIBRARY_TEXTS, type LibraryTexts } from '../src/notes/drawing/libraryTexts.js';

const LOCALE_MODULE = /[\\/]@excalidraw[\\/]excalidraw[\\/]dist[\\/](?:dev|prod)[\\/]locales[\\/]([a-zA-Z-]+)-[A-Z0-9]+\.js$/;
/** The module's one export list, at its end (before a source map comment). */
const EXPORT_LIST = /export\s*\{([^{}]*)\}\s*;?\s*(\/\/# sourceMappingURL=\S*\s*)?$/;
const IDENTIFIER = /^[A-Za-z_$][\w$]*$/;

/** Fills `table` up with the texts of `add` it lacks, at every depth; a copy. */
export function fillTexts(table: LibraryTexts, add: LibraryTexts): LibraryTexts {
  const out: LibraryTexts = { ...table };
  for (const [key, value] of Object.entries(add)) {
    const own = out[key];
    if (typeof value === 'string') {
      if (typeof own !== 'string') out[key] = value;
    } else out[key] = fillTexts(own && typeof own === 'object' ? own : {}, value);
  }
  return out;
}

/** The library's language module `code` with `add` filled into its table; throws when its exports cannot be read. */
export function filledLocaleModule(code: string, add: LibraryTexts): string {
  const list = EXPORT_LIST.exec(code);
  if (!list) throw new Error('the drawing library’s language module has no export list at its end');
  const exported = new Map<string, string>();
  for (const entry of list[1].split(',')) {
    const parts = entry.trim().split(/\s+as\s+/);
    if (parts[0] === '') continue;
    exported.set(parts[1] ?? parts[0], parts[0]);
  }
  const table = exported.get('default');
  if (!table) throw new Error('the drawing library’s language module exports no table');
  const sections = [...new Set([...exported.keys(), ...Object.keys(add)])].filter((name) => name !== 'default');
  const odd = sections.find((name) => !IDENTIFIER.test(name));
  if (odd) throw new Error(`the drawing library’s language module has a section named ${JSON.stringify(odd)}`);
  return [
    code.slice(0, list.index),
    `const __zemroFill = ${fillTexts.toString()};`,
    `const __zemroTexts = __zemroFill(${table}, ${JSON.stringify(add)});`,
    ...sections.map((name) => `const __zemro_${name} = __zemroTexts.${name};`),
    `export { __zemroTexts as default, ${sections.map((name) => `__zemro_${name} as ${name}`).join(', ')} };`,
    '',
  ].join('\n');
}

export function drawingLocales(texts: Record<string, LibraryTexts> = DRAWING_LIBRARY_TEXTS): Plugin {
  return {
    name: 'zemro-drawing-locales',
    enforce: 'pre',
    transform(code, id) {
      const language = LOCALE_MODULE.exec(id.split('?')[0])?.[1];
      const add = language === undefined ? undefined : texts[language];
      if (!add) return null;
      return { code: filledLocaleModule(code, add), map: null };
    },
  };
}
