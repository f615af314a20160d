// Texts the dialect draws as themselves: one line of words, digits and
// sentence punctuation with nothing Markdown reads as syntax. A long page's
// headings are mostly such texts, and sparing each its parse (whose set-up
// alone is a few tenths of a millisecond) spares a page of a thousand
// sections most of its first drawing.

// Letters, marks and digits of any script, spaces, and punctuation no construct of the dialect starts
// with or reads: no emphasis, code, link, image, HTML, entity, math, highlight, strike, table, wiki-link,
// citation or autolink character (":", "@" and "www." start autolinks), no escape, no line break.
const PLAIN = /^[\p{L}\p{M}\p{N}][\p{L}\p{M}\p{N} ,.;'"?!()/%\u2018\u2019\u201c\u201d\u2013\u2014\u2026\u00b7\u3001\u3002\uff0c\uff1f\uff01\uff08\uff09]*$/u;
// Up to nine digits closed by "." or ")" and a space (or nothing) at the start open an ordered list.
const LIST_START = /^\p{N}{1,9}[.)](?: |$)/u;

/**
 * Whether `text` is drawn as exactly itself when rendered inline (a heading, a
 * contents entry): true only for a single trimmed line that no construct of
 * the dialect reads; false is always safe (the text is then parsed).
 */
export function isPlainMarkdownText(text: string): boolean {
  return PLAIN.test(text) && !text.endsWith(' ') && !LIST_START.test(text) && !/www\./i.test(text);
}
