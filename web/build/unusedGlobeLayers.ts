// The globe library carries every layer it offers, four kinds of camera
// controls and a WebGPU renderer, which the home screen's globe (its own chips
// and chords, drawn on 2D canvases, turned by orbit controls) never uses: the
// hexagon layers' geometry library and three's WebGPU and shading-language
// builds are most of the globe's chunk, and the other layers' solid shapes,
// thick lines and heat colours bring libraries of their own, all fetched and
// parsed each time home opens. Imports of them from the globe's own
// packages get a stand-in whose members throw when called, so a layer that
// starts using them fails loudly instead of drawing nothing.
import type { Plugin } from 'vite';

/** The packages whose imports are replaced, and the names each stand-in offers. */
export const UNUSED_BY_THE_GLOBE: Record<string, readonly string[]> = {
  'h3-js': ['latLngToCell', 'cellToLatLng', 'cellToBoundary', 'polygonToCells'],
  'three/webgpu': ['StorageInstancedBufferAttribute', 'WebGPURenderer'],
  'three/tsl': [],
  // The globe turns with orbit controls; the library offers three other kinds.
  'three/addons/controls/ArcballControls.js': ['ArcballControls'],
  'three/addons/controls/TrackballControls.js': ['TrackballControls'],
  'three/addons/controls/FlyControls.js': ['FlyControls'],
  // The polygon and hexagon layers' solid shapes, with the triangulation and spherical Voronoi libraries they bring.
  'three-conic-polygon-geometry': ['default'],
  // The paths layer's thick lines, whose material brings three's shader library.
  'three/examples/jsm/lines/Line2.js': ['Line2'],
  'three/examples/jsm/lines/LineGeometry.js': ['LineGeometry'],
  'three/examples/jsm/lines/LineMaterial.js': ['LineMaterial'],
  // The labels layer's text shapes; its font is made at set-up, so that stays.
  'three/examples/jsm/geometries/TextGeometry.js': ['TextGeometry'],
  // The points and hexagon layers merge their shapes with this.
  'three/examples/jsm/utils/BufferGeometryUtils.js': ['mergeGeometries'],
  // The heatmap layer's colour scale.
  'd3-scale-chromatic': ['interpolateTurbo'],
};

const GLOBE_PACKAGES = /[\\/]node_modules[\\/](three-globe|three-render-objects|globe\.gl)[\\/]/;
const PREFIX = '\0unused-by-the-globe:';

/** The stand-in module's text for one package. */
export function standIn(source: string): string {
  const names = UNUSED_BY_THE_GLOBE[source] ?? [];
  const lines = [
    `const unused = (name) => { throw new Error(\`\${name} of ${source} is left out of the build: the globe does not use it\`); };`,
  ];
  for (const name of names) {
    const member = `new Proxy(function () {}, { apply: () => unused('${name}'), construct: () => unused('${name}') })`;
    lines.push(name === 'default' ? `export default ${member};` : `export const ${name} = ${member};`);
  }
  if (names.length === 0) lines.push('export {};');
  return lines.join('\n');
}

export function unusedGlobeLayers(): Plugin {
  return {
    name: 'zemro-unused-globe-layers',
    apply: 'build',
    enforce: 'pre',
    resolveId(source, importer) {
      if (!importer || !(source in UNUSED_BY_THE_GLOBE) || !GLOBE_PACKAGES.test(importer)) return null;
      return `${PREFIX}${source}`;
    },
    load(id) {
      return id.startsWith(PREFIX) ? standIn(id.slice(PREFIX.length)) : null;
    },
  };
}
