// The few parts of three the globe uses; the package ships without types.
declare module 'three' {
  export class Matrix4 {}
  export class Vector2 {
    constructor(x?: number, y?: number);
    x: number;
    y: number;
    set(x: number, y: number): this;
  }
  export class Vector3 {
    constructor(x?: number, y?: number, z?: number);
    x: number;
    y: number;
    z: number;
    length(): number;
    set(x: number, y: number, z: number): this;
    applyMatrix4(m: Matrix4): this;
  }
  export class Color {
    constructor(color?: number);
    copy(color: Color): this;
    lerp(color: Color, alpha: number): this;
    getStyle(): string;
  }
  export class Object3D {
    position: Vector3;
    renderOrder: number;
    parent: Object3D | null;
    matrixWorld: Matrix4;
    matrixWorldAutoUpdate: boolean;
    updateMatrixWorld(force?: boolean): void;
    traverseVisible(callback: (object: Object3D) => void): void;
  }
  export class BufferAttribute {
    constructor(array: Float32Array, itemSize: number);
    count: number;
    getX(index: number): number;
    getY(index: number): number;
    getZ(index: number): number;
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
    visible: boolean;
  }
  export class LineBasicMaterial extends Material {
    constructor(parameters?: { color?: number; transparent?: boolean; opacity?: number; depthTest?: boolean; fog?: boolean; linewidth?: number });
    color: Color;
    fog: boolean;
    linewidth: number;
  }
  export class MeshBasicMaterial extends Material {
    constructor(parameters?: { transparent?: boolean; opacity?: number; depthWrite?: boolean; visible?: boolean });
  }
  export class LineSegments extends Object3D {
    constructor(geometry: BufferGeometry, material: Material);
    geometry: BufferGeometry;
    material: Material;
    readonly isLineSegments: true;
  }
  export class Light extends Object3D {}
  export class AmbientLight extends Light {
    constructor(color?: number, intensity?: number);
  }
  export class Fog {
    constructor(color: number, near: number, far: number);
    color: Color;
    near: number;
    far: number;
  }
  export class Scene extends Object3D {
    fog: Fog | null;
  }
  export class Camera extends Object3D {
    matrixWorldInverse: Matrix4;
    projectionMatrix: Matrix4;
  }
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
