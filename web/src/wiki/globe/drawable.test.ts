// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';

import { GLOBE_OFF_KEY, globeDrawable } from './drawable';

describe('globeDrawable', () => {
  afterEach(() => {
    vi.restoreAllMocks();
    localStorage.clear();
  });

  it.each([
    { what: 'a 2D context', context: {}, off: null, drawable: true },
    { what: 'no 2D context', context: null, off: null, drawable: false },
    { what: 'the globe switched off', context: {}, off: '1', drawable: false },
    { what: 'another value under the key', context: {}, off: 'yes', drawable: true },
  ])('answers $drawable with $what, and never asks for WebGL', ({ context, off, drawable }) => {
    const getContext = vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(((kind: string) =>
      kind === '2d' ? context : { webgl: true }) as never);
    if (off !== null) localStorage.setItem(GLOBE_OFF_KEY, off);
    expect(globeDrawable()).toBe(drawable);
    expect(getContext.mock.calls.map(([kind]) => kind)).toEqual(off === '1' ? [] : ['2d']);
  });

  it('answers false when asking for a context throws', () => {
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(() => {
      throw new Error('no canvas');
    });
    expect(globeDrawable()).toBe(false);
  });
});
