// @vitest-environment jsdom
// The globe library as the build gives it (through the same plugins): set up,
// turned, asked for points and drawn without any drawing context.
import type { GlobeInstance } from 'globe.gl';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { ContextFreeRenderer } from './contextFreeRenderer';

let globe: GlobeInstance | null = null;
let host: HTMLDivElement;
const getContext = vi.spyOn(HTMLCanvasElement.prototype, 'getContext');

// The first import goes through the build's plugins, which can take longer than a hook's
// usual ten seconds on a small, busy machine.
beforeEach(async () => {
  getContext.mockClear();
  host = document.createElement('div');
  document.body.append(host);
  const { default: Globe } = await import('globe.gl');
  globe = new Globe(host, { waitForGlobeReady: false }).width(400).height(300);
  // The library applies its settings on the next turn of the event loop.
  await vi.waitFor(() => expect(globe!.renderer().domElement.style.width).toBe('400px'));
}, 60_000);
afterEach(() => {
  globe?._destructor();
  host.remove();
});

describe('the globe library on a renderer without a context', () => {
  it('sets up with the stand-in, whose surface never gets a context or pixels', () => {
    const renderer = globe!.renderer() as unknown as ContextFreeRenderer;
    expect(renderer).toBeInstanceOf(ContextFreeRenderer);
    expect(host.contains(renderer.domElement)).toBe(true);
    expect([renderer.domElement.width, renderer.domElement.height]).toEqual([0, 0]);
    expect(renderer.domElement.style.height).toBe('300px');
    expect(getContext).not.toHaveBeenCalled();
  });

  it("hands each frame's scene and camera to the renderer's render, through the library's render pass", async () => {
    const render = vi.fn();
    globe!.renderer().render = render;
    await vi.waitFor(() => expect(render).toHaveBeenCalled());
    expect(render).toHaveBeenLastCalledWith(globe!.scene(), globe!.camera());
    expect(getContext).not.toHaveBeenCalled();
  });

  it.each([
    { lat: 0, lng: 0 },
    { lat: 30, lng: -60 },
    { lat: -45, lng: 120 },
  ])('finds the point of the sphere under the middle of the view looking at $lat, $lng', ({ lat, lng }) => {
    globe!.pointOfView({ lat, lng, altitude: 2 }, 0);
    // What the next frame would do: the controls turn the camera to the centre.
    (globe!.controls() as unknown as { update(): void }).update();
    globe!.camera().updateMatrixWorld();
    const under = globe!.toGlobeCoords(200, 150);
    expect(under?.lat).toBeCloseTo(lat, 3);
    expect(under?.lng).toBeCloseTo(lng, 3);
    const seen = globe!.getScreenCoords(lat, lng, 0);
    expect(seen.x).toBeCloseTo(200, 3);
    expect(seen.y).toBeCloseTo(150, 3);
    // Beside the sphere there is no point of it.
    expect(globe!.toGlobeCoords(2, 2)).toBeNull();
  });
});
