// The globe library (through three-render-objects) builds three's WebGL
// renderer, though the globe draws everything it shows on 2D canvases: the
// context alone loads the software rasteriser on machines without a graphics
// card, compiles shaders and holds frame buffers, which made the home screen
// slow to open and heavy at rest. Its imports of three get three with the
// renderer replaced by one that never asks for a context; every other import
// of three, ours included, is left as it is.
import { fileURLToPath } from 'node:url';
import type { Plugin } from 'vite';

const RENDER_OBJECTS = /[\\/]node_modules[\\/]three-render-objects[\\/]/;
const THREE_WITHOUT_WEBGL = '\0three-without-webgl';
export const RENDERER_MODULE = fileURLToPath(new URL('../src/wiki/globe/contextFreeRenderer.ts', import.meta.url));

/** The module text three-render-objects gets for `three`. */
export function threeWithoutWebGL(): string {
  return [`export * from 'three';`, `export { ContextFreeRenderer as WebGLRenderer } from ${JSON.stringify(RENDERER_MODULE)};`].join('\n');
}

export function contextFreeGlobe(): Plugin {
  return {
    name: 'zemro-context-free-globe',
    enforce: 'pre',
    resolveId(source, importer) {
      return source === 'three' && importer && RENDER_OBJECTS.test(importer) ? THREE_WITHOUT_WEBGL : null;
    },
    load(id) {
      return id === THREE_WITHOUT_WEBGL ? threeWithoutWebGL() : null;
    },
  };
}
