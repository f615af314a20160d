// The window's own context menu: in fields and editable text the web view's
// menu stays; elsewhere a selection gets a menu with "Copy", and no selection
// gets no menu at all.
import { i18n } from '../shell/i18n';
import { openContextMenu } from '../shell/widgets/contextMenu';
import { copyText } from '../shell/widgets/copyText';

function inEditable(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target.closest('input, textarea, select')) return true;
  if (target instanceof HTMLElement && target.isContentEditable) return true;
  // The nearest element that says, saying anything but "false".
  const host = target.closest('[contenteditable]');
  return host !== null && host.getAttribute('contenteditable') !== 'false';
}

function copySelection(text: string, ranges: Range[]): void {
  let copied = false;
  try {
    // Pressing the menu item may have moved the selection; the copy takes what was selected.
    const selection = document.getSelection();
    if (selection && ranges.length > 0) {
      selection.removeAllRanges();
      for (const range of ranges) selection.addRange(range);
    }
    copied = document.execCommand('copy');
  } catch {
    copied = false;
  }
  if (!copied) void copyText(text);
}

export function installCopyMenu(target: Document = document): () => void {
  const onContextMenu = (event: MouseEvent) => {
    if (event.defaultPrevented || inEditable(event.target)) return;
    const selection = target.getSelection();
    const text = selection?.toString() ?? '';
    if (!selection || text.trim() === '') {
      event.preventDefault();
      return;
    }
    const ranges = Array.from({ length: selection.rangeCount }, (_, i) => selection.getRangeAt(i).cloneRange());
    openContextMenu(event, [
      {
        label: i18n.t('editor.menu.copy', { defaultValue: 'Copy' }),
        icon: 'copy',
        onSelect: () => copySelection(text, ranges),
      },
    ]);
  };
  target.addEventListener('contextmenu', onContextMenu);
  return () => target.removeEventListener('contextmenu', onContextMenu);
}
