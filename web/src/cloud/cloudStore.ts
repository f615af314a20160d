// The cloud store adapter the sync engine speaks to: the part storage of the
// account's folder, plus the head row and the compare-and-set commit that
// moves it. Answers of the service are checked here; anything unexpected is a
// `CloudError`, never a guess.

import type { SupabaseClient } from '@supabase/supabase-js';

import { canonicalJson } from './partCodec';
import { parseSyncHead, type HeadParts, type SyncHead } from './head';
import { createPartStorage, type PartStorage, type PartStorageOptions } from './partStore';
import { CloudError, cloudErrorFrom, serviceCode } from './syncErrors';

export interface CommitRequest {
  /** The account the client acts for. */
  expectedUid: string;
  /** The version the parts were planned against; 0 without a head. */
  baseVersion: number;
  parts: HeadParts;
  activeTreeId: string | null;
  outline: unknown[] | null;
}

export type CommitAnswer =
  | { ok: true; version: number; bytesUsed: number | null; outlineWritten: boolean }
  | { ok: false; version: number };

export interface CloudStore extends PartStorage {
  /** The account's head; null when it has none or the head table does not exist. */
  readHead(account: string): Promise<SyncHead | null>;
  commit(request: CommitRequest): Promise<CommitAnswer>;
}

const MISSING_TABLE = new Set(['42P01', 'PGRST205']);

/** Reads a `kb_commit` answer; anything but the two known shapes is an "unexpected answer". */
export function commitAnswerOf(data: unknown): CommitAnswer {
  const answer = (data ?? {}) as Record<string, unknown>;
  const version = Number(answer.version);
  if (answer.ok === true && Number.isSafeInteger(version) && version >= 1) {
    const bytes = Number(answer.bytes_used);
    return { ok: true, version, bytesUsed: Number.isFinite(bytes) ? bytes : null, outlineWritten: answer.outline_written === true };
  }
  if (answer.ok === false && answer.conflict === true && Number.isSafeInteger(version) && version >= 0) return { ok: false, version };
  throw new CloudError(`kb_commit: unexpected answer ${canonicalJson(data)}`);
}

export function createCloudStore(client: SupabaseClient, options: PartStorageOptions = {}): CloudStore {
  return {
    ...createPartStorage(client, options),

    async readHead(account) {
      const { data, error } = await client.from('kb_head').select('version, active_tree_id, parts').eq('user_id', account).maybeSingle();
      if (error) {
        if (MISSING_TABLE.has(serviceCode(error))) return null;
        throw cloudErrorFrom('kb_head: ', error);
      }
      return data ? parseSyncHead(account, data) : null;
    },

    async commit(request) {
      const { data, error } = await client.rpc('kb_commit', {
        p_expected_uid: request.expectedUid,
        p_base_version: request.baseVersion,
        p_parts: request.parts,
        p_active_tree_id: request.activeTreeId,
        p_outline: request.outline,
      });
      if (error) throw cloudErrorFrom('kb_commit: ', error);
      return commitAnswerOf(data);
    },
  };
}
