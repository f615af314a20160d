// The drawing tool's reach in the main window: the workspace commands (which
// refuse every path outside the workspace), the window's write queue, the file
// history, the Files view and the drawing library, loaded on first use.
import { vaultStatus } from '../../desktop/vault';
import { flushAllWrites, queueWrite } from '../../shell/window/pendingWrites';
import { createEntry, deleteEntry, readWorkspaceFile, writeWorkspaceText } from '../../sources/commands';
import { keepFileVersion } from '../../sources/fileHistory';
import { useSourcesStore } from '../../sources/sourcesStore';
import { windowOps } from '../windowOps';
import type { DrawEnv, DrawingLibrary } from './draw';
import type { DrawingElement } from './drawingShapes';

const DRAWING_FONT = '20px Excalifont';

let library: Promise<DrawingLibrary> | null = null;

async function loadLibrary(): Promise<DrawingLibrary> {
  const excalidraw = await import('@excalidraw/excalidraw');
  return {
    serialize: (elements, appState, files) => excalidraw.serializeAsJSON(elements as never, appState as never, files as never, 'local'),
    async convertMermaid(text) {
      const { parseMermaidToExcalidraw } = await import('@excalidraw/mermaid-to-excalidraw');
      const { elements, files } = await parseMermaidToExcalidraw(text);
      // The diagram's own node ids are kept, so that its groups can find their members.
      const converted = excalidraw.convertToExcalidrawElements(elements as never, { regenerateIds: false });
      return { elements: converted.map((e) => ({ ...e }) as unknown as DrawingElement), files: (files ?? {}) as Record<string, unknown> };
    },
  };
}

export const pageDrawEnv: DrawEnv = {
  workspace: async () => (await vaultStatus()).workspacePath ?? null,
  read: readWorkspaceFile,
  write: async (path, text) => {
    await writeWorkspaceText(path, text);
  },
  create: async (dir, name) => createEntry('drawing', dir, name),
  remove: deleteEntry,
  async load(font) {
    library ??= loadLibrary().catch((error: unknown) => {
      library = null;
      throw error;
    });
    const loaded = await library;
    if (font && typeof document !== 'undefined' && document.fonts) await document.fonts.load(DRAWING_FONT).catch(() => undefined);
    return loaded;
  },
  flushWrites: flushAllWrites,
  queueWrite,
  keepVersion: (workspace, path, text, source) => keepFileVersion(workspace, path, text, source),
  refreshTree: () => useSourcesStore.getState().refreshTree(),
  showFile: (window, path) => windowOps.showFile(window, path),
  warn: (message, error) => console.warn(message, error),
  now: Date.now,
};
