// The write side of the older whole-base copy in the cloud: uploading
// uid + "/kb.json" with the smaller active-volume projection beside large
// copies, the copy's blob tag, the `sync_state` version row with its
// compare-and-set, and the `wiki_outline` row. Reading the copy lives in
// legacyCopy.ts. Refusals are raised as `CloudError`s carrying the service's
// code, so that KB003 (the account moved to parts) reaches the cycle.

import type { SupabaseClient } from '@supabase/supabase-js';

import type { KnowledgeBaseBackup, ReviewLogEntry } from '../model/types';
import { errorText } from '../model/values';
import { BACKUP_VERSION } from './backup';
import { PARTS_BUCKET } from './head';
import { probeLegacyCopy, readLegacyCopy, type LegacyCopyAnswer } from './legacyCopy';
import { wikiOutline } from './outline';
import { BACKUP_QUOTA_MARKER, CloudBackupTooLargeError, cloudErrorFrom, serviceMessage } from './syncErrors';

export const COPY_NAME = 'kb.json';
export const PROJECTION_MIN_BYTES = 300_000;
export const PROJECTION_MAX_SHARE = 0.6;
const PROJECTION_FAILURES_ALLOWED = 3;
const PROJECTION_NAME = /^active-[a-zA-Z0-9-]+\.json$/;
const COPY_CONTENT_TYPE = 'application/json';
const TOO_LARGE = new RegExp(`${BACKUP_QUOTA_MARKER}|maximum allowed size|exceeded the maximum|payload too large|too large`, 'i');

/** What the whole-base protocol needs of the cloud for one account. */
export interface LegacyStore {
  probe(): Promise<LegacyCopyAnswer>;
  /** The accepted copy, or null when the account has none. */
  readCopy(): Promise<KnowledgeBaseBackup | null>;
  /** Uploads the copy (a knowledge base, or its text); then the projection unless skipped. */
  upload(copy: KnowledgeBaseBackup | string, skipProjection?: boolean): Promise<void>;
  /** The copy's entity tag + ":" + its size; null when either is missing. */
  readBlobTag(): Promise<string | null>;
  ensureVersionRow(): Promise<void>;
  /** The row's version, 0 without row. */
  readVersion(): Promise<number>;
  /** Raises the version from `version` to the next; false when another writer moved it first. */
  compareAndSet(version: number): Promise<boolean>;
  /** Ensures the row, then up to three reads and compare-and-sets; whether one succeeded. */
  bumpVersion(): Promise<boolean>;
  /** Never raises. */
  publishOutline(copy: KnowledgeBaseBackup, skipUnchanged: boolean): Promise<void>;
}

const utf8Length = (text: string) => new TextEncoder().encode(text).length;

/** The projection's object name for a copy's entity tag. */
export function projectionName(eTag: string, bytes: number): string {
  const tag = eTag.replace(/[^A-Za-z0-9-]/g, '').slice(0, 64) || `b${bytes}`;
  return `active-${tag}.json`;
}

/** The newest answer per page and quiz; an answer without quiz counts under its page, later in the list wins a tie. */
function newestAnswers(entries: readonly ReviewLogEntry[]): ReviewLogEntry[] {
  const newest = new Map<string, ReviewLogEntry>();
  for (const entry of entries) {
    const key = entry.quizId ? `${entry.nodeId}\u0000${entry.quizId}` : `__node_${entry.nodeId}`;
    const held = newest.get(key);
    if (!held || String(entry.reviewedAt ?? '') >= String(held.reviewedAt ?? '')) newest.set(key, entry);
  }
  return [...newest.values()];
}

/** What a reader of the active volume needs of a copy (all volumes when none is active). */
export function activeProjection(copy: KnowledgeBaseBackup, eTag: string, bytes: number): Record<string, unknown> {
  const active = copy.trees.filter((volume) => volume.status === 'active');
  const trees = active.length > 0 ? active : copy.trees;
  const inVolume = new Set(trees.map((volume) => volume.id));
  const nodes = copy.nodes.filter((page) => !page.deletedAt && (active.length === 0 || inVolume.has(page.treeId)));
  const pageIds = new Set(nodes.map((page) => page.id));
  const cited = new Set(nodes.flatMap((page) => page.sourceIds ?? []));
  return {
    version: BACKUP_VERSION,
    trees,
    nodes,
    quizzes: copy.quizzes.filter((quiz) => pageIds.has(quiz.nodeId)),
    reviewLog: newestAnswers(copy.reviewLog.filter((entry) => pageIds.has(entry.nodeId))),
    sources: copy.sources.filter((source) => cited.has(source.id)),
    tombstones: [],
    translations: [],
    annotations: [],
    dailyStats: [],
    internalizedEvents: [],
    _projection: 'mcp-active-v1',
    _kbETag: eTag,
    _kbBytes: bytes,
  };
}

/**
 * The projection to write beside a copy of `bytes` bytes, or null: none for a
 * copy of at most 300,000 bytes, none when the projection is 60 % of the copy
 * or more.
 */
export function projectionFor(copy: KnowledgeBaseBackup, bytes: number, eTag: string): string | null {
  if (bytes <= PROJECTION_MIN_BYTES) return null;
  const text = JSON.stringify(activeProjection(copy, eTag, bytes));
  return utf8Length(text) >= PROJECTION_MAX_SHARE * bytes ? null : text;
}

interface ListedEntry {
  name: string;
  eTag: string | null;
  size: number | null;
  updatedAt: string | null;
  createdAt: string | null;
}

function listedEntry(item: { name: string; metadata?: Record<string, unknown> | null; updated_at?: string | null; created_at?: string | null }): ListedEntry {
  const meta = item.metadata ?? {};
  const size = typeof meta.size === 'number' ? meta.size : typeof meta.size === 'string' && meta.size !== '' ? Number(meta.size) : NaN;
  return {
    name: item.name,
    eTag: typeof meta.eTag === 'string' && meta.eTag !== '' ? meta.eTag : null,
    size: Number.isFinite(size) ? size : null,
    updatedAt: item.updated_at ?? null,
    createdAt: item.created_at ?? null,
  };
}

/** Per page: failed projection attempts by account, and the last outline published by account. */
const projectionFailures = new Map<string, number>();
const publishedOutlines = new Map<string, string>();

export interface LegacyStoreOptions {
  now?: () => number;
}

export function createLegacyStore(client: SupabaseClient, account: string, options: LegacyStoreOptions = {}): LegacyStore {
  const now = options.now ?? Date.now;
  const bucket = () => client.storage.from(PARTS_BUCKET);
  const copyPath = `${account}/${COPY_NAME}`;

  async function listFolder(search?: string): Promise<ListedEntry[]> {
    const { data, error } = await bucket().list(account, { limit: 1000, ...(search ? { search } : {}) });
    if (error) throw cloudErrorFrom(`list ${account}: `, error);
    return (data ?? []).map(listedEntry);
  }

  async function writeProjection(copy: KnowledgeBaseBackup, bytes: number): Promise<void> {
    if ((projectionFailures.get(account) ?? 0) >= PROJECTION_FAILURES_ALLOWED) return;
    if (bytes <= PROJECTION_MIN_BYTES) return;
    // Measured before the listing; the entity tag adds only a few bytes.
    if (projectionFor(copy, bytes, '') === null) return;
    try {
      const entries = await listFolder();
      const stored = entries.find((entry) => entry.name === COPY_NAME);
      // Another upload came in between: its own round writes the projection.
      if (!stored || stored.size !== bytes || !stored.eTag) return;
      const text = JSON.stringify(activeProjection(copy, stored.eTag, bytes));
      const name = projectionName(stored.eTag, bytes);
      const { error } = await bucket().upload(`${account}/${name}`, new Blob([text], { type: COPY_CONTENT_TYPE }), {
        contentType: COPY_CONTENT_TYPE,
        cacheControl: '0',
        upsert: true,
      });
      if (error) throw cloudErrorFrom(`upload ${name}: `, error);
      const older = entries.filter((entry) => entry.name !== name && PROJECTION_NAME.test(entry.name)).map((entry) => `${account}/${entry.name}`);
      if (older.length > 0) {
        const removed = await bucket().remove(older);
        if (removed.error) console.warn(`[zemro] active-projection GC failed for ${account}: ${serviceMessage(removed.error)}`, older);
      }
      projectionFailures.delete(account);
    } catch (error) {
      projectionFailures.set(account, (projectionFailures.get(account) ?? 0) + 1);
      console.warn('[sync] active-volume projection not written', errorText(error));
    }
  }

  async function readVersion(): Promise<number> {
    const { data, error } = await client.from('sync_state').select('version').eq('user_id', account).maybeSingle();
    if (error) throw cloudErrorFrom('sync_state read: ', error);
    const version = (data as { version?: unknown } | null)?.version;
    return version === undefined || version === null ? 0 : Number(version);
  }

  async function ensureVersionRow(): Promise<void> {
    const { error } = await client.from('sync_state').upsert({ user_id: account, version: 0 }, { onConflict: 'user_id', ignoreDuplicates: true });
    if (error) throw cloudErrorFrom('sync_state ensure: ', error);
  }

  async function compareAndSet(version: number): Promise<boolean> {
    const { data, error } = await client
      .from('sync_state')
      .update({ version: version + 1, updated_at: new Date(now()).toISOString() })
      .eq('user_id', account)
      .eq('version', version)
      .select('version');
    if (error) throw cloudErrorFrom('sync_state compare-and-set: ', error);
    return (data ?? []).length === 1;
  }

  return {
    probe: () => probeLegacyCopy(client, account),
    readCopy: () => readLegacyCopy(client, account),

    async upload(copy, skipProjection = false) {
      const knowledgeBase = (typeof copy === 'string' ? JSON.parse(copy) : copy) as KnowledgeBaseBackup;
      const text = JSON.stringify(knowledgeBase);
      const { error } = await bucket().upload(copyPath, new Blob([text], { type: COPY_CONTENT_TYPE }), {
        contentType: COPY_CONTENT_TYPE,
        cacheControl: '0',
        upsert: true,
      });
      if (error) {
        if (TOO_LARGE.test(serviceMessage(error))) throw new CloudBackupTooLargeError(error);
        throw cloudErrorFrom('cloud backup upload failed: ', error);
      }
      if (!skipProjection) await writeProjection(knowledgeBase, utf8Length(text));
    },

    async readBlobTag() {
      const entry = (await listFolder(COPY_NAME)).find((item) => item.name === COPY_NAME);
      return entry?.eTag && entry.size !== null ? `${entry.eTag}:${entry.size}` : null;
    },

    ensureVersionRow,
    readVersion,
    compareAndSet,

    async bumpVersion() {
      await ensureVersionRow();
      for (let attempt = 0; attempt < 3; attempt++) {
        if (await compareAndSet(await readVersion())) return true;
      }
      return false;
    },

    async publishOutline(copy, skipUnchanged) {
      try {
        const outline = wikiOutline(copy.nodes, copy.trees);
        const text = JSON.stringify(outline);
        if (skipUnchanged && publishedOutlines.get(account) === text) return;
        const { error } = await client
          .from('wiki_outline')
          .upsert({ user_id: account, outline, updated_at: new Date(now()).toISOString() }, { onConflict: 'user_id' });
        if (error) throw cloudErrorFrom('wiki_outline: ', error);
        publishedOutlines.set(account, text);
      } catch (error) {
        console.warn('[sync] outline not published', errorText(error));
      }
    },
  };
}

/** When the account's copy was last written: the head row, else the copy file, else the table row; null when none. */
export async function backupInfoOf(client: SupabaseClient, account: string): Promise<{ updatedAt: string | null }> {
  const head = await client.from('kb_head').select('bytes_used, updated_at').eq('user_id', account).maybeSingle();
  const headRow = head.data as { updated_at?: string } | null;
  if (!head.error && headRow?.updated_at) return { updatedAt: headRow.updated_at };
  const listed = await client.storage.from(PARTS_BUCKET).list(account, { limit: 100, search: COPY_NAME });
  const file = listed.error ? undefined : (listed.data ?? []).find((item) => item.name === COPY_NAME);
  if (file) return { updatedAt: file.updated_at || file.created_at || new Date().toISOString() };
  const row = await client.from('backups').select('updated_at').eq('user_id', account).maybeSingle();
  const updatedAt = (row.data as { updated_at?: string } | null)?.updated_at;
  return { updatedAt: !row.error && updatedAt ? updatedAt : null };
}
