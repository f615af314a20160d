// The knowledge globe: the pages the user knows least as glowing dots on an
// invisible sphere, their links as chords through it, turning slowly; a dot
// opens its page on a click and can be dragged to a new place on the sphere.
import { Component, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import Globe, { type GlobeMethods } from 'react-globe.gl';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';
import * as THREE from 'three';

import { useAppStore } from '../../store/appStore';
import { dotSize, fittingDistance, fromLatLng, globeLinks, labelLook, normalized, toLatLng, type GlobeEdge, type Vec3 } from './globeModel';
import { chipLimit, NARROW_MAX, placeChips, type Chip } from './chipPlaces';
import { applyLabelLook, dotLayers, dotStyle, drawnLabelWidth, ensureGlobeStyle, labelWidth, type DotLayers } from './globeStyle';
import { useFramesOnDemand } from './onDemand';
import { drawBackdrop, drawVignette } from './backdrop';
import { labelPainter, takeChipPicture, type ChipPicture, type LabelPicture } from './chipPictures';
import { setLabelPainter, useMarquee } from './marquee';
import { drawLinesIn2D, type Pictures } from './sphereBox';
import { globeDrawable } from './drawable';

export interface KnowledgeGlobeProps {
  nodes: readonly { id: string; title: string; flag?: string | null }[];
  edges: readonly GlobeEdge[];
  /** The tour waits for a page to be opened: every chip answers, and nothing turns. */
  pickMode?: boolean;
  /** Called once the first chips are in the document, or the fallback text is shown instead. */
  onDrawn?: () => void;
}

const RADIUS = 100;
const CHIP_ALT = 0.012;
const CHORD_ALT = 0.002;
const ARRIVAL_MS = 700;
/** How far a chip's picture (its label and glow) reaches past the sphere's outline. */
const PICTURE_MARGIN = 90;
/** The chips' opacity transition, which their pictures follow. */
const FADE_MS = 300;
const NO_STATE_COLOR = 'rgb(88, 92, 100)';

const PALETTES = {
  light: {
    aura: 'rgba(48,60,116,0.20)',
    auraFade: 'rgba(48,60,116,0)',
    gradient: ['#0c1024', '#090c1c', '#070912'],
    vignette: ['rgba(7,9,22,0.42)', 'rgba(4,5,14,0.82)'],
    fog: 0x0b0e20,
    fallback: '#0a0c18',
    stars: '#cdd6f0',
    chords: 0x8088b8,
  },
  dark: {
    aura: 'rgba(255,255,255,0.035)',
    auraFade: 'rgba(255,255,255,0)',
    gradient: ['#18191c', '#121315', '#0b0c0d'],
    vignette: ['rgba(8,8,9,0.42)', 'rgba(4,4,5,0.82)'],
    fog: 0x121315,
    fallback: '#121315',
    stars: '#d6d8dc',
    chords: 0x8a8d94,
  },
} as const;

// For the application's lifetime: the last view, and whether a globe may still turn by itself.
let rememberedView: { lat: number; lng: number; zoom: number } | null = null;
let autoRotateAllowed = true;

const reducedMotion = () => typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
const darkMode = () => document.documentElement.classList.contains('dark') || document.documentElement.dataset.theme === 'dark';

interface PictureState {
  picture: ChipPicture | null;
  alpha: number;
  at: number;
}

/** A label that draws itself in its window (a still globe's sliding label) is hidden while a nearer label lies over it. */
function showOwnLabel(chip: HTMLElement, shown: boolean): void {
  const win = chip.querySelector<HTMLElement>('.zq-win');
  if (win) win.style.visibility = shown ? '' : 'hidden';
}

interface LatestScene {
  elementFor: (chip: Chip) => HTMLDivElement;
  pictureOf: Pictures['of'];
  chordObject: (layer: ChordLayer) => THREE.Object3D;
  updateChords: (object: THREE.Object3D, layer: ChordLayer) => void;
  narrow: boolean;
  pickMode: boolean;
  aimAt: (id: string, clientX: number, clientY: number) => void;
  openPage: (id: string) => void;
}

interface ChordLayer {
  key: string;
  pairs: [string, string][];
  color: number;
  opacity: number;
  width: number;
  order: number;
}

class GlobeBoundary extends Component<{ fallback: ReactNode; children: ReactNode }, { failed: boolean }> {
  override state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  override componentDidCatch(error: unknown) {
    console.warn('[globe] the 3D view could not be set up', error);
  }
  override render() {
    return this.state.failed ? this.props.fallback : this.props.children;
  }
}

function useBoxSize(ref: React.RefObject<HTMLDivElement | null>): { w: number; h: number } {
  const [size, setSize] = useState({ w: 0, h: 0 });
  // Measured before the first paint, so the scene mounts in the same frame as its box rather than a frame later;
  // the observer's first report of the same size renders nothing again.
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => {
      const w = el.clientWidth;
      const h = el.clientHeight;
      setSize((size) => (size.w === w && size.h === h ? size : { w, h }));
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref]);
  return size;
}

export default function KnowledgeGlobe({ nodes, edges, pickMode = false, onDrawn }: KnowledgeGlobeProps) {
  const { t } = useTranslation();
  const box = useRef<HTMLDivElement>(null);
  const { w, h } = useBoxSize(box);
  const [usable] = useState(globeDrawable);
  const palette = darkMode() ? PALETTES.dark : PALETTES.light;

  // The space around the globe is drawn once per size and theme, not painted again under every frame.
  const behind = useRef<HTMLCanvasElement>(null);
  const inFront = useRef<HTMLCanvasElement>(null);
  useLayoutEffect(() => {
    if (behind.current) drawBackdrop(behind.current, w, h, palette);
    if (inFront.current) drawVignette(inFront.current, w, h, palette);
  }, [w, h, palette, nodes.length === 0]);
  // Leaving the screen lets the drawings go at once rather than at the next collection.
  useEffect(
    () => () => {
      for (const canvas of [behind.current, inFront.current]) if (canvas) canvas.width = canvas.height = 0;
    },
    [],
  );

  useEffect(() => {
    if (!usable) onDrawn?.();
  }, [usable, onDrawn]);

  if (nodes.length === 0) return null;
  const fallback = (
    <div className="zq-globe-fallback" data-globe-fallback="" style={{ background: palette.fallback }}>
      {t('globe.unavailable')}
    </div>
  );
  const layer = { position: 'absolute', inset: 0, width: '100%', height: '100%', pointerEvents: 'none' } as const;
  return (
    <div
      ref={box}
      className="zq-globe"
      data-knowledge-globe=""
      // Once the space is drawn it covers the box, and a background under it would be painted again for nothing.
      style={{ position: 'relative', width: '100%', height: '100%', overflow: 'hidden', background: w > 0 && h > 0 ? undefined : palette.gradient[1] }}
    >
      <canvas ref={behind} aria-hidden="true" data-globe-space="" style={layer} />
      {usable ? (
        <GlobeBoundary fallback={fallback}>
          {w > 0 && h > 0 && <GlobeScene nodes={nodes} edges={edges} pickMode={pickMode} onDrawn={onDrawn} w={w} h={h} palette={palette} />}
        </GlobeBoundary>
      ) : (
        fallback
      )}
      <canvas ref={inFront} aria-hidden="true" data-globe-vignette="" style={layer} />
    </div>
  );
}

interface SceneProps extends Required<Omit<KnowledgeGlobeProps, 'onDrawn'>> {
  onDrawn?: () => void;
  w: number;
  h: number;
  palette: (typeof PALETTES)[keyof typeof PALETTES];
}

function GlobeScene({ nodes, edges, pickMode, onDrawn, w, h, palette }: SceneProps) {
  const navigate = useNavigate();
  const globe = useRef<GlobeMethods | undefined>(undefined);
  const narrow = w <= NARROW_MAX && window.innerWidth <= NARROW_MAX;
  const limit = chipLimit(window.innerWidth);
  const reduced = reducedMotion();
  const [ready, setReady] = useState(false);
  // The auto-rotation holds while the pointer is over the globe and while the window is in the background
  // (where the labels rest too): a window left behind the user's other work kept a core busy for a globe nobody saw.
  const overGlobe = useRef(false);
  const [focused, setFocused] = useState(() => document.hasFocus());
  useEffect(() => {
    // Read a moment later: focus moving into a frame of the page blurs the window but not the document.
    let timer = 0;
    const look = () => {
      window.clearTimeout(timer);
      timer = window.setTimeout(() => setFocused(document.hasFocus()));
    };
    window.addEventListener('focus', look);
    window.addEventListener('blur', look);
    return () => {
      window.clearTimeout(timer);
      window.removeEventListener('focus', look);
      window.removeEventListener('blur', look);
    };
  }, []);
  const turnsByItself = () => autoRotateAllowed && !reduced && !pickMode && focused && !overGlobe.current;
  const [chordsShown, setChordsShown] = useState(false);
  const [dragging, setDragging] = useState(false);
  const knowledgeStateForNode = useAppStore((s) => s.knowledgeStateForNode);
  const reviewLog = useAppStore((s) => s.reviewLog);
  const memorySettings = useAppStore((s) => s.memorySettings);

  // The page set: recomputed only when the ids, the links or the limit change.
  const idKey = nodes.map((node) => node.id).join('\n');
  const edgeKey = edges.map((edge) => `${edge.srcId}>${edge.dstId}`).join('\n');
  const chips = useMemo<Chip[]>(() => {
    const state = useAppStore.getState();
    return placeChips(nodes, edges, (id) => state.knowledgeStateForNode(id)?.K, limit);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [idKey, edgeKey, limit]);
  const links = useMemo(() => globeLinks(chips.map((chip) => chip.id), edges).links, [chips, edges]);
  const titles = useMemo(() => new Map(nodes.map((node) => [node.id, node])), [nodes]);

  // Chords appear once the chips have arrived, and hide while the layout changes.
  useEffect(() => {
    setChordsShown(false);
    if (!ready) return;
    const timer = window.setTimeout(() => setChordsShown(true), (reduced ? 0 : ARRIVAL_MS) + 150);
    return () => window.clearTimeout(timer);
  }, [chips, ready, reduced]);

  // ---- Chip elements, made once per page set and recoloured when memory changes ----

  // One element per chip object: a new page set gets new elements, never ones the globe is about to remove.
  const elements = useRef(new WeakMap<Chip, HTMLDivElement>());
  const labelChips = useRef(new WeakMap<HTMLElement, Chip>()).current;
  const hovered = useRef<string | null>(null);
  const drag = useRef<{ id: string; x: number; y: number; moved: boolean; pointer: number } | null>(null);
  const spring = useRef<{ id: string; pos: Vec3; vel: Vec3; target: Vec3; released: boolean; last: number; frame: number } | null>(null);
  const [hoverId, setHoverId] = useState<string | null>(null);

  const openPage = (id: string) => navigate(`/node/${id}`, { state: { from: 'graph' } });

  // Chips drawn on the globe's canvas as pictures, each taken once and again whenever its look changes.
  const pictures = useRef(new Map<HTMLElement, PictureState>());
  const dots = useRef(new WeakMap<HTMLElement, DotLayers>()).current;
  const release = (state: PictureState | undefined) => {
    for (const image of [state?.picture?.image, state?.picture?.label?.image]) {
      if (image instanceof HTMLCanvasElement) image.width = image.height = 0;
    }
  };
  // A still chip's sliding label is drawn on a canvas of its own in its window, from the picture's label.
  const paintedLabels = useRef(new WeakMap<HTMLElement, LabelPicture>()).current;
  const paintLabel = (el: HTMLElement, label: LabelPicture | undefined) => {
    if (paintedLabels.get(el) === label) return;
    const win = el.querySelector<HTMLElement>('.zq-win');
    const text = win?.querySelector<HTMLElement>('.zq-txt');
    if (!win || !text) return;
    let canvas = win.querySelector('canvas');
    if (!label) {
      paintedLabels.delete(el);
      setLabelPainter(text, null);
      win.classList.remove('zq-painted');
      if (canvas) canvas.width = canvas.height = 0;
      canvas?.remove();
      return;
    }
    if (!canvas) {
      canvas = document.createElement('canvas');
      canvas.setAttribute('aria-hidden', 'true');
      win.prepend(canvas);
    }
    paintedLabels.set(el, label);
    setLabelPainter(text, labelPainter(label, canvas));
    win.classList.add('zq-painted');
  };
  const forgetPicture = (el: HTMLElement) => {
    // The label's canvas draws from the picture about to be let go.
    paintLabel(el, undefined);
    release(pictures.current.get(el));
    pictures.current.delete(el);
  };
  useEffect(
    () => () => {
      pictures.current.forEach(release);
      pictures.current.clear();
    },
    [],
  );
  const redraw = useRef<() => void>(() => undefined);
  const pictureOf = (el: HTMLElement): ReturnType<Pictures['of']> => {
    const id = el.dataset.globeChip;
    // A hovered or dragged chip and a pulsing dot keep drawing themselves.
    const own = !id || hovered.current === id || drag.current?.id === id || el.querySelector('.zq-flash') !== null;
    // A sliding label draws itself whenever the globe does not turn by itself, since only turning frames follow its slide.
    const ownLabel = globe.current?.controls().autoRotate !== true && el.querySelector('.zq-scroll') !== null;
    let state = pictures.current.get(el);
    const layers = dots.get(el);
    if (!own && !state && layers) {
      const taking: PictureState = { picture: null, alpha: -1, at: 0 };
      pictures.current.set(el, taking);
      state = taking;
      void takeChipPicture(el, layers).then((picture) => {
        if (pictures.current.get(el) !== taking || !picture) return;
        taking.picture = picture;
        redraw.current();
      });
    }
    if (own || !state?.picture) {
      el.classList.remove('zq-drawn', 'zq-own-label');
      paintLabel(el, undefined);
      const win = el.querySelector<HTMLElement>('.zq-win');
      win?.style.removeProperty('opacity');
      win?.style.removeProperty('visibility');
      return null;
    }
    // The element's opacity (half on the far side), reached over the same time as its transition.
    const target = el.style.opacity === '' ? 1 : Number(el.style.opacity);
    const now = performance.now();
    const step = state.alpha < 0 || el.classList.contains('is-still') ? 1 : (0.5 * (now - state.at)) / FADE_MS;
    state.alpha = state.alpha < 0 ? target : state.alpha + Math.max(-step, Math.min(step, target - state.alpha));
    state.at = now;
    el.classList.add('zq-drawn');
    el.classList.toggle('zq-own-label', ownLabel);
    paintLabel(el, ownLabel ? state.picture.label : undefined);
    // A drawn chip's element is kept opaque (its picture carries its opacity): a translucent
    // element is painted on a layer of its own at every repaint of the box around the labels.
    const win = el.querySelector<HTMLElement>('.zq-win');
    if (win) win.style.opacity = ownLabel ? el.style.opacity : '';
    return { picture: state.picture, alpha: state.alpha, label: !ownLabel };
  };
  // Handlers of elements made in an earlier render reach the latest render through this.
  const latest = useRef<LatestScene>(null!);

  useEffect(() => ensureGlobeStyle(), []);

  // A label is measured again where it is drawn: when it first takes its size in the
  // document, and whenever its font changes it (a web font arriving after the first draw).
  const labelSizes = useRef<ResizeObserver | null>(null);
  const fitLabel = (text: HTMLElement) => {
    const chip = labelChips.get(text);
    if (!chip) return;
    applyLabelLook(text, labelLook(chip.title, chip.weight, latest.current.narrow, (size) => drawnLabelWidth(text, size)));
    const el = text.closest<HTMLElement>('[data-globe-chip]');
    if (el) forgetPicture(el);
  };
  const observeLabel = (text: HTMLElement) => {
    if (!labelSizes.current && typeof ResizeObserver !== 'undefined') {
      labelSizes.current = new ResizeObserver((entries) => entries.forEach((entry) => fitLabel(entry.target as HTMLElement)));
    }
    labelSizes.current?.observe(text);
  };
  useEffect(() => {
    let live = true;
    void document.fonts?.ready.then(() => {
      if (live) document.querySelectorAll<HTMLElement>('[data-globe-chip] .zq-txt').forEach(fitLabel);
    });
    return () => {
      live = false;
      labelSizes.current?.disconnect();
      labelSizes.current = null;
    };
    // The observer and the labels it fits live as long as the scene.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const paint = (chip: Chip, el: HTMLDivElement) => {
    const state = knowledgeStateForNode(chip.id);
    const look = {
      color: state?.color ?? NO_STATE_COLOR,
      r: state?.brightness ?? 0,
      mastered: state?.flashing ?? false,
      flagged: (titles.get(chip.id)?.flag ?? 'none') !== 'none',
    };
    const dot = el.firstElementChild as HTMLDivElement;
    Object.assign(dot.style, dotStyle(chip.id, dotSize(chip.weight), look));
    dot.classList.toggle('zq-flash', look.mastered && !reduced);
    dots.set(el, dotLayers(chip.id, dotSize(chip.weight), look));
    forgetPicture(el);
  };

  const announced = useRef(false);
  const announce = useRef(onDrawn);
  announce.current = onDrawn;
  const sceneLive = useRef(true);
  useEffect(() => {
    sceneLive.current = true;
    return () => void (sceneLive.current = false);
  }, []);
  const elementFor = (chip: Chip): HTMLDivElement => {
    let el = elements.current.get(chip);
    if (!el) {
      el = document.createElement('div');
      el.className = 'zq-chip';
      el.dataset.globeChip = chip.id;
      const dot = document.createElement('div');
      dot.className = 'zq-dot';
      const win = document.createElement('div');
      win.className = 'zq-win';
      const text = document.createElement('span');
      text.className = 'zq-txt';
      text.textContent = chip.title;
      applyLabelLook(text, labelLook(chip.title, chip.weight, narrow, (size) => labelWidth(chip.title, size)));
      labelChips.set(text, chip);
      observeLabel(text);
      win.appendChild(text);
      el.append(dot, win);
      const id = chip.id;
      // A hovered chip draws itself (its label turns white): the canvas leaves it out from the next frame.
      el.addEventListener('pointerenter', () => {
        hovered.current = id;
        setHoverId(id);
        redraw.current();
      });
      el.addEventListener('pointerleave', () => {
        hovered.current = null;
        if (!drag.current?.moved) setHoverId(null);
        redraw.current();
      });
      el.addEventListener('pointerdown', (e) => {
        if (narrow) return;
        e.stopPropagation();
        el!.setPointerCapture?.(e.pointerId);
        drag.current = { id, x: e.clientX, y: e.clientY, moved: false, pointer: e.pointerId };
      });
      el.addEventListener('pointermove', (e) => {
        const d = drag.current;
        if (!d || d.id !== id) return;
        if (!d.moved && Math.hypot(e.clientX - d.x, e.clientY - d.y) > 5) {
          d.moved = true;
          setDragging(true);
        }
        if (d.moved) latest.current.aimAt(id, e.clientX, e.clientY);
      });
      el.addEventListener('pointerup', (e) => {
        const d = drag.current;
        drag.current = null;
        if (!d || d.id !== id) return;
        if (d.moved) {
          if (spring.current) spring.current.released = true;
          setDragging(false);
          if (hovered.current !== id) setHoverId(null);
        } else if (Math.hypot(e.clientX - d.x, e.clientY - d.y) < 6) {
          latest.current.openPage(id);
        }
      });
      elements.current.set(chip, el);
      if (!announced.current) {
        announced.current = true;
        // One of the globe's frames puts the elements in the document: looked for after each frame, while the scene lasts.
        const look = () => {
          if (!sceneLive.current) return;
          if (!box.current?.querySelector('[data-globe-chip]')) {
            requestAnimationFrame(look);
            return;
          }
          announce.current?.();
        };
        requestAnimationFrame(look);
      }
    }
    paint(chip, el);
    return el;
  };

  useEffect(() => {
    for (const chip of chips) {
      const el = elements.current.get(chip);
      if (el) paint(chip, el);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [reviewLog, memorySettings, titles]);


  // ---- Dragging a dot: a spring towards the point under the pointer ----

  // Chips are the globe's data: the same objects for a page set, moved in place, so that the
  // globe keeps their elements; a new array tells it to place them again.
  const [moves, setMoves] = useState(0);
  const chipAt = (chip: Chip): Vec3 => chip.pos;
  const moveChip = (id: string, pos: Vec3) => {
    const chip = chips.find((c) => c.id === id);
    if (!chip) return;
    chip.pos = pos;
    Object.assign(chip, toLatLng(pos));
    setMoves((n) => n + 1);
  };

  const aimAt = (id: string, clientX: number, clientY: number) => {
    const g = globe.current;
    const rect = box.current?.getBoundingClientRect();
    if (!g || !rect) return;
    const coords = g.toGlobeCoords(clientX - rect.left, clientY - rect.top);
    if (!coords) return;
    const target = fromLatLng(coords.lat, coords.lng);
    const chip = chips.find((c) => c.id === id);
    if (!chip) return;
    if (reduced) {
      moveChip(id, target);
      return;
    }
    const present = spring.current?.id === id ? spring.current : null;
    const pos = present?.pos ?? chip.pos;
    if (present) {
      present.target = target;
      present.released = false;
      return;
    }
    const state = { id, pos, vel: [0, 0, 0] as Vec3, target, released: false, last: performance.now(), frame: 0 };
    spring.current = state;
    const stiffness = 90;
    const damping = 2 * Math.sqrt(90) * 0.55;
    const step = (now: number) => {
      const s = spring.current;
      if (s !== state) return;
      const measured = (now - s.last) / 1000;
      const dt = Number.isFinite(measured) && measured > 0 ? Math.min(0.033, measured) : 0.016;
      s.last = now;
      const next: Vec3 = [0, 0, 0];
      for (let k = 0; k < 3; k++) {
        s.vel[k] += ((s.target[k] - s.pos[k]) * stiffness - s.vel[k] * damping) * dt;
        next[k] = s.pos[k] + s.vel[k] * dt;
      }
      s.pos = normalized(next);
      const distance = s.pos.reduce((sum, v, k) => sum + (s.target[k] - v) ** 2, 0);
      const speed = s.vel.reduce((sum, v) => sum + v * v, 0);
      const settled = s.released && distance < 0.000004 && speed < 0.00001;
      const placed = settled ? s.target : s.pos;
      moveChip(s.id, placed);
      if (settled) {
        spring.current = null;
        return;
      }
      s.frame = requestAnimationFrame(step);
    };
    state.frame = requestAnimationFrame(step);
  };
  useEffect(() => () => {
    if (spring.current) cancelAnimationFrame(spring.current.frame);
    spring.current = null;
  }, []);

  const box = useRef<HTMLDivElement>(null);
  // Labels rest too while the window is in the background: fifty sliding labels kept a tenth of a core busy.
  useMarquee(box, reduced || !focused);
  const wake = useFramesOnDemand(globe, ready, () => (spring.current ? 'drawing' : globe.current?.controls().autoRotate ? 'turning' : null));
  redraw.current = () => wake();

  // ---- Chords: the base layer behind the chips, and the hovered page's links in front ----

  const chordLayers = useMemo(() => {
    if (!chordsShown) return [];
    const layers: ChordLayer[] = [
      { key: 'base', pairs: links, color: palette.chords, opacity: 0.15, width: 0.8, order: 1 },
    ];
    if (hoverId) {
      const own = links.filter(([a, b]) => a === hoverId || b === hoverId);
      if (own.length > 0) layers.push({ key: 'hover', pairs: own, color: 0xffffff, opacity: 0.95, width: 1.6, order: 3 });
    }
    return layers;
  }, [chordsShown, links, hoverId, palette.chords]);

  const chordObject = (layer: ChordLayer) => {
    const geometry = new THREE.BufferGeometry();
    geometry.setAttribute('position', new THREE.BufferAttribute(new Float32Array(layer.pairs.length * 6), 3));
    const material = new THREE.LineBasicMaterial({ color: layer.color, transparent: true, opacity: layer.opacity, linewidth: layer.width, depthTest: false, fog: true });
    const lines = new THREE.LineSegments(geometry, material);
    lines.renderOrder = layer.order;
    return lines;
  };
  const updateChords = (object: THREE.Object3D, layer: ChordLayer) => {
    const g = globe.current;
    if (!g) return;
    const byId = new Map(chips.map((chip) => [chip.id, chip]));
    const attribute = (object as THREE.LineSegments).geometry.getAttribute('position') as THREE.BufferAttribute;
    layer.pairs.forEach(([a, b], i) => {
      for (const [j, id] of [a, b].entries()) {
        const chip = byId.get(id);
        if (!chip) continue;
        const { lat, lng } = toLatLng(chipAt(chip));
        const p = g.getCoords(lat, lng, CHORD_ALT);
        attribute.setXYZ(i * 2 + j, p.x, p.y, p.z);
      }
    });
    attribute.needsUpdate = true;
  };

  // ---- Camera, controls, light and fog ----

  const fit = useRef(310);
  const linesAway = useRef<(() => void) | null>(null);
  useEffect(() => () => linesAway.current?.(), []);
  const size = useRef({ w, h });
  size.current = { w, h };
  useEffect(() => {
    const g = globe.current;
    if (!g || !ready) return;
    const camera = g.camera() as THREE.PerspectiveCamera;
    const previous = fit.current;
    fit.current = fittingDistance(w, h, camera.fov ?? 50);
    const controls = g.controls();
    controls.minDistance = 0.52 * fit.current;
    controls.maxDistance = 1.55 * fit.current;
    if (Math.abs(fit.current - previous) > 0.5) {
      const pov = g.pointOfView();
      const distance = (pov.altitude + 1) * RADIUS * (fit.current / previous);
      g.pointOfView({ altitude: distance / RADIUS - 1 }, 0);
    }
  }, [w, h, ready]);

  const onReady = () => {
    const g = globe.current;
    if (!g) return;
    const camera = g.camera() as THREE.PerspectiveCamera;
    fit.current = fittingDistance(w, h, camera.fov ?? 50);
    const controls = g.controls();
    // Turning and zooming answer on the whole panel, not only on the drawing surface, which covers the sphere alone.
    const surface = g.renderer().domElement;
    if (surface.parentElement && typeof controls.connect === 'function') {
      controls.disconnect();
      controls.connect(surface.parentElement);
    }
    linesAway.current?.();
    const drawn: Pictures = { margin: PICTURE_MARGIN, of: (el) => latest.current.pictureOf(el), labelShown: showOwnLabel };
    linesAway.current = drawLinesIn2D(g.renderer(), () => ({ ...size.current, radius: RADIUS * (1 + CHORD_ALT) }), drawn);
    controls.enablePan = false;
    controls.enableDamping = true;
    controls.dampingFactor = 0.1;
    controls.minDistance = 0.52 * fit.current;
    controls.maxDistance = 1.55 * fit.current;
    controls.autoRotateSpeed = 0.45;
    controls.autoRotate = turnsByItself();
    g.lights([new THREE.AmbientLight(0xffffff, 0.9)]);
    const scene = g.scene();
    const applyFog = () => {
      const distance = camera.position.length();
      scene.fog = new THREE.Fog(palette.fog, distance - 115, distance + 98);
    };
    const start = rememberedView;
    const distance = start ? (start.zoom * fit.current) / RADIUS : fit.current / RADIUS;
    g.pointOfView({ lat: start?.lat ?? 0, lng: start?.lng ?? 0, altitude: distance - 1 }, 0);
    applyFog();
    controls.addEventListener('change', () => {
      const pov = g.pointOfView();
      rememberedView = { lat: pov.lat, lng: pov.lng, zoom: ((pov.altitude + 1) * RADIUS) / fit.current };
      applyFog();
    });
    setReady(true);
  };

  useEffect(() => {
    const g = globe.current;
    if (!g || !ready) return;
    g.controls().autoRotate = turnsByItself();
    wake();
    // turnsByItself reads these.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pickMode, ready, reduced, focused, wake]);

  // The first globe of the run may turn by itself; later ones do not.
  useEffect(() => () => void (autoRotateAllowed = false), []);

  // ---- Which chips face the viewer ----

  const facing = (chip: Chip): boolean => {
    const g = globe.current;
    if (!g) return true;
    const { lat, lng } = toLatLng(chipAt(chip));
    const p = g.getCoords(lat, lng, CHIP_ALT);
    const c = g.camera().position;
    return p.x * c.x + p.y * c.y + p.z * c.z > 0;
  };

  // Narrow windows: a tap opens the nearest front-facing dot within 30 pixels.
  const tap = useRef<{ x: number; y: number; at: number } | null>(null);
  const onTapEnd = (e: React.PointerEvent) => {
    const start = tap.current;
    tap.current = null;
    const g = globe.current;
    const rect = box.current?.getBoundingClientRect();
    if (!narrow || !start || !g || !rect) return;
    if (performance.now() - start.at > 500 || Math.hypot(e.clientX - start.x, e.clientY - start.y) > 10) return;
    let best: { id: string; d: number } | null = null;
    for (const chip of chips) {
      if (!facing(chip)) continue;
      const { lat, lng } = toLatLng(chipAt(chip));
      const s = g.getScreenCoords(lat, lng, CHIP_ALT);
      const d = Math.hypot(s.x - (e.clientX - rect.left), s.y - (e.clientY - rect.top));
      if (d <= 30 && (!best || d < best.d)) best = { id: chip.id, d };
    }
    if (best) openPage(best.id);
  };

  const data = useMemo(() => [...chips], [chips, moves]);
  const chordData = useMemo(() => [...chordLayers], [chordLayers, moves]);

  // A change to what the globe shows is drawn, with the chips' arrival when the set changes.
  useEffect(() => wake(), [chordData, w, h, wake]);
  useEffect(() => wake(ARRIVAL_MS + 300), [chips, wake]);

  // The globe rebuilds every element when these callbacks change, so they stay the same and read the latest render.
  latest.current = { elementFor, pictureOf, chordObject, updateChords, narrow, pickMode, aimAt, openPage };
  const htmlElement = useCallback((d: object) => latest.current.elementFor(d as Chip), []);
  const visibility = useCallback((el: HTMLElement, visible: boolean) => {
    el.style.opacity = visible ? '1' : '0.5';
    el.style.pointerEvents = (!latest.current.narrow && visible) || latest.current.pickMode ? 'auto' : 'none';
  }, []);
  const chordMaker = useCallback((d: object) => latest.current.chordObject(d as ChordLayer), []);
  const chordUpdate = useCallback((object: THREE.Object3D, d: object) => latest.current.updateChords(object, d as ChordLayer), []);
  useEffect(() => {
    for (const chip of chips) elements.current.get(chip)?.classList.toggle('is-still', dragging);
  }, [dragging, chips]);
  // The sphere is never seen: it is kept for finding the point under the pointer, and left out of every frame.
  const transparent = useMemo(() => new THREE.MeshBasicMaterial({ transparent: true, opacity: 0, depthWrite: false, visible: false }), []);

  return (
    <div
      ref={box}
      style={{ position: 'absolute', inset: 0 }}
      onMouseEnter={() => {
        overGlobe.current = true;
        if (globe.current && ready) globe.current.controls().autoRotate = false;
        // Sliding labels go back to drawing themselves.
        wake();
      }}
      onMouseLeave={() => {
        overGlobe.current = false;
        if (globe.current && ready) globe.current.controls().autoRotate = turnsByItself();
        wake();
      }}
      onPointerDown={(e) => {
        if (narrow) tap.current = { x: e.clientX, y: e.clientY, at: performance.now() };
      }}
      onPointerUp={onTapEnd}
    >
      <Globe
        ref={globe}
        width={w}
        height={h}
        backgroundColor="rgba(0,0,0,0)"
        showAtmosphere={false}
        showGraticules={false}
        globeMaterial={transparent}
        onGlobeReady={onReady}
        htmlElementsData={data}
        htmlLat="lat"
        htmlLng="lng"
        htmlAltitude={CHIP_ALT}
        htmlTransitionDuration={dragging || reduced ? 0 : ARRIVAL_MS}
        htmlElement={htmlElement}
        htmlElementVisibilityModifier={visibility}
        customLayerData={chordData}
        customThreeObject={chordMaker}
        customThreeObjectUpdate={chordUpdate}
      />
    </div>
  );
}
