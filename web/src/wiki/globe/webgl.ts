// Whether the three-dimensional globe can be drawn here.

/**
 * Setting this local-storage key to "1" makes the globe show its text fallback,
 * as on a device without WebGL; tests use it where the engine may or may not
 * offer WebGL.
 */
export const GLOBE_NO_WEBGL_KEY = 'zemro.globe.noWebGL';

export function webglAvailable(): boolean {
  try {
    if (globalThis.localStorage?.getItem(GLOBE_NO_WEBGL_KEY) === '1') return false;
  } catch {
    // Storage blocked: decide by the engine alone.
  }
  try {
    const canvas = document.createElement('canvas');
    const gl = canvas.getContext('webgl2') ?? canvas.getContext('webgl');
    // The probe's context would otherwise hold its drawing buffers until a collection.
    gl?.getExtension('WEBGL_lose_context')?.loseContext();
    return Boolean(gl);
  } catch {
    return false;
  }
}
