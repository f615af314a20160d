// The storage side of the cloud store adapter: the account's folder in the
// bucket "backups" over the window's cloud client. Objects are created once
// and never replaced; downloads go through short-lived signed addresses and
// past every cache, so a device never reads a stale body.

import type { SupabaseClient } from '@supabase/supabase-js';

import { PARTS_BUCKET } from './head';
import { PartLimitError, PULLED_PART_LIMITS, readCapped } from './partCodec';
import { CloudError, cloudErrorFrom, serviceMessage, serviceStatus } from './syncErrors';

export type UploadResult = 'created' | 'exists';

export interface StoredEntry {
  name: string;
  /** An entry without id is a folder. */
  folder: boolean;
  createdAt: string | null;
}

/** What the sync needs of object storage; the engine adds the head and the commit. */
export interface PartStorage {
  /** The account id of the client's session, or null when signed out. */
  signedInAccount(): Promise<string | null>;
  /** Stores the bytes under the name unless an object of that name exists. */
  upload(name: string, bytes: Uint8Array): Promise<UploadResult>;
  /** The object's bytes, or null when it does not exist. */
  download(name: string, bustCache: boolean): Promise<Uint8Array | null>;
  /** Fetches signed addresses ahead of a batch of downloads; never fails. */
  prepareDownloads(names: readonly string[]): Promise<void>;
  /** The folder's entries in name order. */
  list(folder: string): Promise<StoredEntry[]>;
  remove(names: readonly string[]): Promise<void>;
}

/** The response's body, refused once it passes `limit` bytes (by its stated length first), never held whole past it. */
async function readBody(response: Response, limit: number): Promise<Uint8Array> {
  const tooLarge = () => new PartLimitError(`its stored body is larger than ${limit} bytes`);
  if (Number(response.headers.get('content-length') ?? 0) > limit) {
    await response.body?.cancel().catch(() => {});
    throw tooLarge();
  }
  if (!response.body) return new Uint8Array(await response.arrayBuffer());
  return readCapped(response.body, limit, tooLarge);
}

export const PART_CONTENT_TYPE = 'application/gzip';
export const PART_CACHE_CONTROL = '31536000';
const SIGNED_SECONDS = 60;
/** A prepared address is used only this long, well inside its 60 s. */
const PREPARED_USABLE_MS = 45_000;
const SIGN_BATCH = 100;
const LIST_PAGE = 100;

const EXISTS = /already exists|duplicate/i;
const NOT_FOUND = /not.?found/i;

export interface PartStorageOptions {
  /** The clock of prepared addresses. */
  now?: () => number;
  fetch?: typeof fetch;
}

/** Query parameter value that differs per request: the time and random characters, base 36. */
export function cacheBuster(now: number = Date.now()): string {
  return now.toString(36) + Math.random().toString(36).slice(2, 10);
}

/** The storage operations over a supabase-js client. */
export function createPartStorage(client: SupabaseClient, options: PartStorageOptions = {}): PartStorage {
  const now = options.now ?? Date.now;
  const doFetch = options.fetch ?? ((input, init) => fetch(input, init));
  const bucket = () => client.storage.from(PARTS_BUCKET);
  const prepared = new Map<string, { url: string; until: number }>();

  /** A signed address, or null when the object does not exist. */
  async function signedAddress(name: string): Promise<string | null> {
    const ready = prepared.get(name);
    if (ready) {
      prepared.delete(name);
      if (ready.until > now()) return ready.url;
    }
    const { data, error } = await bucket().createSignedUrl(name, SIGNED_SECONDS);
    if (error) {
      if (serviceStatus(error) === 404 || NOT_FOUND.test(serviceMessage(error))) return null;
      throw cloudErrorFrom(`sign ${name}: `, error);
    }
    if (!data?.signedUrl) throw new CloudError(`sign ${name}: no signed URL`);
    return data.signedUrl;
  }

  return {
    async signedInAccount() {
      const { data } = await client.auth.getSession();
      return data.session?.user?.id ?? null;
    },

    async upload(name, bytes) {
      const { error } = await bucket().upload(name, bytes, {
        contentType: PART_CONTENT_TYPE,
        upsert: false,
        cacheControl: PART_CACHE_CONTROL,
      });
      if (!error) return 'created';
      if (serviceStatus(error) === 409 || EXISTS.test(serviceMessage(error))) return 'exists';
      throw cloudErrorFrom(`upload ${name}: `, error);
    },

    async download(name, bustCache) {
      const address = await signedAddress(name);
      if (address === null) return null;
      const url = new URL(address);
      if (bustCache) url.searchParams.set('cb', cacheBuster(now()));
      const response = await doFetch(url.toString(), { cache: 'no-store' });
      if (response.status === 400 || response.status === 404) return null;
      if (!response.ok) throw new CloudError(`download ${name}: HTTP ${response.status}`, { httpStatus: response.status });
      return readBody(response, PULLED_PART_LIMITS.decoded);
    },

    async prepareDownloads(names) {
      for (let start = 0; start < names.length; start += SIGN_BATCH) {
        const batch = names.slice(start, start + SIGN_BATCH);
        const asked = now();
        try {
          const { data, error } = await bucket().createSignedUrls([...batch], SIGNED_SECONDS);
          if (error || !data) continue;
          for (const entry of data) {
            if (!entry.error && entry.path && entry.signedUrl) prepared.set(entry.path, { url: entry.signedUrl, until: asked + PREPARED_USABLE_MS });
          }
        } catch {
          // A refused batch is no error: each download asks for its own address.
        }
      }
    },

    async list(folder) {
      const entries: StoredEntry[] = [];
      for (let offset = 0; ; offset += LIST_PAGE) {
        const { data, error } = await bucket().list(folder, { limit: LIST_PAGE, offset, sortBy: { column: 'name', order: 'asc' } });
        if (error) throw cloudErrorFrom(`list ${folder}: `, error);
        const page = data ?? [];
        for (const item of page) {
          entries.push({ name: item.name, folder: !item.id, createdAt: item.created_at ?? null });
        }
        if (page.length < LIST_PAGE) return entries;
      }
    },

    async remove(names) {
      if (names.length === 0) return;
      const { error } = await bucket().remove([...names]);
      if (error) throw cloudErrorFrom('remove: ', error);
    },
  };
}
