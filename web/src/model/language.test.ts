import { describe, expect, it } from 'vitest';
import { isRightToLeft, languageDisplayName, normalizeLanguage } from './language';

describe('normalizeLanguage', () => {
  it.each([
    ['Deutsch', 'de'],
    ['zh-Hans', 'zh'],
    ['  zh-CN ', 'zh'],
    ['pt_BR', 'pt'],
    ['en US', 'en'],
    ['de', 'de'],
    ['中文', 'zh'],
    ['Simplified Chinese', 'zh'],
    ['Français', 'fr'],
    ['日本語', 'ja'],
    ['Swedish', 'sv'],
    ['svenska', 'sv'],
    ['Schwedisch', 'sv'],
    ['瑞典语', 'sv'],
    ['', undefined],
    ['   ', undefined],
    [null, undefined],
    ['Klingonese', undefined],
    ['english-ish', undefined],
    ['1a', undefined],
  ])('%j gives %j', (text, expected) => {
    expect(normalizeLanguage(text)).toBe(expected);
  });
});

describe('language helpers', () => {
  it.each([
    ['ar', true],
    ['he', true],
    ['fa', true],
    ['UR', true],
    ['en', false],
    ['zh', false],
    [null, false],
  ])('%j is right to left: %s', (code, expected) => {
    expect(isRightToLeft(code)).toBe(expected);
  });

  it('names a language in the interface language, or falls back to the code', () => {
    expect(languageDisplayName('de', 'en')).toBe('German');
    expect(languageDisplayName('de', 'zh')).toBe('德语');
    expect(languageDisplayName('fr', 'de')).toBe('Französisch');
    expect(languageDisplayName('qq', 'en')).toBe('qq');
  });
});
