// The library's own export runs in the program (end to end); here it is stood in for.
import { describe, expect, it } from 'vitest';
import { cleanDrawingSvg, drawingToSvg } from './drawingSvg';

const rect = (id: string, extra: Record<string, unknown> = {}) => ({
  id, type: 'rectangle', x: 10.123, y: 20, width: 100, height: 50, angle: 0, strokeColor: '#1e1e1e', backgroundColor: 'transparent',
  fillStyle: 'solid', strokeWidth: 2, strokeStyle: 'solid', roughness: 0, opacity: 100, groupIds: [], frameId: null, roundness: null,
  seed: 1, version: 1, versionNonce: 1, isDeleted: false, boundElements: null, updated: 1, link: null, locked: false, ...extra,
});
const scene = (elements: unknown[]) => JSON.stringify({ type: 'excalidraw', version: 2, elements, appState: { viewBackgroundColor: '#ffffff' }, files: {} });

describe('a drawing as SVG', () => {
  it.each([
    ['not JSON', 'hello', 'notDrawing'],
    ['another kind of file', JSON.stringify({ type: 'other', items: [] }), 'notDrawing'],
    ['an elements member that is no list', JSON.stringify({ type: 'excalidraw', elements: {} }), 'notDrawing'],
    ['a blank file', ' \n', 'empty'],
    ['only deleted shapes', scene([rect('a', { isDeleted: true })]), 'empty'],
    ['a picture', scene([rect('a'), { ...rect('b'), type: 'image', fileId: 'f' }]), 'hasImage'],
  ])('answers a problem for %s', async (_name, text, problem) => {
    expect(await drawingToSvg(text, async () => '<svg/>')).toEqual({ problem });
  });

  it('answers tooLarge for an export over 256 KB', async () => {
    expect(await drawingToSvg(scene([rect('a')]), async () => `<svg>${'<g></g>'.repeat(40_000)}</svg>`)).toEqual({ problem: 'tooLarge' });
  });

  it('cleans comments, metadata, empty styles and defs, fonts, numbers and whitespace', () => {
    const raw =
      '<svg viewBox="0 0 120.456 70"><!-- svg-source:excalidraw --><metadata>scene</metadata><defs>\n<style class="style-fonts">\n</style>\n</defs>' +
      '<rect x="0" y="0" width="120.456" height="70" fill="#fff"></rect>\n  <text font-family="Excalifont, Segoe UI Emoji">a</text><text font-family="Cascadia, Segoe UI Emoji">b</text></svg>';
    expect(cleanDrawingSvg(raw)).toBe(
      '<svg viewBox="0 0 120.5 70"><rect rx="8" x="0" y="0" width="120.5" height="70" fill="#fff"></rect>' +
        "<text font-family=\"system-ui, -apple-system, 'Segoe UI', Roboto, sans-serif\">a</text>" +
        "<text font-family=\"ui-monospace, 'Cascadia Code', Menlo, Consolas, monospace\">b</text></svg>",
    );
  });
});
