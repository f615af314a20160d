import { describe, expect, it } from 'vitest';
import type { SyncBookkeeping } from '../store/repository';
import { AccountSyncState, memorySyncStorage } from './syncState';

describe('the account sync state over a durable store', () => {
  it('notes that the database holds the head only once a write of it has landed', async () => {
    const storage = memorySyncStorage();
    const saved: SyncBookkeeping[] = [];
    let killed = true;
    const state = new AccountSyncState(storage, 'u1', {
      load: async () => null,
      save: async (entry) => {
        if (killed) throw new Error('killed before the write landed');
        saved.push(entry);
      },
      loadBase: async () => [],
    });
    const noted = () => [...storage.entries.keys()].some((key) => key.includes('.kbHeadHeld.'));
    // Made for a write (the apply's batch) that never lands.
    expect(state.agreement().account).toBe('u1');
    await expect(state.save()).rejects.toThrow('killed');
    expect(noted()).toBe(false);
    killed = false;
    await state.save();
    expect([saved.length, noted()]).toEqual([1, true]);
  });
});
