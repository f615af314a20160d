import { readdirSync, readFileSync } from 'node:fs';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { describe, expect, it } from 'vitest';

import { DRAWING_LIBRARY_TEXTS, type LibraryTexts } from '../src/notes/drawing/libraryTexts';
import { drawingLocales, filledLocaleModule, labelledPickers, PICKER_LABELS } from './drawingLocales';

const LOCALES = fileURLToPath(new URL('../node_modules/@excalidraw/excalidraw/dist/prod/locales/', import.meta.url));
const LIBRARY = fileURLToPath(new URL('../node_modules/@excalidraw/excalidraw/dist/', import.meta.url));

/** The module's exports, the module loaded from its text; relative imports are taken from the library's folder. */
async function load(code: string): Promise<Record<string, LibraryTexts>> {
  const absolute = code.replace(/(["'])(\.\.?\/[^"']+)\1/g, (_whole, quote: string, path: string) => `${quote}${new URL(path, pathToFileURL(LOCALES)).href}${quote}`);
  return import(/* @vite-ignore */ `data:text/javascript,${encodeURIComponent(absolute)}`);
}

const moduleFile = (code: string) => LOCALES + readdirSync(LOCALES).find((name) => new RegExp(`^${code}-[A-Z0-9]+\\.js$`).test(name))!;

function flat(table: LibraryTexts, prefix = ''): Map<string, string> {
  const out = new Map<string, string>();
  for (const [key, value] of Object.entries(table)) {
    if (typeof value === 'string') out.set(prefix + key, value);
    else for (const [k, v] of flat(value, `${prefix}${key}.`)) out.set(k, v);
  }
  return out;
}

/** What the library fills into a text: its "{{…}}" values and the platform's modifier key. */
const fillIns = (text: string) => [...text.matchAll(/\{\{\w+\}\}|CtrlOrCmd/g)].map((m) => m[0]).sort();

describe('the drawing library’s language modules, filled up', () => {
  it.each([
    ['its build', 'import"../chunk-A.js";var i={paste:"Einfügen"},d={hint:"Alt"},A={labels:i,hints:d};export{d as hints,A as default,i as labels};'],
    ['its development build', 'var labels = {\n  paste: "Einfügen"\n};\nvar hints = { hint: "Alt" };\nvar de_default = { labels, hints };\nexport {\n  de_default as default,\n  hints,\n  labels\n};\n//# sourceMappingURL=de.js.map\n'],
  ])('keeps the table’s texts and adds the missing ones, new sections too (%s)', async (_name, code) => {
    const add = { labels: { paste: 'Paste', arrowtypes: 'Pfeilart' }, hints: { hint: 'Hint', createFlowchart: 'Halte CtrlOrCmd' }, element: { arrow: 'Pfeil' } };
    const loaded = await load(filledLocaleModule(code.replace('import"../chunk-A.js";', ''), add));
    expect(loaded.default).toEqual({ labels: { paste: 'Einfügen', arrowtypes: 'Pfeilart' }, hints: { hint: 'Alt', createFlowchart: 'Halte CtrlOrCmd' }, element: { arrow: 'Pfeil' } });
    // The library reads the module's named exports.
    expect(loaded.labels).toBe(loaded.default.labels);
    expect(loaded.element).toEqual({ arrow: 'Pfeil' });
  });

  it('fails the build on a module whose table it cannot find', () => {
    expect(() => filledLocaleModule('var a={};export default a;', { labels: {} })).toThrow(/no export list/);
    expect(() => filledLocaleModule('var a={};export{a as labels};', { labels: {} })).toThrow(/exports no table/);
  });

  it('changes only the German and Chinese modules of the library', () => {
    const plugin = drawingLocales({ 'de-DE': { labels: { x: 'y' } } });
    const transform = plugin.transform as (code: string, id: string) => { code: string } | null;
    const code = 'var A={labels:{}};export{A as default};';
    expect(transform(code, '/w/node_modules/@excalidraw/excalidraw/dist/prod/locales/de-DE-XR44H4JA.js?v=1')?.code).toContain('"x":"y"');
    expect(transform(code, '/w/node_modules/@excalidraw/excalidraw/dist/prod/locales/en-B4ZKOASM.js')).toBeNull();
    expect(transform(code, '/w/src/locales/de-DE-XR44H4JA.js')).toBeNull();
  });

  it.each(['de-DE', 'zh-CN'] as const)('leaves no text of the installed library in English in %s, each filled in as the English one is', async (language) => {
    const english = flat((await import(/* @vite-ignore */ pathToFileURL(moduleFile('en')).href)).default);
    const own = flat((await import(/* @vite-ignore */ pathToFileURL(moduleFile(language)).href)).default);
    const transform = drawingLocales().transform as (code: string, id: string) => { code: string };
    const filled = flat((await load(transform(readFileSync(moduleFile(language), 'utf8'), moduleFile(language)).code)).default);
    expect([...english.keys()].filter((key) => !filled.has(key))).toEqual([]);
    for (const [key, text] of own) expect(filled.get(key), key).toBe(text);
    for (const [key, text] of flat(DRAWING_LIBRARY_TEXTS[language])) {
      expect(english.has(key), `${key} is one of the library's texts`).toBe(true);
      expect(fillIns(text), key).toEqual(fillIns(english.get(key)!));
    }
  });
});

describe('the drawing library’s arrowhead pickers', () => {
  const LABELS = { arrowhead_start: 'Start arrowhead', arrowhead_end: 'End arrowhead' };
  /** The labels the pickers of `code` get, the library's text function answering from `table`. */
  const labelsOf = (code: string, table: Record<string, string>) =>
    new Function('t', `const out = [], _p = 0, IconPicker = 0; const ae = (_c, props) => props.label && out.push(props.label); ${code}; return out;`)((key: string, _values: unknown, fallback?: string) => table[key] ?? fallback);

  it.each([
    ['its build', 'ae("legend",{children:g("labels.arrowheads")}),ae(_p,{label:"arrowhead_start",options:1}),ae(_p,{label:"arrowhead_end",group:"arrowheads"})', 'g'],
    ['its development build', 'ae("legend", { children: t2("labels.arrowheads") });\nae(IconPicker, {\n  label: "arrowhead_start",\n  options: 1\n});\nae(IconPicker, {\n  label: "arrowhead_end"\n});', 't2'],
  ])('looks their labels up in the library’s table, English as the fallback (%s)', (_name, code, lookUp) => {
    const labelled = labelledPickers(code, LABELS).replaceAll(`${lookUp}(`, 't(');
    expect(labelsOf(labelled, {})).toEqual(['Start arrowhead', 'End arrowhead']);
    expect(labelsOf(labelled, { 'labels.arrowhead_start': 'Pfeilspitze am Anfang', 'labels.arrowhead_end': 'Pfeilspitze am Ende' })).toEqual(['Pfeilspitze am Anfang', 'Pfeilspitze am Ende']);
  });

  it('finds the pickers in both builds of the installed library, and fails the build where it cannot', () => {
    for (const build of ['prod', 'dev']) {
      const labelled = labelledPickers(readFileSync(`${LIBRARY}${build}/index.js`, 'utf8'), PICKER_LABELS.en);
      expect(labelled, build).not.toMatch(/label:\s*"arrowhead_(start|end)"/);
      expect(labelled, build).toContain('"labels.arrowhead_end",void 0,"End arrowhead")');
    }
    expect(() => labelledPickers('ae(_p,{label:"arrowhead_start"})', LABELS)).toThrow(/arrowhead pickers were not found/);
  });

  it.each(['de-DE', 'zh-CN'] as const)('fills the program’s labels into the %s table', async (language) => {
    const transform = drawingLocales().transform as (code: string, id: string) => { code: string } | null;
    const filled = (await load(transform(readFileSync(moduleFile(language), 'utf8'), moduleFile(language))!.code)).default;
    expect((filled.labels as LibraryTexts).arrowhead_start).toBe(PICKER_LABELS[language].arrowhead_start);
    expect((filled.labels as LibraryTexts).arrowhead_end).toBe(PICKER_LABELS[language].arrowhead_end);
  });
});
