// The editor's Markdown grammar: GitHub Markdown with emphasis that opens and
// closes next to CJK text, and ==highlight== marks.
import { commonmarkLanguage, markdown } from '@codemirror/lang-markdown';
import type { LanguageSupport } from '@codemirror/language';
import { tags } from '@lezer/highlight';
import { GFM, InlineContext, type DelimiterType, type MarkdownConfig } from '@lezer/markdown';

const PUNCT = /[\p{P}\p{S}]/u;
const SPACE = /\s|^$/;
const CJK = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Hangul}\u3000-\u303f\uff00-\uffef]/u;

/** The code point just before pos, reading a surrogate pair whole. */
function before(cx: InlineContext, pos: number): string {
  const s = cx.slice(Math.max(cx.offset, pos - 2), pos);
  if (s.length === 2 && /[\ud800-\udbff][\udc00-\udfff]/.test(s)) return s;
  return s.slice(-1);
}

function after(cx: InlineContext, pos: number): string {
  const s = cx.slice(pos, Math.min(cx.end, pos + 2));
  if (s.length === 2 && /[\ud800-\udbff][\udc00-\udfff]/.test(s)) return s;
  return s.slice(0, 1);
}

interface Flanking {
  left: boolean;
  right: boolean;
  pBefore: boolean;
  pAfter: boolean;
}

function flanking(cx: InlineContext, start: number, end: number, cjk: boolean): Flanking {
  const b = before(cx, start);
  const a = after(cx, end);
  const pBefore = PUNCT.test(b);
  const pAfter = PUNCT.test(a);
  const sBefore = SPACE.test(b);
  const sAfter = SPACE.test(a);
  const cBefore = cjk && CJK.test(b);
  const cAfter = cjk && CJK.test(a);
  return {
    left: !sAfter && (!pAfter || sBefore || pBefore || cBefore),
    right: !sBefore && (!pBefore || sAfter || pAfter || cAfter),
    pBefore,
    pAfter,
  };
}

/** Emphasis runs of `*` and `_` that also open and close beside CJK characters. */
export const cjkEmphasis: MarkdownConfig = {
  parseInline: [
    {
      name: 'Emphasis',
      parse(cx, next, start) {
        if (next !== 95 && next !== 42) return -1;
        let pos = start + 1;
        while (cx.char(pos) === next) pos++;
        const f = flanking(cx, start, pos, true);
        const star = next === 42;
        const canOpen = f.left && (star || !f.right || f.pBefore);
        const canClose = f.right && (star || !f.left || f.pAfter);
        return cx.addDelimiter(
          star ? InlineContext.emphasisAsterisk : InlineContext.emphasisUnderscore,
          start,
          pos,
          canOpen,
          canClose,
        );
      },
    },
  ],
};

const HighlightDelim: DelimiterType = { resolve: 'Highlight', mark: 'HighlightMark' };

/** `==marked==` text: a Highlight node with HighlightMark delimiters. */
export const highlightMarks: MarkdownConfig = {
  defineNodes: [
    { name: 'Highlight', style: { 'Highlight/...': tags.special(tags.content) } },
    { name: 'HighlightMark', style: tags.processingInstruction },
  ],
  parseInline: [
    {
      name: 'Highlight',
      parse(cx, next, pos) {
        if (next !== 61 || cx.char(pos + 1) !== 61 || cx.char(pos + 2) === 61 || cx.char(pos - 1) === 61) return -1;
        const f = flanking(cx, pos, pos + 2, false);
        return cx.addDelimiter(HighlightDelim, pos, pos + 2, f.left, f.right);
      },
      after: 'Emphasis',
    },
  ],
};

/** The Markdown language support of the live editor. */
export function liveMarkdownLanguage(): LanguageSupport {
  return markdown({
    base: commonmarkLanguage,
    extensions: [GFM, cjkEmphasis, highlightMarks],
    completeHTMLTags: false,
  });
}
