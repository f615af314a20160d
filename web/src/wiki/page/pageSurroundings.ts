// Where the page on screen sits: the trail that led here and the way back,
// the previous and next pages of the contents, its chapter, related pages and
// sources, and the concept links of its volume with the hop they open.
import { useCallback, useMemo, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import type { NavigateFunction } from 'react-router';
import { chapterPagesOf, volumeContentsOrder } from '../../model/chapterTree';
import type { WikiNode } from '../../model/types';
import { useAppStore } from '../../store/appStore';
import { conceptLinksEnabled, conceptTableFor } from '../markdown/concepts';
import { referenceFallbackDate } from '../reading/ReferenceList';
import { backControl, hopState, nodeRoute, pageTrail, type PageNavState } from './navigation';

export function usePageSurroundings(
  pageId: string,
  page: WikiNode | undefined,
  nav: PageNavState,
  navigate: NavigateFunction,
  closePreview: () => void,
) {
  const { t, i18n } = useTranslation();
  const get = useAppStore.getState;
  const nodes = useAppStore((s) => s.nodes);
  const trees = useAppStore((s) => s.trees);
  const activeTreeId = useAppStore((s) => s.activeTreeId);
  const sources = useAppStore((s) => s.sources);
  const edges = useAppStore((s) => s.edges);

  const exists = useCallback((x: string) => nodes.some((p) => p.id === x), [nodes]);
  const trail = useMemo(() => pageTrail(nav, exists, pageId), [nav, exists, pageId]);
  const back = backControl(nav, trail);
  const neighbours = useMemo(() => {
    if (!page || page.treeId !== activeTreeId) return { prev: undefined, next: undefined };
    const order = volumeContentsOrder(nodes, trees.find((v) => v.id === activeTreeId));
    const at = order.findIndex((p) => p.id === pageId);
    return at < 0 ? { prev: undefined, next: undefined } : { prev: order[at - 1], next: order[at + 1] };
  }, [page, nodes, trees, activeTreeId, pageId]);
  const chapterPages = useMemo(() => (page ? chapterPagesOf(nodes, page) : []), [nodes, page]);
  const related = useMemo(() => get().relatedNodes(pageId), [get, pageId, edges, nodes]); // eslint-disable-line react-hooks/exhaustive-deps
  const pageSources = useMemo(() => get().sourcesForNode(pageId), [get, pageId, sources, page?.sourceIds]); // eslint-disable-line react-hooks/exhaustive-deps
  const sourceWhen = useMemo(() => referenceFallbackDate(pageSources, page?.lastImportedAt, i18n.language), [pageSources, page?.lastImportedAt, i18n.language]);

  const volumePages = useMemo(() => (page ? nodes.filter((p) => p.treeId === page.treeId) : []), [nodes, page]);
  const conceptTable = useMemo(
    () => (page && conceptLinksEnabled() ? conceptTableFor(page.treeId, volumePages.map((p) => ({ id: p.id, title: p.title, aliases: p.aliases }))) : undefined),
    [page, volumePages],
  );

  // Read through a ref so that the handler, a prop of the whole body's view, keeps
  // its identity while the page, the trail or the location change.
  const hop = useRef({ page, navigate, nav, trail });
  hop.current = { page, navigate, nav, trail };
  const openConcept = useCallback(
    (id: string) => {
      closePreview();
      const { page: from, navigate: go, nav: state, trail: path } = hop.current;
      if (!from) return;
      void go(nodeRoute(id), { state: hopState(state, path, { id: from.id, title: from.title }) });
    },
    [closePreview],
  );
  const conceptLabel = useCallback((title: string) => t('conceptLink.openNamed', { title }), [t]);


  return { trail, back, neighbours, chapterPages, related, pageSources, sourceWhen, conceptTable, openConcept, conceptLabel };
}
