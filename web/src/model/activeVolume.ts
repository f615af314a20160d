// Which volume is the active one when two devices' changes meet: a switch on
// one and a shelving or a switch on the other leave two volumes active, a
// switch to a volume the other deleted leaves none. A switch the account
// already holds wins over one this device made since, as a device's own
// default never overrides the account's: the device that meets it gives way,
// so no round undoes another's.

import type { Volume } from './types';

const stamp = (volume: Volume) => [volume.activatedAt ?? '', volume.updatedAt ?? '', volume.id] as const;

function later(a: Volume, b: Volume): boolean {
  const [x, y] = [stamp(a), stamp(b)];
  for (let i = 0; i < x.length; i++) if (x[i] !== y[i]) return x[i] > y[i];
  return false;
}

/** Where two or more are active: the ones to keep one of; with none active: the one to make active. */
export interface ActivePreference {
  /** Volumes whose activation the account brought; of these the one switched to last stays. */
  brought?: ReadonlySet<string>;
  /** This device's active volume. */
  current?: string;
}

/**
 * The records to store so that exactly one of `volumes` is active. Of several active ones the one switched to
 * last stays (by `activatedAt`, then `updatedAt`, then id; a volume never switched to has no `activatedAt` and
 * comes last), among those the account brought when any is active; with none active, this device's current
 * one when it is among them, else the one changed last, becomes active (`activatedAt` now). Every other active
 * one is shelved with `archivedAt` now. Each changed record has `updatedAt` now; nothing when one is already
 * active, or there is no volume.
 */
export function oneActiveVolume(volumes: readonly Volume[], now: string, prefer: ActivePreference = {}): Volume[] {
  const active = volumes.filter((volume) => volume.status === 'active');
  if (active.length === 1 || volumes.length === 0) return [];
  if (active.length === 0) {
    const chosen =
      volumes.find((volume) => volume.id === prefer.current) ??
      volumes.reduce((best, volume) => ((volume.updatedAt ?? '') > (best.updatedAt ?? '') ? volume : best));
    return [{ ...chosen, status: 'active', archivedAt: null, activatedAt: now, updatedAt: now }];
  }
  const brought = active.filter((volume) => prefer.brought?.has(volume.id));
  const kept = (brought.length > 0 ? brought : active).reduce((best, volume) => (later(volume, best) ? volume : best));
  return active.filter((volume) => volume !== kept).map((volume) => ({ ...volume, status: 'archived', archivedAt: now, updatedAt: now }));
}
