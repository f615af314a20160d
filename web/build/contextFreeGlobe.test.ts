import { existsSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

import { contextFreeGlobe, RENDERER_MODULE, threeWithoutWebGL } from './contextFreeGlobe';

const plugin = contextFreeGlobe();
const resolve = (source: string, importer?: string) =>
  (plugin.resolveId as (source: string, importer?: string) => string | null)(source, importer);
const load = (id: string) => (plugin.load as (id: string) => string | null)(id);
const NM = '/work/web/node_modules';

describe('three without its WebGL renderer, for the globe library', () => {
  it.each([
    ['three', `${NM}/three-render-objects/dist/three-render-objects.mjs`, true],
    // Everything else resolves as usual: the other globe packages, three's own parts and our code.
    ['three', `${NM}/globe.gl/dist/globe.gl.mjs`, false],
    ['three', `${NM}/three-globe/dist/three-globe.mjs`, false],
    ['three/webgpu', `${NM}/three-render-objects/dist/three-render-objects.mjs`, false],
    ['three', '/work/web/src/wiki/globe/KnowledgeGlobe.tsx', false],
    ['three', undefined, false],
  ])('%s imported from %s is replaced: %s', (source, importer, replaced) => {
    const id = resolve(source, importer);
    expect(id !== null).toBe(replaced);
    if (id) expect(load(id)).toBe(threeWithoutWebGL());
  });

  // The library set up with the stand-in is tried in src/wiki/globe/contextFreeRenderer.test.ts.
  it('points at a stand-in that exists, and loads nothing else', () => {
    expect(existsSync(RENDERER_MODULE)).toBe(true);
    expect(load('/work/web/node_modules/three/build/three.module.js')).toBeNull();
  });
});
