// End-to-end tests only: one window's store over the desktop repository,
// connected to the other windows through the change notices, with the title of
// one page drawn in the page so that the test sees what the window shows.
// Nothing in the product imports it.
import { useAppStore } from '../../store/appStore';
import { DesktopRepository } from '../../store/desktop/repository';
import { setRepository } from '../../store/repository';
import { listen } from '../events';
import { connectWikiChanges, WIKI_CHANGED_EVENT, type WikiChanges } from '../wikiChanges';

export { DesktopRepository };

interface WindowUnderTest {
  repo: DesktopRepository;
  store: typeof useAppStore;
  changes: WikiChanges;
  /** Every "wiki-changed" this window heard, its own included. */
  heard: unknown[];
  /** Full loads of the knowledge base (a reload of named rows is not one). */
  fullLoads: number;
}

declare global {
  interface Window {
    __zemroWikiChanges?: WindowUnderTest;
  }
}

/** Starts the window: repository, notices, hydration, and the page's title in #e2e-title. */
export async function start(pageId: string): Promise<void> {
  const repo = new DesktopRepository();
  const counted = { fullLoads: 0 };
  const loadNodes = repo.loadNodes.bind(repo);
  repo.loadNodes = async () => {
    counted.fullLoads++;
    return loadNodes();
  };
  // A full load reads the index in two parts, the loaded volumes' first.
  const loadNodeIndex = repo.loadNodeIndex.bind(repo);
  repo.loadNodeIndex = async (scope) => {
    if (!scope || !('except' in scope)) counted.fullLoads++;
    return loadNodeIndex(scope);
  };
  setRepository(repo);
  const changes = await connectWikiChanges(repo, { store: useAppStore });
  const heard: unknown[] = [];
  await listen(WIKI_CHANGED_EVENT, (event) => heard.push(event.payload));

  const title = document.createElement('div');
  title.id = 'e2e-title';
  document.body.append(title);
  const show = () => {
    title.textContent = useAppStore.getState().nodes.find((page) => page.id === pageId)?.title ?? '';
  };
  useAppStore.subscribe(show);
  await useAppStore.getState().hydrate();
  show();

  window.__zemroWikiChanges = {
    repo,
    store: useAppStore,
    changes,
    heard,
    get fullLoads() {
      return counted.fullLoads;
    },
  };
}
