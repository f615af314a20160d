// The inbox of the store over the account's real cloud inbox: the program's
// client against the cloud service (throwaway PostgreSQL), items filed by the
// service role as the web service files them.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { cloudInboxClient } from '../cloud/inboxClient';
import { setInboxStorage } from '../model/changeInbox';
import { memoryStorage } from '../model/testing/storage';
import { cloudServiceForFile } from '../cloud/testing/cloudService';
import { contractPage } from './testing/repositoryContract';
import { createAppStore } from './appStore';
import { setInboxCloudClient } from './inbox/cloud';
import { KnowledgeBaseSnapshot } from './memoryRepository';
import { STARTER_ITEM_ID } from './inbox/types';

vi.setConfig({ testTimeout: 120_000, hookTimeout: 120_000 });

const service = cloudServiceForFile();
beforeEach(() => {
  const storage = memoryStorage();
  vi.stubGlobal('localStorage', storage);
  setInboxStorage(storage);
});
afterEach(() => {
  setInboxCloudClient(null);
  setInboxStorage(undefined);
  vi.unstubAllGlobals();
});

async function file(userId: string, payload: unknown, createdAt: string): Promise<string> {
  const { data, error } = await service()
    .admin()
    .from('ingest_inbox')
    .insert({ user_id: userId, source: 'chatbot', payload, created_at: createdAt })
    .select('id')
    .single();
  if (error) throw error;
  return (data as { id: string }).id;
}

const ingest = (title: string) => ({ type: 'ingest', nodes: [{ title, category_path: 'Cloud', summary: 's', body_md: `${title} body.` }] });

async function signedInStore(pages = [contractPage('n_0001_abcd', { title: 'Existing' })]) {
  const account = await service().signedIn('inbox-store');
  const syncs: number[] = [];
  setInboxCloudClient(cloudInboxClient(account.client, () => syncs.push(1)));
  const store = createAppStore({ repository: () => new KnowledgeBaseSnapshot({ nodes: pages }) });
  await store.getState().hydrate();
  store.getState().setAuth({ user: { id: account.id, email: account.email } });
  return { store, account, syncs };
}

describe('the inbox over the cloud inbox', () => {
  it('lists the account’s pending items, sets aside an oversized one, and marks a reopened one as handled before', async () => {
    const { store, account } = await signedInStore();
    const older = await file(account.id, ingest('Older'), '2026-01-01T00:00:00Z');
    const newer = await file(account.id, ingest('Newer'), '2026-01-02T00:00:00Z');
    // The service now refuses such an envelope; one filed before it did is still set aside.
    await service().sql('alter table public.ingest_inbox drop constraint envelope_fits');
    const huge = await file(account.id, ingest('x'.repeat(300_000)), '2026-01-03T00:00:00Z').finally(() =>
      service().sql(`alter table public.ingest_inbox add constraint envelope_fits check (
        octet_length(payload::text) <= 262144 and octet_length(coalesce(original_payload::text, '')) <= 262144 and length(source) <= 64) not valid`),
    );
    const handled = await file(account.id, ingest('Handled'), '2026-01-04T00:00:00Z');
    await cloudInboxClient((await service().signIn(account.email)), () => {}).setStatus(handled, 'discarded');

    await store.getState().loadInbox();
    const ids = store.getState().inboxItems.map((item) => item.id);
    expect(ids.filter((id) => id !== STARTER_ITEM_ID)).toEqual([newer, older]);
    expect(store.getState().inboxSetAside).toEqual([expect.objectContaining({ id: huge, reason: 'payload exceeds 256KB' })]);

    await store.getState().reopenInboxMessage(handled);
    await store.getState().loadInbox();
    expect(store.getState().inboxItems.find((item) => item.id === handled)?.handledBefore).toBe(true);
  });

  it('writes a merged status to the service and asks for a push', async () => {
    const { store, account, syncs } = await signedInStore();
    const id = await file(account.id, ingest('Merged'), '2026-02-01T00:00:00Z');
    await store.getState().loadInbox();
    await store.getState().resolveInboxItem(id, 'merged');
    expect((await service().sql('select status, consumed_at from public.ingest_inbox where id = $1', [id]))[0]).toMatchObject({ status: 'merged' });
    expect(syncs.length).toBeGreaterThan(0);
    await store.getState().loadInbox();
    expect(store.getState().inboxItems.some((item) => item.id === id)).toBe(false);
  });

  it('withholds the starter message from an account whose first sync brought pages, and offers it before that', async () => {
    const { store } = await signedInStore();
    await store.getState().loadInbox();
    expect(store.getState().inboxItems.some((item) => item.id === STARTER_ITEM_ID)).toBe(true);
    store.getState().setCloudSyncSettled(true);
    await store.getState().loadInbox();
    expect(store.getState().inboxItems.some((item) => item.id === STARTER_ITEM_ID)).toBe(false);
  });
});
