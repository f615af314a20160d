// The few parts of three the globe uses; the package ships without types.
declare module 'three' {
  export class Vector3 {
    x: number;
    y: number;
    z: number;
    length(): number;
  }
  export class Object3D {
    position: Vector3;
    renderOrder: number;
  }
  export class BufferAttribute {
    constructor(array: Float32Array, itemSize: number);
    setXYZ(index: number, x: number, y: number, z: number): this;
    needsUpdate: boolean;
  }
  export class BufferGeometry {
    setAttribute(name: string, attribute: BufferAttribute): this;
    getAttribute(name: string): BufferAttribute;
  }
  export class Material {
    transparent: boolean;
    opacity: number;
  }
  export class LineBasicMaterial extends Material {
    constructor(parameters?: { color?: number; transparent?: boolean; opacity?: number; depthTest?: boolean; fog?: boolean });
  }
  export class MeshBasicMaterial extends Material {
    constructor(parameters?: { transparent?: boolean; opacity?: number; depthWrite?: boolean; visible?: boolean });
  }
  export class LineSegments extends Object3D {
    constructor(geometry: BufferGeometry, material: Material);
    geometry: BufferGeometry;
  }
  export class Light extends Object3D {}
  export class AmbientLight extends Light {
    constructor(color?: number, intensity?: number);
  }
  export class Fog {
    constructor(color: number, near: number, far: number);
  }
  export class Scene extends Object3D {
    fog: Fog | null;
  }
  export class Camera extends Object3D {}
  export class PerspectiveCamera extends Camera {
    fov: number;
    readonly isPerspectiveCamera: true;
    setViewOffset(fullWidth: number, fullHeight: number, x: number, y: number, width: number, height: number): void;
    clearViewOffset(): void;
  }
  export class WebGLRenderer {
    domElement: HTMLCanvasElement;
    render(scene: Object3D, camera: Camera): void;
    setSize(width: number, height: number, updateStyle?: boolean): void;
    dispose(): void;
    forceContextLoss(): void;
  }
}
