import { describe, expect, it } from 'vitest';

import { desktopTables } from './desktopTexts';
import { mainTables } from './index';

type Table = { [key: string]: string | Table };

function germanTexts(): [string, string][] {
  const out: [string, string][] = [];
  const walk = (table: Table, prefix: string) => {
    for (const [name, value] of Object.entries(table)) {
      const key = prefix ? `${prefix}.${name}` : name;
      if (typeof value === 'string') out.push([key, value]);
      else walk(value, key);
    }
  };
  walk({ ...(mainTables.de as unknown as Table), desktop: desktopTables.de as unknown as Table }, '');
  return out;
}

// German speaks to the user as "du" throughout. Capitalised "Sie" at the start of
// a sentence is also "she", "it" or "they", so only the unambiguous forms count.
describe('German address', () => {
  const texts = germanTexts();
  it.each([
    { rule: 'the polite dative', pattern: /\bIhnen\b/, example: 'Von Ihnen bearbeitet' },
    { rule: 'a capitalised possessive', pattern: /\bIhr(e|em|en|er|es)?\b/, example: 'Ihre Eingabe: „x“' },
    { rule: '"Sie" in the middle of a sentence', pattern: /[a-zäöüß,;] Sie\b/, example: 'Die Änderung wartet weiter, Sie können es erneut versuchen.' },
    { rule: 'a polite imperative', pattern: /\b[A-ZÄÖÜ][a-zäöüß]+en Sie\b/, example: 'Entsperren Sie die Seite zuerst.' },
    { rule: 'a polite verb opening a sentence', pattern: /(^|[.:!?] )Sie (haben|können|müssen|möchten|werden|sind)\b/, example: 'Nichts wurde übernommen: Sie haben jede Änderung abgelehnt.' },
  ])('has no $rule', ({ pattern, example }) => {
    expect(example).toMatch(pattern);
    expect(texts.filter(([, text]) => pattern.test(text)).map(([key, text]) => `${key}: ${text}`)).toEqual([]);
  });

  it('keeps "sie" for the pages and changes it speaks of', () => {
    const third = new Map(texts);
    expect(third.get('pageReview.dismissed')).toBe('Änderung verworfen. Sie lässt sich nicht zurückholen.');
    expect(third.get('node.lockedEditHint')).toBe('„{{title}}“ ist gesperrt und kann nicht bearbeitet werden. Entsperre die Seite zuerst.');
  });
});
