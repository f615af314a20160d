// The globe library's renderer, without a drawing context. The library builds
// a WebGL renderer of its own, yet the globe draws its chords and chips on 2D
// canvases (sphereBox.ts): a WebGL context would load the software rasteriser,
// compile shaders and hold multisampled buffers for a surface nobody sees. The
// build hands the library this class in its place (web/build/contextFreeGlobe.ts).
// It keeps the members the library and its render pass call, answering as
// three's renderer does, and never asks its canvas for a context of any kind;
// its render draws nothing until the globe puts its 2D drawing there.
import type { Camera, Object3D, Vector2 } from 'three';

export class ContextFreeRenderer {
  /** The renderer's surface: laid out as three's is, but never given pixels. */
  readonly domElement: HTMLCanvasElement;
  autoClear = true;
  autoClearColor = true;
  autoClearDepth = true;
  autoClearStencil = true;
  private width = 0;
  private height = 0;
  private pixelRatio = 1;
  private target: unknown = null;

  constructor(parameters: { canvas?: HTMLCanvasElement } = {}) {
    this.domElement = parameters.canvas ?? document.createElement('canvas');
    this.domElement.style.display = 'block';
    this.domElement.width = this.domElement.height = 0;
  }

  setPixelRatio(value?: number): void {
    if (value !== undefined) this.pixelRatio = value;
  }

  getPixelRatio(): number {
    return this.pixelRatio;
  }

  setSize(width: number, height: number, updateStyle = true): void {
    this.width = width;
    this.height = height;
    if (updateStyle) {
      this.domElement.style.width = `${width}px`;
      this.domElement.style.height = `${height}px`;
    }
  }

  getSize<T extends Vector2>(target: T): T {
    return target.set(this.width, this.height);
  }

  // Nothing is cleared: the surface has no pixels.
  setClearColor(): void {}

  getRenderTarget(): unknown {
    return this.target;
  }

  setRenderTarget(target: unknown): void {
    this.target = target;
  }

  clear(): void {}

  // Replaced by the globe's own drawing once it is ready; before that there is nothing to show.
  render(_scene: Object3D, _camera: Camera): void {}

  dispose(): void {}

  forceContextLoss(): void {}
}
