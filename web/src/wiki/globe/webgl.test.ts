// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';

import { webglAvailable } from './webgl';

function context() {
  const loseContext = vi.fn();
  return { loseContext, gl: { getExtension: (name: string) => (name === 'WEBGL_lose_context' ? { loseContext } : null) } };
}

describe('webglAvailable', () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    { what: 'WebGL 2', kinds: ['webgl2', 'webgl'], available: true },
    { what: 'WebGL 1 only', kinds: ['webgl'], available: true },
    { what: 'neither', kinds: [], available: false },
  ])('answers $available with $what and releases the probe context', ({ kinds, available }) => {
    const made = context();
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(((kind: string) =>
      kinds.includes(kind) ? made.gl : null) as never);
    expect(webglAvailable()).toBe(available);
    expect(made.loseContext).toHaveBeenCalledTimes(available ? 1 : 0);
  });

  it('answers false when asking for a context throws', () => {
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(() => {
      throw new Error('no GL');
    });
    expect(webglAvailable()).toBe(false);
  });
});
