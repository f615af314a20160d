// The read side of the older whole-base copy: whether an account still holds
// one (the probe), and downloading and accepting it. The copy is the file
// uid + "/kb.json" in the bucket "backups", or, for the oldest accounts, a row
// of the table `backups`. Writing it belongs to the older protocol itself.

import type { SupabaseClient } from '@supabase/supabase-js';

import type { KnowledgeBaseBackup } from '../model/types';
import { isPlainObject } from '../model/values';
import { BACKUP_VERSION } from './backup';
import { PARTS_BUCKET } from './head';
import { serviceMessage, serviceStatus } from './syncErrors';

export type LegacyCopyAnswer = 'present' | 'none' | 'unknown';

const COPY_NAME = 'kb.json';
const NOT_FOUND = /not.?found/i;
const SIGNED_SECONDS = 60;

async function signedInAccount(client: SupabaseClient): Promise<string | null> {
  try {
    const { data } = await client.auth.getSession();
    return data.session?.user?.id ?? null;
  } catch {
    return null;
  }
}

/** Accounts found holding a copy on this page stay so. */
const foundPresent = new Set<string>();

/** Whether the account holds a whole-base copy; "unknown" whenever that cannot be told. */
export async function probeLegacyCopy(client: SupabaseClient, account: string): Promise<LegacyCopyAnswer> {
  if (foundPresent.has(account)) return 'present';
  try {
    if ((await signedInAccount(client)) !== account) return 'unknown';
    const listed = await client.storage.from(PARTS_BUCKET).list(account, { limit: 100, search: COPY_NAME });
    if (listed.error) return 'unknown';
    if ((listed.data ?? []).some((entry) => entry.name === COPY_NAME)) {
      foundPresent.add(account);
      return 'present';
    }
    const row = await client.from('backups').select('updated_at').eq('user_id', account).maybeSingle();
    if (row.error) return 'unknown';
    if (row.data) {
      foundPresent.add(account);
      return 'present';
    }
    return (await signedInAccount(client)) === account ? 'none' : 'unknown';
  } catch {
    return 'unknown';
  }
}

async function stillSignedIn(client: SupabaseClient, account: string): Promise<void> {
  if ((await signedInAccount(client)) !== account) throw new Error('cloud backup not read: this account is no longer signed in here');
}

/** The copy's text, or null when the account has none. */
export async function downloadLegacyBackup(client: SupabaseClient, account: string, doFetch: typeof fetch = fetch): Promise<string | null> {
  const name = `${account}/${COPY_NAME}`;
  let notFound = 0;
  let refetched = false;
  while (notFound < 2) {
    const { data, error } = await client.storage.from(PARTS_BUCKET).createSignedUrl(name, SIGNED_SECONDS);
    if (error) {
      if (serviceStatus(error) !== 404 && !NOT_FOUND.test(serviceMessage(error))) {
        throw new Error(`cloud backup sign failed: ${serviceMessage(error) || 'no signed URL'}`);
      }
      await stillSignedIn(client, account);
      notFound++;
      continue;
    }
    if (!data?.signedUrl) throw new Error('cloud backup sign failed: no signed URL');
    const response = await doFetch(data.signedUrl, { cache: 'no-store' });
    if (response.ok) return response.text();
    if ((response.status === 400 || response.status === 404) && !refetched) {
      refetched = true;
      continue;
    }
    throw new Error(`cloud backup download failed (${response.status})`);
  }
  const { data, error } = await client.from('backups').select('data').eq('user_id', account).maybeSingle();
  if (error) throw new Error(serviceMessage(error));
  if (data) return JSON.stringify((data as { data: unknown }).data);
  await stillSignedIn(client, account);
  return null;
}

const REQUIRED = ['nodes', 'sources', 'trees', 'quizzes', 'reviewLog'] as const;
const OPTIONAL = ['tombstones', 'translations', 'annotations', 'dailyStats', 'internalizedEvents'] as const;

/** A downloaded copy as a knowledge base; null for none, a text that does not parse, a projection or a wrong shape. */
export function acceptLegacyCopy(text: string | null): KnowledgeBaseBackup | null {
  if (text === null) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isPlainObject(value) || value._projection !== undefined) return null;
  if (!REQUIRED.every((key) => Array.isArray(value[key]))) return null;
  const copy: Record<string, unknown> = { ...value, version: BACKUP_VERSION };
  for (const key of OPTIONAL) if (!Array.isArray(copy[key])) copy[key] = [];
  return copy as unknown as KnowledgeBaseBackup;
}

/** The account's whole-base copy as a knowledge base, or null. */
export async function readLegacyCopy(client: SupabaseClient, account: string): Promise<KnowledgeBaseBackup | null> {
  return acceptLegacyCopy(await downloadLegacyBackup(client, account));
}
