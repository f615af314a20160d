import { ensureSyntaxTree } from '@codemirror/language';
import { EditorState } from '@codemirror/state';
import { describe, expect, it } from 'vitest';
import { liveMarkdownLanguage } from './syntax';

/** The inline nodes of interest in a one-line text, as "Name:text". */
function nodes(text: string): string[] {
  const state = EditorState.create({ doc: text, extensions: [liveMarkdownLanguage()] });
  const tree = ensureSyntaxTree(state, state.doc.length, 5000)!;
  const out: string[] = [];
  tree.iterate({
    enter(n) {
      if (['Emphasis', 'StrongEmphasis', 'Highlight', 'Strikethrough'].includes(n.name)) {
        out.push(`${n.name}:${text.slice(n.from, n.to)}`);
      }
    },
  });
  return out;
}

describe('editor grammar', () => {
  it.each<[string, string[]]>([
    ['**粗体**文字', ['StrongEmphasis:**粗体**']],
    ['中文**“引号”**中文', ['StrongEmphasis:**“引号”**']],
    ['a **"q"**b', []],
    ['plain *em* text', ['Emphasis:*em*']],
    ['snake_case_name', []],
    ['==key idea==', ['Highlight:==key idea==']],
    ['== key idea==', []],
    ['==key idea ==', []],
    ['a===b===c', []],
    ['==**bold**==', ['Highlight:==**bold**==', 'StrongEmphasis:**bold**']],
    ['~~gone~~', ['Strikethrough:~~gone~~']],
  ])('%s', (text, want) => {
    expect(nodes(text)).toEqual(want);
  });
});
