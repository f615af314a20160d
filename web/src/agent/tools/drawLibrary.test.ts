// @vitest-environment jsdom
// What the tool writes, through the drawing library's own serialiser, is read
// back by the library's restore with every shape, text and binding in place.
import { describe, expect, it, vi } from 'vitest';

// jsdom has no canvas; the library only asks a 2D context for its features and text widths when loaded.
vi.hoisted(() => {
  HTMLCanvasElement.prototype.getContext = (() => ({ filter: 'none', font: '', measureText: (text: string) => ({ width: text.length * 10 }) })) as never;
});

import { restore } from '@excalidraw/excalidraw';

import { createWriteRegistry } from '../../shell/window/pendingWrites';
import { draw, type DrawEnv } from './draw';
import { pageDrawEnv } from './drawEnv';
import { CONTEXT } from './testing/toolEnv';

describe('the drawing library reads what the tool writes', () => {
  it('restores shapes, labels and arrows bound at both ends', async () => {
    const files = new Map<string, string>();
    const writes = createWriteRegistry();
    const env: DrawEnv = {
      ...pageDrawEnv,
      workspace: async () => '/ws',
      read: async (path) => files.get(path) ?? Promise.reject('notFound'),
      write: async (path, text) => void files.set(path, text),
      create: async (dir, name) => {
        files.set(`${dir}/${name}.excalidraw`, '');
        return { path: `${dir}/${name}.excalidraw` };
      },
      flushWrites: () => writes.flushAllWrites(),
      queueWrite: (path, job) => writes.queueWrite(path, job),
      keepVersion: async () => {},
      refreshTree: () => {},
      showFile: async () => ({ opened: true }),
    };
    const result = await draw(
      { path: 'Notes/flow', shapes: [{ id: 'a', label: 'Start' }, { id: 'b', type: 'ellipse', label: 'End' }, { from: 'a', to: 'b', label: 'then' }] },
      CONTEXT,
      env,
    );
    expect(result.isError).toBeUndefined();
    const written = JSON.parse(files.get('Notes/flow.excalidraw')!);
    expect(written).toMatchObject({ type: 'excalidraw', version: 2, appState: { viewBackgroundColor: '#ffffff' }, files: {} });
    const { elements } = restore(written, null, null);
    expect(elements.map((e) => e.type).sort()).toEqual(['arrow', 'ellipse', 'rectangle', 'text', 'text', 'text']);
    const arrow = elements.find((e) => e.type === 'arrow')!;
    expect(arrow).toMatchObject({ startBinding: { elementId: 'a', focus: 0, gap: 4 }, endBinding: { elementId: 'b', focus: 0, gap: 4 } });
    for (const id of ['a', 'b']) expect(elements.find((e) => e.id === id)!.boundElements).toContainEqual({ id: arrow.id, type: 'arrow' });
    expect(elements.filter((e) => e.type === 'text').map((e) => (e as { text: string }).text).sort()).toEqual(['End', 'Start', 'then']);
  });
});
