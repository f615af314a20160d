// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';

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
