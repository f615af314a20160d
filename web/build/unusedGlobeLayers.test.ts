import { describe, expect, it } from 'vitest';

import { standIn, unusedGlobeLayers, UNUSED_BY_THE_GLOBE } from './unusedGlobeLayers';

const plugin = unusedGlobeLayers();
const resolve = (source: string, importer?: string) =>
  (plugin.resolveId as (source: string, importer?: string) => string | null)(source, importer);
const load = (id: string) => (plugin.load as (id: string) => string | null)(id);
const NM = '/work/web/node_modules';

describe('the globe packages without their unused layers', () => {
  it.each([
    ['h3-js', `${NM}/three-globe/dist/three-globe.mjs`, true],
    ['three/webgpu', `${NM}/three-globe/dist/three-globe.mjs`, true],
    ['three/tsl', `${NM}/three-globe/dist/three-globe.mjs`, true],
    ['three/webgpu', `${NM}/three-render-objects/dist/three-render-objects.mjs`, true],
    ['three/addons/controls/ArcballControls.js', `${NM}/three-render-objects/dist/three-render-objects.mjs`, true],
    ['three/addons/controls/OrbitControls.js', `${NM}/three-render-objects/dist/three-render-objects.mjs`, false],
    ['three-conic-polygon-geometry', `${NM}/three-globe/dist/three-globe.mjs`, true],
    ['three/examples/jsm/lines/LineMaterial.js', `${NM}/three-globe/dist/three-globe.mjs`, true],
    // The globe's own CSS labels stay.
    ['three/examples/jsm/renderers/CSS2DRenderer.js', `${NM}/three-globe/dist/three-globe.mjs`, false],
    ['h3-js', `${NM}/globe.gl/dist/globe.gl.mjs`, true],
    // Everything else resolves as usual: three itself, and our own code's imports.
    ['three', `${NM}/three-globe/dist/three-globe.mjs`, false],
    ['h3-js', '/work/web/src/wiki/globe/KnowledgeGlobe.tsx', false],
    ['three/webgpu', '/work/web/src/wiki/globe/KnowledgeGlobe.tsx', false],
    ['h3-js', undefined, false],
  ])('%s imported from %s is replaced: %s', (source, importer, replaced) => {
    const id = resolve(source, importer);
    expect(id !== null).toBe(replaced);
    if (id) expect(load(id)).toBe(standIn(source));
  });

  it('offers every name the globe imports, each failing loudly when used', async () => {
    for (const [source, names] of Object.entries(UNUSED_BY_THE_GLOBE)) {
      const module = (await import(`data:text/javascript,${encodeURIComponent(standIn(source))}`)) as Record<string, unknown>;
      expect(Object.keys(module).sort()).toEqual([...names].sort());
      for (const name of names) {
        const member = module[name] as new () => unknown;
        expect(() => (member as unknown as () => unknown)()).toThrow(`${name} of ${source} is left out of the build`);
        expect(() => new member()).toThrow(`${name} of ${source} is left out of the build`);
      }
    }
  });

  it('loads nothing but its stand-ins', () => {
    expect(load('/work/web/node_modules/h3-js/dist/h3-js.es.js')).toBeNull();
  });
});
