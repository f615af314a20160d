// The knowledge globe on the home screen: the active volume's live pages and
// links, in pick mode while the tour waits for a page to be opened. The globe
// itself loads on demand so that three stays out of the main bundle.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ComponentType } from 'react';

import { useTourStore } from '../../shell/tour/tourStore';
import { useAppStore, volumeRecordsReady } from '../../store/appStore';
import { chipLimit, placeChips } from './chipPlaces';
import { expectGlobe, whenGlobesDrawn } from './firstDraw';
import type { KnowledgeGlobeProps } from './KnowledgeGlobe';
import './globe.css';

type Globe = ComponentType<KnowledgeGlobeProps>;

// The module once loaded: a home screen opened after that draws its globe in its first render.
// Not a lazy component in a suspense boundary, which holds back what it reveals for
// up to 300 ms after the boundary's fallback, even for a module already loaded.
let loadedGlobe: Globe | null = null;
let loading: Promise<Globe> | null = null;
function loadGlobe(): Promise<Globe> {
  loading ??= import('./KnowledgeGlobe').then(
    (module) => (loadedGlobe = module.default),
    (error: unknown) => {
      loading = null;
      throw error;
    },
  );
  return loading;
}

/**
 * Starts loading the globe's module (three and the globe library) ahead of the home screen, e.g. while the store loads;
 * settles once it is loaded or has failed (opening home then logs the failure), and, while a home screen's
 * globe is on its way, once that globe is drawn (bounded), so work queued behind it leaves the thread to it.
 */
export function preloadGlobe(): Promise<void> {
  return loadGlobe().then(
    () => whenGlobesDrawn(),
    () => undefined,
  );
}

export function HomeGlobe() {
  const nodes = useAppStore((s) => s.nodes);
  const edges = useAppStore((s) => s.edges);
  const activeTreeId = useAppStore((s) => s.activeTreeId);
  // The weakest pages are chosen once per page set, so only after the answers that score them are in memory.
  const scored = useAppStore((s) => s.hydrated && volumeRecordsReady(s, s.activeTreeId));
  const pickMode = useTourStore((s) => s.active && s.steps[s.stepIndex]?.id === 'home');
  const [KnowledgeGlobe, setKnowledgeGlobe] = useState<Globe | null>(() => loadedGlobe);
  // From the first render: the modules loaded after the first screen wait for this globe's first chips.
  const drawn = useRef<(() => void) | null>(null);
  useLayoutEffect(() => {
    const done = expectGlobe();
    drawn.current = done;
    return done;
  }, []);
  const onDrawn = useCallback(() => drawn.current?.(), []);
  // The globe's module (three and the globe library) loads while the answers that choose its pages are still read.
  useEffect(() => {
    if (KnowledgeGlobe) return;
    let live = true;
    loadGlobe().then(
      (globe) => {
        if (live) setKnowledgeGlobe(() => globe);
      },
      (error: unknown) => console.warn('[globe] its module could not be loaded', error),
    );
    return () => void (live = false);
  }, [KnowledgeGlobe]);
  const pages = useMemo(() => nodes.filter((page) => page.treeId === activeTreeId), [nodes, activeTreeId]);
  const links = useMemo(() => {
    const ids = new Set(pages.map((page) => page.id));
    return edges.filter((edge) => ids.has(edge.srcId) && ids.has(edge.dstId));
  }, [pages, edges]);
  // While the module loads, the chips are placed (in idle time where the engine offers it, else in a task of their own):
  // the globe then takes the kept layout rather than making it between the module's arrival and its first chips.
  useEffect(() => {
    if (KnowledgeGlobe || !scored || pages.length === 0) return;
    const place = () => {
      const state = useAppStore.getState();
      placeChips(pages, links, (id) => state.knowledgeStateForNode(id)?.K, chipLimit(window.innerWidth));
    };
    if (typeof window.requestIdleCallback !== 'function') {
      const timer = window.setTimeout(place, 0);
      return () => window.clearTimeout(timer);
    }
    const idle = window.requestIdleCallback(place);
    return () => window.cancelIdleCallback(idle);
  }, [KnowledgeGlobe, scored, pages, links]);
  return (
    <div className="zs-globe" data-tour="globe" data-tour-fit="">
      {scored && KnowledgeGlobe && <KnowledgeGlobe nodes={pages} edges={links} pickMode={pickMode} onDrawn={onDrawn} />}
    </div>
  );
}
