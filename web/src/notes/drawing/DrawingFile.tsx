// The tab content of a drawing: the drawing library's editor on the file's
// scene, saving by itself 800 ms after the last edit (DrawingSession), taking
// newer disk texts while it has no edits, and adding the program's own context
// menu, the link picker for element links, the opening of note and web links,
// images dropped from the file system or the tree, and asking the agent about
// selected shapes. A crash of the editor shows a notice, never a blank tab.
import {
  CaptureUpdateAction,
  convertToExcalidrawElements,
  Excalidraw,
  getSceneVersion,
  isElementLink,
  MainMenu,
  newElementWith,
  restoreElements,
  serializeAsJSON,
  viewportCoordsToSceneCoords,
} from '@excalidraw/excalidraw';
import type { ExcalidrawElement, NonDeletedExcalidrawElement } from '@excalidraw/excalidraw/element/types';
import type { AppState, BinaryFileData, BinaryFiles, ExcalidrawImperativeAPI } from '@excalidraw/excalidraw/types';
import '@excalidraw/excalidraw/index.css';
import { Component, useCallback, useEffect, useRef, useState, useSyncExternalStore, type ErrorInfo, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';

import { describeDrawingSelection } from '../../agent/prompt';
import { onDragDropEvent } from '../../desktop/events';
import { openLink } from '../../desktop/links';
import { openUrl } from '../../desktop/opener';
import { agentLayer } from '../../shell/neighbours';
import { useIsDark } from '../../shell/theme/theme';
import { quoteStore, useAskAllowed } from '../../shell/window/quotes';
import { registerFlusher, unsavedText } from '../../shell/window/pendingWrites';
import { useContextMenuStore, type OpenMenu } from '../../shell/widgets/contextMenu';
import { readDroppedImage, readWorkspaceImage } from '../../sources/commands';
import { imageDataUrl, imageMimeType } from '../../sources/fileLoading';
import { fileKind } from '../../sources/fileKinds';
import { useSourcesStore } from '../../sources/sourcesStore';
import { LinkPicker, pickLink } from '../links/LinkPicker';
import { openWikiLink } from '../links/openWikiLink';
import { linkOfPick, openDrawingLink, pickerInitial } from './drawingLinks';
import { chooseLibraryItem, drawingMenuItems, readLibraryMenu } from './drawingMenu';
import { changeKey, drawingLanguage, initialAppState, parseDrawing, type DrawingData } from './drawingScene';
import { DrawingSession } from './drawingSession';
import { placeImage } from './droppedImages';
import './drawing.css';

export interface DrawingFileProps {
  path: string;
  text: string;
  read?: number;
  written?: number;
}

/** Frames in which the library's own context menu is looked for after a right click. */
export const MENU_READ_FRAMES = 10;

class DrawingBoundary extends Component<{ children: ReactNode; crashed: ReactNode }, { crashed: boolean }> {
  override state = { crashed: false };

  static getDerivedStateFromError() {
    return { crashed: true };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo) {
    console.warn('[sources] drawing crashed', error, info.componentStack);
  }

  override render() {
    return this.state.crashed ? this.props.crashed : this.props.children;
  }
}

export function DrawingFile(props: DrawingFileProps) {
  const { t } = useTranslation();
  // The unsaved text of an earlier failed save opens in place of the file's.
  const [initial] = useState(() => parseDrawing(unsavedText(props.path) ?? props.text));
  if (!initial) {
    return (
      <div className="zs-tab-message" role="alert" data-drawing-problem="notDrawing">
        {t('desktop.sources.drawing.notDrawing')}
      </div>
    );
  }
  return (
    <DrawingBoundary
      crashed={
        <div className="zs-tab-message" role="alert" data-drawing-problem="crashed">
          {t('desktop.sources.drawing.crashed')}
        </div>
      }
    >
      <DrawingEditor {...props} initial={initial} />
    </DrawingBoundary>
  );
}

/** An Escape press for the editor, which takes keys on its own container (not the document). */
function pressEscape(root: HTMLElement | null): void {
  const target = root?.querySelector('.excalidraw') ?? root;
  target?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', code: 'Escape', bubbles: true, cancelable: true }));
}

const warn = (message: string) => (error: unknown) => void console.warn(message, error);

/** An image's natural size, or null when it cannot be decoded. */
function naturalSize(dataURL: string): Promise<{ width: number; height: number } | null> {
  return new Promise((resolve) => {
    const image = new Image();
    image.onload = () => resolve({ width: image.naturalWidth, height: image.naturalHeight });
    image.onerror = () => resolve(null);
    image.src = dataURL;
  });
}

function sceneSnapshot(elements: readonly ExcalidrawElement[], appState: AppState, files: BinaryFiles) {
  return {
    key: changeKey(getSceneVersion(elements), appState, files),
    serialize: () => serializeAsJSON(elements, appState, files, 'local'),
  };
}

/** The scene the editor holds now, reported or not. */
const editorScene = (api: ExcalidrawImperativeAPI) => sceneSnapshot(api.getSceneElementsIncludingDeleted(), api.getAppState(), api.getFiles());

function DrawingEditor({ path, text, read = 0, written, initial }: DrawingFileProps & { initial: DrawingData }) {
  const { t, i18n } = useTranslation();
  const [session] = useState(() => new DrawingSession(path, text));
  const view = useSyncExternalStore(session.subscribe, session.snapshot);
  const [api, setApi] = useState<ExcalidrawImperativeAPI | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const dark = useIsDark();
  const pickerOpen = useRef(false);
  const askAllowed = useAskAllowed();
  const askRef = useRef(askAllowed);
  askRef.current = askAllowed;
  const [initialData] = useState(() => ({
    elements: initial.elements as never,
    appState: initialAppState(initial.appState) as never,
    files: initial.files as never,
    scrollToContent: true,
  }));

  // Saving on blur, page hide, unmount and whenever the program needs every edit on disk.
  useEffect(() => {
    const save = () => void session.save();
    session.open();
    const unregister = registerFlusher(() => session.save());
    window.addEventListener('blur', save);
    window.addEventListener('pagehide', save);
    return () => {
      unregister();
      window.removeEventListener('blur', save);
      window.removeEventListener('pagehide', save);
      void session.close();
    };
  }, [session]);

  // Texts in the editor are measured again once its hand-drawn font is there; that is no edit.
  useEffect(() => {
    if (!api) return;
    let live = true;
    const fonts = document.fonts;
    void (fonts ? fonts.load('20px Excalifont') : Promise.resolve())
      .catch(() => undefined)
      .then(() => {
        if (!live) return;
        const current = api.getSceneElementsIncludingDeleted();
        const measured = restoreElements(current, null, { refreshDimensions: true });
        const changed = measured.some((el, i) => el.width !== current[i]?.width || el.height !== current[i]?.height);
        if (!changed) return;
        // An edit the editor has not reported yet is taken first, or the measured scene would pass for its saved state.
        session.change(editorScene(api));
        session.showing(() => {
          api.updateScene({ elements: measured, captureUpdate: CaptureUpdateAction.NEVER });
          return editorScene(api);
        });
      });
    return () => {
      live = false;
    };
  }, [api, session]);

  // A new read from the tab host (not the one this tab opened with).
  const opened = useRef({ text, read });
  useEffect(() => {
    // Before the editor is ready a read waits for it.
    if (!api || (opened.current.text === text && opened.current.read === read)) return;
    opened.current = { text, read };
    // An edit the editor has not reported yet is taken first, so that it is saved rather than replaced.
    session.change(editorScene(api));
    const data = session.received(text, written);
    if (!data) return;
    const background = typeof data.appState.viewBackgroundColor === 'string' ? data.appState.viewBackgroundColor : '#ffffff';
    session.showing(() => {
      api.addFiles(Object.values(data.files) as BinaryFileData[]);
      api.updateScene({
        elements: restoreElements(data.elements as never, null),
        appState: { viewBackgroundColor: background },
        captureUpdate: CaptureUpdateAction.NEVER,
      });
      // The editor takes the new app state only when it renders.
      return sceneSnapshot(api.getSceneElementsIncludingDeleted(), { ...api.getAppState(), viewBackgroundColor: background }, api.getFiles());
    });
    api.history.clear();
  }, [session, api, text, read, written]);

  const editLink = useCallback(
    (element: ExcalidrawElement) => {
      if (!api || pickerOpen.current) return;
      pickerOpen.current = true;
      pickLink(path, { initial: pickerInitial(element.link), web: true }, (pick) => {
        pickerOpen.current = false;
        if (!pick) return;
        const link = linkOfPick(pick);
        api.updateScene({
          elements: api.getSceneElementsIncludingDeleted().map((el) => (el.id === element.id ? newElementWith(el, { link }) : el)),
          captureUpdate: CaptureUpdateAction.IMMEDIATELY,
        });
      });
    },
    [api, path],
  );

  const onChange = useCallback(
    (elements: readonly ExcalidrawElement[], appState: AppState, files: BinaryFiles) => {
      if (appState.showHyperlinkPopup === 'editor' && api && !pickerOpen.current) {
        const selected = elements.filter((el) => appState.selectedElementIds[el.id] && !el.isDeleted);
        if (selected.length === 1) {
          const element = selected[0];
          // Not inside the library's own update.
          queueMicrotask(() => {
            api.updateScene({ appState: { showHyperlinkPopup: false }, captureUpdate: CaptureUpdateAction.NEVER });
            editLink(element);
          });
        }
      }
      session.change(sceneSnapshot(elements, appState, files));
    },
    [api, session, editLink],
  );

  const onLinkOpen = useCallback(
    (element: NonDeletedExcalidrawElement, event: CustomEvent<{ nativeEvent: MouseEvent | React.PointerEvent<HTMLCanvasElement> }>) => {
      event.preventDefault();
      // The link as kept: the library hands it over sanitised.
      const link = api?.getSceneElements().find((el) => el.id === element.id)?.link ?? element.link ?? '';
      const native = event.detail?.nativeEvent;
      openDrawingLink(link, path, !!native && (native.ctrlKey || native.metaKey), {
        isElementLink,
        scrollTo: (target) => api?.scrollToContent(target, { fitToContent: true, animate: true }),
        openWikiLink,
        openLink,
        openBrowser: openUrl,
      });
    },
    [api, path],
  );

  // The program's context menu in place of the library's own.
  const ownMenu = useRef<OpenMenu | null>(null);
  useEffect(() => {
    return useContextMenuStore.subscribe((state) => {
      const mine = ownMenu.current;
      if (!mine || state.menu === mine) return;
      ownMenu.current = null;
      // After a chosen item had its click: only a menu still open is closed.
      requestAnimationFrame(() => {
        const root = box.current;
        if (!root?.querySelector('.context-menu')) return;
        pressEscape(root);
        requestAnimationFrame(() => {
          // Closed only by a press outside it when the key did not close it.
          if (root.querySelector('.context-menu')) document.body.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
        });
      });
    });
  }, []);

  useEffect(() => {
    // Presses on the shared menu must not reach the drawing, whose menu closes on any press outside it.
    const onPress = (e: Event) => {
      if (ownMenu.current && (e.target as Element | null)?.closest?.('[data-context-menu]')) e.stopPropagation();
    };
    window.addEventListener('pointerdown', onPress, true);
    return () => window.removeEventListener('pointerdown', onPress, true);
  }, []);

  const ask = useCallback(() => {
    if (!api) return;
    pressEscape(box.current);
    const selection = describeDrawingSelection(api.getSceneElementsIncludingDeleted() as never, api.getAppState().selectedElementIds);
    if (selection === '') return;
    quoteStore.getState().add({ source: 'file', path, text: selection, locator: {} }, { lines: true });
    agentLayer()?.reveal?.();
  }, [api, path]);

  const onContextMenu = useCallback(
    (e: React.MouseEvent) => {
      const root = box.current;
      if (!root || !api) return;
      const at = { x: e.clientX, y: e.clientY };
      let frames = 0;
      const look = () => {
        const read = readLibraryMenu(root);
        if (!read) {
          if (++frames < MENU_READ_FRAMES) requestAnimationFrame(look);
          return;
        }
        const selected = Object.keys(api.getAppState().selectedElementIds).length > 0;
        const items = drawingMenuItems(read, {
          groupLabel: (key) => t(`desktop.sources.drawing.menu.${key}`),
          choose: (name) => void chooseLibraryItem(root, name),
          ask: selected && askRef.current ? { label: t('annot.ask'), run: ask } : undefined,
        });
        const menu: OpenMenu = { x: at.x, y: at.y, items };
        useContextMenuStore.getState().open(menu);
        ownMenu.current = useContextMenuStore.getState().menu;
      };
      requestAnimationFrame(look);
    },
    [api, ask, t],
  );

  // Images from the file system and from the tree, put where they were dropped.
  const addImages = useCallback(
    async (images: { path: string; bytes: ArrayBuffer }[], client: { x: number; y: number }) => {
      if (!api || images.length === 0) return;
      const point = viewportCoordsToSceneCoords({ clientX: client.x, clientY: client.y }, api.getAppState());
      const files: BinaryFileData[] = [];
      const skeletons = [];
      for (const image of images) {
        const dataURL = imageDataUrl(image.path, image.bytes);
        const size = await naturalSize(dataURL);
        if (!size) {
          console.warn('[sources] image not placed', image.path);
          continue;
        }
        const id = crypto.randomUUID();
        files.push({ id, dataURL, mimeType: imageMimeType(image.path), created: Date.now() } as BinaryFileData);
        skeletons.push({ type: 'image' as const, fileId: id, ...placeImage(size, point, skeletons.length) });
      }
      if (files.length === 0) return;
      api.addFiles(files);
      api.updateScene({
        elements: [...api.getSceneElementsIncludingDeleted(), ...convertToExcalidrawElements(skeletons as never)],
        captureUpdate: CaptureUpdateAction.IMMEDIATELY,
      });
    },
    [api],
  );

  useEffect(() => {
    if (!api) return;
    const inside = (x: number, y: number) => {
      const rect = box.current?.getBoundingClientRect();
      return !!rect && x >= rect.left && x <= rect.right && y >= rect.top && y <= rect.bottom;
    };
    let stop: (() => void) | null = null;
    let live = true;
    onDragDropEvent((event) => {
      if (event.type !== 'drop') return;
      const ratio = window.devicePixelRatio || 1;
      const point = { x: event.position.x / ratio, y: event.position.y / ratio };
      if (!inside(point.x, point.y)) return;
      const paths = event.paths.filter((p) => fileKind(p) === 'image');
      void Promise.all(
        paths.map((p) =>
          readDroppedImage(p).then(
            (bytes) => ({ path: p, bytes }),
            (error) => {
              console.warn('[sources] dropped image not read', error);
              return null;
            },
          ),
        ),
      ).then((read) => addImages(read.filter((r): r is { path: string; bytes: ArrayBuffer } => r !== null), point));
    }).then(
      (unlisten) => (live ? (stop = unlisten) : unlisten()),
      warn('[sources] drops not listened for'),
    );
    const onRelease = (e: PointerEvent) => {
      const dragged = useSourcesStore.getState().dragging;
      if (!dragged || fileKind(dragged) !== 'image' || !inside(e.clientX, e.clientY)) return;
      const point = { x: e.clientX, y: e.clientY };
      readWorkspaceImage(dragged).then(
        (bytes) => void addImages([{ path: dragged, bytes }], point),
        warn('[sources] workspace image not read'),
      );
    };
    // Capture: the tree clears its drag on the same release.
    window.addEventListener('pointerup', onRelease, true);
    return () => {
      live = false;
      stop?.();
      window.removeEventListener('pointerup', onRelease, true);
    };
  }, [api, addImages]);

  // Tabs and panes move the drawing: its offsets are refreshed before the pointer acts on it.
  const lastBox = useRef<{ left: number; top: number } | null>(null);
  const refreshOffsets = useCallback(() => {
    const rect = box.current?.getBoundingClientRect();
    if (!rect || !api) return;
    const last = lastBox.current;
    if (last && Math.abs(last.left - rect.left) <= 0.5 && Math.abs(last.top - rect.top) <= 0.5) return;
    lastBox.current = { left: rect.left, top: rect.top };
    api.refresh();
  }, [api]);

  // The editor takes keys on its own container; an engine that moves no focus on a press of its canvas gets it moved here.
  const focusEditor = (e: React.PointerEvent) => {
    const editor = box.current?.querySelector<HTMLElement>('.excalidraw');
    if (!editor || !editor.contains(e.target as Node) || editor.contains(document.activeElement)) return;
    editor.focus({ preventScroll: true });
  };

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (!(e.ctrlKey || e.metaKey) || e.altKey || e.shiftKey || e.key.toLowerCase() !== 's') return;
    e.preventDefault();
    e.stopPropagation();
    void session.save();
  };

  return (
    <div
      className="zs-tab-viewer zn-drawing"
      ref={box}
      data-drawing-file={path}
      data-edited={view.edited ? '' : undefined}
      data-unsaved={view.unsaved ? '' : undefined}
      onKeyDownCapture={onKeyDown}
      onContextMenu={onContextMenu}
      onPointerEnter={refreshOffsets}
      onPointerMoveCapture={refreshOffsets}
      onPointerDownCapture={refreshOffsets}
      onPointerUp={focusEditor}
    >
      {view.saveFailed && (
        <div className="zn-message zn-drawing-banner" role="alert" data-save-failed="">
          <span>{t('desktop.sources.drawing.notSaved')}</span>
          <button type="button" onClick={() => void session.save()}>
            {t('desktop.sources.drawing.retry')}
          </button>
        </div>
      )}
      <div className="zn-drawing-canvas">
        <Excalidraw
          excalidrawAPI={setApi}
          initialData={initialData}
          onChange={onChange}
          onLinkOpen={onLinkOpen}
          theme={dark ? 'dark' : 'light'}
          langCode={drawingLanguage(i18n.language)}
          UIOptions={{ canvasActions: { loadScene: false, saveToActiveFile: false, export: false, toggleTheme: false } }}
        >
          <MainMenu>
            <MainMenu.DefaultItems.SaveAsImage />
            <MainMenu.DefaultItems.SearchMenu />
            <MainMenu.DefaultItems.Help />
            <MainMenu.DefaultItems.ClearCanvas />
            <MainMenu.Separator />
            <MainMenu.DefaultItems.ChangeCanvasBackground />
          </MainMenu>
        </Excalidraw>
      </div>
      {view.tooLarge && (
        <div
          className="zn-drawing-backdrop"
          onMouseDown={(e) => {
            if (e.target === e.currentTarget) session.dismissNotice();
          }}
        >
          <div className="zn-drawing-notice" role="dialog" aria-modal="true" aria-labelledby="zn-drawing-notice-title" data-too-large="">
            <h2 id="zn-drawing-notice-title">{t('desktop.sources.drawing.tooLargeTitle')}</h2>
            <p>{t('desktop.sources.drawing.tooLargeBody')}</p>
            <button type="button" onClick={() => session.dismissNotice()}>
              {t('desktop.sources.drawing.gotIt')}
            </button>
          </div>
        </div>
      )}
      <LinkPicker path={path} />
    </div>
  );
}

export default DrawingFile;
