// The drawing's context menu in the program's shared menu: the items the
// drawing library put into its own (hidden) menu, read back by name, grouped
// into submenus, ordered, with adding to the library left out and deleting
// last. Choosing an item clicks the library's item of that name.
import { createElement } from 'react';

import type { MenuItem } from '../../shell/widgets/contextMenu';

/** An item of the library's menu as read from its markup. */
export interface LibraryMenuItem {
  name: string;
  label: string;
  shortcut: string;
  checked: boolean;
}

const LEFT_OUT = new Set(['addToLibrary']);
const DELETE = 'deleteSelectedElements';

/** Submenus by label key (under desktop.sources.drawing.menu.), in menu order. */
export const MENU_GROUPS: readonly { key: string; items: readonly string[] }[] = [
  { key: 'arrange', items: ['sendBackward', 'bringForward', 'sendToBack', 'bringToFront', 'flipHorizontal', 'flipVertical'] },
  {
    key: 'group',
    items: [
      'group',
      'ungroup',
      'autoResize',
      'unbindText',
      'bindText',
      'wrapTextInContainer',
      'selectAllElementsInFrame',
      'removeAllElementsFromFrame',
      'wrapSelectionInFrame',
    ],
  },
  { key: 'style', items: ['copyStyles', 'pasteStyles'] },
  { key: 'copyAs', items: ['copyAsPng', 'copyAsSvg', 'copyText'] },
  { key: 'link', items: ['hyperlink', 'copyElementLink'] },
  { key: 'view', items: ['gridMode', 'objectsSnapMode', 'zenMode', 'viewMode', 'stats'] },
];

/** Short labels inside the "Copy as" submenu. */
const SHORT_LABELS: Record<string, string> = { copyAsPng: 'png', copyAsSvg: 'svg', copyText: 'text' };

const BEFORE_GROUPS = ['cut', 'copy', 'paste', 'selectAll', 'duplicateSelection', 'cropEditor', 'toggleLinearEditor'];
const AFTER_GROUPS = ['unlockAllElements', 'toggleElementLock'];

type Slot = { rank: number; build: () => MenuItem | null };

const checkMark = () => createElement('span', { 'aria-hidden': true, 'data-check': '' }, '✓');

export interface DrawingMenuOptions {
  /** A text under desktop.sources.drawing.menu. */
  groupLabel(key: string): string;
  /** Clicks the library's item of this name. */
  choose(name: string): void;
  /** Asking about the selection, when shapes are selected and asking is allowed. */
  ask?: { label: string; run(): void };
}

/** The shared menu's items for the library's items. */
export function drawingMenuItems(read: readonly LibraryMenuItem[], options: DrawingMenuOptions): MenuItem[] {
  const items = read.filter((item) => !LEFT_OUT.has(item.name));
  const plain = (item: LibraryMenuItem, label = item.label): MenuItem => ({
    label,
    hint: item.shortcut || undefined,
    icon: item.checked ? checkMark() : undefined,
    onSelect: () => options.choose(item.name),
  });

  const slots: Slot[] = [];
  let others = BEFORE_GROUPS.length + MENU_GROUPS.length + AFTER_GROUPS.length;
  const grouped = new Set<string>();
  MENU_GROUPS.forEach((group, g) => {
    const members = group.items.map((name) => items.find((item) => item.name === name)).filter((item): item is LibraryMenuItem => !!item);
    for (const member of members) grouped.add(member.name);
    slots.push({
      rank: BEFORE_GROUPS.length + g,
      build: () => {
        if (members.length === 0) return null;
        if (members.length === 1) return plain(members[0]);
        const short = (item: LibraryMenuItem) => (SHORT_LABELS[item.name] ? options.groupLabel(SHORT_LABELS[item.name]) : item.label);
        return { label: options.groupLabel(group.key), children: members.map((m) => plain(m, short(m))) };
      },
    });
  });
  let deleteItem: MenuItem | null = null;
  for (const item of items) {
    if (grouped.has(item.name)) continue;
    if (item.name === DELETE) {
      deleteItem = { ...plain(item), danger: true, separated: true };
      continue;
    }
    const before = BEFORE_GROUPS.indexOf(item.name);
    const after = AFTER_GROUPS.indexOf(item.name);
    const rank = before >= 0 ? before : after >= 0 ? BEFORE_GROUPS.length + MENU_GROUPS.length + after : others++;
    slots.push({ rank, build: () => plain(item) });
  }
  // A stable sort keeps the library's order among items of equal rank.
  const built = slots
    .sort((a, b) => a.rank - b.rank)
    .map((slot) => slot.build())
    .filter((item): item is MenuItem => item !== null);
  if (deleteItem) built.push(deleteItem);
  if (options.ask) {
    const { label, run } = options.ask;
    if (built.length > 0) built[0] = { ...built[0], separated: true };
    built.unshift({ label, onSelect: run });
  }
  return built;
}

/** Reads the library's open menu: its items by name, label, shortcut and check mark. */
export function readLibraryMenu(root: ParentNode): LibraryMenuItem[] | null {
  const menu = root.querySelector('.context-menu');
  if (!menu) return null;
  return Array.from(menu.querySelectorAll<HTMLElement>('li[data-testid]')).map((li) => ({
    name: li.dataset.testid ?? '',
    label: li.querySelector('.context-menu-item__label')?.textContent ?? '',
    shortcut: li.querySelector('.context-menu-item__shortcut')?.textContent ?? '',
    checked: !!li.querySelector('.checkmark'),
  }));
}

/** Clicks the library's item of this name; false when its menu no longer has it. */
export function chooseLibraryItem(root: ParentNode, name: string): boolean {
  const item = Array.from(root.querySelectorAll<HTMLElement>('.context-menu li[data-testid]')).find((li) => li.dataset.testid === name);
  if (!item) return false;
  item.click();
  return true;
}
