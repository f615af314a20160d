// @vitest-environment jsdom
// The account in the store: what a session records, what a change of account
// resets, and the per-account automatic sync flag.
import { afterEach, describe, expect, it } from 'vitest';

import { emptyPageUndoStack } from '../model/pageUndo';
import { createAppStore } from './appStore';
import { KnowledgeBaseSnapshot, EMPTY_SEED } from './memoryRepository';

afterEach(() => localStorage.clear());

function store() {
  const repo = new KnowledgeBaseSnapshot({ ...EMPTY_SEED });
  return createAppStore({ repository: () => repo });
}

const session = (id: string, meta: Record<string, unknown> = {}, email: string | null = `${id}@example.com`) => ({
  access_token: `token-${id}`,
  user: { id, email, user_metadata: meta },
});

describe('setAuth', () => {
  it.each<[string, unknown, unknown]>([
    ['full name first', session('u1', { full_name: 'Ada L', name: 'ada', avatar_url: 'https://a/p.png' }),
      { id: 'u1', email: 'u1@example.com', avatarUrl: 'https://a/p.png', name: 'Ada L' }],
    ['name when no full name', session('u1', { name: 'ada' }), { id: 'u1', email: 'u1@example.com', avatarUrl: null, name: 'ada' }],
    ['no email', session('u1', {}, null), { id: 'u1', email: null, avatarUrl: null, name: null }],
    ['no session', null, null],
    ['a session without a user id', { access_token: 'x', user: {} }, null],
  ])('records the user: %s', (_, given, user) => {
    const s = store();
    s.getState().setAuth(given);
    expect(s.getState().user).toEqual(user);
    expect(s.getState().session).toBe(user ? given : null);
  });

  it('resets the account-scoped state on a change of account only, and unsettles sync on every call', () => {
    const s = store();
    const seen: Array<string | null> = [];
    s.subscribe((state) => seen.push(state.user?.id ?? null));
    s.getState().setAuth(session('u1'));
    s.setState({ kbScopeReady: true, cloudSyncSettled: true, inboxItems: [{ id: 'm1' }] as never });
    s.getState().setPageUndoStack('p1', emptyPageUndoStack());
    s.getState().setAuth(session('u1'));  // a refreshed session of the same account
    expect(s.getState()).toMatchObject({ kbScopeReady: true, cloudSyncSettled: false });
    expect(s.getState().inboxItems).toHaveLength(1);
    expect(s.getState().pageUndoStacks.size).toBe(1);
    s.getState().setAuth(session('u2'));
    expect(s.getState()).toMatchObject({ kbScopeReady: false, cloudSyncSettled: false, inboxItems: [] });
    expect(s.getState().pageUndoStacks.size).toBe(0);
    s.setState({ kbScopeReady: true });
    s.getState().setAuth(null);
    expect(s.getState()).toMatchObject({ user: null, session: null, kbScopeReady: false, autoSync: false });
    expect(seen.at(-1)).toBeNull();
  });

  it('reads and writes automatic sync per account, on when never set', () => {
    const s = store();
    s.getState().setAuth(session('u1'));
    expect(s.getState().autoSync).toBe(true);
    s.getState().setAutoSync(false, 'u1');
    expect(localStorage.getItem('zemro.autoSync.u1')).toBe('0');
    expect(s.getState().autoSync).toBe(false);
    s.getState().setAuth(session('u2'));
    expect(s.getState().autoSync).toBe(true);
    s.getState().setAuth(session('u1'));
    expect(s.getState().autoSync).toBe(false);
    s.getState().setAutoSync(true, 'u1');
    expect(localStorage.getItem('zemro.autoSync.u1')).toBe('1');
  });
});
