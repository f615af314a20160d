import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

import { addDesktopTexts, desktopTables } from './desktopTexts';
import { i18n, mainTables, readUiLanguage, saveUiLanguage, UI_LANG_KEY, uiLanguageOptions } from './index';
import type { LocaleTable } from './types';

type Lang = 'en' | 'zh' | 'de';
const LANGS: Lang[] = ['en', 'zh', 'de'];

function flatten(table: LocaleTable, prefix = ''): Map<string, string> {
  const out = new Map<string, string>();
  for (const [name, value] of Object.entries(table)) {
    const key = prefix ? `${prefix}.${name}` : name;
    if (typeof value === 'string') out.set(key, value);
    else for (const [k, v] of flatten(value, key)) out.set(k, v);
  }
  return out;
}

const textName = (key: string) => key.replace(/_(one|other)$/, '');
const textsOf = (keys: Iterable<string>) => new Set([...keys].map(textName));
const placeholders = (text: string) => new Set([...text.matchAll(/\{\{\s*(\w+)\s*\}\}/g)].map((m) => m[1]));

function fullTables(): Record<Lang, Map<string, string>> {
  const out = {} as Record<Lang, Map<string, string>>;
  for (const lang of LANGS) {
    out[lang] = flatten({ ...mainTables[lang], desktop: desktopTables[lang] });
  }
  return out;
}

// German's only extras: the compact navigation bar's short labels.
const GERMAN_EXTRAS = ['nav.internalizeShort', 'nav.settingsShort'];

describe('locale tables', () => {
  const tables = fullTables();

  it('hold the same texts in every language, plural forms aside', () => {
    const english = textsOf(tables.en.keys());
    expect([...textsOf(tables.zh.keys())].sort()).toEqual([...english].sort());
    expect([...textsOf(tables.de.keys())].sort()).toEqual([...english, ...GERMAN_EXTRAS].sort());
    const desktopKeys = (lang: Lang) => [...textsOf(flatten(desktopTables[lang]).keys())].sort();
    expect(desktopKeys('zh')).toEqual(desktopKeys('en'));
    expect(desktopKeys('de')).toEqual(desktopKeys('en'));
  });

  it('write plurals in the forms each language has', () => {
    for (const lang of LANGS) {
      const keys = tables[lang];
      for (const key of keys.keys()) {
        const base = textName(key);
        if (lang === 'zh') {
          expect(key.endsWith('_one'), key).toBe(false);
          if (key.endsWith('_other')) expect(keys.has(base), `${key} has a bare twin`).toBe(false);
          continue;
        }
        if (key.endsWith('_other')) {
          expect(keys.has(`${base}_one`) !== keys.has(base), `${lang} ${key} needs exactly one singular`).toBe(true);
        }
        if (key.endsWith('_one')) expect(keys.has(`${base}_other`), `${lang} ${key}`).toBe(true);
      }
    }
  });

  it('use only placeholders the English text offers, and no markup', () => {
    const englishPlaceholders = new Map<string, Set<string>>();
    for (const [key, text] of tables.en) {
      const set = englishPlaceholders.get(textName(key)) ?? new Set<string>();
      for (const name of placeholders(text)) set.add(name);
      englishPlaceholders.set(textName(key), set);
    }
    for (const lang of LANGS) {
      for (const [key, text] of tables[lang]) {
        const offered = englishPlaceholders.get(textName(key));
        if (!offered) continue;
        for (const name of placeholders(text)) expect(offered.has(name), `${lang} ${key} uses {{${name}}}`).toBe(true);
        if (key !== 'desktop.workspace.welcomeTitle') expect(text, `${lang} ${key}`).not.toMatch(/<\/?[a-z][^>]*>/i);
        expect(text.trim(), `${lang} ${key}`).not.toBe('');
      }
    }
  });

  it('name keys by two to four lower-camel-case parts (three to five under desktop)', () => {
    for (const key of tables.en.keys()) {
      const parts = textName(key).split('.');
      const [min, max] = parts[0] === 'desktop' ? [3, 5] : [2, 4];
      expect(parts.length >= min && parts.length <= max, key).toBe(true);
      // The provenance texts are keyed by the stored values themselves (llm_unverified, ...).
      const last = parts[0] === 'provenance' ? /^[a-z][a-z0-9_]*$/ : /^[a-z][A-Za-z0-9]*$/;
      parts.forEach((part, i) => expect(part, key).toMatch(i === parts.length - 1 ? last : /^[a-z][A-Za-z0-9]*$/));
    }
    expect(tables.en.get('app.name')).toBe('Zemro');
    expect(tables.zh.get('app.name')).toBe('Zemro');
    expect(tables.de.get('app.name')).toBe('Zemro');
  });

  it('hold every key the code looks up', () => {
    const root = resolve(import.meta.dirname, '..', '..');
    const files: string[] = [];
    const walk = (dir: string) => {
      for (const name of readdirSync(dir)) {
        const path = join(dir, name);
        if (statSync(path).isDirectory()) {
          if (name !== 'locales' && name !== 'testdata') walk(path);
        } else if (/\.tsx?$/.test(name) && !/\.(test|bench)\.tsx?$/.test(name)) {
          files.push(path);
        }
      }
    };
    walk(root);
    // Literal keys: t('x'), i18n.t('x'), <Trans i18nKey="x">, and properties named …Key holding a dotted key.
    const patterns = [/\bt\(\s*['"]([^'"\n]+)['"]/g, /\b\w*[kK]ey\s*[:=]\s*\{?\s*['"]([a-z]\w*(?:\.\w+)+)['"]/g];
    const used = new Map<string, string>();
    for (const file of files) {
      const source = readFileSync(file, 'utf8');
      for (const pattern of patterns) {
        for (const m of source.matchAll(pattern)) used.set(m[1], file);
      }
    }
    expect(used.size).toBeGreaterThan(5);
    for (const lang of LANGS) {
      const texts = textsOf(tables[lang].keys());
      const missing = [...used].filter(([key]) => !texts.has(key)).map(([key, file]) => `${key} (${file})`);
      expect(missing, lang).toEqual([]);
    }
  });
});

describe('lookups', () => {
  it('choose the plural form of the language, bare keys standing in for the singular', () => {
    const cases: Array<[Lang, string, number, string]> = [
      ['en', 'toc.trashPurgeIn', 1, 'Auto-deletes in 1 day'],
      ['en', 'toc.trashPurgeIn', 2, 'Auto-deletes in 2 days'],
      ['en', 'home.assistant.scopeConcepts', 1, '1 concept'],
      ['en', 'home.assistant.scopeConcepts', 3, '3 concepts'],
      ['en', 'home.assistant.scopeConcepts', 0, '0 concepts'],
      ['de', 'toc.trashPurgeIn', 1, 'Wird in 1 Tag automatisch gelöscht'],
      ['de', 'home.assistant.scopeConcepts', 4, '4 Begriffe'],
      ['zh', 'toc.trashPurgeIn', 1, '1 天后自动删除'],
      ['zh', 'toc.trashPurgeIn', 5, '5 天后自动删除'],
      ['zh', 'home.assistant.scopeConcepts', 1, '1 个概念'],
      ['zh', 'home.assistant.scopeConcepts', 7, '7 个概念'],
    ];
    for (const [lang, key, count, text] of cases) {
      expect(i18n.getFixedT(lang)(key, { count }), `${lang} ${key} ${count}`).toBe(text);
    }
  });

  it('insert values unchanged, fall back to English, then to the default or the key', () => {
    const de = i18n.getFixedT('de');
    expect(de('inbox.unreadCount', { count: '<b>' })).toBe('<b> ungelesen im Posteingang');
    expect(i18n.getFixedT('zh')('no.such.key')).toBe('no.such.key');
    expect(de('nav.homeShort', { defaultValue: de('nav.home') })).toBe('Startseite');
    expect(de('nav.internalizeShort', { defaultValue: de('nav.internalize') })).toBe('Aneignen');
    expect(i18n.getFixedT('en')('nav.settingsShort', { defaultValue: 'Settings' })).toBe('Settings');
  });

  it('add the desktop texts once, never replacing a text already there', () => {
    i18n.addResourceBundle('en', 'translation', { desktop: { shell: { nav: 'Kept' } } }, true, true);
    addDesktopTexts();
    addDesktopTexts();
    const en = i18n.getFixedT('en');
    expect(en('desktop.shell.nav')).toBe('Kept');
    expect(en('desktop.shell.sources')).toBe('Sources');
    expect(i18n.getFixedT('zh')('desktop.tour.round')).toBe(desktopTables.zh.tour.round);
    expect(i18n.getFixedT('de')('nav.home')).toBe('Startseite');
  });
});

describe('readUiLanguage', () => {
  function memory(initial?: string) {
    const data = new Map<string, string>();
    if (initial !== undefined) data.set(UI_LANG_KEY, initial);
    return {
      data,
      getItem: (k: string) => data.get(k) ?? null,
      setItem: (k: string, v: string) => void data.set(k, v),
    };
  }
  const broken = {
    getItem: () => {
      throw new Error('denied');
    },
    setItem: () => {
      throw new Error('denied');
    },
  };

  it('takes the address, then the stored choice, then English', () => {
    const cases: Array<[string, string | undefined, string, string | undefined]> = [
      // search, stored, expected, stored afterwards
      ['', undefined, 'en', undefined],
      ['?lang=de', undefined, 'de', 'de'],
      ['?lang=de', 'zh', 'de', 'de'],
      ['?lang=fr', 'zh', 'zh', 'zh'],
      ['?lang=fr', undefined, 'en', undefined],
      ['?x=1&lang=zh', 'en', 'zh', 'zh'],
      ['?lang=DE', undefined, 'en', undefined],
      ['', 'fr', 'en', 'fr'],
      ['', 'de', 'de', 'de'],
    ];
    for (const [search, stored, expected, after] of cases) {
      const store = memory(stored);
      expect(readUiLanguage(search, store), `${search} ${stored}`).toBe(expected);
      expect(store.data.get(UI_LANG_KEY), `${search} ${stored}`).toBe(after);
    }
  });

  it('survives storage that throws', () => {
    expect(readUiLanguage('', broken)).toBe('en');
    // The address still counts; only storing it fails quietly.
    expect(readUiLanguage('?lang=zh', broken)).toBe('zh');
    expect(readUiLanguage('', undefined)).toBe('en');
    expect(() => saveUiLanguage('de', broken)).not.toThrow();
  });

  it('stores only the three codes, in the picker order', () => {
    const store = memory('zh');
    saveUiLanguage('fr', store);
    expect(store.data.get(UI_LANG_KEY)).toBe('zh');
    saveUiLanguage('de', store);
    expect(store.data.get(UI_LANG_KEY)).toBe('de');
    expect(uiLanguageOptions.map((o) => `${o.code}:${o.label}`)).toEqual(['en:English', 'zh:中文', 'de:Deutsch']);
  });
});
