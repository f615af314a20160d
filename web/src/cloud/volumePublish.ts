// Publishing a volume to the community library and withdrawing it: the rows of
// `volumes` and `volume_versions` and the snapshot objects of the bucket
// "volumes". A failed publication takes back what it wrote, so a first
// publication leaves neither row nor object and a failed new version leaves
// the previous one current. Every refusal carries the service's message.

import type { SupabaseClient } from '@supabase/supabase-js';

import { serviceMessage } from './syncErrors';
import { randomSuffix, snapshotOutline, volumeSlug, type PublishedSnapshot } from './volumeSnapshot';

export const VOLUME_BUCKET = 'volumes';

/** The disciplines offered by the publish wizard, stored by their English names. */
export const DISCIPLINES = ['AI & ML', 'Law', 'Medicine', 'Science', 'Engineering', 'Humanities', 'History & Culture', 'Others'] as const;
export type Discipline = (typeof DISCIPLINES)[number];
export const DEFAULT_DISCIPLINE: Discipline = 'Others';

export function isDiscipline(value: unknown): value is Discipline {
  return typeof value === 'string' && (DISCIPLINES as readonly string[]).includes(value);
}

export class VolumeTooLargeError extends Error {
  constructor() {
    super('Volume snapshot exceeds the publish size limit');
    this.name = 'VolumeTooLargeError';
  }
}

const SIZE_REFUSAL = /maximum allowed size|too large|payload too large/i;

export interface PublishOptions {
  /** The published copy to add a version to; none publishes a new copy. */
  volumeId?: string | null;
  authorName?: string | null;
  discipline?: string | null;
  sourceTreeId?: string | null;
  changelog?: string | null;
}

export interface PublishResult {
  volumeId: string;
  versionId: string;
  slug: string;
}

function refused(error: unknown): Error {
  return new Error(serviceMessage(error));
}

async function nextVersionNumber(client: SupabaseClient, volumeId: string): Promise<number> {
  const { data, error } = await client
    .from('volume_versions')
    .select('version_no')
    .eq('volume_id', volumeId)
    .order('version_no', { ascending: false })
    .limit(1);
  if (error) throw refused(error);
  const highest = Number((data as { version_no?: unknown }[] | null)?.[0]?.version_no);
  return Number.isInteger(highest) && highest > 0 ? highest + 1 : 1;
}

/**
 * Publishes the snapshot: a new copy, or with `volumeId` a new version of an
 * existing one. Raises `VolumeTooLargeError` when the storage refuses the
 * snapshot for its size, else the service's message.
 */
export async function publishVolume(
  client: SupabaseClient,
  ownerId: string,
  snapshot: PublishedSnapshot,
  options: PublishOptions,
): Promise<PublishResult> {
  const text = JSON.stringify(snapshot);
  const size = new TextEncoder().encode(text).length;
  const isNew = !options.volumeId;
  const volumeId = options.volumeId || crypto.randomUUID();
  const versionNo = isNew ? 1 : await nextVersionNumber(client, volumeId);

  let slug = '';
  if (isNew) {
    slug = volumeSlug(snapshot.title);
    const { error } = await client.from('volumes').insert({
      id: volumeId,
      owner_id: ownerId,
      author_name: options.authorName ?? null,
      slug,
      title: snapshot.title,
      description: snapshot.description,
      language: snapshot.language,
      tags: snapshot.tags,
      discipline: options.discipline || 'Others',
      status: 'published',
      source_tree_id: options.sourceTreeId ?? null,
    });
    if (error) throw refused(error);
  }
  const dropNewRow = async () => {
    if (!isNew) return;
    const { error } = await client.from('volumes').delete().eq('id', volumeId);
    if (error) console.warn('[publish] the new volume row was not taken back', serviceMessage(error));
  };

  const contentRef = `${volumeId}/v${versionNo}-${randomSuffix()}.json`;
  const bucket = client.storage.from(VOLUME_BUCKET);
  const upload = await bucket.upload(contentRef, text, { contentType: 'application/json', cacheControl: '3600', upsert: false });
  if (upload.error) {
    await dropNewRow();
    if (SIZE_REFUSAL.test(serviceMessage(upload.error))) throw new VolumeTooLargeError();
    throw refused(upload.error);
  }

  try {
    const now = () => new Date().toISOString();
    if (!isNew) {
      const changes: Record<string, unknown> = {
        title: snapshot.title,
        description: snapshot.description,
        language: snapshot.language,
        tags: snapshot.tags,
        author_name: options.authorName ?? null,
        updated_at: now(),
      };
      if (options.discipline) changes.discipline = options.discipline;
      if (options.sourceTreeId) changes.source_tree_id = options.sourceTreeId;
      const { data, error } = await client.from('volumes').update(changes).eq('id', volumeId).select('slug').maybeSingle();
      if (error) throw refused(error);
      if (!data) throw new Error('volume not found');
      slug = String((data as { slug?: unknown }).slug ?? '');
    }
    const version = await client
      .from('volume_versions')
      .insert({
        volume_id: volumeId,
        version_no: versionNo,
        content_ref: contentRef,
        outline: snapshotOutline(snapshot),
        node_count: snapshot.nodes.length,
        size_bytes: size,
        changelog: options.changelog ?? null,
      })
      .select('id')
      .single();
    if (version.error) throw refused(version.error);
    const versionId = (version.data as { id?: unknown } | null)?.id;
    if (typeof versionId !== 'string' || !versionId) throw new Error('version insert failed');
    const latest = await client.from('volumes').update({ latest_version_id: versionId, updated_at: now() }).eq('id', volumeId);
    if (latest.error) throw refused(latest.error);
    return { volumeId, versionId, slug };
  } catch (error) {
    const removed = await bucket.remove([contentRef]);
    if (removed.error) console.warn('[publish] the uploaded snapshot was not taken back', serviceMessage(removed.error));
    await dropNewRow();
    throw error;
  }
}

const LIST_PAGE = 100;

/** Removes the copy's snapshot files (failures ignored), then its row (a failure is raised). */
export async function unpublishVolume(client: SupabaseClient, volumeId: string): Promise<void> {
  const bucket = client.storage.from(VOLUME_BUCKET);
  try {
    const names: string[] = [];
    for (let offset = 0; ; offset += LIST_PAGE) {
      const { data, error } = await bucket.list(volumeId, { limit: LIST_PAGE, offset, sortBy: { column: 'name', order: 'asc' } });
      if (error || !data) break;
      names.push(...data.filter((entry) => entry.id !== null).map((entry) => `${volumeId}/${entry.name}`));
      if (data.length < LIST_PAGE) break;
    }
    if (names.length > 0) {
      const { error } = await bucket.remove(names);
      if (error) console.warn('[publish] snapshot files of a withdrawn volume stay', serviceMessage(error));
    }
  } catch (error) {
    console.warn('[publish] snapshot files of a withdrawn volume stay', serviceMessage(error));
  }
  const { error } = await client.from('volumes').delete().eq('id', volumeId);
  if (error) throw refused(error);
}
