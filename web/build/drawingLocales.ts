// The drawing library loads each language's table as a module of its own and
// falls back to English for every text the table lacks; its German and
// Chinese tables lack dozens (the arrow tool's "Arrow type", the flowchart
// hint). As the build loads those two modules, their texts are filled up from
// the program's own (web/src/notes/drawing/libraryTexts.ts): the module then
// exports the filled table, so the library finds the texts as its own. The
// library's own texts always win. A module whose exports cannot be read fails
// the build, rather than leaving the texts in English.
//
// The library's two arrowhead pickers take a fixed label ("arrowhead_start",
// "arrowhead_end") that no table holds, so it showed as such in every
// language; as the build loads the library's main module, each becomes a
// look-up of the library's own (labels.arrowhead_start, …) with the English
// text as its fallback, and the German and Chinese tables are filled with the
// program's texts for them (the drawing texts of the desktop tables).
import type { Plugin } from 'vite';

import { DRAWING_LIBRARY_TEXTS, type LibraryTexts } from '../src/notes/drawing/libraryTexts.js';
import { desktopDe } from '../src/shell/i18n/locales/desktop.de.js';
import { desktopEn } from '../src/shell/i18n/locales/desktop.en.js';
import { desktopZh } from '../src/shell/i18n/locales/desktop.zh.js';

const LOCALE_MODULE = /[\\/]@excalidraw[\\/]excalidraw[\\/]dist[\\/](?:dev|prod)[\\/]locales[\\/]([a-zA-Z-]+)-[A-Z0-9]+\.js$/;
const MAIN_MODULE = /[\\/]@excalidraw[\\/]excalidraw[\\/]dist[\\/](?:dev|prod)[\\/]index\.js$/;
/** The arrowheads' legend, looked up with the library's text function, and after it the two pickers' fixed labels. */
const ARROWHEAD_PICKERS = /([A-Za-z_$][\w$]*)\(\s*"labels\.arrowheads"\s*\)[\s\S]{0,1000}?label:\s*"arrowhead_start"[\s\S]{0,1000}?label:\s*"arrowhead_end"/;

/** The pickers' labels, keyed as the library's tables would hold them. */
export interface PickerLabels {
  arrowhead_start: string;
  arrowhead_end: string;
}

const pickerLabels = (drawing: { arrowheadStart: string; arrowheadEnd: string }): PickerLabels => ({ arrowhead_start: drawing.arrowheadStart, arrowhead_end: drawing.arrowheadEnd });

/** By the library's language code. */
export const PICKER_LABELS: Record<'en' | 'de-DE' | 'zh-CN', PickerLabels> = {
  en: pickerLabels(desktopEn.sources.drawing),
  'de-DE': pickerLabels(desktopDe.sources.drawing),
  'zh-CN': pickerLabels(desktopZh.sources.drawing),
};

/** The library's main module with the arrowhead pickers' labels looked up; throws when the pickers cannot be found. */
export function labelledPickers(code: string, english: PickerLabels): string {
  const found = ARROWHEAD_PICKERS.exec(code);
  if (!found) throw new Error('the drawing library’s arrowhead pickers were not found where their labels are set');
  const lookUp = found[1];
  let part = found[0];
  for (const key of ['arrowhead_start', 'arrowhead_end'] as const)
    part = part.replace(new RegExp(`label:\\s*"${key}"`), `label:${lookUp}("labels.${key}",void 0,${JSON.stringify(english[key])})`);
  return code.slice(0, found.index) + part + code.slice(found.index + found[0].length);
}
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

export function drawingLocales(texts: Record<string, LibraryTexts> = DRAWING_LIBRARY_TEXTS, pickers: Record<string, PickerLabels> = PICKER_LABELS): Plugin {
  return {
    name: 'zemro-drawing-locales',
    enforce: 'pre',
    transform(code, id) {
      const path = id.split('?')[0];
      if (MAIN_MODULE.test(path) && pickers.en) return { code: labelledPickers(code, pickers.en), map: null };
      const language = LOCALE_MODULE.exec(path)?.[1];
      // English needs no filling: its labels are the look-ups' fallback.
      const labels = language === undefined || language === 'en' ? undefined : pickers[language];
      const own = language === undefined ? undefined : texts[language];
      const add = labels ? fillTexts(own ?? {}, { labels: { ...labels } }) : own;
      if (!add) return null;
      return { code: filledLocaleModule(code, add), map: null };
    },
  };
}
