import { describe, expect, it } from 'vitest';

import { externalKeyPath, newWebTabId, savedPageTabId } from './tabKeys';

describe('tab ids', () => {
  it('a saved page id is the path hash and length in base 36, with the application window', () => {
    // FNV-1a over "x.mht": 2166136261 ^ 0x78, × 16777619, … ^ 0x74, × 16777619 = 3149599374 = "1g36ufi" in base 36; length 5.
    expect(savedPageTabId('x.mht', 'main')).toBe('f1g36ufi5');
    expect(savedPageTabId('x.mht', 'win-2')).toBe('f1g36ufi5w2');
    expect(savedPageTabId('x.mht', 'win-12345678901')).toBe('f1g36ufi5');
    expect(savedPageTabId('x.mht', 'web-2')).toBe('f1g36ufi5');
  });

  it('a web tab id is eight base-36 digits, each a random byte modulo 36', () => {
    expect(newWebTabId((bytes) => bytes.map((_, i) => [0, 35, 36, 71, 255, 10, 100, 200][i]))).toBe('0z0z3ask');
    expect(newWebTabId()).toMatch(/^[0-9a-z]{8}$/);
  });
});

describe('externalKeyPath', () => {
  it('keeps slashes off Windows, where a backslash belongs to a name', () => {
    expect(externalKeyPath('ext:/home/u/a\\b.md', false)).toBe('/home/u/a\\b.md');
    expect(externalKeyPath('ext:C:/Users/u/a.md', true)).toBe('C:\\Users\\u\\a.md');
  });
});
