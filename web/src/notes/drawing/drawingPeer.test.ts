// @vitest-environment jsdom
// The drawing library itself reads what the tab writes, and the tab opens what
// the library wrote elsewhere without rewriting it.
import { describe, expect, it, vi } from 'vitest';

// jsdom has no canvas; the library only asks a 2D context for its features and text widths when loaded.
vi.hoisted(() => {
  HTMLCanvasElement.prototype.getContext = (() => ({ filter: 'none', font: '', measureText: (text: string) => ({ width: text.length * 10 }) })) as never;
});

import { convertToExcalidrawElements, getSceneVersion, restore, restoreAppState, restoreElements, serializeAsJSON } from '@excalidraw/excalidraw';

import { createWriteRegistry } from '../../shell/window/pendingWrites';
import { changeKey, initialAppState, parseDrawing } from './drawingScene';
import { DrawingSession, type DrawingDeps } from './drawingSession';

/** A drawing as another program saved it with the same library: a box with a label. */
const ELSEWHERE = JSON.stringify({
  type: 'excalidraw',
  version: 2,
  source: 'https://excalidraw.com',
  elements: [
    { id: 'box1', type: 'rectangle', x: 10, y: 20, width: 200, height: 90, angle: 0, strokeColor: '#1e1e1e', backgroundColor: 'transparent', fillStyle: 'solid', strokeWidth: 2, strokeStyle: 'solid', roughness: 1, opacity: 100, groupIds: [], frameId: null, index: 'a0', roundness: { type: 3 }, seed: 1, version: 7, versionNonce: 11, isDeleted: false, boundElements: [{ type: 'text', id: 'label1' }], updated: 1, link: null, locked: false },
    { id: 'label1', type: 'text', x: 60, y: 52, width: 100, height: 25, angle: 0, strokeColor: '#1e1e1e', backgroundColor: 'transparent', fillStyle: 'solid', strokeWidth: 2, strokeStyle: 'solid', roughness: 1, opacity: 100, groupIds: [], frameId: null, index: 'a1', roundness: null, seed: 2, version: 5, versionNonce: 12, isDeleted: false, boundElements: null, updated: 1, link: null, locked: false, text: 'Goals', fontSize: 20, fontFamily: 5, textAlign: 'center', verticalAlign: 'middle', containerId: 'box1', originalText: 'Goals', autoResize: true, lineHeight: 1.25 },
  ],
  appState: { gridSize: 20, gridStep: 5, gridModeEnabled: false, viewBackgroundColor: '#ffffff' },
  files: {},
});

function fakeDeps(disk: { text: string; writes: string[] }): DrawingDeps {
  return {
    writes: createWriteRegistry(),
    read: async () => disk.text,
    write: async (_p, text) => {
      disk.writes.push(text);
      disk.text = text;
    },
    workspacePath: async () => null,
    keepVersion: async () => {},
    recordVersion: async () => {},
    warn: () => {},
    announce: () => {},
  };
}

describe('drawings and the drawing library', () => {
  it('a drawing the tab saves is restored by the library unchanged', async () => {
    // Shapes as the editor holds them (it restores whatever enters the scene).
    const elements = restoreElements(
      convertToExcalidrawElements([
        { type: 'rectangle', x: 0, y: 0, width: 120, height: 60 },
        { type: 'ellipse', x: 200, y: 0, width: 80, height: 80, backgroundColor: '#ffc9c9' },
      ]),
      null,
    );
    const appState = { ...restoreAppState({ viewBackgroundColor: '#fff9db', gridModeEnabled: true }, null) };
    const disk = { text: '', writes: [] as string[] };
    const session = new DrawingSession('d.excalidraw', '', fakeDeps(disk));
    const snapshot = (els: typeof elements) => ({ key: changeKey(getSceneVersion(els), appState, {}), serialize: () => serializeAsJSON(els, appState, {}, 'local') });
    session.change(snapshot([]));
    session.change(snapshot(elements));
    await session.save();

    const saved = JSON.parse(disk.writes[0]);
    expect([saved.type, saved.version]).toEqual(['excalidraw', 2]);
    const restored = restore(saved, null, null);
    expect(restored.elements).toEqual(saved.elements);
    expect(restored.appState.viewBackgroundColor).toBe('#fff9db');
    expect(restored.appState.gridModeEnabled).toBe(true);
  });

  it('opens a drawing saved elsewhere, and an unchanged tab never rewrites it', async () => {
    const data = parseDrawing(ELSEWHERE)!;
    const { elements, appState, files } = restore({ elements: data.elements as never, appState: initialAppState(data.appState) as never, files: data.files as never }, null, null);
    expect(elements.map((e) => e.id)).toEqual(['box1', 'label1']);
    const disk = { text: ELSEWHERE, writes: [] as string[] };
    vi.useFakeTimers();
    const session = new DrawingSession('d.excalidraw', ELSEWHERE, fakeDeps(disk));
    const report = () => session.change({ key: changeKey(getSceneVersion(elements), appState, files), serialize: () => serializeAsJSON(elements, appState, files, 'local') });
    // The first report, then scrolling and selecting report the same scene again.
    report();
    report();
    report();
    await vi.advanceTimersByTimeAsync(1000);
    await session.close();
    vi.useRealTimers();
    expect(disk.writes).toEqual([]);
    expect(disk.text).toBe(ELSEWHERE);
  });
});
