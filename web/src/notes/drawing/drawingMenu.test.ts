// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';

import type { MenuItem } from '../../shell/widgets/contextMenu';
import { chooseLibraryItem, drawingMenuItems, readLibraryMenu, type LibraryMenuItem } from './drawingMenu';

const item = (name: string, over: Partial<LibraryMenuItem> = {}): LibraryMenuItem => ({ name, label: `L:${name}`, shortcut: '', checked: false, ...over });

/** The menu as text: labels, submenus in brackets, "!" for dangerous, "|" before a separated item, "✓" for checked. */
function shape(items: MenuItem[]): string[] {
  return items.map((i) => {
    const head = `${i.separated ? '|' : ''}${i.danger ? '!' : ''}${i.icon ? '✓' : ''}${i.label}`;
    return i.children ? `${head}[${i.children.map((c) => `${c.icon ? '✓' : ''}${c.label}`).join(', ')}]` : head;
  });
}

const options = (ask?: () => void) => ({
  groupLabel: (key: string) => `G:${key}`,
  choose: vi.fn(),
  ask: ask ? { label: 'Ask', run: ask } : undefined,
});

describe('the drawing’s context menu', () => {
  // The library's order for a selected shape (as its menu lists it), with items in no group.
  const selectedShape = [
    'cut',
    'copy',
    'paste',
    'copyAsPng',
    'copyAsSvg',
    'copyText',
    'copyStyles',
    'pasteStyles',
    'addToLibrary',
    'sendBackward',
    'bringForward',
    'sendToBack',
    'bringToFront',
    'flipHorizontal',
    'flipVertical',
    'hyperlink',
    'copyElementLink',
    'duplicateSelection',
    'toggleElementLock',
    'deleteSelectedElements',
    'somethingNew',
    'group',
  ].map((name) => item(name));

  it.each<[string, LibraryMenuItem[], boolean, string[]]>([
    [
      'a selected shape: groups in order, no library item, other items after the known ones, delete last',
      selectedShape,
      false,
      [
        'L:cut',
        'L:copy',
        'L:paste',
        'L:duplicateSelection',
        'G:arrange[L:sendBackward, L:bringForward, L:sendToBack, L:bringToFront, L:flipHorizontal, L:flipVertical]',
        'L:group',
        'G:style[L:copyStyles, L:pasteStyles]',
        'G:copyAs[G:png, G:svg, G:text]',
        'G:link[L:hyperlink, L:copyElementLink]',
        'L:toggleElementLock',
        'L:somethingNew',
        '|!L:deleteSelectedElements',
      ],
    ],
    [
      'asking comes first, apart from the rest',
      [item('copy'), item('deleteSelectedElements')],
      true,
      ['Ask', '|L:copy', '|!L:deleteSelectedElements'],
    ],
    [
      'the canvas: a group of one stays a plain item with its own label, checked items marked',
      [item('paste'), item('selectAll'), item('copyAsPng'), item('gridMode', { checked: true }), item('zenMode'), item('stats'), item('addToLibrary')],
      false,
      ['L:paste', 'L:selectAll', 'L:copyAsPng', 'G:view[✓L:gridMode, L:zenMode, L:stats]'],
    ],
  ])('%s', (_name, read, withAsk, expected) => {
    expect(shape(drawingMenuItems(read, options(withAsk ? () => {} : undefined)))).toEqual(expected);
  });

  it('reads the library’s menu and clicks its items by name', () => {
    document.body.innerHTML = `<div class="popover"><ul class="context-menu">
      <li data-testid="copy"><button class="context-menu-item"><div class="context-menu-item__label">Copy</div><kbd class="context-menu-item__shortcut">Ctrl+C</kbd></button></li>
      <hr class="context-menu-item-separator">
      <li data-testid="gridMode"><button class="context-menu-item checkmark"><div class="context-menu-item__label">Grid</div><kbd class="context-menu-item__shortcut"></kbd></button></li>
    </ul></div>`;
    expect(readLibraryMenu(document)).toEqual([
      { name: 'copy', label: 'Copy', shortcut: 'Ctrl+C', checked: false },
      { name: 'gridMode', label: 'Grid', shortcut: '', checked: true },
    ]);
    const clicked = vi.fn();
    document.querySelector('[data-testid="gridMode"]')!.addEventListener('click', clicked);
    const opts = options();
    opts.choose.mockImplementation((name: string) => chooseLibraryItem(document, name));
    drawingMenuItems(readLibraryMenu(document)!, opts)[1].onSelect?.();
    expect(clicked).toHaveBeenCalledOnce();
    expect(chooseLibraryItem(document, 'gone')).toBe(false);
    document.body.innerHTML = '';
    expect(readLibraryMenu(document)).toBeNull();
  });
});
