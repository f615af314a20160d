// The editor's interface texts under their dotted keys. The locale tables hold
// them in the three languages; the English copies below answer where no lookup
// instance is running (bundles built on their own).
import i18next from 'i18next';

export const EDITOR_TEXTS = {
  'editor.menu.cut': 'Cut',
  'editor.menu.copy': 'Copy',
  'editor.menu.paste': 'Paste',
  'editor.menu.selectAll': 'Select all',
  'editor.menu.more': 'More',
  'editor.menu.undo': 'Undo',
  'editor.menu.redo': 'Redo',
  'editor.menu.formatBar': 'Formatting',
  'editor.menu.heading': 'Heading',
  'editor.menu.paragraph': 'Body text',
  'editor.menu.h1': 'Heading 1',
  'editor.menu.h2': 'Heading 2',
  'editor.menu.h3': 'Heading 3',
  'editor.menu.h4': 'Heading 4',
  'editor.menu.h5': 'Heading 5',
  'editor.menu.h6': 'Heading 6',
  'editor.menu.bold': 'Bold',
  'editor.menu.italic': 'Italic',
  'editor.menu.strike': 'Strikethrough',
  'editor.menu.code': 'Inline code',
  'editor.menu.link': 'Link',
  'editor.menu.list': 'List',
  'editor.menu.ul': 'Bulleted list',
  'editor.menu.ol': 'Numbered list',
  'editor.menu.task': 'Checklist',
  'editor.menu.quote': 'Quote',
  'editor.menu.codeblock': 'Code block',
  'editor.menu.formula': 'Formula',
  'editor.menu.math': 'Inline formula',
  'editor.menu.mathblock': 'Formula block',
  'editor.menu.clipboardRefused': "Couldn't reach the clipboard. Ctrl+X, Ctrl+C and Ctrl+V still work.",
  'editor.menu.table': 'Table',
  'editor.menu.divider': 'Divider',
  'editor.menu.groupText': 'Text and headings',
  'editor.menu.groupBlocks': 'Blocks',
  'editor.menu.textStyle': 'Text style',
  'editor.menu.insert': 'Insert',
  'editor.menu.highlight': 'Highlight',
  'editor.menu.callout': 'Callout',
  'editor.table.rowAbove': 'Add row above',
  'editor.table.rowBelow': 'Add row below',
  'editor.table.colBefore': 'Add column before',
  'editor.table.colAfter': 'Add column after',
  'editor.table.row': 'Row',
  'editor.table.column': 'Column',
  'editor.table.moveRowUp': 'Move row up',
  'editor.table.moveRowDown': 'Move row down',
  'editor.table.moveColLeft': 'Move column left',
  'editor.table.moveColRight': 'Move column right',
  'editor.table.alignLeft': 'Align left',
  'editor.table.alignCenter': 'Align center',
  'editor.table.alignRight': 'Align right',
  'editor.table.deleteRow': 'Delete row',
  'editor.table.deleteCol': 'Delete column',
  'editor.table.addRow': 'Add row',
  'editor.table.addCol': 'Add column',
} as const;

export type EditorTextKey = keyof typeof EDITOR_TEXTS;

export function editorText(key: EditorTextKey): string {
  if (i18next.isInitialized && i18next.exists(key)) return i18next.t(key);
  return EDITOR_TEXTS[key];
}
