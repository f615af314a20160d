// The account and consent pages' calls against the real cloud service
// (throwaway PostgreSQL), spoken to by the program's own supabase-js: a
// sign-up that waits for its confirmation mail, the sign-up cap and the
// waiting list, the authorization of a registered assistant in each state
// the consent page shows, and deleting an account.
import { randomBytes, createHash } from 'node:crypto';
import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

import { waitForLetters } from '../../../cloud/test/mailbox';
import { signUp } from './account';
import { isSignupCapRefusal, isSignupOpen, joinWaitlist, requestAccountDeletion, signUpKeepsPassword } from './accountForms';
import { forgetCloudClient } from './client';
import { decideConsent, loadConsent } from './consent';
import { startCloudService, type CloudService } from './testing/cloudService';

vi.setConfig({ testTimeout: 120_000, hookTimeout: 120_000 });

const ASSISTANT = { id: 'assistant-test', name: 'Claude', redirectUris: ['http://127.0.0.1:4555/callback'] };
const NAMELESS = { id: 'nameless-test', name: '', redirectUris: ['http://127.0.0.1:4556/callback'] };

let service: CloudService;
beforeAll(async () => {
  service = await startCloudService({ oauthClients: [ASSISTANT, NAMELESS] });
  // The program's own pages find the service through the value the host injects.
  vi.stubGlobal('window', { __ZEMRO_CLOUD__: { url: service.url, anonKey: service.anonKey } });
  forgetCloudClient();
});
afterAll(async () => {
  vi.unstubAllGlobals();
  forgetCloudClient();
  await service?.stop();
});

class NoRealtime {
  constructor() {
    throw new Error('realtime is not served');
  }
}

function signedOutClient(): SupabaseClient {
  return createClient(service.url, service.anonKey, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    realtime: { transport: NoRealtime as never },
  });
}

const email = (tag: string) => `${tag}-${randomBytes(4).toString('hex')}@example.com`;

describe('creating an account', () => {
  afterEach(async () => {
    await service.sql("update zemro_private.settings set value = '1000' where key = 'user_cap'");
  });

  it('signs up without a password, the service mailing a confirmation link that leads to /ingest, where the password is chosen', async () => {
    const address = email('ann');
    const client = signedOutClient();
    expect(await isSignupOpen(client)).toBe(true);
    expect(await signUpKeepsPassword()).toBe(false);
    expect(await signUp(client, address, null, 'ann')).toEqual({ needsConfirmation: true });
    const [letter] = await waitForLetters(service.outbox!, address);
    expect(letter?.link).toBeTruthy();
    const followed = await fetch(letter.link!, { redirect: 'manual' });
    expect(followed.headers.get('location')).toMatch(new RegExp(`^${service.url}/ingest#token_hash=`));
    const [profile] = await service.sql(
      'select p.display_name from public.profiles p join auth.users u on u.id = p.user_id where u.email = $1',
      [address],
    );
    expect(profile).toEqual({ display_name: 'ann' });
  });

  it('at the cap, says sign-ups are closed, refuses with the cap mark, and takes the email on the waiting list', async () => {
    await service.sql("update zemro_private.settings set value = '0' where key = 'user_cap'");
    const address = email('late');
    const client = signedOutClient();
    expect(await isSignupOpen(client)).toBe(false);
    const refusal = await signUp(client, address, null, 'late').catch((error: unknown) => error);
    expect(isSignupCapRefusal(refusal)).toBe(true);
    expect(await joinWaitlist(` ${address} `, 'de-DE')).toBe(true);
    expect(await service.sql('select email, locale, source from zemro_private.waitlist where email = $1', [address])).toEqual([
      { email: address, locale: 'de', source: 'app' },
    ]);
    expect(await joinWaitlist('not an email', 'en')).toBe(false);
  });
});

/** The assistant sends the user's browser to the authorization address; answers the authorization id. */
async function startAuthorization(assistant = ASSISTANT): Promise<string> {
  const verifier = randomBytes(32).toString('base64url');
  const params = new URLSearchParams({
    response_type: 'code',
    client_id: assistant.id,
    redirect_uri: assistant.redirectUris[0],
    state: 'st4te',
    code_challenge: createHash('sha256').update(verifier).digest('base64url'),
    code_challenge_method: 'S256',
    scope: 'inbox',
  });
  const response = await fetch(`${service.url}/auth/v1/oauth/authorize?${params}`, { redirect: 'manual' });
  const id = new URL(response.headers.get('location')!).searchParams.get('authorization_id');
  if (!id) throw new Error('no authorization id');
  return id;
}

describe('the consent page with the authorization server', () => {
  it.each([
    ['without an authorization id', async () => (await service.signedIn('c')).client, null, { kind: 'error' }],
    ['for an unknown id', async () => (await service.signedIn('c')).client, 'made-up', { kind: 'error' }],
    ['signed out', async () => signedOutClient(), 'any', { kind: 'need_login' }],
  ])('loads %s', async (_name, client, id, expected) => {
    const opened: string[] = [];
    expect(await loadConsent(await client(), id, (url) => (opened.push(url), true))).toEqual(expected);
    expect(opened).toEqual([]);
  });

  it('shows the assistant by name, hands the approval to the opener, and later passes straight through', async () => {
    const { client } = await service.signedIn('approve');
    const id = await startAuthorization();
    const opened: string[] = [];
    const open = (url: string) => (opened.push(url), true);
    expect(await loadConsent(client, id, open)).toEqual({ kind: 'consent', client: 'Claude' });
    expect(await decideConsent(client, id, true, 'Claude', open)).toEqual({ kind: 'working', client: 'Claude' });
    const back = new URL(opened[0]);
    expect(`${back.origin}${back.pathname}`).toBe(ASSISTANT.redirectUris[0]);
    expect(back.searchParams.get('code')).toBeTruthy();
    expect(back.searchParams.get('state')).toBe('st4te');
    // Decided: the same authorization is gone; a new one for the allowed scope goes straight back.
    expect(await loadConsent(client, id, open)).toEqual({ kind: 'error' });
    expect(await loadConsent(client, await startAuthorization(), open)).toEqual({ kind: 'loading' });
    expect(new URL(opened[1]).searchParams.get('code')).toBeTruthy();
  });

  it('hands a denial to the opener, and names a nameless assistant neutrally', async () => {
    const { client } = await service.signedIn('deny');
    const id = await startAuthorization(NAMELESS);
    const opened: string[] = [];
    const open = (url: string) => (opened.push(url), true);
    expect(await loadConsent(client, id, open)).toEqual({ kind: 'consent', client: null });
    await decideConsent(client, id, false, null, open);
    expect(new URL(opened[0]).searchParams.get('error')).toBe('access_denied');
  });

  it('asks for a sign-in when the session is gone before deciding', async () => {
    const { client } = await service.signedIn('gone');
    const id = await startAuthorization();
    expect(await loadConsent(client, id, () => true)).toMatchObject({ kind: 'consent' });
    await client.auth.signOut({ scope: 'local' });
    expect(await decideConsent(client, id, true, 'Claude', () => true)).toEqual({ kind: 'need_login' });
  });
});

describe('deleting an account', () => {
  it('leaves no row or object of the account once the service confirmed', async () => {
    const { client, id } = await service.signedIn('leaving');
    const { error } = await client.storage.from('backups').upload(`${id}/kb.json`, '{"version":2}', { contentType: 'application/json', upsert: true });
    expect(error).toBeNull();
    const token = (await client.auth.getSession()).data.session!.access_token;
    expect(await requestAccountDeletion(null)).toBe(false);
    expect(await requestAccountDeletion(token)).toBe(true);
    expect(await service.sql('select count(*)::int as n from auth.users where id = $1', [id])).toEqual([{ n: 0 }]);
    expect(await service.sql("select count(*)::int as n from storage.objects where name like $1 || '/%'", [id])).toEqual([{ n: 0 }]);
  });
});
