// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import '../i18n';
import { AutoGrowTextarea } from './AutoGrowTextarea';
import { ConfirmDialog } from './ConfirmDialog';
import { ContextMenu } from './ContextMenu';
import { menuKey, openContextMenu, placeMenu, placeSubmenu, START_CURSOR, useContextMenuStore, type MenuItem } from './contextMenu';
import { copyText } from './copyText';
import { useEscapeKey } from './escapeKey';
import { QuestionDeleteButton, QuestionDeleteConfirm } from './QuestionDelete';
import { webSiteUrl } from './webSite';

afterEach(() => {
  cleanup();
  act(() => useContextMenuStore.getState().close());
});

describe('context menu placement', () => {
  it('opens at the pointer, flipping left and up near the edges', () => {
    const cases: Array<[number, number, { left: number; top: number }]> = [
      [100, 100, { left: 100, top: 100 }],
      [1000, 700, { left: 800, top: 500 }], // bottom-right corner: up and to the left
      [820, 100, { left: 620, top: 100 }], // 820 + 200 > 1024 - 8
      [810, 100, { left: 810, top: 100 }], // ends exactly 14 px from the edge
      [100, 570, { left: 100, top: 370 }],
      [150, 100, { left: 150, top: 100 }],
    ];
    for (const [x, y, expected] of cases) expect(placeMenu(x, y, 200, 200, 1024, 768), `${x},${y}`).toEqual(expected);
    // A menu wider than the room on the left still keeps 8 px from the left edge.
    expect(placeMenu(100, 100, 1000, 50, 1024, 768)).toEqual({ left: 8, top: 100 });
  });

  it('puts submenus right of their item, else left, shifted up into the window', () => {
    const item = { left: 300, right: 490, top: 200 };
    expect(placeSubmenu(item, 170, 100, 1024, 768)).toEqual({ left: 490, top: 200 });
    expect(placeSubmenu({ left: 800, right: 990, top: 200 }, 170, 100, 1024, 768)).toEqual({ left: 630, top: 200 });
    // Fits on neither side: stays on the right.
    expect(placeSubmenu({ left: 100, right: 900, top: 200 }, 170, 100, 1024, 768)).toEqual({ left: 900, top: 200 });
    expect(placeSubmenu({ ...item, top: 600 }, 170, 300, 1024, 768).top).toBe(768 - 8 - 300);
  });
});

describe('context menu keys', () => {
  const run = vi.fn();
  const items: MenuItem[] = [
    { label: 'Cut', onSelect: () => run('cut') },
    {
      label: 'Format',
      strip: [
        { label: 'Bold', onSelect: () => run('bold') },
        { label: 'Italic', onSelect: () => run('italic') },
      ],
    },
    { label: 'Insert', children: [{ label: 'Table', onSelect: () => run('table') }, { label: 'Rule', onSelect: () => run('rule') }] },
  ];

  function press(keys: string[]) {
    let cursor = START_CURSOR;
    for (const key of keys) {
      const result = menuKey(cursor, key, items);
      if ('close' in result) return result;
      cursor = result.cursor;
    }
    return cursor;
  }

  it('moves through items with wrapping and lands on a strip at its first button', () => {
    expect(press(['ArrowDown'])).toEqual({ path: [0], strip: -1 });
    expect(press(['ArrowUp'])).toEqual({ path: [2], strip: -1 });
    expect(press(['ArrowUp', 'ArrowDown'])).toEqual({ path: [0], strip: -1 });
    expect(press(['ArrowDown', 'ArrowDown'])).toEqual({ path: [1], strip: 0 });
    expect(press(['ArrowDown', 'ArrowDown', 'ArrowRight', 'ArrowRight'])).toEqual({ path: [1], strip: 1 });
    expect(press(['ArrowDown', 'ArrowDown', 'ArrowRight', 'ArrowLeft'])).toEqual({ path: [1], strip: 0 });
  });

  it('enters and leaves submenus, and Enter on a submenu item closes everything and runs it', () => {
    expect(press(['ArrowUp', 'ArrowRight'])).toEqual({ path: [2, 0], strip: -1 });
    expect(press(['ArrowUp', 'Enter', 'ArrowDown'])).toEqual({ path: [2, 1], strip: -1 });
    expect(press(['ArrowUp', 'Enter', 'ArrowLeft'])).toEqual({ path: [2], strip: -1 });
    expect(press(['ArrowUp', 'Enter', 'Escape'])).toEqual({ path: [2], strip: -1 });
    const done = press(['ArrowUp', 'Enter', 'ArrowDown', 'Enter']);
    expect(done).toMatchObject({ close: true });
    if ('close' in done) done.run?.();
    expect(run).toHaveBeenLastCalledWith('rule');
    expect(press(['Escape'])).toMatchObject({ close: true });
    expect(press(['Enter'])).toEqual(START_CURSOR);
    expect(menuKey(START_CURSOR, 'a', items)).toMatchObject({ handled: false });
  });

  it('runs the selected strip button on Enter', () => {
    const done = press(['ArrowDown', 'ArrowDown', 'ArrowRight', 'Enter']);
    if ('close' in done) done.run?.();
    expect(run).toHaveBeenLastCalledWith('italic');
  });
});

describe('context menu host', () => {
  it('draws one menu for two hosts, runs a clicked item and closes on Escape', () => {
    const picked = vi.fn();
    render(
      <>
        <ContextMenu />
        <ContextMenu />
      </>,
    );
    const event = { clientX: 20, clientY: 30, preventDefault: vi.fn(), stopPropagation: vi.fn() };
    act(() =>
      openContextMenu(event, [
        { label: 'Copy', icon: 'copy', hint: 'Ctrl+C', onSelect: picked },
        { label: 'More', children: [{ label: 'Deep', onSelect: picked }] },
      ]),
    );
    expect(event.preventDefault).toHaveBeenCalled();
    expect(event.stopPropagation).toHaveBeenCalled();
    expect(screen.getAllByRole('menu')).toHaveLength(1);
    expect(screen.getAllByText('Copy')).toHaveLength(1);
    fireEvent.click(screen.getByText('More'));
    expect(useContextMenuStore.getState().menu).not.toBeNull();
    expect(screen.getAllByRole('menu')).toHaveLength(2);
    fireEvent.click(screen.getByText('Deep'));
    expect(picked).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('menu')).toBeNull();

    act(() => openContextMenu(event, [{ label: 'Copy', onSelect: picked }]));
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    act(() => openContextMenu(event, [{ label: 'Copy', onSelect: picked }]));
    fireEvent.pointerDown(document.body);
    expect(screen.queryByRole('menu')).toBeNull();
    expect(picked).toHaveBeenCalledTimes(1);
  });
});

describe('ConfirmDialog', () => {
  it('cannot be closed while busy, and cancels from the backdrop otherwise', () => {
    const onCancel = vi.fn();
    const onConfirm = vi.fn();
    const view = render(
      <ConfirmDialog open busy title="Delete page?" confirmLabel="Delete" danger onConfirm={onConfirm} onCancel={onCancel} />,
    );
    const backdrop = document.querySelector('[data-confirm-dialog]')!;
    fireEvent.click(backdrop);
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(onCancel).not.toHaveBeenCalled();
    const buttons = screen.getAllByRole('button') as HTMLButtonElement[];
    expect(buttons.map((b) => [b.textContent, b.disabled])).toEqual([
      ['Cancel', true],
      ['Deleting…', true],
    ]);

    view.rerender(
      <ConfirmDialog open title="Delete page?" confirmLabel="Delete" onConfirm={onConfirm} onCancel={onCancel} />,
    );
    fireEvent.click(screen.getByRole('alertdialog'));
    expect(onCancel).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText('Delete'));
    expect(onConfirm).toHaveBeenCalledTimes(1);
    fireEvent.click(document.querySelector('[data-confirm-dialog]')!);
    expect(onCancel).toHaveBeenCalledTimes(1);
    view.rerender(<ConfirmDialog open={false} title="x" confirmLabel="y" onConfirm={onConfirm} onCancel={onCancel} />);
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });
});

describe('useEscapeKey', () => {
  function Layer({ onEscape, active }: { onEscape: () => void; active: boolean }) {
    useEscapeKey(onEscape, active);
    return <input aria-label="field" />;
  }

  it('takes Escape before the page, leaves other keys and handled Escapes alone, and calls the latest handler while active', () => {
    const under = vi.fn();
    document.addEventListener('keydown', under);
    const first = vi.fn();
    const latest = vi.fn();
    const view = render(<Layer onEscape={first} active />);
    const field = screen.getByLabelText('field');
    fireEvent.keyDown(field, { key: 'Enter' });
    view.rerender(<Layer onEscape={latest} active />);
    fireEvent.keyDown(field, { key: 'Escape' });
    const keysUnder = () => under.mock.calls.map(([e]) => `${(e as KeyboardEvent).key}`);
    expect([first.mock.calls.length, latest.mock.calls.length, keysUnder()]).toEqual([0, 1, ['Enter']]);

    const handled = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    handled.preventDefault();
    field.dispatchEvent(handled);
    view.rerender(<Layer onEscape={latest} active={false} />);
    fireEvent.keyDown(field, { key: 'Escape' });
    expect([latest.mock.calls.length, keysUnder()]).toEqual([1, ['Enter', 'Escape', 'Escape']]);
    document.removeEventListener('keydown', under);
  });
});

describe('question delete', () => {
  it('swallows keys but Tab while open; Escape cancels', () => {
    const onCancel = vi.fn();
    const pageKeys = vi.fn();
    window.addEventListener('keydown', pageKeys);
    render(<QuestionDeleteConfirm onConfirm={vi.fn()} onCancel={onCancel} />);
    expect(document.activeElement?.textContent).toBe('Cancel');
    fireEvent.keyDown(document.body, { key: 'a' });
    fireEvent.keyDown(document.body, { key: 'Tab' });
    expect(pageKeys).toHaveBeenCalledTimes(1);
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(onCancel).toHaveBeenCalledTimes(1);
    window.removeEventListener('keydown', pageKeys);
  });

  it('presses the button with Delete, but not while typing or with modifiers', () => {
    const onClick = vi.fn();
    render(
      <>
        <input aria-label="answer" />
        <QuestionDeleteButton keyboard onClick={onClick} />
      </>,
    );
    expect(screen.getByRole('button').getAttribute('title')).toBe('Delete this question (Delete)');
    fireEvent.keyDown(document.body, { key: 'Delete' });
    fireEvent.keyDown(document.body, { key: 'Delete', ctrlKey: true });
    fireEvent.keyDown(screen.getByLabelText('answer'), { key: 'Delete' });
    expect(onClick).toHaveBeenCalledTimes(1);
  });
});

describe('copyText', () => {
  it('falls back to the copy command without the clipboard interface', async () => {
    const original = Object.getOwnPropertyDescriptor(navigator, 'clipboard');
    Object.defineProperty(navigator, 'clipboard', { value: undefined, configurable: true });
    let copied = '';
    document.execCommand = vi.fn(() => {
      copied = document.querySelector('textarea')?.value ?? '';
      return true;
    });
    expect(await copyText('hello')).toBe(true);
    expect(copied).toBe('hello');
    expect(document.querySelector('textarea')).toBeNull();

    Object.defineProperty(navigator, 'clipboard', {
      value: { writeText: () => Promise.reject(new Error('denied')) },
      configurable: true,
    });
    document.execCommand = vi.fn(() => {
      throw new Error('no');
    });
    expect(await copyText('x')).toBe(false);
    if (original) Object.defineProperty(navigator, 'clipboard', original);
  });
});

describe('AutoGrowTextarea', () => {
  it('grows to its content and keeps the scrolled panel where it was', () => {
    const panel = document.createElement('div');
    panel.style.overflowY = 'auto';
    Object.defineProperty(panel, 'scrollHeight', { value: 2000, configurable: true });
    Object.defineProperty(panel, 'clientHeight', { value: 300, configurable: true });
    document.body.appendChild(panel);
    panel.scrollTop = 640;
    const Harness = ({ value }: { value: string }) => <AutoGrowTextarea value={value} onChange={() => {}} />;
    const view = render(<Harness value="one" />, { container: panel });
    const area = panel.querySelector('textarea')!;
    Object.defineProperty(area, 'scrollHeight', { get: () => area.value.split('\n').length * 20, configurable: true });
    // Setting the height to "auto" collapses the content in a real engine and scrolls the panel.
    let heights: string[] = [];
    const style = area.style;
    const setHeight = Object.getOwnPropertyDescriptor(CSSStyleDeclaration.prototype, 'height');
    Object.defineProperty(style, 'height', {
      get: () => heights.at(-1) ?? '',
      set: (v: string) => {
        heights.push(v);
        if (v === 'auto') panel.scrollTop = 0;
      },
      configurable: true,
    });
    view.rerender(<Harness value={'one\ntwo\nthree'} />);
    expect(heights).toEqual(['auto', '60px']);
    expect(panel.scrollTop).toBe(640);
    heights = [];
    if (setHeight) Object.defineProperty(style, 'height', setHeight);
    panel.remove();
  });
});

describe('webSiteUrl', () => {
  it('adds the language prefix for Chinese and German only', () => {
    const cases: Array<[string, string, string]> = [
      ['/blog/connect-your-assistant', 'en', 'https://x.test/blog/connect-your-assistant'],
      ['/blog/connect-your-assistant', 'zh', 'https://x.test/zh/blog/connect-your-assistant'],
      ['docs/install-agent/#codex', 'de-AT', 'https://x.test/de/docs/install-agent/#codex'],
      ['/docs', 'ZH-cn', 'https://x.test/zh/docs'],
      ['/docs', 'fr', 'https://x.test/docs'],
      ['/docs', '', 'https://x.test/docs'],
    ];
    for (const [path, lang, url] of cases) expect(webSiteUrl(path, lang, 'https://x.test')).toBe(url);
  });
});
