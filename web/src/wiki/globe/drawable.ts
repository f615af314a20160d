// Whether the globe can be drawn here. It draws on 2D canvases alone (its
// library's renderer asks for no WebGL context), so it needs nothing beyond a
// 2D context, which is asked for once on a canvas without pixels.

/**
 * Setting this local-storage key to "1" makes the globe show its text
 * fallback, as on a device where it cannot be drawn; tests use it.
 */
export const GLOBE_OFF_KEY = 'zemro.globe.off';

export function globeDrawable(): boolean {
  try {
    if (globalThis.localStorage?.getItem(GLOBE_OFF_KEY) === '1') return false;
  } catch {
    // Storage blocked: decide by the engine alone.
  }
  try {
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 0;
    return canvas.getContext('2d') !== null;
  } catch {
    return false;
  }
}
