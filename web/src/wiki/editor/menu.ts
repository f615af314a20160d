// Right-click menus of the editors and the clipboard actions behind them.
import { Facet, type Extension } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { openContextMenu, type MenuItem, type MenuStripButton } from '../../shell/widgets/contextMenu';
import { insertDivider, insertTable, runFormat } from './commands';
import type { FormatId } from './format';
import { editorText, type EditorTextKey } from './texts';

export type { MenuItem };

export interface HostMenuItems {
  /** Items put after the text style strip. */
  start?: (view: EditorView) => MenuItem[];
  /** Items put before Select all. */
  end?: (view: EditorView) => MenuItem[];
}

/** Where a host adds its own items to the editor menu (through the editor's extensions). */
export const hostMenuItems = Facet.define<HostMenuItems, HostMenuItems>({
  combine: (values) => ({
    start: (view) => values.flatMap((v) => v.start?.(view) ?? []),
    end: (view) => values.flatMap((v) => v.end?.(view) ?? []),
  }),
});

// ---------------------------------------------------------------------------
// Clipboard

const NOTICE_MS = 4000;

/** Shows the clipboard notice in the editor's corner for 4 s. */
export function showClipboardNotice(view: EditorView): void {
  view.dom.querySelector('.cm-clipboard-notice')?.remove();
  const note = document.createElement('div');
  note.className = 'cm-clipboard-notice';
  note.setAttribute('role', 'status');
  note.textContent = editorText('editor.menu.clipboardRefused');
  view.dom.appendChild(note);
  setTimeout(() => note.remove(), NOTICE_MS);
}

export type ClipboardAction = 'cut' | 'copy' | 'paste' | 'selectAll';

/** One clipboard action on the editor through the system clipboard; the editor keeps the focus. */
export async function clipboardAction(view: EditorView, action: ClipboardAction): Promise<void> {
  const sel = view.state.selection.main;
  try {
    if (action === 'selectAll') {
      view.dispatch({ selection: { anchor: 0, head: view.state.doc.length }, userEvent: 'select' });
      return;
    }
    if (action === 'paste') {
      const text = await navigator.clipboard.readText();
      const now = view.state.selection.main;
      view.dispatch({
        changes: { from: now.from, to: now.to, insert: text },
        selection: { anchor: now.from + text.length },
        scrollIntoView: true,
        userEvent: 'input.paste',
      });
      return;
    }
    if (sel.empty) return;
    const text = view.state.sliceDoc(sel.from, sel.to);
    await navigator.clipboard.writeText(text);
    if (action === 'cut' && view.state.sliceDoc(sel.from, sel.to) === text) {
      view.dispatch({ changes: { from: sel.from, to: sel.to }, userEvent: 'delete.cut' });
    }
  } catch {
    showClipboardNotice(view);
  } finally {
    view.focus();
  }
}

// ---------------------------------------------------------------------------
// Items

const label = (id: string) => editorText(`editor.menu.${id}` as EditorTextKey);

function formatItem(view: EditorView, id: FormatId, hint?: string): MenuItem {
  return { label: label(id), icon: id as MenuItem['icon'], hint, onSelect: () => void runFormat(view, id) };
}

/** The text style strip: bold, italic, strikethrough, highlight, inline code, link. */
export function textStyleStrip(apply: (id: FormatId) => void): MenuItem {
  const button = (id: FormatId, hint?: string): MenuStripButton => ({
    label: label(id),
    icon: id as MenuStripButton['icon'],
    hint,
    onSelect: () => apply(id),
  });
  return {
    label: label('textStyle'),
    icon: 'textStyle',
    strip: [
      button('bold', 'Ctrl+B'),
      button('italic', 'Ctrl+I'),
      button('strike'),
      button('highlight'),
      button('code'),
      button('link', 'Ctrl+K'),
    ],
  };
}

function separate(items: MenuItem[]): MenuItem[] {
  return items.map((it, i) => (i === 0 ? { ...it, separated: true } : it));
}

function clipboardItems(view: EditorView): MenuItem[] {
  const hasSelection = !view.state.selection.main.empty;
  const items: MenuItem[] = [];
  if (hasSelection) {
    items.push({ label: label('cut'), icon: 'cut', hint: 'Ctrl+X', onSelect: () => void clipboardAction(view, 'cut') });
    items.push({ label: label('copy'), icon: 'copy', hint: 'Ctrl+C', onSelect: () => void clipboardAction(view, 'copy') });
  }
  items.push({ label: label('paste'), icon: 'paste', hint: 'Ctrl+V', onSelect: () => void clipboardAction(view, 'paste') });
  return separate(items);
}

function selectAllItem(view: EditorView): MenuItem {
  return { label: label('selectAll'), icon: 'selectAll', hint: 'Ctrl+A', onSelect: () => void clipboardAction(view, 'selectAll') };
}

/** The menu of the live editor. */
export function editorMenuItems(view: EditorView, host: HostMenuItems = {}): MenuItem[] {
  const headings: MenuItem[] = [
    formatItem(view, 'paragraph', 'Ctrl+0'),
    ...([1, 2, 3, 4, 5, 6] as const).map((n) => formatItem(view, `h${n}`, `Ctrl+${n}`)),
  ];
  return [
    textStyleStrip((id) => void runFormat(view, id)),
    ...separate(host.start?.(view) ?? []),
    ...clipboardItems(view),
    { label: label('heading'), icon: 'heading', separated: true, children: headings },
    { label: label('list'), icon: 'list', children: [formatItem(view, 'task'), formatItem(view, 'ul'), formatItem(view, 'ol')] },
    {
      label: label('insert'),
      icon: 'insert',
      children: [
        { label: label('table'), icon: 'table', onSelect: () => void insertTable(view) },
        { label: label('divider'), icon: 'divider', onSelect: () => void insertDivider(view) },
        formatItem(view, 'quote'),
        formatItem(view, 'callout'),
        formatItem(view, 'codeblock'),
        formatItem(view, 'math'),
        formatItem(view, 'mathblock'),
      ],
    },
    ...separate(host.end?.(view) ?? []),
    selectAllItem(view),
  ];
}

/** The menu of the plain text editors. */
export function plainMenuItems(view: EditorView, host: HostMenuItems = {}): MenuItem[] {
  return [...(host.start?.(view) ?? []), ...clipboardItems(view), selectAllItem(view)].map((it, i) =>
    i === 0 ? { ...it, separated: false } : it,
  );
}

// ---------------------------------------------------------------------------
// Opening

let lastPointerType = 'mouse';

function menuHandler(items: (view: EditorView) => MenuItem[]): Extension {
  return EditorView.domEventHandlers({
    pointerdown(e) {
      lastPointerType = e.pointerType || 'mouse';
      return false;
    },
    contextmenu(e, view) {
      // Touch input keeps the system menu.
      if (lastPointerType === 'touch') return false;
      const pos = view.posAtCoords({ x: e.clientX, y: e.clientY });
      const sel = view.state.selection.main;
      if (pos !== null && !(pos >= sel.from && pos <= sel.to && !sel.empty)) {
        view.dispatch({ selection: { anchor: pos }, userEvent: 'select.pointer' });
      }
      openContextMenu(e, items(view));
      return true;
    },
  });
}

/** The live editor's right-click menu, with the host items given through hostMenuItems. */
export const editorMenu: Extension = menuHandler((view) => editorMenuItems(view, view.state.facet(hostMenuItems)));

/** The plain text editors' right-click menu, with the host items given through hostMenuItems. */
export const plainMenu: Extension = menuHandler((view) => plainMenuItems(view, view.state.facet(hostMenuItems)));
