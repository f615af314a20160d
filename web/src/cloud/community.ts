// The community library as the program reaches it: the store's publisher over
// the window's cloud client, what the publish wizard reads (the author's
// display name, the published copy's details) and the address of the page
// that lists published volumes.

import type { SupabaseClient } from '@supabase/supabase-js';

import type { CommunityPublisher, OwnVolumeRow, PublishedDetails } from '../store/slices/community';
import { webSiteUrl } from '../shell/widgets/webSite';
import { webOrigin } from './client';
import { serviceMessage } from './syncErrors';
import { publishVolume, unpublishVolume } from './volumePublish';

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

/** A value inside a filter list, quoted so that commas and parentheses in it stay part of it. */
function listValue(value: string): string {
  return `"${value.replace(/\\/g, '\\\\').replace(/"/g, '\\"')}"`;
}

/** The filter naming rows by source volume or by id; null when there is nothing to name. */
export function ownVolumesFilter(sourceTreeIds: readonly string[], ids: readonly string[]): string | null {
  const clauses: string[] = [];
  if (sourceTreeIds.length > 0) clauses.push(`source_tree_id.in.(${sourceTreeIds.map(listValue).join(',')})`);
  // Ids are UUIDs on the service; anything else names no row and would only make the read fail.
  const uuids = ids.filter((id) => UUID.test(id));
  if (uuids.length > 0) clauses.push(`id.in.(${uuids.map(listValue).join(',')})`);
  return clauses.length > 0 ? clauses.join(',') : null;
}

export function cloudPublisher(client: SupabaseClient): CommunityPublisher {
  return {
    // Asked of the service, so that an ended session says "Sign in to publish" before anything is sent.
    async userId() {
      const { data, error } = await client.auth.getUser();
      return error ? null : (data.user?.id ?? null);
    },
    publish: (ownerId, snapshot, options) => publishVolume(client, ownerId, snapshot, options),
    unpublish: (volumeId) => unpublishVolume(client, volumeId),
    async ownVolumes(ownerId, sourceTreeIds, ids) {
      const filter = ownVolumesFilter(sourceTreeIds, ids);
      if (!filter) return [];
      const { data, error } = await client.from('volumes').select('id, source_tree_id, status').eq('owner_id', ownerId).or(filter);
      if (error) throw new Error(serviceMessage(error));
      return ((data ?? []) as OwnVolumeRow[]).filter((row) => typeof row.id === 'string');
    },
  };
}

const textOrNull = (value: unknown): string | null => (typeof value === 'string' ? value : null);

/** The account's display name from its profile; null when it has none or it cannot be read. */
export async function readDisplayName(client: SupabaseClient, userId: string): Promise<string | null> {
  const { data, error } = await client.from('profiles').select('display_name').eq('user_id', userId).maybeSingle();
  if (error) return null;
  const name = textOrNull((data as { display_name?: unknown } | null)?.display_name)?.trim();
  return name ? name : null;
}

/** The published copy's details; raises the service's message when they cannot be read. */
export async function readPublishedDetails(client: SupabaseClient, volumeId: string): Promise<PublishedDetails | null> {
  const { data, error } = await client.from('volumes').select('discipline, title, description, language').eq('id', volumeId).maybeSingle();
  if (error) throw new Error(serviceMessage(error));
  if (!data) return null;
  const row = data as Record<string, unknown>;
  return {
    discipline: textOrNull(row.discipline),
    title: textOrNull(row.title),
    description: textOrNull(row.description),
    language: textOrNull(row.language),
  };
}

/** The community's page of published volumes, in the interface language. */
export function communityManageUrl(language: string): string {
  return webSiteUrl('/community', language, webOrigin());
}
