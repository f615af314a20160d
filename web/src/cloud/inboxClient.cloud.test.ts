// The cloud inbox and the community download against the real cloud service
// (throwaway PostgreSQL), spoken to by supabase-js as the program uses it;
// items are filed with the service role, as the web service files them.
import { describe, expect, it, vi } from 'vitest';

import type { ChangeEnvelope } from '../store/inbox/types';
import { cloudCommunityClient, cloudInboxClient, PROFILE_NOT_UPDATED } from './inboxClient';
import { cloudServiceForFile } from './testing/cloudService';
import { publishVolume } from './volumePublish';

vi.setConfig({ testTimeout: 120_000, hookTimeout: 120_000 });

const service = cloudServiceForFile();

const envelope = (title: string) => ({ type: 'ingest', nodes: [{ title, body_md: 'Body' }] }) as unknown as ChangeEnvelope;

async function file(userId: string, title: string, createdAt: string): Promise<string> {
  const { data, error } = await service()
    .admin()
    .from('ingest_inbox')
    .insert({ user_id: userId, source: 'chatbot', payload: envelope(title), created_at: createdAt })
    .select('id')
    .single();
  if (error) throw error;
  return (data as { id: string }).id;
}

async function account(tag: string) {
  const made = await service().signedIn(tag);
  const syncs: number[] = [];
  return { ...made, inbox: cloudInboxClient(made.client, () => syncs.push(1)), syncs };
}

const row = async (id: string) => (await service().sql('select status, consumed_at, payload, original_payload, superseded_by from public.ingest_inbox where id = $1', [id]))[0];

describe('cloud inbox client', () => {
  it('lists pending items newest first; a handled item stays away until reopened, then shows it was handled', async () => {
    const a = await account('inbox');
    const other = await account('stranger');
    const old = await file(a.id, 'Old', '2026-01-01T00:00:00Z');
    const mid = await file(a.id, 'Mid', '2026-01-02T00:00:00Z');
    const fresh = await file(a.id, 'New', '2026-01-03T00:00:00Z');
    await file(other.id, 'Not yours', '2026-01-04T00:00:00Z');

    expect(await a.inbox.userId()).toBe(a.id);
    expect((await a.inbox.pullPending()).map((r) => r.id)).toEqual([fresh, mid, old]);

    await a.inbox.setStatus(mid, 'discarded');
    expect((await row(mid)).status).toBe('discarded');
    expect((await a.inbox.pullPending()).map((r) => r.id)).toEqual([fresh, old]);

    await a.inbox.reopen(mid);
    const listed = await a.inbox.pullPending();
    expect(listed.map((r) => r.id)).toEqual([fresh, mid, old]);
    expect(listed.find((r) => r.id === mid)?.consumed_at).toBeTruthy();
    expect(listed.find((r) => r.id === fresh)?.consumed_at).toBeNull();
  });

  it('rewrites, supersedes and claims only rows still pending; exactly one of two devices claims an item', async () => {
    const a = await account('claims');
    const second = cloudInboxClient(await service().signIn(a.email), () => {});
    const item = await file(a.id, 'Claimed', '2026-02-01T00:00:00Z');
    const claims = await Promise.all([a.inbox.claim(item), second.claim(item), a.inbox.claim(item)]);
    expect(claims.filter(Boolean)).toHaveLength(1);
    expect(await row(item)).toMatchObject({ status: 'merged' });

    // A handled row is left alone by rewrite and supersede.
    await a.inbox.rewritePayload(item, envelope('Changed'), envelope('Claimed'));
    await a.inbox.supersede(item, item);
    expect(await row(item)).toMatchObject({ status: 'merged', original_payload: null, superseded_by: null });

    const pending = await file(a.id, 'First', '2026-02-02T00:00:00Z');
    await a.inbox.rewritePayload(pending, envelope('Second'), envelope('First'));
    expect(await row(pending)).toMatchObject({ payload: envelope('Second'), original_payload: envelope('First'), status: 'pending' });
    const newer = await file(a.id, 'Newer', '2026-02-03T00:00:00Z');
    await a.inbox.supersede(pending, newer);
    expect(await row(pending)).toMatchObject({ status: 'superseded', superseded_by: newer });
    expect((await row(pending)).consumed_at).toBeTruthy();
  });

  it('stops a pull when its signal aborts', async () => {
    const a = await account('abort');
    const controller = new AbortController();
    controller.abort();
    await expect(a.inbox.pullPending(controller.signal)).rejects.toThrow();
  });

  it('reads and writes the automatic-import time; without a profile row the write says so', async () => {
    const a = await account('profile');
    expect(await a.inbox.readAutoImportSince()).toBeNull();
    await a.inbox.writeAutoImportSince('2026-03-01T00:00:00.000Z');
    expect(Date.parse((await a.inbox.readAutoImportSince()) ?? '')).toBe(Date.parse('2026-03-01T00:00:00.000Z'));
    await a.inbox.writeAutoImportSince(null);
    expect(await a.inbox.readAutoImportSince()).toBeNull();

    await service().sql('delete from public.profiles where user_id = $1', [a.id]);
    expect(await a.inbox.readAutoImportSince()).toBeNull();
    await expect(a.inbox.writeAutoImportSince('2026-03-02T00:00:00.000Z')).rejects.toThrow(PROFILE_NOT_UPDATED);
  });

  it('asks for a sync through the installed request', async () => {
    const a = await account('sync');
    a.inbox.requestInboxSync();
    expect(a.syncs).toHaveLength(1);
  });
});

describe('community download client', () => {
  it('finds a version’s file, downloads it and counts one import per account', async () => {
    const author = await service().signedIn('author');
    const snapshot = { schema: 1 as const, title: 'Shared', description: '', language: 'English', tags: [], categories: [], nodes: [] };
    const published = await publishVolume(author.client, author.id, snapshot, {});
    const reader = await service().signedIn('reader');
    const community = cloudCommunityClient(reader.client);
    const ref = await community.versionContentRef(published.versionId);
    expect(ref).toMatch(new RegExp(`^${published.volumeId}/v1-`));
    expect(JSON.parse(await community.downloadVolume(ref!))).toEqual(snapshot);
    await community.recordImport(published.volumeId, published.versionId);
    await community.recordImport(published.volumeId, published.versionId);
    expect((await service().sql('select import_count from public.volumes where id = $1', [published.volumeId]))[0].import_count).toBe(1);
    expect(await community.versionContentRef('00000000-0000-0000-0000-000000000000')).toBeNull();
    await expect(community.downloadVolume(`${published.volumeId}/missing.json`)).rejects.toThrow();
  });
});
