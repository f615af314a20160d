// The device report: when one is due, what it writes, and its id.
import type { SupabaseClient } from '@supabase/supabase-js';
import { describe, expect, it, vi } from 'vitest';

import { clientSeenReporter, deviceId, DEVICE_ID_KEY, SYNC_PROTOCOL } from './clientSeen';
import { memorySyncStorage, type SyncStorage } from './syncState';

const DAY = 86_400_000;
const NOW = Date.parse('2026-03-01T10:00:00Z');
const ACCOUNT = 'acc-1';
const KEY = `zemro.clientSeenReport:${ACCOUNT}:2`;

function fakeClient(signedIn: string | null = ACCOUNT, fail = false) {
  const rows: Record<string, unknown>[] = [];
  const client = {
    auth: { getSession: async () => ({ data: { session: signedIn ? { user: { id: signedIn } } : null } }) },
    from: (table: string) => ({
      upsert: async (row: Record<string, unknown>, options: unknown) => {
        rows.push({ table, ...row, options });
        return { error: fail ? { message: 'refused' } : null };
      },
    }),
  } as unknown as SupabaseClient;
  return { client, rows };
}

describe('reportClientSeen', () => {
  it.each([
    { why: 'no report yet', last: null, written: true },
    { why: 'six days after a success', last: { at: NOW - 6 * DAY, ok: true }, written: false },
    { why: 'seven days after a success', last: { at: NOW - 7 * DAY, ok: true }, written: true },
    { why: 'half a day after a failure', last: { at: NOW - DAY / 2, ok: false }, written: false },
    { why: 'a day after a failure', last: { at: NOW - DAY, ok: false }, written: true },
    { why: 'a record more than a day in the future', last: { at: NOW + 2 * DAY, ok: true }, written: true },
    { why: 'a record less than a day in the future', last: { at: NOW + DAY / 2, ok: true }, written: false },
    { why: 'an unreadable record', last: 'not json', written: true },
  ])('$why: written $written', async ({ last, written }) => {
    const storage = memorySyncStorage();
    if (last !== null) storage.set(KEY, typeof last === 'string' ? last : JSON.stringify(last));
    const { client, rows } = fakeClient();
    expect(await clientSeenReporter(storage).report(client, ACCOUNT, NOW)).toBe(written);
    expect(rows).toHaveLength(written ? 1 : 0);
  });

  it('writes the device, client kind and protocol once a week, and retries a failure after a day', async () => {
    const storage = memorySyncStorage();
    const reporter = clientSeenReporter(storage);
    const ok = fakeClient();
    expect(await reporter.report(ok.client, ACCOUNT, NOW)).toBe(true);
    expect(ok.rows[0]).toMatchObject({
      table: 'client_seen',
      user_id: ACCOUNT,
      device_id: storage.get(DEVICE_ID_KEY),
      client_kind: 'web',
      sync_protocol: SYNC_PROTOCOL,
      options: { onConflict: 'user_id,device_id,sync_protocol' },
    });
    expect(String(ok.rows[0].build_id).length).toBeLessThanOrEqual(64);
    expect(await reporter.report(ok.client, ACCOUNT, NOW + 3 * DAY)).toBe(false);

    const failing = fakeClient(ACCOUNT, true);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(await reporter.report(failing.client, ACCOUNT, NOW + 7 * DAY)).toBe(false);
    expect(warn.mock.calls[0][0]).toBe('[sync] client_seen report failed');
    expect(await reporter.report(ok.client, ACCOUNT, NOW + 7 * DAY + DAY / 2)).toBe(false);
    expect(await reporter.report(ok.client, ACCOUNT, NOW + 8 * DAY)).toBe(true);
    warn.mockRestore();
  });

  it('keeps the last report in memory when storage forgets it', async () => {
    const forgetful: SyncStorage = { get: (key) => (key === DEVICE_ID_KEY ? 'dev-1' : null), set: () => {} };
    const reporter = clientSeenReporter(forgetful);
    const { client, rows } = fakeClient();
    expect(await reporter.report(client, ACCOUNT, NOW)).toBe(true);
    expect(await reporter.report(client, ACCOUNT, NOW + DAY)).toBe(false);
    expect(rows).toHaveLength(1);
  });

  it.each([
    { why: 'another account is signed in', signedIn: 'acc-2', storable: true },
    { why: 'the device id cannot be stored', signedIn: ACCOUNT, storable: false },
  ])('writes nothing when $why', async ({ signedIn, storable }) => {
    const storage: SyncStorage = storable ? memorySyncStorage() : { get: () => null, set: () => {} };
    const { client, rows } = fakeClient(signedIn);
    expect(await clientSeenReporter(storage).report(client, ACCOUNT, NOW)).toBe(false);
    expect(rows).toEqual([]);
  });
});

describe('deviceId', () => {
  it('is made once and kept', () => {
    const storage = memorySyncStorage();
    const first = deviceId(storage, NOW);
    expect(first).toMatch(/^[0-9a-f-]{36}$|^d-[0-9a-z]+-[0-9a-z]{8}$/);
    expect(deviceId(storage, NOW + 1)).toBe(first);
  });
});
