// This device's id and its report to the service: which client, sync
// protocol and build last synced an account from here. A report is written at
// most weekly after a success and daily after a failure.

import type { SupabaseClient } from '@supabase/supabase-js';

import { errorText } from '../model/values';
import { platform } from './client';
import { windowSyncStorage, type SyncStorage } from './syncState';

export const SYNC_PROTOCOL = 2;
export const DEVICE_ID_KEY = 'zemro.deviceId';
const DAY_MS = 86_400_000;
const AFTER_SUCCESS_MS = 7 * DAY_MS;
const AFTER_FAILURE_MS = DAY_MS;

/** The build's name as the report carries it, at most 64 characters. */
export function buildId(): string {
  return `zemro-${platform()}-${import.meta.env?.MODE ?? 'build'}`.slice(0, 64);
}

function newDeviceId(now: number): string {
  const uuid = globalThis.crypto?.randomUUID?.();
  if (uuid) return uuid;
  const random = Array.from({ length: 8 }, () => Math.floor(Math.random() * 36).toString(36)).join('');
  return `d-${now.toString(36)}-${random}`;
}

/** This device's id, made once; null when it cannot be stored (it must read back equal). */
export function deviceId(storage: SyncStorage = windowSyncStorage, now: number = Date.now()): string | null {
  const held = storage.get(DEVICE_ID_KEY);
  if (held) return held;
  const made = newDeviceId(now);
  storage.set(DEVICE_ID_KEY, made);
  return storage.get(DEVICE_ID_KEY) === made ? made : null;
}

interface Report {
  at: number;
  ok: boolean;
}

const reportKey = (account: string) => `zemro.clientSeenReport:${account}:${SYNC_PROTOCOL}`;

function readReport(text: string | null): Report | null {
  if (!text) return null;
  try {
    const value = JSON.parse(text) as Partial<Report>;
    return typeof value.at === 'number' && Number.isFinite(value.at) && typeof value.ok === 'boolean' ? { at: value.at, ok: value.ok } : null;
  } catch {
    return null;
  }
}

export interface ClientSeenReporter {
  /** Whether a report was written. */
  report(client: SupabaseClient, account: string, now: number): Promise<boolean>;
}

/** One reporter per page: it keeps the last report in memory as well, for storage that forgets. */
export function clientSeenReporter(storage: SyncStorage = windowSyncStorage): ClientSeenReporter {
  const inMemory = new Map<string, Report>();
  const inFlight = new Set<string>();

  const due = (account: string, now: number): boolean => {
    const stored = readReport(storage.get(reportKey(account)));
    const held = inMemory.get(account) ?? null;
    const last = stored && held ? (stored.at >= held.at ? stored : held) : (stored ?? held);
    if (!last) return true;
    if (last.at > now + DAY_MS) return true;
    return now - last.at >= (last.ok ? AFTER_SUCCESS_MS : AFTER_FAILURE_MS);
  };
  const record = (account: string, report: Report) => {
    inMemory.set(account, report);
    storage.set(reportKey(account), JSON.stringify(report));
  };

  return {
    async report(client, account, now) {
      if (inFlight.has(account)) return false;
      const device = deviceId(storage, now);
      if (!device || !due(account, now)) return false;
      inFlight.add(account);
      try {
        const { data } = await client.auth.getSession();
        if (data.session?.user?.id !== account) return false;
        const { error } = await client.from('client_seen').upsert(
          { user_id: account, device_id: device, client_kind: platform(), sync_protocol: SYNC_PROTOCOL, build_id: buildId() },
          { onConflict: 'user_id,device_id,sync_protocol' },
        );
        if (error) throw new Error(error.message);
        record(account, { at: now, ok: true });
        return true;
      } catch (error) {
        record(account, { at: now, ok: false });
        console.warn('[sync] client_seen report failed', errorText(error));
        return false;
      } finally {
        inFlight.delete(account);
      }
    },
  };
}
