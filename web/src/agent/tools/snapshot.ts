// The wiki as the tools see it: the active volume's live pages with their
// quizzes, newest answers and cited sources, plus its outline in contents
// order. Built fresh for every call that needs it, from the loaded store when
// it has loaded, else straight from the repository. A page of the active volume
// whose body cannot be read fails the call: a tool must never answer from a
// body it did not see.
import { buildChapterTree, contentsOrder } from '../../model/chapterTree';
import type { KnowledgeBaseBackup, Quiz, ReviewLogEntry, Source, Volume, WikiNode } from '../../model/types';
import { isBodyUnloaded } from '../../store/bodyMark';
import type { ToolEnv } from './env';

/** One page of the outline, in contents order. */
export interface OutlineEntry {
  id: string;
  title: string;
  categoryPath: string;
  /** Trimmed; absent when empty. */
  summary?: string;
  /** Trimmed, non-empty ones; absent when none. */
  aliases?: string[];
}

export interface WikiSnapshot {
  backup: KnowledgeBaseBackup;
  outline: OutlineEntry[];
  /** The active volume; undefined when no volume is active. */
  volume: Volume | undefined;
  /** The backup's pages by id. */
  pages: Map<string, WikiNode>;
}

export class PageBodyMissingError extends Error {
  constructor(readonly pageId: string) {
    super(`Page ${pageId} could not be read from disk`);
    this.name = 'PageBodyMissingError';
  }
}

interface BaseRead {
  nodes: WikiNode[];
  trees: Volume[];
  quizzes: Quiz[];
  reviewLog: ReviewLogEntry[];
  sources: Source[];
}

const isLive = (page: WikiNode): boolean => !page.deletedAt;

function activeVolumeOf(trees: readonly Volume[], preferred?: string): Volume | undefined {
  return trees.find((tree) => tree.id === preferred && tree.status === 'active') ?? trees.find((tree) => tree.status === 'active');
}

async function readFromRepository(env: ToolEnv): Promise<BaseRead> {
  const repo = env.repository();
  const trees = await repo.loadTrees();
  const active = trees.filter((tree) => tree.status === 'active').map((tree) => tree.id);
  if (!repo.loadNodeIndex || !repo.loadBodies || active.length === 0) {
    const [nodes, quizzes, reviewLog, sources] = await Promise.all([repo.loadNodes(), repo.loadQuizzes(), repo.loadReviewLog(), repo.loadSources()]);
    return { nodes, trees, quizzes, reviewLog, sources };
  }
  const index = await repo.loadNodeIndex();
  const ids = index.filter((page) => isLive(page) && active.includes(page.treeId)).map((page) => page.id);
  const [bodies, quizzes, reviewLog, sources] = await Promise.all([
    repo.loadBodies(ids),
    repo.loadNodeRecords ? repo.loadNodeRecords(ids).then((records) => records.quizzes) : repo.loadQuizzes(),
    repo.loadReviewLogFor ? repo.loadReviewLogFor(ids) : repo.loadReviewLog(),
    repo.loadSources(),
  ]);
  const wanted = new Set(ids);
  const nodes = index.map((page) => {
    if (!wanted.has(page.id)) return page;
    const body = bodies.get(page.id);
    if (body === undefined) throw new PageBodyMissingError(page.id);
    return { ...page, bodyMd: body };
  });
  return { nodes, trees, quizzes, reviewLog, sources };
}

/** The newest answer per page and quiz; an answer without quiz counts under its page. */
function newestAnswers(log: readonly ReviewLogEntry[], pageIds: ReadonlySet<string>): ReviewLogEntry[] {
  const newest = new Map<string, ReviewLogEntry>();
  for (const entry of log) {
    if (!pageIds.has(entry.nodeId)) continue;
    const key = `${entry.nodeId}\u0000${entry.quizId ?? ''}`;
    const held = newest.get(key);
    if (!held || entry.reviewedAt >= held.reviewedAt) newest.set(key, entry);
  }
  return [...newest.values()];
}

function trimmedAliases(page: WikiNode): string[] {
  return (Array.isArray(page.aliases) ? page.aliases : []).filter((a): a is string => typeof a === 'string').map((a) => a.trim()).filter((a) => a !== '');
}

/** The base narrowed to the active volume (every live page when none is active), with its outline. */
export function projectSnapshot(base: BaseRead, preferredVolume?: string): WikiSnapshot {
  const volume = activeVolumeOf(base.trees, preferredVolume);
  const nodes = base.nodes.filter((page) => isLive(page) && (!volume || page.treeId === volume.id));
  const ids = new Set(nodes.map((page) => page.id));
  const cited = new Set(nodes.flatMap((page) => page.sourceIds ?? []));
  const backup: KnowledgeBaseBackup = {
    version: 2,
    trees: volume ? [volume] : base.trees,
    nodes,
    quizzes: base.quizzes.filter((quiz) => ids.has(quiz.nodeId)),
    reviewLog: newestAnswers(base.reviewLog, ids),
    sources: base.sources.filter((source) => cited.has(source.id)),
    tombstones: [],
  };
  const ordered = contentsOrder(buildChapterTree(nodes, volume?.emptyCategories ?? [], volume?.categoryOrder ?? {}));
  const outline = ordered.map((page): OutlineEntry => {
    const entry: OutlineEntry = { id: page.id, title: page.title, categoryPath: page.categoryPath ?? '' };
    const summary = (page.summary ?? '').trim();
    if (summary) entry.summary = summary;
    const aliases = trimmedAliases(page);
    if (aliases.length > 0) entry.aliases = aliases;
    return entry;
  });
  return { backup, outline, volume, pages: new Map(nodes.map((page) => [page.id, page])) };
}

/** Reads the wiki snapshot; rejects with `PageBodyMissingError` for an unreadable page of the active volume. */
export async function readWikiSnapshot(env: ToolEnv): Promise<WikiSnapshot> {
  if (!env.store.getState().hydrated) return projectSnapshot(await readFromRepository(env));
  await env.store.getState().ensureActiveVolumeLoaded();
  const state = env.store.getState();
  const snapshot = projectSnapshot(
    { nodes: state.nodes, trees: state.trees, quizzes: state.quizzes, reviewLog: state.reviewLog, sources: [] },
    state.activeTreeId,
  );
  const unread = snapshot.backup.nodes.find(isBodyUnloaded);
  if (unread) throw new PageBodyMissingError(unread.id);
  return snapshot;
}
