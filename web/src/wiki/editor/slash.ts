// The slash menu: "/" or "、" at a line start or after white space lists the
// blocks and formats that can be put there.
import { Prec, StateEffect, StateField, type EditorState, type Extension, type Transaction } from '@codemirror/state';
import { EditorView, keymap, showTooltip, type Tooltip, type TooltipView } from '@codemirror/view';
import { menuIconElement, type MenuIconName } from '../../shell/widgets/MenuIcon';
import { insertDivider, insertTable, runFormat } from './commands';
import type { FormatId } from './format';
import { editorText, type EditorTextKey } from './texts';

export type SlashItemId =
  | 'paragraph' | 'h1' | 'h2' | 'h3' | 'highlight' | 'task' | 'ul' | 'ol'
  | 'quote' | 'codeblock' | 'callout' | 'table' | 'divider' | 'math' | 'mathblock';

export interface SlashItem {
  id: SlashItemId;
  group: 'groupText' | 'list' | 'groupBlocks' | 'formula';
  keys: readonly string[];
}

export const SLASH_ITEMS: readonly SlashItem[] = [
  { id: 'paragraph', group: 'groupText', keys: ['text', 'paragraph', 'p', '正文', '文本'] },
  { id: 'h1', group: 'groupText', keys: ['h1', 'heading', 'title', '标题', '一级'] },
  { id: 'h2', group: 'groupText', keys: ['h2', 'heading', '标题', '二级'] },
  { id: 'h3', group: 'groupText', keys: ['h3', 'heading', '标题', '三级'] },
  { id: 'highlight', group: 'groupText', keys: ['highlight', 'mark', '高亮'] },
  { id: 'task', group: 'list', keys: ['todo', 'task', 'check', '待办', '任务'] },
  { id: 'ul', group: 'list', keys: ['bullet', 'list', 'ul', '列表', '无序'] },
  { id: 'ol', group: 'list', keys: ['number', 'list', 'ol', '列表', '有序', '编号'] },
  { id: 'quote', group: 'groupBlocks', keys: ['quote', '引用'] },
  { id: 'codeblock', group: 'groupBlocks', keys: ['code', '代码'] },
  { id: 'callout', group: 'groupBlocks', keys: ['callout', 'note', 'admonition', 'tip', 'warning', '标注', '提示'] },
  { id: 'table', group: 'groupBlocks', keys: ['table', '表格'] },
  { id: 'divider', group: 'groupBlocks', keys: ['divider', 'hr', 'line', 'rule', '分隔', '分割'] },
  { id: 'math', group: 'formula', keys: ['math', 'inline', 'formula', '公式', '行内'] },
  { id: 'mathblock', group: 'formula', keys: ['math', 'formula', 'latex', '公式'] },
];

const MAX_QUERY = 24;
const TRIGGERS = new Set(['/', '、']);

export function slashLabel(id: SlashItemId): string {
  return editorText(`editor.menu.${id}` as EditorTextKey);
}

/** The items matching a query, in order. */
export function matchSlashItems(query: string, label: (id: SlashItemId) => string = slashLabel): SlashItem[] {
  const q = query.trim().toLowerCase();
  if (q === '') return [...SLASH_ITEMS];
  return SLASH_ITEMS.filter((it) => label(it.id).toLowerCase().includes(q) || it.keys.some((k) => k.includes(q)));
}

export interface SlashState {
  /** Offset of the trigger character. */
  from: number;
  /** Index of the highlighted row. */
  selected: number;
}

const closeSlash = StateEffect.define<null>();
const moveSlash = StateEffect.define<number>();

export function slashQuery(state: EditorState, s: SlashState): string {
  return state.sliceDoc(s.from + 1, state.selection.main.head);
}

function opened(tr: Transaction): SlashState | null {
  if (!tr.docChanged || !tr.isUserEvent('input.type')) return null;
  let at = -1;
  let count = 0;
  tr.changes.iterChanges((fa, ta, fb, _tb, inserted) => {
    count++;
    if (fa === ta && TRIGGERS.has(inserted.toString())) at = fb;
  });
  if (count !== 1 || at < 0) return null;
  const sel = tr.state.selection.main;
  if (!sel.empty || sel.head !== at + 1) return null;
  const before = at === 0 ? '\n' : tr.state.sliceDoc(at - 1, at);
  return /\s/.test(before) ? { from: at, selected: 0 } : null;
}

function stillOpen(state: EditorState, s: SlashState): boolean {
  const sel = state.selection.main;
  if (!sel.empty || sel.head <= s.from) return false;
  if (!TRIGGERS.has(state.sliceDoc(s.from, s.from + 1))) return false;
  const query = slashQuery(state, s);
  if (/\s/.test(query) || query.length > MAX_QUERY) return false;
  return matchSlashItems(query).length > 0;
}

export const slashField = StateField.define<SlashState | null>({
  create: () => null,
  update(value, tr) {
    for (const e of tr.effects) {
      if (e.is(closeSlash)) return null;
      if (e.is(moveSlash) && value) value = { ...value, selected: e.value };
    }
    if (!value) return opened(tr);
    const next = tr.docChanged ? { from: tr.changes.mapPos(value.from, 1), selected: 0 } : value;
    if (tr.docChanged && tr.isUserEvent('input.type')) {
      const reopened = opened(tr);
      if (reopened && reopened.from !== next.from) return reopened;
    }
    return stillOpen(tr.state, next) ? next : null;
  },
  provide: (f) => showTooltip.compute([f], (state) => slashTooltip(state.field(f))),
});

/** Deletes the trigger and the query, then runs the item. */
export function pickSlashItem(view: EditorView, item: SlashItem): void {
  const s = view.state.field(slashField, false);
  if (!s) return;
  const head = view.state.selection.main.head;
  view.dispatch({ changes: { from: s.from, to: head }, selection: { anchor: s.from }, effects: closeSlash.of(null), userEvent: 'delete' });
  if (item.id === 'table') insertTable(view);
  else if (item.id === 'divider') insertDivider(view);
  else runFormat(view, item.id as FormatId);
}

function current(view: EditorView): { s: SlashState; items: SlashItem[] } | null {
  const s = view.state.field(slashField, false);
  if (!s) return null;
  return { s, items: matchSlashItems(slashQuery(view.state, s)) };
}

const slashKeys = Prec.highest(
  keymap.of([
    {
      key: 'ArrowDown',
      run: (view) => {
        const c = current(view);
        if (!c) return false;
        view.dispatch({ effects: moveSlash.of((c.s.selected + 1) % c.items.length) });
        return true;
      },
    },
    {
      key: 'ArrowUp',
      run: (view) => {
        const c = current(view);
        if (!c) return false;
        view.dispatch({ effects: moveSlash.of((c.s.selected - 1 + c.items.length) % c.items.length) });
        return true;
      },
    },
    ...['Enter', 'Tab'].map((key) => ({
      key,
      run: (view: EditorView) => {
        const c = current(view);
        if (!c) return false;
        pickSlashItem(view, c.items[Math.min(c.s.selected, c.items.length - 1)]);
        return true;
      },
    })),
    {
      key: 'Escape',
      run: (view) => {
        if (!view.state.field(slashField, false)) return false;
        view.dispatch({ effects: closeSlash.of(null) });
        return true;
      },
    },
  ]),
);

const ICONS: Record<SlashItemId, MenuIconName> = {
  paragraph: 'paragraph', h1: 'h1', h2: 'h2', h3: 'h3', highlight: 'highlight', task: 'task', ul: 'ul', ol: 'ol',
  quote: 'quote', codeblock: 'codeblock', callout: 'callout', table: 'table', divider: 'divider', math: 'math', mathblock: 'mathblock',
};

function slashTooltip(s: SlashState | null): Tooltip | null {
  if (!s) return null;
  return { pos: s.from, above: false, create: (view) => new SlashCard(view) };
}

class SlashCard implements TooltipView {
  dom: HTMLElement;
  private key = '';
  constructor(private view: EditorView) {
    this.dom = document.createElement('div');
    this.dom.className = 'cm-slash-card';
    this.dom.setAttribute('role', 'listbox');
    this.draw();
  }
  update(): void {
    this.draw();
  }
  private draw(): void {
    const c = current(this.view);
    if (!c) return;
    const query = slashQuery(this.view.state, c.s);
    const key = `${query}\n${c.s.selected}`;
    if (key === this.key) return;
    this.key = key;
    this.dom.replaceChildren();
    const grouped = query.trim() === '';
    let group = '';
    let selectedRow: HTMLElement | null = null;
    c.items.forEach((item, i) => {
      if (grouped && item.group !== group) {
        group = item.group;
        const head = document.createElement('div');
        head.className = 'cm-slash-group';
        head.textContent = editorText(`editor.menu.${item.group}` as EditorTextKey);
        this.dom.appendChild(head);
      }
      const row = document.createElement('div');
      row.className = 'cm-slash-row';
      row.setAttribute('role', 'option');
      row.setAttribute('aria-selected', String(i === c.s.selected));
      row.appendChild(menuIconElement(ICONS[item.id]));
      const text = document.createElement('span');
      text.textContent = slashLabel(item.id);
      row.appendChild(text);
      row.addEventListener('mousedown', (e) => {
        e.preventDefault();
        pickSlashItem(this.view, item);
      });
      if (i === c.s.selected) selectedRow = row;
      this.dom.appendChild(row);
    });
    const row = selectedRow as HTMLElement | null;
    if (row) {
      const margin = 6;
      if (row.offsetTop - margin < this.dom.scrollTop) this.dom.scrollTop = row.offsetTop - margin;
      else if (row.offsetTop + row.offsetHeight + margin > this.dom.scrollTop + this.dom.clientHeight) {
        this.dom.scrollTop = row.offsetTop + row.offsetHeight + margin - this.dom.clientHeight;
      }
    }
  }
}

export const slashMenu: Extension = [slashField, slashKeys];
