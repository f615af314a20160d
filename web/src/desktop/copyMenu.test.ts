// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import '../shell/i18n';
import { useContextMenuStore } from '../shell/widgets/contextMenu';
import { installCopyMenu } from './copyMenu';

let stop: () => void;

function rightClick(target: Element): MouseEvent {
  const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 40, clientY: 30 });
  target.dispatchEvent(event);
  return event;
}

function select(node: Node) {
  const range = document.createRange();
  range.selectNodeContents(node);
  document.getSelection()!.removeAllRanges();
  document.getSelection()!.addRange(range);
}

beforeEach(() => {
  document.body.innerHTML = `<p id="text">Some words to copy</p><p id="blank">   </p>
    <input id="field" value="typed"><div id="edit" contenteditable="true"><b id="inner">editable</b></div>`;
  useContextMenuStore.setState({ menu: null });
  stop = installCopyMenu(document);
});
afterEach(() => {
  stop();
  document.getSelection()?.removeAllRanges();
});

describe('the copy menu', () => {
  it('offers "Copy" for a selection, and copies what was selected', () => {
    select(document.getElementById('text')!);
    const exec = vi.fn(() => true);
    document.execCommand = exec;
    const event = rightClick(document.getElementById('text')!);
    expect(event.defaultPrevented).toBe(true);
    const menu = useContextMenuStore.getState().menu!;
    expect(menu).toMatchObject({ x: 40, y: 30 });
    expect(menu.items.map((i) => [i.label, i.icon])).toEqual([['Copy', 'copy']]);
    // The press on the menu item moved the selection; the copy restores it first.
    document.getSelection()!.removeAllRanges();
    menu.items[0].onSelect!();
    expect(exec).toHaveBeenCalledWith('copy');
    expect(document.getSelection()!.toString()).toBe('Some words to copy');
  });

  it('suppresses the menu without a selection or with a blank one', () => {
    const none = rightClick(document.getElementById('text')!);
    expect(none.defaultPrevented).toBe(true);
    select(document.getElementById('blank')!);
    expect(rightClick(document.getElementById('blank')!).defaultPrevented).toBe(true);
    expect(useContextMenuStore.getState().menu).toBeNull();
  });

  it('leaves fields and editable text to the web view', () => {
    select(document.getElementById('text')!);
    for (const id of ['field', 'inner']) {
      expect(rightClick(document.getElementById(id)!).defaultPrevented, id).toBe(false);
    }
    expect(useContextMenuStore.getState().menu).toBeNull();
  });
});
