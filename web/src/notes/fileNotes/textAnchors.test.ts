// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';

import { checkTextSelection, lineAt, locateQuote, rangeOf } from './textAnchors';

const LOG = ['08:00 start', '08:01 ERROR disk full on /var', '08:02 retry', '08:03 ERROR disk full on /home', '08:04 retry', '08:05 ERROR disk full on /tmp', ''].join('\n');

describe('locateQuote', () => {
  // The note on the second "ERROR disk full": 30 characters around it.
  const at = LOG.indexOf('ERROR disk full on /home');
  const quote = 'ERROR disk full';
  const prefix = LOG.slice(at - 30, at);
  const suffix = LOG.slice(at + quote.length, at + quote.length + 30);

  it.each([
    ['the text as it was', LOG, at],
    ['lines inserted above', `boot\nboot again\n${LOG}`, at + 'boot\nboot again\n'.length],
    ['the lines before it changed', LOG.replace('08:02 retry', '08:02 second try'), at + 5],
  ])('finds the best-matching occurrence of a quote seen three times: %s', (_name, text, start) => {
    expect(locateQuote(text, quote, prefix, suffix)).toEqual({ start, end: start + quote.length });
  });

  it('takes the first occurrence on ties, and nothing for an empty or missing quote', () => {
    expect(locateQuote('ab ab ab', 'ab', '', '')).toEqual({ start: 0, end: 2 });
    expect(locateQuote(LOG, '', '', '')).toBeNull();
    expect(locateQuote(LOG, 'WARNING', '', '')).toBeNull();
  });
});

describe('selections in a text view', () => {
  function pre(text: string): HTMLPreElement {
    const el = document.createElement('pre');
    // Split text nodes, as colouring leaves them.
    const cut = Math.floor(text.length / 2);
    el.append(text.slice(0, cut));
    const span = document.createElement('span');
    span.textContent = text.slice(cut);
    el.append(span);
    document.body.append(el);
    return el;
  }

  it('anchors an accepted selection with 30 characters on each side', () => {
    const el = pre(LOG);
    const start = LOG.indexOf('disk full on /home');
    const range = rangeOf(el, { start, end: start + 9 })!;
    expect(range.toString()).toBe('disk full');
    expect(checkTextSelection(el, range, [])).toEqual({
      ok: true,
      start,
      end: start + 9,
      quote: 'disk full',
      prefix: LOG.slice(start - 30, start),
      suffix: LOG.slice(start + 9, start + 39),
    });
    expect(lineAt(LOG, start)).toBe(4);
  });

  it.each([
    ['blank', (t: string) => ({ start: t.indexOf('\n'), end: t.indexOf('\n') + 1 }), [], 'empty'],
    ['401 characters', () => ({ start: 0, end: 401 }), [], 'tooLong'],
    ['across a note', () => ({ start: 5, end: 20 }), [{ start: 15, end: 25 }], 'overlap'],
  ])('refuses a selection that is %s', (_name, span, anchored, reason) => {
    const text = `${'x'.repeat(200)}\n${'y'.repeat(300)}`;
    const el = pre(text);
    const range = rangeOf(el, span(text))!;
    expect(checkTextSelection(el, range, anchored)).toEqual({ ok: false, reason });
  });

  it('refuses a selection outside the text element', () => {
    const el = pre('inside');
    const other = pre('outside');
    const range = rangeOf(other, { start: 0, end: 3 })!;
    expect(checkTextSelection(el, range, [])).toEqual({ ok: false, reason: 'outside' });
  });
});
