// What the globe shows, apart from drawing: the weakest pages, their links and
// weights, their places on the sphere, the dot and label sizes, the star field
// and the camera distance that fits the globe into its box.

export interface GlobeEdge {
  srcId: string;
  dstId: string;
}

export const WIDE_LIMIT = 50;
export const NARROW_LIMIT = 22;
export const LAYOUT_ROUNDS = 300;

/** The pages with the lowest knowledge value (0 without a state), then in id order. */
export function weakestPages<P extends { id: string }>(pages: readonly P[], knowledge: (id: string) => number | undefined, limit: number): P[] {
  const scored = pages.map((page, index) => ({ page, k: knowledge(page.id) ?? 0, index }));
  scored.sort((a, b) => a.k - b.k || a.index - b.index);
  return scored
    .slice(0, Math.max(0, limit))
    .map((entry) => entry.page)
    .sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
}

export interface GlobeLinks {
  links: [string, string][];
  /** Page id → weight in 0.35…1 from its number of drawn links. */
  weights: Map<string, number>;
}

/** Links between shown pages, without loops or doubles either way round, and each page's weight. */
export function globeLinks(ids: readonly string[], edges: readonly GlobeEdge[]): GlobeLinks {
  const shown = new Set(ids);
  const seen = new Set<string>();
  const links: [string, string][] = [];
  const degree = new Map<string, number>(ids.map((id) => [id, 0]));
  for (const { srcId, dstId } of edges) {
    if (srcId === dstId || !shown.has(srcId) || !shown.has(dstId)) continue;
    const key = srcId < dstId ? `${srcId}\n${dstId}` : `${dstId}\n${srcId}`;
    if (seen.has(key)) continue;
    seen.add(key);
    links.push([srcId, dstId]);
    degree.set(srcId, degree.get(srcId)! + 1);
    degree.set(dstId, degree.get(dstId)! + 1);
  }
  const most = Math.max(1, ...degree.values());
  const weights = new Map(ids.map((id) => [id, Math.min(1, 0.35 + (0.65 * degree.get(id)!) / most)]));
  return { links, weights };
}

export type Vec3 = [number, number, number];

/** Fibonacci sphere start, then 300 rounds of repulsion and link pull, each page kept on the unit sphere. */
export function sphereLayout(ids: readonly string[], links: readonly [string, string][], rounds = LAYOUT_ROUNDS): Map<string, Vec3> {
  const n = ids.length;
  const pos: Vec3[] = ids.map((_, i) => {
    const y = n === 1 ? 0 : 1 - (2 * i) / (n - 1);
    const radius = Math.sqrt(Math.max(0, 1 - y * y));
    const angle = i * Math.PI * (3 - Math.sqrt(5));
    return [Math.cos(angle) * radius, y, Math.sin(angle) * radius];
  });
  if (n >= 2) {
    const index = new Map(ids.map((id, i) => [id, i]));
    const pairs = links
      .map(([a, b]) => [index.get(a)!, index.get(b)!] as const)
      .filter(([a, b]) => a !== undefined && b !== undefined)
      .map(([a, b]) => (ids[a] < ids[b] ? [a, b] : [b, a]));
    for (let u = 0; u < rounds; u++) {
      const cooling = 1 - u / rounds;
      const force: Vec3[] = pos.map(() => [0, 0, 0]);
      for (let i = 0; i < n; i++) {
        for (let j = i + 1; j < n; j++) {
          const dx = pos[i][0] - pos[j][0];
          const dy = pos[i][1] - pos[j][1];
          const dz = pos[i][2] - pos[j][2];
          const r = dx * dx + dy * dy + dz * dz + 0.0001;
          // r^1.5 through a square root, about twice as fast as pow: the layout is made before home's first chips are drawn.
          const f = 0.9 / (r * Math.sqrt(r));
          force[i][0] += dx * f;
          force[i][1] += dy * f;
          force[i][2] += dz * f;
          force[j][0] -= dx * f;
          force[j][1] -= dy * f;
          force[j][2] -= dz * f;
        }
      }
      for (const [a, b] of pairs) {
        for (let k = 0; k < 3; k++) {
          const d = pos[b][k] - pos[a][k];
          force[a][k] += 0.95 * d;
          force[b][k] -= 0.95 * d;
        }
      }
      const maxStep = 0.1 * cooling + 0.004;
      for (let i = 0; i < n; i++) {
        const [fx, fy, fz] = force[i];
        const length = Math.hypot(fx, fy, fz);
        if (length < 0.000001) continue;
        const scale = length > maxStep ? maxStep / length : 1;
        pos[i] = normalized([pos[i][0] + fx * scale, pos[i][1] + fy * scale, pos[i][2] + fz * scale]);
      }
    }
  }
  return new Map(ids.map((id, i) => [id, pos[i]]));
}

export function normalized([x, y, z]: Vec3): Vec3 {
  const length = Math.hypot(x, y, z) || 1;
  return [x / length, y / length, z / length];
}

/** Latitude and longitude in degrees of a point on the unit sphere. */
export function toLatLng([x, y, z]: Vec3): { lat: number; lng: number } {
  const lat = (Math.asin(Math.min(1, Math.max(-1, y))) * 180) / Math.PI;
  const lng = (Math.atan2(z, x) * 180) / Math.PI;
  return { lat, lng };
}

export function fromLatLng(lat: number, lng: number): Vec3 {
  const phi = (lat * Math.PI) / 180;
  const lambda = (lng * Math.PI) / 180;
  return [Math.cos(phi) * Math.cos(lambda), Math.sin(phi), Math.cos(phi) * Math.sin(lambda)];
}

/** h = h × 31 + code unit, as an unsigned 32-bit number. */
export function idHash(id: string): number {
  let h = 0;
  for (let i = 0; i < id.length; i++) h = (Math.imul(h, 31) + id.charCodeAt(i)) >>> 0;
  return h;
}

/** The noise texture's shift for a page: h mod 45, and (h >> 4) mod 45 on h as signed, keeping the sign. */
export function textureShift(id: string): [number, number] {
  const h = idHash(id);
  return [h % 45, ((h | 0) >> 4) % 45];
}

export function dotSize(weight: number): number {
  return Math.round(9 + 11 * weight);
}

export interface LabelLook {
  fontSize: number;
  /** Pixels to slide a long label by (negative), or 0. */
  shift: number;
  /** Seconds for one slide. */
  duration: number;
}

const LABEL_WINDOW = 81;
/** The widest a label's window grows; a narrower label shrinks it to its own width. */
export const LABEL_WINDOW_MAX = 87;

/**
 * `measure` gives the label's drawn width at a font size, or null when text
 * cannot be measured. A measured label slides only when it is wider than the
 * window, and by exactly its overflow: the estimate misjudges real fonts both
 * ways (a title that fits would lose its first letters, wide glyphs would be
 * cut off without sliding).
 */
export function labelLook(title: string, weight: number, narrow: boolean, measure?: (fontSize: number) => number | null): LabelLook {
  const fontSize = narrow ? 8.5 : Math.round((9.5 + 2.5 * weight) * 10) / 10;
  const measured = measure?.(fontSize);
  if (measured != null) {
    if (measured <= LABEL_WINDOW_MAX) return { fontSize, shift: 0, duration: 0 };
    return { fontSize, shift: LABEL_WINDOW_MAX - measured, duration: Math.max(4, measured / 22) };
  }
  const width = title.length * fontSize * 0.58;
  if (width <= LABEL_WINDOW) return { fontSize, shift: 0, duration: 0 };
  return { fontSize, shift: LABEL_WINDOW - width, duration: Math.max(4, width / 22) };
}

export function mulberry32(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export interface Star {
  x: number;
  y: number;
  r: number;
  opacity: number;
}

export function starField(w: number, h: number): Star[] {
  const count = Math.min(120, Math.round((w * h) / 11_000));
  const random = mulberry32(2654435761);
  const stars: Star[] = [];
  for (let i = 0; i < count; i++) {
    const x = random() * w;
    const y = random() * h;
    const u = random();
    stars.push({ x, y, r: 0.35 + 1.05 * u, opacity: 0.1 + 0.32 * u });
  }
  return stars;
}

/** The globe's diameter on screen for a container. */
export function targetDiameter(w: number, h: number): number {
  return Math.max(80, Math.min(0.74 * h, h - 124, w - 96));
}

/** Camera distance from the centre that shows the globe at its target diameter. */
export function fittingDistance(w: number, h: number, fovDegrees: number): number {
  if (!(w > 0 && h > 0)) return 310;
  const diameter = Math.min(targetDiameter(w, h), 0.98 * h);
  const half = ((fovDegrees / 2) * Math.PI) / 180;
  return 100 / Math.sin(Math.atan((diameter / h) * Math.tan(half)));
}
