// Following a wiki link: the file it names opens; a missing note is created
// beside the asking note (or in the folder the target names) through the host,
// which alone decides whether the name and place are allowed. Problems come
// back as codes; nothing here throws to its caller.
import { createEntry, findWorkspaceNotes, type EntryProblem } from '../../sources/commands';
import { useSourcesStore } from '../../sources/sourcesStore';
import { loadedNotes } from './noteList';
import { isLinkableFile, resolveWikiTarget } from './wikiTargets';

export type WikiLinkProblem = 'fileMissing' | Exclude<EntryProblem, 'exists'>;

/** What following a link uses; tests pass their own. */
export interface WikiLinkDeps {
  notes(): Promise<readonly string[]>;
  find(name: string): Promise<string[]>;
  /** The new note's path, or the host's refusal. */
  create(dir: string, name: string): Promise<{ path: string } | { problem: EntryProblem }>;
  sources(): Pick<ReturnType<typeof useSourcesStore.getState>, 'tabs' | 'activeTab' | 'activate' | 'open' | 'openInNewTab' | 'refreshTree'>;
}

export const hostWikiLinkDeps: WikiLinkDeps = {
  notes: loadedNotes,
  find: (name) => findWorkspaceNotes(name, true),
  create: (dir, name) => createEntry('note', dir, name),
  sources: () => useSourcesStore.getState(),
};

/** The sources store as opening a linked file uses it. */
export type LinkedTabs = () => Pick<ReturnType<typeof useSourcesStore.getState>, 'tabs' | 'activeTab' | 'activate' | 'open' | 'openInNewTab'>;

/** Opens `path` from the note at `from`: in a new tab, or in the note's own tab, made active first. */
export function openLinkedFile(sources: LinkedTabs, path: string, from: string, newTab: boolean): void {
  const now = sources();
  if (newTab) {
    now.openInNewTab(path, from);
    return;
  }
  const index = now.tabs.indexOf(from);
  if (index >= 0 && index !== now.activeTab) now.activate(index);
  sources().open(path, from);
}

const folderOf = (path: string) => (path.includes('/') ? path.slice(0, path.lastIndexOf('/')) : '');
const lastSegment = (path: string) => path.slice(path.lastIndexOf('/') + 1);

/** Opens what the target names from the note at `from`, in a new tab when asked; null on success, else the problem. */
export async function openWikiLink(target: string, from: string, newTab: boolean, deps: WikiLinkDeps = hostWikiLinkDeps): Promise<WikiLinkProblem | null> {
  try {
    const written = target.replace(/\\/g, '/').trim();
    let path = resolveWikiTarget(await deps.notes(), written, from);
    if (path === null) {
      const name = lastSegment(written).replace(/\.md$/i, '');
      const found = name.trim() === '' ? [] : await deps.find(name).catch(() => []);
      path = resolveWikiTarget(found, written, from);
    }
    if (path !== null && !/\.md$/i.test(path)) {
      openLinkedFile(deps.sources, path, from, true);
      return null;
    }
    if (path === null) {
      if (isLinkableFile(written)) return 'fileMissing';
      const dir = written.includes('/') ? folderOf(written).replace(/^\/+/, '') : folderOf(from);
      const name = lastSegment(written);
      const made = await deps.create(dir, name);
      if ('problem' in made && made.problem !== 'exists') return made.problem;
      const file = /\.md$/i.test(name) ? name : `${name}.md`;
      path = 'path' in made ? made.path : dir === '' ? file : `${dir}/${file}`;
      deps.sources().refreshTree();
    }
    openLinkedFile(deps.sources, path, from, newTab);
    return null;
  } catch (error) {
    console.warn('[links] link not followed', error);
    return 'notFound';
  }
}
