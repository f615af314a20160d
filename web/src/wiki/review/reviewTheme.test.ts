// The review's colours come from the theme, so the bar and the diff follow the
// dark theme instead of falling back to light values.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const read = (path: string) => readFileSync(fileURLToPath(new URL(path, import.meta.url)), 'utf8');

describe('page review styles', () => {
  it('use only colour tokens the theme defines for both themes', () => {
    const tokens = read('../../shell/theme/tokens.css');
    const light = new Set([...tokens.split(':root.dark')[0].matchAll(/(--[\w-]+)\s*:/g)].map((m) => m[1]));
    const dark = new Set([...tokens.split(':root.dark')[1].matchAll(/(--[\w-]+)\s*:/g)].map((m) => m[1]));
    const used = [...new Set([...read('./review.css').matchAll(/var\((--[\w-]+)/g)].map((m) => m[1]))];
    expect(used.length).toBeGreaterThan(0);
    expect(used.filter((name) => !light.has(name))).toEqual([]);
    expect(used.filter((name) => !dark.has(name) && /surface|border|fg|danger/.test(name))).toEqual([]);
  });
});
