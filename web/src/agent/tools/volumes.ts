// What the volume tools share: the store and the windows they reach, volume
// summaries and the lines that describe volumes and pages, finding a volume
// from an agent's words, the shelf search and the page lookup by title, and
// what the conversation's window shows.
import { chapterSegments } from '../../model/chapterPath';
import { matchKey, targetChapterKey, titleKey, VOLUME_PAGE_CAP } from '../../model/ingestMatch';
import { shelfMatchesByTitle } from '../../model/shelf';
import type { Volume, WikiNode } from '../../model/types';
import { i18n } from '../../shell/i18n';
import { useAppStore } from '../../store/appStore';
import type { AppState } from '../../store/slices/types';
import { requestAgentConfirm, type AgentChange, type AgentConfirmRequest, type AgentConfirmResult } from '../confirm/agentConfirm';
import { NO_ANSWER_WHY, windowOps, type WindowOps } from '../windowOps';
import { gramSimilarity } from './matching';
import { localResult } from './results';
import type { ToolResult } from '../catalogue';

export { shelfMatchesByTitle, VOLUME_PAGE_CAP };

export type VolumeStoreState = Pick<
  AppState,
  'hydrated' | 'nodes' | 'trees' | 'activeTreeId' | 'ensureBodies' | 'reloadTree' | 'archiveActiveTree' | 'renameTree' | 'archiveDefaultName'
>;

/** What the volume tools reach: the store, the conversation's window, the user's confirmation and the texts. */
export interface VolumeEnv {
  store: { getState(): VolumeStoreState };
  windows: Pick<WindowOps, 'path' | 'open'>;
  confirm(request: AgentConfirmRequest, change: AgentChange): Promise<AgentConfirmResult>;
  t(key: string, options?: Record<string, unknown>): string;
}

export const pageVolumeEnv: VolumeEnv = {
  store: useAppStore,
  windows: windowOps,
  confirm: (request, change) => requestAgentConfirm(request, change),
  t: (key, options) => i18n.t(key, options),
};

export const UNCATEGORIZED = '(uncategorized)';

export const STILL_OPENING = 'Zemro on this computer is still opening its wiki. Wait a moment and call this again.';

export const FILE_SEARCH_HINT =
  'If the user means something they wrote down or keep as a file (a draft, a list, meeting notes, a paper), look for it with zemro_search_files before saying it is not there.';

export function differentWording(tool: string): string {
  return (
    "Matching is on wording alone: if the user named it in another language than the wiki's, call " +
    `${tool} again with \`aka\` set to the concept's name in the wiki's language (e.g. the English term).`
  );
}

/** The refusal of a tool that needs the loaded store, with its tool's own flag. */
export function stillOpening(flag: 'ready' | 'opened' | 'changed'): ToolResult {
  return localResult(STILL_OPENING, { [flag]: false }, true);
}

const quoted = (text: string) => `"${text}"`;
const dateOf = (iso: string | null | undefined) => String(iso ?? '').slice(0, 10);

// ---- Volumes ----

export interface ChapterCount {
  chapter: string;
  pages: number;
}

export interface VolumeSummary {
  id: string;
  name: string;
  active: boolean;
  pageCount: number;
  topChapters: ChapterCount[];
  createdAt: string;
  archivedAt: string | null;
}

export function livePages(state: Pick<VolumeStoreState, 'nodes'>): WikiNode[] {
  return state.nodes.filter((page) => !page.deletedAt);
}

function topChapterOf(page: WikiNode): string {
  return chapterSegments(page.categoryPath)[0] ?? UNCATEGORIZED;
}

/** Chapters by page count, the largest first; ties keep the order they were first seen in. */
export function chapterCounts(pages: readonly WikiNode[]): ChapterCount[] {
  const counts = new Map<string, number>();
  for (const page of pages) {
    const chapter = topChapterOf(page);
    counts.set(chapter, (counts.get(chapter) ?? 0) + 1);
  }
  return [...counts].map(([chapter, n]) => ({ chapter, pages: n })).sort((a, b) => b.pages - a.pages);
}

/** Every volume: the current one first, then the most recently shelved. */
export function orderedVolumes(state: Pick<VolumeStoreState, 'trees' | 'activeTreeId'>): Volume[] {
  const current = state.trees.filter((v) => v.id === state.activeTreeId);
  const rest = state.trees
    .filter((v) => v.id !== state.activeTreeId)
    .sort((a, b) => {
      const x = String(a.archivedAt ?? '');
      const y = String(b.archivedAt ?? '');
      return x < y ? 1 : x > y ? -1 : 0;
    });
  return [...current, ...rest];
}

export function summarize(state: Pick<VolumeStoreState, 'nodes' | 'trees' | 'activeTreeId'>, volume: Volume, top: number): VolumeSummary {
  const pages = livePages(state).filter((page) => page.treeId === volume.id);
  return {
    id: volume.id,
    name: String(volume.name ?? ''),
    active: volume.id === state.activeTreeId,
    pageCount: pages.length,
    topChapters: chapterCounts(pages).slice(0, top),
    createdAt: volume.createdAt,
    archivedAt: volume.archivedAt ?? null,
  };
}

export function summaries(state: Pick<VolumeStoreState, 'nodes' | 'trees' | 'activeTreeId'>, top: number): VolumeSummary[] {
  return orderedVolumes(state).map((volume) => summarize(state, volume, top));
}

/** The line head up to the pages left; `volumeLine` adds the chapters. */
export function volumeLineHead(summary: VolumeSummary): string {
  const n = summary.pageCount;
  const who = summary.active
    ? `CURRENT${summary.name ? ` ${quoted(summary.name)}` : ''}`
    : `Shelved ${quoted(summary.name || 'unnamed')}${summary.archivedAt ? `, shelved ${dateOf(summary.archivedAt)}` : ''}`;
  const left = summary.active ? `, ${Math.max(0, VOLUME_PAGE_CAP - n)} of ${VOLUME_PAGE_CAP} left` : '';
  return `- ${who} [id: ${summary.id}] ${n} pages${left}.`;
}

export function volumeLine(summary: VolumeSummary): string {
  const chapters = summary.topChapters.map((c) => `${c.chapter} (${c.pages})`).join(', ');
  return `${volumeLineHead(summary)} Chapters: ${chapters || 'no pages'}`;
}

export function volumeLines(state: Pick<VolumeStoreState, 'nodes' | 'trees' | 'activeTreeId'>, top: number): string {
  return summaries(state, top).map(volumeLine).join('\n');
}

/** How a volume is named in a sentence. */
export function volumeName(volume: Pick<Volume, 'id' | 'name' | 'archivedAt'>, activeTreeId: string | null | undefined): string {
  const name = String(volume.name ?? '').trim();
  if (volume.id === activeTreeId) return name ? `${quoted(name)} (the current volume)` : 'the current volume';
  return name ? quoted(name) : `the volume shelved on ${dateOf(volume.archivedAt)}`;
}

/** The volumes a text names: by exact id, else by the same title key, else by a name key containing it. */
export function findVolumes(trees: readonly Volume[], text: string | undefined): Volume[] {
  const wanted = String(text ?? '').trim();
  if (!wanted) return [];
  const byId = trees.filter((v) => v.id === wanted);
  if (byId.length > 0) return byId;
  const key = matchKey(wanted);
  if (!key) return [];
  const byName = trees.filter((v) => matchKey(v.name) === key);
  if (byName.length > 0) return byName;
  return trees.filter((v) => matchKey(v.name).includes(key));
}

// ---- Pages ----

export interface PageRef {
  id: string;
  title: string;
  category_path: string;
  volume_id: string;
  volume: string;
  in_current_volume: boolean;
  read_only: boolean;
}

export function pageRef(state: Pick<VolumeStoreState, 'trees' | 'activeTreeId'>, page: WikiNode): PageRef {
  const current = page.treeId === state.activeTreeId;
  return {
    id: page.id,
    title: page.title,
    category_path: page.categoryPath ?? '',
    volume_id: page.treeId,
    volume: String(state.trees.find((v) => v.id === page.treeId)?.name ?? ''),
    in_current_volume: current,
    read_only: !current,
  };
}

export function pageLine(state: Pick<VolumeStoreState, 'trees' | 'activeTreeId'>, page: WikiNode): string {
  const chapter = page.categoryPath || UNCATEGORIZED;
  let where = 'current volume';
  if (page.treeId !== state.activeTreeId) {
    const volume = state.trees.find((v) => v.id === page.treeId);
    where = `shelved, ${volume ? volumeName(volume, state.activeTreeId) : 'another volume'}, read-only`;
  }
  return `${quoted(page.title)} [id: ${page.id}] chapter ${quoted(chapter)}, ${where}`;
}

const namesOf = (query: string | undefined, aka: readonly string[]) =>
  [query ?? '', ...aka].map((name) => name.trim()).filter((name) => name !== '');

const pageKeys = (page: WikiNode) => [page.title, ...(Array.isArray(page.aliases) ? page.aliases : [])].map(titleKey);

const bestGram = (names: readonly string[], title: string) => Math.max(0, ...names.map((name) => gramSimilarity(name, title)));

export const SHELF_HIT_FLOOR = 0.3;
export const SHELF_HIT_LIMIT = 10;

/** How well a shelved page answers the names: 1, 0.8, or 0.6 × the better of word share and title likeness. */
export function shelfScore(page: WikiNode, names: readonly string[]): number {
  const keys = names.map(titleKey).filter((key) => key !== '');
  const own = pageKeys(page).filter((key) => key !== '');
  if (own.some((key) => keys.includes(key))) return 1;
  if (own.some((key) => keys.some((name) => name.length >= 2 && key.includes(name)))) return 0.8;
  const words = [...new Set(names.flatMap((name) => name.toLowerCase().split(/[\s,;/]+/u)))].filter((word) => word.length >= 2);
  const haystack = [page.title, page.categoryPath, page.summary, ...(Array.isArray(page.aliases) ? page.aliases : [])]
    .map((text) => String(text ?? '').toLowerCase())
    .join('\n');
  const share = words.length > 0 ? words.filter((word) => haystack.includes(word)).length / words.length : 0;
  const gram = bestGram(names, page.title);
  return Math.max(0.6 * share, gram >= SHELF_HIT_FLOOR ? 0.6 * gram : 0);
}

/** The best pages outside the current volume for a query and its other names. */
export function searchShelf(state: Pick<VolumeStoreState, 'nodes' | 'activeTreeId'>, query: string, aka: readonly string[]): WikiNode[] {
  const names = namesOf(query, aka);
  return livePages(state)
    .filter((page) => page.treeId !== state.activeTreeId)
    .map((page) => ({ page, score: shelfScore(page, names) }))
    .filter((hit) => hit.score >= SHELF_HIT_FLOOR)
    .sort((a, b) => b.score - a.score)
    .slice(0, SHELF_HIT_LIMIT)
    .map((hit) => hit.page);
}

export type TitleLookup =
  | { kind: 'found'; page: WikiNode; alsoOnShelf: WikiNode[] }
  | { kind: 'ambiguous'; pages: WikiNode[] }
  | { kind: 'none'; near: WikiNode[] };

export const NEAR_TITLE_LIMIT = 5;

/** The page a title (or its other names) names, in the current volume first, then on the shelf. */
export function lookUpTitle(
  state: Pick<VolumeStoreState, 'nodes' | 'activeTreeId'>,
  title: string,
  aka: readonly string[],
  chapter?: string,
): TitleLookup {
  const names = namesOf(title, aka);
  const keys = names.map(titleKey).filter((key) => key !== '');
  const pages = livePages(state);
  const inChapter = (page: WikiNode) => chapter === undefined || targetChapterKey(page.categoryPath) === targetChapterKey(chapter);
  const named = pages.filter((page) => inChapter(page) && pageKeys(page).some((key) => keys.includes(key)));
  const current = named.filter((page) => page.treeId === state.activeTreeId);
  const shelf = named.filter((page) => page.treeId !== state.activeTreeId);
  if (current.length === 1) return { kind: 'found', page: current[0], alsoOnShelf: shelf };
  if (current.length > 1) return { kind: 'ambiguous', pages: current };
  if (shelf.length === 1) return { kind: 'found', page: shelf[0], alsoOnShelf: [] };
  if (shelf.length > 1) return { kind: 'ambiguous', pages: shelf };
  const near = pages
    .map((page, order) => ({ page, order, score: bestGram(names, page.title), current: page.treeId === state.activeTreeId }))
    .filter((c) => c.score >= SHELF_HIT_FLOOR)
    .sort((a, b) => Number(b.current) - Number(a.current) || b.score - a.score || a.order - b.order)
    .slice(0, NEAR_TITLE_LIMIT)
    .map((c) => c.page);
  return { kind: 'none', near };
}

// ---- The conversation's window ----

export type Screen =
  | { view: 'page'; page: PageRef }
  | { view: 'table_of_contents' }
  | { view: 'other'; path: string }
  | { view: 'unknown'; note: string };

export function screenOf(state: Pick<VolumeStoreState, 'nodes' | 'trees' | 'activeTreeId'>, path: string | null): Screen {
  if (path === null) return { view: 'unknown', note: NO_ANSWER_WHY };
  if (path === '/toc') return { view: 'table_of_contents' };
  if (path.startsWith('/node/')) {
    let id = path.slice('/node/'.length);
    try {
      id = decodeURIComponent(id);
    } catch {
      // A malformed address names no page.
    }
    const page = livePages(state).find((p) => p.id === id);
    if (page) return { view: 'page', page: pageRef(state, page) };
  }
  return { view: 'other', path };
}

export function screenSentence(screen: Screen): string {
  switch (screen.view) {
    case 'page':
      return `The user has the page ${quoted(screen.page.title)} [id: ${screen.page.id}] open${screen.page.read_only ? ' (a shelved, read-only page)' : ''}.`;
    case 'table_of_contents':
      return 'The user has the table of contents open.';
    case 'unknown':
      return screen.note;
    default:
      return 'The user is not on a wiki page.';
  }
}

/** What the window of the conversation shows now. */
export async function screenNow(env: VolumeEnv, window: string | undefined): Promise<Screen> {
  const path = await env.windows.path(window);
  return screenOf(env.store.getState(), path);
}
