// @vitest-environment jsdom
// The tab around the drawing library: the library stands in as a component
// that hands over an editor handle and reports scenes as the real one does.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { i18n } from '../../shell/i18n';
import { setTheme } from '../../shell/theme/theme';
import { addDesktopTexts } from '../../shell/i18n/desktopTexts';
import { registerAgentLayer } from '../../shell/neighbours';
import { settledWriteCount } from '../../shell/window/pendingWrites';
import { quoteStore } from '../../shell/window/quotes';
import { useContextMenuStore } from '../../shell/widgets/contextMenu';
import { DrawingFile } from './DrawingFile';
import { editedPaths } from './drawingScene';

type Element = { id: string; type: string; version: number; isDeleted?: boolean; text?: string; link?: string | null };
type Props = {
  theme: string;
  langCode: string;
  excalidrawAPI(api: unknown): void;
  onChange(elements: Element[], appState: Record<string, unknown>, files: Record<string, unknown>): void;
  initialData: { elements: Element[]; appState: Record<string, unknown> };
};

const lib = vi.hoisted(() => ({
  props: null as unknown as Props,
  elements: [] as { id: string; type: string; version: number }[],
  appState: {} as Record<string, unknown>,
  menu: null as string[] | null,
  crash: false,
  calls: [] as string[],
  rendering: undefined as ReturnType<typeof setTimeout> | undefined,
}));

vi.mock('@excalidraw/excalidraw/index.css', () => ({}));
vi.mock('@excalidraw/excalidraw', async () => {
  const { useEffect } = await import('react');
  const api = {
    updateScene: (scene: { elements?: Element[]; appState?: Record<string, unknown>; captureUpdate: string }) => {
      lib.calls.push(`update ${scene.captureUpdate} ${JSON.stringify(scene.appState ?? {})}`);
      if (scene.elements) lib.elements = scene.elements;
      if (scene.appState) lib.appState = { ...lib.appState, ...scene.appState };
      // As the library: the scene is reported once it has rendered, with whatever changed meanwhile.
      lib.rendering ??= setTimeout(() => {
        lib.rendering = undefined;
        lib.props.onChange(lib.elements, lib.appState, {});
      });
    },
    history: { clear: () => void lib.calls.push('undo cleared') },
    addFiles: (files: unknown[]) => void lib.calls.push(`files ${files.length}`),
    getSceneElements: () => lib.elements,
    getSceneElementsIncludingDeleted: () => lib.elements,
    getAppState: () => lib.appState,
    getFiles: () => ({}),
    refresh: () => {},
    scrollToContent: () => {},
  };
  function Excalidraw(props: Props) {
    lib.props = props;
    if (lib.crash) throw new Error('boom');
    useEffect(() => {
      lib.elements = props.initialData.elements;
      lib.appState = { viewBackgroundColor: '#ffffff', selectedElementIds: {}, ...props.initialData.appState };
      props.excalidrawAPI(api);
      props.onChange(lib.elements, lib.appState, {});
      // Mount only.
      // eslint-disable-next-line react-hooks/exhaustive-deps
    }, []);
    return (
      <div className="excalidraw">
        {lib.menu && (
          <div className="popover">
            <ul className="context-menu">
              {lib.menu.map((name) => (
                <li key={name} data-testid={name} onClick={() => void lib.calls.push(`chose ${name}`)}>
                  <button className="context-menu-item">
                    <div className="context-menu-item__label">{name}</div>
                    <kbd className="context-menu-item__shortcut" />
                  </button>
                </li>
              ))}
            </ul>
          </div>
        )}
      </div>
    );
  }
  const MainMenu = Object.assign(() => null, {
    DefaultItems: { SaveAsImage: () => null, SearchMenu: () => null, Help: () => null, ClearCanvas: () => null, ChangeCanvasBackground: () => null },
    Separator: () => null,
  });
  return {
    Excalidraw,
    MainMenu,
    CaptureUpdateAction: { IMMEDIATELY: 'IMMEDIATELY', NEVER: 'NEVER' },
    convertToExcalidrawElements: (els: unknown[]) => els,
    getSceneVersion: (els: Element[]) => els.reduce((sum, e) => sum + e.version, 0),
    isElementLink: () => false,
    newElementWith: (el: Element, update: Partial<Element>) => ({ ...el, ...update, version: el.version + 1 }),
    restoreElements: (els: Element[]) => els,
    serializeAsJSON: (els: Element[], state: Record<string, unknown>) =>
      JSON.stringify({ type: 'excalidraw', version: 2, source: 'test', elements: els, appState: { viewBackgroundColor: state.viewBackgroundColor }, files: {} }),
    viewportCoordsToSceneCoords: ({ clientX, clientY }: { clientX: number; clientY: number }) => ({ x: clientX, y: clientY }),
  };
});

const PATH = 'plan.excalidraw';
const START = JSON.stringify({ type: 'excalidraw', version: 2, elements: [{ id: 'a', type: 'rectangle', version: 2 }], appState: { viewBackgroundColor: '#ffffff' }, files: {} });

function host() {
  const log = { writes: [] as string[], reads: [] as string[] };
  window.__ZEMRO_IPC__ = {
    invoke: async <T,>(name: string, args?: unknown) => {
      const a = args as { path: string; content: string };
      if (name === 'vault_status') return { workspacePath: null } as T;
      if (name === 'read_workspace_file') return (log.writes.at(-1) ?? START) as T;
      if (name === 'write_workspace_text') {
        log.writes.push(a.content);
        return null as T;
      }
      if (name.startsWith('plugin:event|')) return 1 as T;
      throw 'unavailable';
    },
    listen: async () => () => {},
  };
  return log;
}

const mount = (text = START, read = 1) => render(<DrawingFile path={PATH} text={text} read={read} written={0} />);
const frames = () => act(() => vi.advanceTimersByTimeAsync(200));

beforeEach(() => {
  addDesktopTexts();
  vi.useFakeTimers();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  Object.assign(lib, { menu: null, crash: false, calls: [], rendering: undefined });
  editedPaths.clear();
  useContextMenuStore.setState({ menu: null });
  quoteStore.getState().clear();
  registerAgentLayer(null);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the drawing tab', () => {
  it('shows a notice for a file that is not a drawing and never writes it', async () => {
    const log = host();
    mount('{"type":"excalidraw","elements":"none"}');
    expect(screen.getByRole('alert').textContent).toBe('This file is not a drawing Zemro can open.');
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(log.writes).toEqual([]);
  });

  it('shows a notice when the editor crashes', () => {
    host();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    lib.crash = true;
    mount();
    expect(screen.getByRole('alert').textContent).toBe('The drawing could not be shown.');
    expect(console.warn).toHaveBeenCalledWith('[sources] drawing crashed', expect.anything(), expect.anything());
  });

  it('saves an edit 800 ms later, marks the tab edited and unsaved until then, and saves at once on Ctrl+S', async () => {
    const log = host();
    const { container } = mount();
    const tab = () => container.querySelector(`[data-drawing-file="${PATH}"]`)!;
    const marks = () => ['data-edited', 'data-unsaved'].filter((name) => tab().hasAttribute(name));
    expect(marks()).toEqual([]);
    act(() => lib.props.onChange([{ id: 'a', type: 'rectangle', version: 3 }], lib.appState, {}));
    expect(marks()).toEqual(['data-edited', 'data-unsaved']);
    await act(() => vi.advanceTimersByTimeAsync(799));
    expect(log.writes).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(JSON.parse(log.writes[0]).elements[0].version).toBe(3);
    expect(marks()).toEqual(['data-edited']);

    act(() => lib.props.onChange([{ id: 'a', type: 'rectangle', version: 4 }], lib.appState, {}));
    fireEvent.keyDown(tab(), { key: 's', ctrlKey: true });
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(log.writes).toHaveLength(2);
  });

  it('replaces the scene with an outside change while clean, without history, on a white background', async () => {
    const log = host();
    const { rerender } = mount();
    await frames();
    lib.calls = [];
    const outside = JSON.stringify({ elements: [{ id: 'b', type: 'ellipse', version: 1 }] });
    rerender(<DrawingFile path={PATH} text={outside} read={2} written={settledWriteCount(PATH)} />);
    expect(lib.calls).toEqual(['files 0', 'update NEVER {"viewBackgroundColor":"#ffffff"}', 'undo cleared']);
    expect(lib.elements.map((e) => e.id)).toEqual(['b']);
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(log.writes).toEqual([]);
  });

  it('saves an edit the library had not reported yet when a newer read came, rather than replacing it', async () => {
    const log = host();
    const { rerender } = mount();
    await frames();
    lib.calls = [];
    lib.elements = [{ id: 'a', type: 'rectangle', version: 3 }];
    const outside = JSON.stringify({ elements: [{ id: 'b', type: 'ellipse', version: 1 }] });
    rerender(<DrawingFile path={PATH} text={outside} read={2} written={settledWriteCount(PATH)} />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(lib.calls).toEqual([]);
    expect(log.writes.map((text) => JSON.parse(text).elements)).toEqual([[{ id: 'a', type: 'rectangle', version: 3 }]]);
  });

  it('saves an edit made before the library reported the replaced scene', async () => {
    const log = host();
    const { rerender } = mount();
    await frames();
    const outside = JSON.stringify({ elements: [{ id: 'b', type: 'ellipse', version: 1 }] });
    rerender(<DrawingFile path={PATH} text={outside} read={2} written={settledWriteCount(PATH)} />);
    // The shape is moved before the library has rendered the replaced scene: its one report holds the move.
    lib.elements = [{ id: 'b', type: 'ellipse', version: 2 }];
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(log.writes.map((text) => JSON.parse(text).elements)).toEqual([[{ id: 'b', type: 'ellipse', version: 2 }]]);
  });

  it('shows its menu in the shared one: Ask first with a selection, a choice clicks the hidden item, closing sends Escape', async () => {
    host();
    registerAgentLayer({ store: { getState: () => ({ setupDone: true, providers: [{ installed: true }] }), subscribe: () => () => {} }, reveal: () => void lib.calls.push('revealed') });
    // The library's menu as it renders it on a right click.
    lib.menu = ['copy', 'addToLibrary', 'deleteSelectedElements'];
    const { container } = mount();
    await frames();
    act(() => {
      lib.appState = { ...lib.appState, selectedElementIds: { a: true } };
      lib.props.onChange(lib.elements, lib.appState, {});
    });
    const tab = container.querySelector(`[data-drawing-file="${PATH}"]`)!;
    fireEvent.contextMenu(tab, { clientX: 40, clientY: 50 });
    await frames();
    const menu = useContextMenuStore.getState().menu!;
    expect([menu.x, menu.y]).toEqual([40, 50]);
    expect(menu.items.map((i) => i.label)).toEqual(['Ask', 'copy', 'deleteSelectedElements']);

    act(() => {
      useContextMenuStore.getState().close();
      menu.items[1].onSelect?.();
    });
    expect(lib.calls).toContain('chose copy');

    const escapes: string[] = [];
    tab.addEventListener('keydown', (e) => void escapes.push((e as KeyboardEvent).key));
    fireEvent.contextMenu(tab, { clientX: 40, clientY: 50 });
    await frames();
    act(() => useContextMenuStore.getState().close());
    await frames();
    expect(escapes).toContain('Escape');

    fireEvent.contextMenu(tab, { clientX: 40, clientY: 50 });
    await frames();
    act(() => useContextMenuStore.getState().menu!.items[0].onSelect?.());
    expect(quoteStore.getState().quotes.map((q) => [q.source, q.text])).toEqual([['file', '- rectangle a']]);
    expect(lib.calls).toContain('revealed');
  });
});

describe('the drawing in the interface\'s theme and language', () => {
  afterEach(async () => {
    setTheme('light');
    await i18n.changeLanguage('en');
  });

  it('draws a dark canvas in the dark theme, and follows the theme as it changes', async () => {
    host();
    setTheme('dark');
    mount();
    await frames();
    expect(lib.props.theme).toBe('dark');
    act(() => setTheme('light'));
    await frames();
    expect(lib.props.theme).toBe('light');
  });

  it.each([
    { language: 'de', code: 'de-DE' },
    { language: 'zh', code: 'zh-CN' },
    { language: 'en', code: 'en' },
  ])('gives the library $code for the interface language $language', async ({ language, code }) => {
    await i18n.changeLanguage(language);
    host();
    mount();
    await frames();
    expect(lib.props.langCode).toBe(code);
  });
});
