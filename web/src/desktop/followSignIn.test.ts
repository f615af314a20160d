// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';

import { watchSession } from '../cloud/account';
import { forgetCloudClient, getCloudClient } from '../cloud/client';
import { createAppStore } from '../store/appStore';
import { KnowledgeBaseSnapshot, EMPTY_SEED } from '../store/memoryRepository';
import { followSignIn } from './followSignIn';

const session = (id: string) => ({ access_token: `token-${id}`, user: { id, email: `${id}@example.com`, user_metadata: {} } });

describe('following a sign-in to the sources view', () => {
  it.each<[string, (store: ReturnType<typeof createAppStore>) => void, boolean, string[]]>([
    ['a sign-in made now', (s) => s.getState().setAuth(session('u1')), false, ['/sources']],
    ['the session kept from before, taken up at start', (s) => s.getState().setAuth(session('u1'), true), false, []],
    ['a sign-in during the tour', (s) => s.getState().setAuth(session('u1')), true, []],
    ['a refreshed session of the signed-in user', (s) => (s.getState().setAuth(session('u1'), true), s.getState().setAuth(session('u1'))), false, []],
    ['a sign-in after signing out of a kept session', (s) => (s.getState().setAuth(session('u1'), true), s.getState().setAuth(null), s.getState().setAuth(session('u2'))), false, ['/sources']],
  ])('%s', (_, act, tour, opened) => {
    const repo = new KnowledgeBaseSnapshot({ ...EMPTY_SEED });
    const store = createAppStore({ repository: () => repo });
    const routes: string[] = [];
    const stop = followSignIn(store, () => tour, (route) => routes.push(route));
    act(store);
    stop();
    expect(routes).toEqual(opened);
  });
});

describe('following a sign-in as the cloud client reports it', () => {
  const user = { id: 'u1', email: 'u1@example.com', user_metadata: {} };
  const tokens = { access_token: 'token-u1', refresh_token: 'refresh-u1', token_type: 'bearer', expires_in: 3600, user };
  // A service of its own for each case: clients of one storage key hear each other's announcements.
  let services = 0;

  afterEach(() => {
    getCloudClient()?.auth.stopAutoRefresh();
    delete window.__ZEMRO_CLOUD__;
    forgetCloudClient();
    localStorage.clear();
    vi.unstubAllGlobals();
  });

  // The window's own client over a kept session (or none), followed into a store as the
  // cloud's session follow does; the service answers a password sign-in and nothing else.
  function start(kept: boolean) {
    vi.stubGlobal('fetch', async (input: RequestInfo | URL) => {
      if (!String(input).includes('/auth/v1/token?grant_type=password')) return new Response('{}', { status: 404 });
      return new Response(JSON.stringify(tokens), { status: 200, headers: { 'content-type': 'application/json' } });
    });
    const host = `cloud${++services}`;
    if (kept) localStorage.setItem(`sb-${host}-auth-token`, JSON.stringify({ ...tokens, expires_at: Math.floor(Date.now() / 1000) + 3600 }));
    window.__ZEMRO_CLOUD__ = { url: `http://${host}.test`, anonKey: 'anon' };
    const repo = new KnowledgeBaseSnapshot({ ...EMPTY_SEED });
    const store = createAppStore({ repository: () => repo });
    const routes: string[] = [];
    followSignIn(store, () => false, (route) => routes.push(route));
    const client = getCloudClient()!;
    let heardStart = false;
    const follow = () =>
      watchSession(client, (session, restored) => {
        store.getState().setAuth(session, restored);
        heardStart ||= restored;
      });
    return { client, store, routes, follow, started: () => vi.waitFor(() => expect(heardStart).toBe(true)) };
  }

  it.each([
    // The client announces the session it read from storage to the listeners it already has.
    ['followed while the client is still starting', false],
    ['followed once the client has started', true],
  ])('the kept session, %s, leaves the view the user opened', async (_, afterStart) => {
    const { client, store, routes, follow, started } = start(true);
    if (afterStart) await client.auth.initialize();
    follow();
    await started();
    expect(store.getState()).toMatchObject({ user: { id: 'u1' }, sessionRestored: true });
    expect(routes).toEqual([]);
  });

  it('a sign-in made after the start leads on to the sources view', async () => {
    const { client, store, routes, follow, started } = start(false);
    follow();
    await started();
    expect(store.getState().user).toBeNull();
    const { error } = await client.auth.signInWithPassword({ email: 'u1@example.com', password: 'secret' });
    expect(error).toBeNull();
    expect(store.getState()).toMatchObject({ user: { id: 'u1' }, sessionRestored: false });
    expect(routes).toEqual(['/sources']);
  });
});
