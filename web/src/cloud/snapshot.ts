// The local sync snapshot: a cheap fingerprint of the whole knowledge base and,
// on demand, the whole base as a backup. The base is kept in pieces (page
// shards per volume, orphaned rows, the global records, the statistics), each
// with a hash; after the first read only the pieces that change marks name
// are read again. Requests are queued, so two reads never interleave, and a
// snapshot is handed out only when no change arrived while it was read
// (within three tries).

import { errorText } from '../model/values';
import type { KnowledgeBaseBackup, SyncMark } from '../model/types';
import { fnv1a32 } from '../store/pageFile';
import { onRepositoryInstalled, type ExportedReviewEntry, type Repository, type SyncExportRequest, type SyncExportRows } from '../store/repository';
import { BACKUP_VERSION, exportBackup } from './backup';
import { foldSyncMarks, type DirtySet } from './dirtySet';
import { shardIndex } from './shard';

export interface SyncSnapshot {
  /** FNV-1a 32 of the pieces' keys, hashes and lengths, in hexadecimal. */
  hash: string;
  len: number;
  /** The change-mark sequence the snapshot reflects; null for a repository without marks. */
  seq: number | null;
  /** The whole knowledge base, put together on first call and kept. */
  backup(): KnowledgeBaseBackup;
}

export interface SnapshotRequest {
  /** The outside-edit check of the first take covers every volume, not only the active one. */
  allVolumes?: boolean;
}

/** What the last take read: everything, or this many pieces. */
export type LastRead = { whole: true } | { whole: false; pieces: number };

type Answer = ExportedReviewEntry;

interface PagePiece {
  kind: 'pages';
  hash: string;
  len: number;
  pages: SyncExportRows['nodes'];
  quizzes: SyncExportRows['quizzes'];
  translations: SyncExportRows['translations'];
  annotations: SyncExportRows['annotations'];
  answers: Answer[];
}

interface GlobalPiece {
  kind: 'global';
  hash: string;
  len: number;
  trees: KnowledgeBaseBackup['trees'];
  sources: KnowledgeBaseBackup['sources'];
  tombstones: KnowledgeBaseBackup['tombstones'];
}

interface StatsPiece {
  kind: 'stats';
  hash: string;
  len: number;
  dailyStats: NonNullable<KnowledgeBaseBackup['dailyStats']>;
  internalizedEvents: NonNullable<KnowledgeBaseBackup['internalizedEvents']>;
}

type Piece = PagePiece | GlobalPiece | StatsPiece;

const NUL = '\u0000';
export const ORPHAN_ROWS_KEY = 'o';
export const GLOBAL_KEY = 'g';
export const STATS_KEY = 'm';
const MAX_TAKES = 3;

/** The key of the piece that holds a volume's pages of shard k (under six shards). */
export function pagePieceKey(volumeId: string, k: number): string {
  return `n${NUL}${volumeId}${NUL}${k}`;
}

const hex = (text: string) => fnv1a32(text).toString(16);
const byCodeUnits = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);
const sortById = <T extends { id: string }>(list: T[]) => list.sort((a, b) => byCodeUnits(a.id, b.id));
const sortByKey = (list: Answer[]) => list.sort((a, b) => a.key - b.key);

function measured<T extends object>(content: T, text: string): T & { hash: string; len: number } {
  return { ...content, hash: hex(text), len: text.length };
}

function pagePiece(rows: Omit<PagePiece, 'kind' | 'hash' | 'len'>): PagePiece {
  const content = {
    pages: sortById(rows.pages),
    quizzes: sortById(rows.quizzes),
    translations: sortById(rows.translations),
    annotations: sortById(rows.annotations),
    answers: sortByKey(rows.answers),
  };
  const text = JSON.stringify([content.pages, content.quizzes, content.translations, content.annotations, content.answers]);
  return measured({ kind: 'pages' as const, ...content }, text);
}

async function globalPiece(repository: Repository): Promise<GlobalPiece> {
  const [trees, sources, tombstones] = await Promise.all([repository.loadTrees(), repository.loadSources(), repository.loadTombstones()]);
  return measured({ kind: 'global' as const, trees, sources, tombstones }, JSON.stringify([trees, sources, tombstones]));
}

async function statsPiece(repository: Repository): Promise<StatsPiece> {
  const [dailyStats, internalizedEvents] = await Promise.all([repository.loadDailyStats(), repository.loadInternalizedEvents()]);
  return measured({ kind: 'stats' as const, dailyStats, internalizedEvents }, JSON.stringify([dailyStats, internalizedEvents]));
}

/** Sorts exported rows into page pieces by their page's volume and shard, and the rest into the orphan piece. */
function piecesOfRows(rows: SyncExportRows): Map<string, PagePiece> {
  type Rows = Omit<PagePiece, 'kind' | 'hash' | 'len'>;
  const groups = new Map<string, Rows>();
  const keyOfPage = new Map<string, string>();
  const group = (key: string): Rows => {
    let found = groups.get(key);
    if (!found) {
      found = { pages: [], quizzes: [], translations: [], annotations: [], answers: [] };
      groups.set(key, found);
    }
    return found;
  };
  for (const page of rows.nodes) {
    const key = pagePieceKey(page.treeId, shardIndex(page.id));
    if (!keyOfPage.has(page.id)) keyOfPage.set(page.id, key);
    group(key).pages.push(page);
  }
  const keyOf = (nodeId: string) => keyOfPage.get(nodeId) ?? ORPHAN_ROWS_KEY;
  for (const quiz of rows.quizzes) group(keyOf(quiz.nodeId)).quizzes.push(quiz);
  for (const translation of rows.translations) group(keyOf(translation.nodeId)).translations.push(translation);
  for (const annotation of rows.annotations) group(keyOf(annotation.nodeId)).annotations.push(annotation);
  for (const answer of rows.reviewLog) group(keyOf(answer.nodeId)).answers.push(answer);
  return new Map([...groups].map(([key, content]) => [key, pagePiece(content)]));
}

function assembledBackup(pieces: ReadonlyMap<string, Piece>): KnowledgeBaseBackup {
  const pages: PagePiece[] = [];
  let global: GlobalPiece | undefined;
  let stats: StatsPiece | undefined;
  for (const piece of pieces.values()) {
    if (piece.kind === 'pages') pages.push(piece);
    else if (piece.kind === 'global') global = piece;
    else stats = piece;
  }
  const all = <K extends 'pages' | 'quizzes' | 'translations' | 'annotations' | 'answers'>(key: K) =>
    pages.flatMap((piece) => piece[key] as PagePiece[K][number][]);
  return {
    version: BACKUP_VERSION,
    nodes: sortById(all('pages')),
    sources: global?.sources ?? [],
    trees: global?.trees ?? [],
    quizzes: sortById(all('quizzes')),
    reviewLog: sortByKey(all('answers')).map(({ key: _key, ...entry }) => entry),
    tombstones: global?.tombstones ?? [],
    translations: sortById(all('translations')),
    annotations: sortById(all('annotations')),
    dailyStats: stats?.dailyStats ?? [],
    internalizedEvents: stats?.internalizedEvents ?? [],
  };
}

function snapshotOf(pieces: ReadonlyMap<string, Piece>, seq: number): SyncSnapshot {
  const keys = [...pieces.keys()].sort(byCodeUnits);
  let len = 0;
  const entries = keys.map((key) => {
    const piece = pieces.get(key) as Piece;
    len += piece.len;
    return `${key}=${piece.hash}:${piece.len}`;
  });
  let kept: KnowledgeBaseBackup | undefined;
  return {
    hash: hex(entries.join('|')),
    len,
    seq,
    backup: () => (kept ??= assembledBackup(pieces)),
  };
}

/** For a repository without change marks: the whole export, its text's hash and length. */
export async function plainSnapshot(repository: Repository): Promise<SyncSnapshot> {
  const backup = await exportBackup(repository);
  const text = JSON.stringify(backup);
  return { hash: hex(text), len: text.length, seq: null, backup: () => backup };
}

const maxSeq = (from: number, marks: readonly SyncMark[]) => marks.reduce((most, mark) => Math.max(most, mark.seq), from);

/** The shards and orphans a dirty set names, as an export request; null when it names none. */
function exportRequestOf(dirty: DirtySet): { volumes: [string, number[]][]; orphans: boolean } | null {
  const volumes: [string, number[]][] = [...dirty.shards].map(([volumeId, shards]) => [volumeId, [...shards].sort((a, b) => a - b)]);
  if (volumes.length === 0 && dirty.orphans.size === 0) return null;
  return { volumes, orphans: dirty.orphans.size > 0 };
}

/** One per page and repository. */
export class SyncSnapshotter {
  private asOf: number | null = null;
  private pieces = new Map<string, Piece>();
  private queue: Promise<unknown> = Promise.resolve();
  private read: LastRead | null = null;

  constructor(readonly repository: Repository) {}

  /** What the last finished take read. */
  get lastRead(): LastRead | null {
    return this.read;
  }

  /** A settled snapshot, taken after every earlier request has finished. */
  snapshot(activeVolume: string | null, request: SnapshotRequest = {}): Promise<SyncSnapshot> {
    const run = this.queue.then(() => this.settled(activeVolume, request.allVolumes === true));
    this.queue = run.catch(() => undefined);
    return run;
  }

  private hasMarks(): boolean {
    return typeof this.repository.loadSyncMarks === 'function' && typeof this.repository.exportSyncRows === 'function';
  }

  private async settled(activeVolume: string | null, allVolumes: boolean): Promise<SyncSnapshot> {
    if (!this.hasMarks()) return plainSnapshot(this.repository);
    await this.checkOutsideEdits(activeVolume, allVolumes);
    for (let takes = 1; ; takes++) {
      const snapshot = await this.take();
      if (takes >= MAX_TAKES) return snapshot;
      const newer = await this.loadMarks(snapshot.seq as number);
      if (newer.marks.length === 0) return snapshot;
    }
  }

  private async checkOutsideEdits(activeVolume: string | null, allVolumes: boolean): Promise<void> {
    const { repository } = this;
    if (!repository.markExternalEdits || (!allVolumes && !activeVolume)) return;
    try {
      await (allVolumes ? repository.markExternalEdits() : repository.markExternalEdits(activeVolume as string));
    } catch (error) {
      console.warn('[sync] could not check page files for outside edits', errorText(error));
    }
  }

  private loadMarks(after: number) {
    return (this.repository.loadSyncMarks as NonNullable<Repository['loadSyncMarks']>)(after);
  }

  private exportRows(request: SyncExportRequest): Promise<SyncExportRows> {
    return (this.repository.exportSyncRows as NonNullable<Repository['exportSyncRows']>)(request);
  }

  private async take(): Promise<SyncSnapshot> {
    if (this.asOf === null) {
      // The sequence is read before the rows, so a change made meanwhile shows as a newer mark.
      const { pushedThrough } = await this.loadMarks(Number.MAX_SAFE_INTEGER);
      const { marks } = await this.loadMarks(pushedThrough);
      return this.keep(await this.readEverything(), maxSeq(pushedThrough, marks), { whole: true });
    }
    const { marks } = await this.loadMarks(this.asOf);
    const seq = maxSeq(this.asOf, marks);
    const dirty = foldSyncMarks(marks);
    if (dirty.all) return this.keep(await this.readEverything(), seq, { whole: true });

    const pieces = new Map(this.pieces);
    let touched = 0;
    const request = exportRequestOf(dirty);
    const [rows, global, stats] = await Promise.all([
      request ? this.exportRows(request) : null,
      dirty.global ? globalPiece(this.repository) : null,
      dirty.meta.size > 0 ? statsPiece(this.repository) : null,
    ]);
    if (request && rows) {
      const rebuilt = piecesOfRows(rows);
      const asked = request.volumes.flatMap(([volumeId, shards]) => shards.map((k) => pagePieceKey(volumeId, k)));
      if (request.orphans) asked.push(ORPHAN_ROWS_KEY);
      for (const key of asked) if (!rebuilt.has(key)) pieces.delete(key);
      for (const [key, piece] of rebuilt) pieces.set(key, piece);
      touched += new Set([...asked, ...rebuilt.keys()]).size;
    }
    if (global) {
      pieces.set(GLOBAL_KEY, global);
      touched++;
    }
    if (stats) {
      pieces.set(STATS_KEY, stats);
      touched++;
    }
    return this.keep(pieces, seq, { whole: false, pieces: touched });
  }

  private async readEverything(): Promise<Map<string, Piece>> {
    const [rows, global, stats] = await Promise.all([this.exportRows({ all: true }), globalPiece(this.repository), statsPiece(this.repository)]);
    const pieces = new Map<string, Piece>(piecesOfRows(rows));
    pieces.set(GLOBAL_KEY, global);
    pieces.set(STATS_KEY, stats);
    return pieces;
  }

  private keep(pieces: Map<string, Piece>, seq: number, read: LastRead): SyncSnapshot {
    this.pieces = pieces;
    this.asOf = seq;
    this.read = read;
    return snapshotOf(pieces, seq);
  }
}

// ---- The page's snapshotter ----

let current: SyncSnapshotter | null = null;

/** The page's snapshotter over the repository, made on first use and replaced with the repository. */
export function syncSnapshotterFor(repository: Repository): SyncSnapshotter {
  if (current?.repository !== repository) current = new SyncSnapshotter(repository);
  return current;
}

/** Forgets the page's snapshotter, so that the next snapshot reads the installed repository anew. */
export function dropSyncSnapshotter(): void {
  current = null;
}

onRepositoryInstalled(dropSyncSnapshotter);
