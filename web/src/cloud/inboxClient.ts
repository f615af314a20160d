// The account's side of the inbox and of community downloads: the cloud inbox
// table `ingest_inbox`, the profile's automatic-import time, and reading a
// published volume's snapshot. Installed into the store's seams on sign-in and
// taken out on sign-out. Every call raises the service's message when the
// service refuses; rewrite, supersede and claim only touch rows still pending.

import type { SupabaseClient } from '@supabase/supabase-js';

import type { CommunityVolumeClient } from '../store/slices/incoming';
import type { CloudInboxRow, InboxCloudClient } from '../store/inbox/types';
import { serviceMessage } from './syncErrors';
import { VOLUME_BUCKET } from './volumePublish';

export const PROFILE_NOT_UPDATED = 'profile_not_updated';

type Query = { abortSignal(signal: AbortSignal): Query } & PromiseLike<{ data: unknown; error: unknown }>;

function abortable<Q extends Query>(query: Q, signal?: AbortSignal): Q {
  return signal ? (query.abortSignal(signal) as Q) : query;
}

async function settled(query: PromiseLike<{ data: unknown; error: unknown }>): Promise<unknown> {
  const { data, error } = await query;
  if (error) throw new Error(serviceMessage(error));
  return data;
}

/** The signed-in user's id from the client's session; null when signed out. */
async function sessionUser(client: SupabaseClient): Promise<string | null> {
  const { data } = await client.auth.getSession();
  return data.session?.user?.id ?? null;
}

async function signedInUser(client: SupabaseClient): Promise<string> {
  const id = await sessionUser(client);
  if (!id) throw new Error('signin_required');
  return id;
}

export function cloudInboxClient(client: SupabaseClient, requestInboxSync: () => void): InboxCloudClient {
  const now = () => new Date().toISOString();
  const inbox = () => client.from('ingest_inbox');
  return {
    userId: () => sessionUser(client),

    async pullPending(signal) {
      const account = await signedInUser(client);
      const query = inbox()
        .select('id, source, payload, created_at, original_payload, consumed_at')
        .eq('user_id', account)
        .eq('status', 'pending')
        .order('created_at', { ascending: false });
      const rows = (await settled(abortable(query, signal))) as Omit<CloudInboxRow, 'status'>[] | null;
      return (rows ?? []).map((row) => ({ ...row, status: 'pending' as const }));
    },

    async setStatus(id, status) {
      await settled(inbox().update({ status, consumed_at: now() }).eq('id', id));
    },

    async reopen(id) {
      await settled(inbox().update({ status: 'pending', consumed_at: now() }).eq('id', id));
    },

    async rewritePayload(id, payload, originalPayload, signal) {
      const changes: Record<string, unknown> = { payload };
      if (originalPayload !== undefined) changes.original_payload = originalPayload;
      await settled(abortable(inbox().update(changes).eq('id', id).eq('status', 'pending'), signal));
    },

    async supersede(id, by, signal) {
      const query = inbox().update({ status: 'superseded', superseded_by: by, consumed_at: now() }).eq('id', id).eq('status', 'pending');
      await settled(abortable(query, signal));
    },

    async claim(id) {
      const rows = await settled(inbox().update({ status: 'merged', consumed_at: now() }).eq('id', id).eq('status', 'pending').select('id'));
      return Array.isArray(rows) && rows.length > 0;
    },

    async readAutoImportSince(signal) {
      const account = await signedInUser(client);
      const query = abortable(client.from('profiles').select('inbox_auto_import_since').eq('user_id', account), signal);
      const row = (await settled(query.maybeSingle())) as { inbox_auto_import_since?: unknown } | null;
      const since = row?.inbox_auto_import_since;
      return typeof since === 'string' && since ? since : null;
    },

    async writeAutoImportSince(value) {
      const account = await signedInUser(client);
      const rows = await settled(client.from('profiles').update({ inbox_auto_import_since: value }).eq('user_id', account).select('user_id'));
      if (!Array.isArray(rows) || rows.length === 0) throw new Error(PROFILE_NOT_UPDATED);
    },

    requestInboxSync: () => requestInboxSync(),
  };
}

export function cloudCommunityClient(client: SupabaseClient): CommunityVolumeClient {
  return {
    userId: () => sessionUser(client),

    async versionContentRef(versionId) {
      if (!versionId) return null;
      const { data, error } = await client.from('volume_versions').select('content_ref').eq('id', versionId).maybeSingle();
      if (error) throw new Error(serviceMessage(error));
      const ref = (data as { content_ref?: unknown } | null)?.content_ref;
      return typeof ref === 'string' && ref ? ref : null;
    },

    async downloadVolume(contentRef) {
      const { data, error } = await client.storage.from(VOLUME_BUCKET).download(contentRef);
      if (error || !data) throw new Error(error ? serviceMessage(error) : 'download failed');
      return data.text();
    },

    async recordImport(volumeId, versionId) {
      await settled(client.rpc('record_volume_import', { p_volume_id: volumeId, p_version_id: versionId }));
    },
  };
}
