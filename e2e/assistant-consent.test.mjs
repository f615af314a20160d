// An outside assistant asks to connect, as the user's browser meets it: the
// service's authorization address leads to its consent page, whose zemro: address
// the desktop hands to the running program (registered as its handler at start-up);
// the program opens its consent page in a window of its own, the user allows, and
// the assistant's address receives the code and its state through the browser. A
// program not yet running starts with the address and does the same.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, describe, it } from 'node:test';

import { allowOnConsentPage, assistantAnswer, assistantCallback, consentPageLink, makeAccount, signInOnAccountPage, startCloud } from './lib/cloud.mjs';
import { startProgram, waitUntil } from './lib/harness.mjs';
import { click, fill, firstScreen, shown, skipTour } from './lib/ui.mjs';
import { newHandle, switchTo, windowHandles } from './lib/webTabs.mjs';

const PASSWORD = 'correct horse battery';

describe('an assistant reaching the consent page', () => {
  let callback;
  let cloud;
  let app;
  let main;
  // English texts, whatever the machine running the tests speaks.
  const ENV = () => ({ ...cloud.env, LANG: 'en_US.UTF-8', LANGUAGE: undefined, LC_ALL: undefined, LC_MESSAGES: undefined });

  before(async () => {
    callback = await assistantCallback();
    cloud = await startCloud({
      oauthClients: [
        { id: 'claude-test', name: 'Claude', redirectUris: [callback.url] },
        { id: 'nameless-test', name: '', redirectUris: [callback.url] },
      ],
    });
    app = await startProgram({ env: ENV() });
    await firstScreen(app);
    await skipTour(app);
    await makeAccount(cloud, 'ada@example.com', PASSWORD);
    await signInOnAccountPage(app, 'ada@example.com', PASSWORD);
    main = await app.request('GET', '/window');
  });

  after(async () => {
    await app?.close();
    await cloud?.stop();
    await callback?.close();
  });

  it('registers the program as the desktop handler of zemro: addresses', async () => {
    const handler = () => execFileSync('gio', ['mime', 'x-scheme-handler/zemro'], { env: app.env, encoding: 'utf8' });
    await waitUntil(() => handler().includes('com.zemro.app.desktop'), { what: 'the program as the default handler of zemro:' });
  });

  /** The authorization the assistant starts, through the service's consent page to its zemro: address. */
  async function consentLink(client) {
    const started = await consentPageLink(cloud, client, callback.url);
    assert.equal(started.status, 200);
    assert.match(started.link ?? '', /^zemro:\/\/localhost\/oauth\/consent\?authorization_id=[0-9a-f-]{36}$/);
    return started;
  }

  /** What Allow brought: the assistant's address got a code and its state, and the code trades for a session. */
  async function assertAllowed(program, client, { verifier, state }) {
    const { back, hit } = await assistantAnswer(program, callback, state);
    assert.ok(back.startsWith(`${callback.url}?`), back);
    assert.equal(hit.searchParams.get('state'), state);
    const code = hit.searchParams.get('code');
    assert.ok(code);
    const token = await fetch(`${cloud.url}/auth/v1/oauth/token`, {
      method: 'POST',
      headers: { 'content-type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ grant_type: 'authorization_code', client_id: client, code, redirect_uri: callback.url, code_verifier: verifier }),
    });
    assert.equal(token.status, 200);
  }

  for (const { client, shown: name } of [
    { client: 'claude-test', shown: 'Claude' },
    { client: 'nameless-test', shown: 'Assistant' },
  ]) {
    it(`takes ${client} from the authorization address to the running program's consent page, and back with a code on Allow`, async () => {
      const started = await consentLink(client);
      // The browser hands the address to the desktop, which starts the program with it.
      const known = await windowHandles(app);
      execFileSync('gio', ['open', started.link], { env: app.env });
      await switchTo(app, await newHandle(app, known));
      try {
        assert.equal(await allowOnConsentPage(app), `Connect ${name} to Zemro`);
        await assertAllowed(app, client, started);
      } finally {
        await switchTo(app, main);
      }
    });
  }

  it('starts the program with the address when it is not running, and signs in on the consent page first', async () => {
    // Another person, who has allowed nothing yet.
    await makeAccount(cloud, 'bea@example.com', PASSWORD);
    const started = await consentLink('claude-test');
    const fresh = await startProgram({ env: ENV(), launch: started.link });
    try {
      const known = [await fresh.request('GET', '/window')];
      await switchTo(fresh, await newHandle(fresh, known, 60000));
      await shown(fresh, '[data-consent="need_login"] .zs-account-form', 30000);
      await fill(fresh, '.zs-account-form input[type="email"]', 'bea@example.com');
      await fill(fresh, '.zs-account-form input[type="password"]', PASSWORD);
      await click(fresh, '.zs-account-form button[type="submit"]');
      assert.equal(await allowOnConsentPage(fresh), 'Connect Claude to Zemro');
      await assertAllowed(fresh, 'claude-test', started);
    } finally {
      await fresh.close();
    }
  });
});
