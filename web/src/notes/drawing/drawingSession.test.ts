import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { createWriteRegistry, type WriteRegistry } from '../../shell/window/pendingWrites';
import { changeKey, DRAWING_TEXT_LIMIT, editedPaths, sumVersions } from './drawingScene';
import { DRAWING_SAVE_DELAY_MS, DrawingSession, type DrawingDeps, type SceneSnapshot } from './drawingSession';

const PATH = 'Boards/plan.excalidraw';

/** A drawing file on a fake disk, the window's real write registry, and what reached the disk and the history. */
function fakeHost(initial: string) {
  const host = {
    disk: initial,
    writeError: null as string | null,
    writes: [] as string[],
    versions: [] as string[],
    warnings: [] as string[],
    announced: [] as string[],
    registry: createWriteRegistry() as WriteRegistry,
  };
  const deps: DrawingDeps = {
    writes: host.registry,
    read: async () => host.disk,
    write: async (_path, text) => {
      if (host.writeError) throw host.writeError;
      host.writes.push(text);
      host.disk = text;
    },
    workspacePath: async () => '/ws',
    keepVersion: async (_ws, _path, text) => void host.versions.push(`kept ${text}`),
    recordVersion: async (_ws, _path, text) => void host.versions.push(`recorded ${text}`),
    warn: (message) => void host.warnings.push(message),
    announce: (path) => void host.announced.push(path),
  };
  return { host, deps };
}

interface Scene {
  elements: { id: string; version: number }[];
  appState: Record<string, unknown>;
  files: Record<string, unknown>;
}

const BASE_STATE = { viewBackgroundColor: '#ffffff', gridModeEnabled: false, gridSize: 20, gridStep: 5, zoom: { value: 1 }, scrollX: 0, scrollY: 0, selectedElementIds: {} };

const scene = (over: Partial<Scene> = {}): Scene => ({ elements: [{ id: 'a', version: 3 }], appState: { ...BASE_STATE }, files: {}, ...over });

/** The editor's report of a scene, as the tab builds it. */
function snapshot(s: Scene): SceneSnapshot {
  return {
    key: changeKey(sumVersions(s.elements), s.appState, s.files),
    serialize: () => JSON.stringify({ type: 'excalidraw', version: 2, elements: s.elements, appState: { viewBackgroundColor: s.appState.viewBackgroundColor, gridSize: s.appState.gridSize }, files: s.files }),
  };
}

const settle = () => vi.advanceTimersByTimeAsync(DRAWING_SAVE_DELAY_MS);

beforeEach(() => {
  vi.useFakeTimers();
  editedPaths.clear();
});
afterEach(() => void vi.useRealTimers());

describe('what counts as an edit of a drawing', () => {
  const start = scene();
  it.each<[string, Partial<Scene>, boolean]>([
    ['zoom', { appState: { ...BASE_STATE, zoom: { value: 2.5 } } }, false],
    ['scroll', { appState: { ...BASE_STATE, scrollX: 400, scrollY: -120 } }, false],
    ['selection', { appState: { ...BASE_STATE, selectedElementIds: { a: true } } }, false],
    ['the canvas background', { appState: { ...BASE_STATE, viewBackgroundColor: '#ffec99' } }, true],
    ['the grid shown', { appState: { ...BASE_STATE, gridModeEnabled: true } }, true],
    ['the grid size', { appState: { ...BASE_STATE, gridSize: 40 } }, true],
    ['the grid step', { appState: { ...BASE_STATE, gridStep: 10 } }, true],
    ['a moved shape', { elements: [{ id: 'a', version: 4 }] }, true],
    ['an added image file', { files: { f1: { id: 'f1' } } }, true],
  ])('a change of %s writes: %s', async (_name, change, writes) => {
    const { host, deps } = fakeHost('{"elements":[]}');
    const session = new DrawingSession(PATH, '{"elements":[]}', deps);
    session.change(snapshot(start));
    session.change(snapshot({ ...start, ...change }));
    await settle();
    await session.save();
    expect(host.writes.length).toBe(writes ? 1 : 0);
    expect(session.snapshot().edited).toBe(writes);
    expect(editedPaths.has(PATH)).toBe(writes);
  });

  it('saves 800 ms after the last edit, keeps the replaced text first and announces the write', async () => {
    const { host, deps } = fakeHost('old');
    const session = new DrawingSession(PATH, 'old', deps);
    session.change(snapshot(scene()));
    session.change(snapshot(scene({ elements: [{ id: 'a', version: 4 }] })));
    await vi.advanceTimersByTimeAsync(DRAWING_SAVE_DELAY_MS - 1);
    session.change(snapshot(scene({ elements: [{ id: 'a', version: 5 }] })));
    await vi.advanceTimersByTimeAsync(DRAWING_SAVE_DELAY_MS - 1);
    expect(host.writes).toEqual([]);
    expect(session.snapshot().unsaved).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(host.writes).toHaveLength(1);
    expect(JSON.parse(host.writes[0]).elements).toEqual([{ id: 'a', version: 5 }]);
    expect(host.versions).toEqual(['kept old']);
    expect(host.announced).toEqual([PATH]);
    expect(session.isDirty).toBe(false);
    expect(session.snapshot().unsaved).toBe(false);
  });

  it('writes nothing for an edit that brings back the text on disk', async () => {
    const same = snapshot(scene({ elements: [{ id: 'a', version: 4 }] }));
    const { host, deps } = fakeHost(same.serialize());
    const session = new DrawingSession(PATH, same.serialize(), deps);
    session.change(snapshot(scene()));
    session.change(same);
    await settle();
    expect(host.writes).toEqual([]);
    expect(host.announced).toEqual([]);
  });
});

describe('texts read from disk', () => {
  it('without local edits a newer drawing is answered for the editor and becomes the base', () => {
    const { host, deps } = fakeHost('{"elements":[]}');
    const session = new DrawingSession(PATH, '{"elements":[]}', deps);
    session.change(snapshot(scene()));
    const outside = '{"elements":[{"id":"b","type":"ellipse","version":1}],"appState":{"viewBackgroundColor":"#000000"}}';
    expect(session.received(outside, undefined)).toEqual({ elements: [{ id: 'b', type: 'ellipse', version: 1 }], appState: { viewBackgroundColor: '#000000' }, files: {} });
    expect(session.base).toBe(outside);
    // The replaced scene's first report is not an edit.
    session.change(snapshot(scene({ elements: [{ id: 'b', version: 1 }] })));
    expect(session.isDirty).toBe(false);
    expect(host.writes).toEqual([]);
  });

  it.each<[string, string, number | undefined]>([
    ['the text already known', '{"elements":[]}', undefined],
    ['a read older than a write of the tab', '{"elements":[{"id":"z"}]}', 7],
    ['a text that is not a drawing', '<html>', undefined],
  ])('ignores %s', (_name, text, written) => {
    const { deps } = fakeHost('{"elements":[]}');
    const session = new DrawingSession(PATH, '{"elements":[]}', deps);
    expect(session.received(text, written)).toBeNull();
    expect(session.base).toBe('{"elements":[]}');
  });

  it('with local edits writes the tab’s scene at once and keeps the outside text in the history', async () => {
    const { host, deps } = fakeHost('{"elements":[]}');
    const session = new DrawingSession(PATH, '{"elements":[]}', deps);
    session.change(snapshot(scene()));
    const mine = snapshot(scene({ elements: [{ id: 'a', version: 9 }] }));
    session.change(mine);
    const outside = '{"elements":[{"id":"agent","version":1}]}';
    host.disk = outside;
    expect(session.received(outside, undefined)).toBeNull();
    await vi.advanceTimersByTimeAsync(0);
    expect(host.writes).toEqual([mine.serialize()]);
    expect(host.versions).toEqual([`recorded ${outside}`]);
    expect(session.base).toBe(mine.serialize());
  });
});

describe('scenes shown that are no edits', () => {
  const outside = scene({ elements: [{ id: 'b', version: 1 }] });
  it.each<[string, (session: DrawingSession) => void, Scene | null, number]>([
    ['its report while it is shown', (session) => session.change(snapshot(outside)), null, 0],
    ['its report once it is rendered', () => {}, outside, 0],
    ['an edit made before it was rendered', () => {}, scene({ elements: [{ id: 'b', version: 2 }] }), 1],
  ])('%s: writes %i', async (_name, during, after, writes) => {
    const { host, deps } = fakeHost('{"elements":[]}');
    const session = new DrawingSession(PATH, '{"elements":[]}', deps);
    session.change(snapshot(scene()));
    session.showing(() => {
      during(session);
      return snapshot(outside);
    });
    if (after) session.change(snapshot(after));
    expect(session.snapshot().unsaved).toBe(writes > 0);
    await settle();
    expect(host.writes).toHaveLength(writes);
    expect(session.snapshot().unsaved).toBe(false);
  });
});

describe('failed and refused saves', () => {
  it('keeps the unsaved text on a failed write, shows the banner, and a retry writes it', async () => {
    const { host, deps } = fakeHost('{"elements":[]}');
    const session = new DrawingSession(PATH, '{"elements":[]}', deps);
    session.change(snapshot(scene()));
    const mine = snapshot(scene({ elements: [{ id: 'a', version: 4 }] }));
    session.change(mine);
    host.writeError = 'denied';
    await settle();
    expect(session.snapshot()).toMatchObject({ saveFailed: true, unsaved: true });
    expect(host.warnings).toContain('[sources] drawing not saved');
    expect(host.registry.unsavedText(PATH)).toBe(mine.serialize());

    // A tab opened again meanwhile starts from the unsaved text and saves it by itself.
    host.writeError = null;
    const reopened = new DrawingSession(PATH, '{"elements":[]}', deps);
    expect(reopened.opening).toBe(mine.serialize());
    expect(reopened.snapshot().saveFailed).toBe(true);
    await settle();
    expect(host.disk).toBe(mine.serialize());
    expect(reopened.snapshot()).toMatchObject({ saveFailed: false, unsaved: false });
    expect(host.registry.unsavedText(PATH)).toBeUndefined();
  });

  it('writes nothing once the path was renamed or deleted', async () => {
    const { host, deps } = fakeHost('{"elements":[]}');
    const session = new DrawingSession(PATH, '{"elements":[]}', deps);
    session.change(snapshot(scene()));
    session.change(snapshot(scene({ elements: [{ id: 'a', version: 4 }] })));
    host.registry.invalidatePath(PATH);
    await settle();
    expect(host.writes).toEqual([]);
    expect(host.registry.unsavedText(PATH)).toBeUndefined();
  });

  it('shows the too-large notice once and goes on writing', async () => {
    const { host, deps } = fakeHost('{"elements":[]}');
    const session = new DrawingSession(PATH, '{"elements":[]}', deps);
    let version = 1;
    const big = (): SceneSnapshot => {
      const key = `k${++version}`;
      const text = key.padEnd(DRAWING_TEXT_LIMIT + 1, 'x');
      return { key, serialize: () => text };
    };
    session.change(big());
    session.change(big());
    await settle();
    expect(host.writes[0]).toHaveLength(8_388_609);
    expect(session.snapshot().tooLarge).toBe(true);
    session.dismissNotice();
    session.change(big());
    await settle();
    expect(host.writes).toHaveLength(2);
    expect(session.snapshot().tooLarge).toBe(false);
  });
});
