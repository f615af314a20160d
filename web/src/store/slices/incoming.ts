// Inbox messages that carry no page edits: a language version of an existing
// page, and a volume from the community library added as a new volume. The
// snapshot import is shared with anything else that brings a whole volume in.
// Neither writes an undo entry.

import { resolveTarget, type InboxItem } from '../../model/change';
import { newPageId, newVolumeId } from '../../model/ids';
import { importCapError, titleKey, VOLUME_PAGE_CAP } from '../../model/ingestMatch';
import { normalizeLanguage } from '../../model/language';
import { assignQuizIds, normalizeQuizzes } from '../../model/quiz';
import { normalizeMathDelimiters, unescapeFences } from '../../model/sections';
import type { Quiz, Translation, Volume, WikiNode } from '../../model/types';
import type { Repository, RepositoryBatch } from '../repository';
import { nodeKey, quizzesKey, translationKey, treeKey, type StoreContext } from './context';
import { rebuildEdges, unique } from './helpers';
import { clampChapterPath } from '../../model/chapterPath';
import { IncomingRefusedError } from './errors';
import { isPlainObject } from '../../model/values';

/** Pages a volume may hold; a snapshot with more is refused before anything is written. */
export const IMPORT_PAGE_CAP = VOLUME_PAGE_CAP;
/** Largest snapshot file read; a bigger one is refused before it is parsed. */
export const SNAPSHOT_MAX_BYTES = 32 * 1024 * 1024;

export interface SnapshotTranslation {
  lang: string;
  summary?: string;
  bodyMd: string;
}

export interface SnapshotPage {
  title: string;
  categoryPath?: string;
  summary?: string;
  bodyMd: string;
  tags?: string[];
  links?: string[];
  order?: number;
  quizzes?: unknown[];
  translations?: SnapshotTranslation[];
}

export interface VolumeSnapshot {
  title: string;
  nodes: SnapshotPage[];
  categories?: { path: string; order?: number }[];
}

/** What the community import needs of the cloud account; installed by the account area. */
export interface CommunityVolumeClient {
  /** The signed-in user's id, or null. */
  userId(): Promise<string | null>;
  /** The `content_ref` of a published version; null when there is none. */
  versionContentRef(versionId: string): Promise<string | null>;
  /** The object's text from the "volumes" storage bucket. */
  downloadVolume(contentRef: string): Promise<string>;
  /** Counts the import (best effort). */
  recordImport(volumeId: string, versionId: string): Promise<void>;
}

let communityClient: CommunityVolumeClient | null = null;

/** Installs the community client; null while no cloud account exists. */
export function setCommunityVolumeClient(client: CommunityVolumeClient | null): void {
  communityClient = client;
}

export interface IncomingSlice {
  /** Stores the language version a message brings and resolves it; throws the translation codes. */
  acceptTranslation: (item: InboxItem) => Promise<void>;
  /** Downloads a community volume, imports it and resolves the message; throws the import codes. */
  importCommunityVolume: (item: InboxItem) => Promise<void>;
  /** Adds the snapshot as a new volume and makes it active; returns its id. */
  importSnapshotIntoNewVolume: (snapshot: unknown) => Promise<string>;
}

/** Resolves a handled message where it lives; a failure only logs, the row settles on the next sync. */
async function resolveMerged(ctx: StoreContext, id: string, failureLog: string): Promise<void> {
  try {
    await ctx.get().resolveInboxItem(id, 'merged');
  } catch (error) {
    console.warn(failureLog, error);
  }
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '');
const stringList = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : []);

/**
 * Checks a downloaded snapshot field by field: titles and bodies must be text,
 * lists must be lists. Returns the clean copy, or throws "import_snapshot_invalid".
 * A result without a page list is a failed download, as the server sent no volume.
 */
export function checkSnapshot(value: unknown): VolumeSnapshot {
  const invalid = () => new IncomingRefusedError('import_snapshot_invalid');
  if (!isPlainObject(value) || !Array.isArray(value.nodes)) throw new IncomingRefusedError('import_download_failed');
  if (value.title !== undefined && typeof value.title !== 'string') throw invalid();
  const optionalText = (v: unknown) => {
    if (v !== undefined && v !== null && typeof v !== 'string') throw invalid();
    return text(v);
  };
  const nodes: SnapshotPage[] = value.nodes.map((raw) => {
    if (!isPlainObject(raw) || typeof raw.title !== 'string' || typeof raw.bodyMd !== 'string') throw invalid();
    const page: SnapshotPage = {
      title: raw.title,
      categoryPath: optionalText(raw.categoryPath),
      summary: optionalText(raw.summary),
      bodyMd: raw.bodyMd,
      tags: stringList(raw.tags),
      links: stringList(raw.links),
      quizzes: Array.isArray(raw.quizzes) ? raw.quizzes : [],
      translations: [],
    };
    if (typeof raw.order === 'number' && Number.isFinite(raw.order)) page.order = raw.order;
    if (raw.translations !== undefined && raw.translations !== null) {
      if (!Array.isArray(raw.translations)) throw invalid();
      page.translations = raw.translations.map((t) => {
        if (!isPlainObject(t) || typeof t.lang !== 'string' || typeof t.bodyMd !== 'string') throw invalid();
        return { lang: t.lang, summary: optionalText(t.summary), bodyMd: t.bodyMd };
      });
    }
    return page;
  });
  const categories: { path: string; order?: number }[] = [];
  if (value.categories !== undefined && value.categories !== null) {
    if (!Array.isArray(value.categories)) throw invalid();
    for (const raw of value.categories) {
      if (!isPlainObject(raw) || typeof raw.path !== 'string') throw invalid();
      categories.push(typeof raw.order === 'number' && Number.isFinite(raw.order) ? { path: raw.path, order: raw.order } : { path: raw.path });
    }
  }
  return { title: text(value.title), nodes, categories };
}

/** Reads a downloaded snapshot file: size first, then JSON, then the field checks. */
export function readSnapshotText(body: string): VolumeSnapshot {
  if (new TextEncoder().encode(body).length > SNAPSHOT_MAX_BYTES) throw new IncomingRefusedError('import_snapshot_invalid');
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
  } catch {
    throw new IncomingRefusedError('import_download_failed');
  }
  return checkSnapshot(parsed);
}

/** Everything the snapshot makes: the volume, its pages, their quizzes and translations. */
export function planSnapshotImport(
  snapshot: VolumeSnapshot,
  known: { volumes: readonly { id: string }[]; pages: readonly { id: string; treeId?: string }[] },
  now: string,
): { volume: Volume; pages: WikiNode[]; quizzes: Quiz[]; translations: Translation[] } {
  if (importCapError(snapshot.nodes.length)) throw new IncomingRefusedError('import_too_large');
  const chapters = snapshot.nodes.map((page) => clampChapterPath(text(page.categoryPath)));
  const used = new Set(chapters);
  const categoryOrder: Record<string, number> = {};
  const emptyCategories: string[] = [];
  for (const category of snapshot.categories ?? []) {
    const path = clampChapterPath(category.path);
    if (path === '') continue;
    if (typeof category.order === 'number') categoryOrder[path] = category.order;
    if (!used.has(path) && !emptyCategories.includes(path)) emptyCategories.push(path);
  }

  const volumeIds = unique([...known.volumes.map((v) => v.id), ...known.pages.map((p) => p.treeId ?? '').filter(Boolean)]);
  const volume: Volume = {
    id: newVolumeId(volumeIds.map((id) => ({ id }))),
    name: snapshot.title.trim(),
    status: 'archived',
    createdAt: now,
    archivedAt: now,
    updatedAt: now,
  };
  if (Object.keys(categoryOrder).length > 0) volume.categoryOrder = categoryOrder;
  if (emptyCategories.length > 0) volume.emptyCategories = emptyCategories;

  const taken: { id: string }[] = [...known.pages];
  const pages: WikiNode[] = [];
  const quizzes: Quiz[] = [];
  const translations: Translation[] = [];
  snapshot.nodes.forEach((raw, index) => {
    const id = newPageId(taken);
    taken.push({ id });
    pages.push({
      id,
      title: raw.title.trim(),
      categoryPath: chapters[index],
      summary: text(raw.summary).trim(),
      tags: [...(raw.tags ?? [])],
      links: [...(raw.links ?? [])],
      aliases: [],
      sourceIds: [],
      treeId: volume.id,
      provenance: 'llm_unverified',
      locked: false,
      flag: 'none',
      R: 0.05,
      S: 1.5,
      D: 5,
      viewCount: 0,
      lastReviewedAt: null,
      lastViewedAt: null,
      lastImportedAt: now,
      sortOrder: typeof raw.order === 'number' ? raw.order : index,
      createdAt: now,
      updatedAt: now,
      bodyMd: raw.bodyMd.trim(),
    });
    quizzes.push(...assignQuizIds(normalizeQuizzes(raw.quizzes ?? []), id, 0));
    for (const entry of raw.translations ?? []) {
      const lang = normalizeLanguage(entry.lang);
      const body = entry.bodyMd.trim();
      if (!lang || body === '') continue;
      translations.push({ id: `${id}:${lang}`, nodeId: id, lang, summary: text(entry.summary).trim(), bodyMd: body, createdAt: now, updatedAt: now });
    }
  });
  return { volume, pages, quizzes, translations };
}

/** For repositories without batches: the rows one by one, removed again when a step fails (all of them are new). */
async function writeNewRowsInSteps(repo: Repository, batch: RepositoryBatch): Promise<void> {
  const undo: (() => Promise<void>)[] = [];
  try {
    for (const volume of batch.trees ?? []) {
      undo.push(() => repo.deleteTree(volume.id));
      await repo.upsertTree(volume);
    }
    for (const page of batch.nodes ?? []) {
      undo.push(() => repo.deleteNode(page.id));
      await repo.upsertNode(page);
    }
    for (const list of batch.quizzes ?? []) await repo.replaceNodeQuizzes(list.nodeId, list.quizzes);
    for (const translation of batch.translations ?? []) {
      undo.push(() => repo.deleteTranslation(translation.id));
      await repo.upsertTranslation(translation);
    }
  } catch (error) {
    for (const step of undo.reverse()) {
      try {
        await step();
      } catch (failure) {
        console.error('[import] could not remove part of a failed import', failure);
      }
    }
    throw error;
  }
}

export function createIncomingSlice(ctx: StoreContext): IncomingSlice {
  const { get, set } = ctx;

  const slice: IncomingSlice = {
    async acceptTranslation(item) {
      ctx.guard('acceptTranslation');
      const payload: Record<string, unknown> = isPlainObject(item.payload) ? item.payload : {};
      const state = get();
      const live = state.nodes.filter((page) => page.treeId === state.activeTreeId);
      const target: Record<string, unknown> = { title: payload.title };
      if (typeof payload.category_path === 'string') target.category_path = payload.category_path;
      const pageId = resolveTarget(live, target);
      if (!pageId) {
        const key = titleKey(payload.title);
        if (live.filter((page) => titleKey(page.title) === key).length > 1) throw new IncomingRefusedError('translation_target_ambiguous');
        const elsewhere = key !== '' && [...state.nodes, ...state.trashedNodes].some((page) => page.treeId !== state.activeTreeId && titleKey(page.title) === key);
        throw new IncomingRefusedError('translation_target_unresolved', elsewhere);
      }
      const lang = normalizeLanguage(typeof payload.lang === 'string' ? payload.lang : '');
      if (!lang) throw new IncomingRefusedError('translation_lang_unrecognized');
      if (typeof payload.body_md !== 'string' || payload.body_md.trim() === '') throw new IncomingRefusedError('translation_body_missing');

      const id = `${pageId}:${lang}`;
      await get().ensureVolumeRecords(state.activeTreeId);
      const stored = get().translations.find((t) => t.id === id);
      const now = ctx.nowIso();
      const translation: Translation = {
        id,
        nodeId: pageId,
        lang,
        bodyMd: unescapeFences(normalizeMathDelimiters(payload.body_md)),
        summary: typeof payload.summary === 'string' ? normalizeMathDelimiters(payload.summary) : '',
        createdAt: stored?.createdAt ?? now,
        updatedAt: now,
      };
      const repo = ctx.repo();
      // Stored first: a refused save leaves memory and the message as they were.
      await ctx.rt.writeRows([translationKey(id)], () => repo.upsertTranslation(translation));
      set((s) => ({ translations: [...s.translations.filter((t) => t.id !== id), translation] }));

      await resolveMerged(ctx, item.id, '[inbox] resolveInboxItem failed after translation; row reconciles on next sync');
      set((s) => ({
        inboxItems: s.inboxItems.filter((entry) => entry.id !== item.id),
        pendingTranslation: s.pendingTranslation?.item.id === item.id ? null : s.pendingTranslation,
      }));
    },

    async importCommunityVolume(item) {
      const payload: Record<string, unknown> = isPlainObject(item.payload) ? item.payload : {};
      if (payload.type !== 'import') return;
      const client = communityClient;
      if (!client || !get().user || !(await client.userId().catch(() => null))) throw new IncomingRefusedError('import_signin_required');
      let snapshot: VolumeSnapshot;
      try {
        const ref = await client.versionContentRef(text(payload.versionId));
        if (!ref) throw new IncomingRefusedError('import_download_failed');
        snapshot = readSnapshotText(await client.downloadVolume(ref));
      } catch (error) {
        if (error instanceof IncomingRefusedError) throw error;
        throw new IncomingRefusedError('import_download_failed');
      }
      await slice.importSnapshotIntoNewVolume(snapshot);
      await resolveMerged(ctx, item.id, '[inbox] resolveInboxItem failed after import; row reconciles on next sync');
      try {
        await client.recordImport(text(payload.volumeId), text(payload.versionId));
      } catch (error) {
        console.warn('[inbox] record_volume_import failed; import count is best-effort', error);
      }
      set((s) => ({
        inboxItems: s.inboxItems.filter((entry) => entry.id !== item.id),
        pendingImport: s.pendingImport?.item.id === item.id ? null : s.pendingImport,
      }));
    },

    async importSnapshotIntoNewVolume(input) {
      ctx.guard('importSnapshotIntoNewVolume');
      const snapshot = checkSnapshot(input);
      if (importCapError(snapshot.nodes.length)) throw new IncomingRefusedError('import_too_large');
      const state = get();
      const allPages = [...state.nodes, ...state.trashedNodes];
      const knownVolumes = [...state.trees, { id: state.activeTreeId }];
      const plan = planSnapshotImport(snapshot, { volumes: knownVolumes, pages: allPages }, ctx.nowIso());

      const byPage = new Map<string, Quiz[]>();
      for (const quiz of plan.quizzes) byPage.set(quiz.nodeId, [...(byPage.get(quiz.nodeId) ?? []), quiz]);
      const batch: RepositoryBatch = {
        trees: [plan.volume],
        nodes: plan.pages,
        quizzes: [...byPage].map(([nodeId, quizzes]) => ({ nodeId, quizzes })),
        translations: plan.translations,
      };
      const keys = [
        treeKey(plan.volume.id),
        ...plan.pages.map((page) => nodeKey(page.id)),
        ...[...byPage.keys()].map(quizzesKey),
        ...plan.translations.map((t) => translationKey(t.id)),
      ];
      const repo = ctx.repo();
      // Whole or not at all: a failure part-way leaves no volume, page, quiz or translation behind.
      await ctx.rt.writeRows(keys, () => (repo.writeBatch ? repo.writeBatch(batch) : writeNewRowsInSteps(repo, batch)));

      set((s) => {
        const nodes = [...s.nodes, ...plan.pages];
        return {
          nodes,
          edges: rebuildEdges(nodes, s.activeTreeId, s.edges),
          quizzes: [...s.quizzes, ...plan.quizzes],
          translations: [...s.translations, ...plan.translations],
          trees: [...s.trees.filter((v) => v.id !== plan.volume.id), plan.volume],
          recordVolumes: unique([...s.recordVolumes, plan.volume.id]),
        };
      });

      try {
        await get().reloadTree(plan.volume.id);
      } catch (error) {
        // The volume is stored whole; it stays on the shelf, from where it can be reloaded.
        console.error('[import] the imported volume could not be made active', error);
      }
      return plan.volume.id;
    },
  };
  return slice;
}
