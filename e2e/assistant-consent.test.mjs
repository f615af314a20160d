// An outside assistant asks to connect, as the user's browser meets it: the
// service's authorization address leads to its consent page, whose zemro: address
// the desktop hands to the running program (registered as its handler at start-up);
// the program opens its consent page in a window of its own, the user allows, and
// the assistant's address receives the code and its state through the browser.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, describe, it } from 'node:test';

import { assistantCallback, authorizeAddress, browse, makeAccount, signInOnAccountPage, startCloud } from './lib/cloud.mjs';
import { startProgram, waitUntil } from './lib/harness.mjs';
import { openedAddress } from './lib/opener.mjs';
import { clickButton, firstScreen, shown, skipTour } from './lib/ui.mjs';
import { newHandle, switchTo, windowHandles } from './lib/webTabs.mjs';

const PASSWORD = 'correct horse battery';

describe('an assistant reaching the consent page', () => {
  let callback;
  let cloud;
  let app;
  let main;

  before(async () => {
    callback = await assistantCallback();
    cloud = await startCloud({
      oauthClients: [
        { id: 'claude-test', name: 'Claude', redirectUris: [callback.url] },
        { id: 'nameless-test', name: '', redirectUris: [callback.url] },
      ],
    });
    app = await startProgram({ env: { ...cloud.env, LANG: 'en_US.UTF-8', LANGUAGE: undefined, LC_ALL: undefined, LC_MESSAGES: undefined } });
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

  for (const { client, shown: name } of [
    { client: 'claude-test', shown: 'Claude' },
    { client: 'nameless-test', shown: 'Assistant' },
  ]) {
    it(`takes ${client} from the authorization address to the program's consent page, and back with a code on Allow`, async () => {
      const { address, verifier, state } = authorizeAddress(cloud, client, callback.url);
      const landing = await browse(address);
      assert.equal(landing.status, 200);
      const link = /<a id="open" class="button" href="(zemro:[^"]+)">/.exec(landing.body)?.[1];
      assert.match(link ?? '', /^zemro:\/\/localhost\/oauth\/consent\?authorization_id=[0-9a-f-]{36}$/);

      // The browser hands the address to the desktop, which starts the program with it.
      const known = await windowHandles(app);
      execFileSync('gio', ['open', link], { env: app.env });
      await switchTo(app, await newHandle(app, known));
      try {
        await shown(app, '[data-consent="consent"] h1', 30000);
        assert.equal(await app.text('[data-consent] h1'), `Connect ${name} to Zemro`);
        await clickButton(app, 'Allow');
        // The program hands the answer's address to the browser, which follows it.
        const back = await openedAddress(app, new RegExp(`[?&]state=${state}(&|$)`));
        assert.ok(back.startsWith(`${callback.url}?`), back);
        await fetch(back);
        const hit = callback.hits.at(-1);
        assert.equal(hit.searchParams.get('state'), state);
        const code = hit.searchParams.get('code');
        assert.ok(code);
        const token = await fetch(`${cloud.url}/auth/v1/oauth/token`, {
          method: 'POST',
          headers: { 'content-type': 'application/x-www-form-urlencoded' },
          body: new URLSearchParams({ grant_type: 'authorization_code', client_id: client, code, redirect_uri: callback.url, code_verifier: verifier }),
        });
        assert.equal(token.status, 200);
      } finally {
        await switchTo(app, main);
      }
    });
  }
});
