// Signing in against the real cloud service, with GitHub played by
// oauth2-mock-server: the program writes the sign-in address to the opener log,
// the test follows it as a browser does, and the browser's answer waits until
// the program holds the session, which a quit from the tray and a new start keep.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { browse, hasCloudSession, startCloud } from './lib/cloud.mjs';
import { startDesktop, trayOf } from './lib/desktop.mjs';
import { startProgram, waitUntil } from './lib/harness.mjs';
import { click, clickButton, fill, firstScreen, go, shown, waitForPath } from './lib/ui.mjs';

const accountText = (app) => app.exec(`return document.querySelector('[data-account]')?.textContent ?? ''`);
const SKIP_TOUR = '[data-tour-overlay] .zs-tour-welcome .zs-btn-ghost';
// English tray texts, and no accessibility bus started on the private session bus.
const LOCALE = { LANG: 'en_US.UTF-8', LANGUAGE: undefined, LC_ALL: undefined, LC_MESSAGES: undefined, NO_AT_BRIDGE: '1' };

describe('signing in to the cloud', () => {
  let cloud;
  let desktop;
  let app;
  let env;

  before(async () => {
    cloud = await startCloud();
    // A tray to quit from, as a user quits.
    desktop = await startDesktop();
    env = { ...cloud.env, ...LOCALE, DBUS_SESSION_BUS_ADDRESS: desktop.address };
  });

  after(async () => {
    await app?.close();
    await desktop?.stop();
    await cloud?.stop();
  });

  it('signs in through the browser', async () => {
    app = await startProgram({ env });
    await firstScreen(app);
    // Skipping the first-visit tour leads to the account page.
    await click(app, SKIP_TOUR);
    await waitForPath(app, '/account');
    await clickButton(app, 'Continue with GitHub');
    const openerLog = () => {
      try {
        return readFileSync(join(app.home, 'opener.log'), 'utf8');
      } catch {
        return '';
      }
    };
    const address = await waitUntil(() => openerLog().match(/https?:\/\/\S*\/auth\/v1\/authorize\S*/)?.[0], {
      what: 'the sign-in address in the opener log',
    });
    assert.ok(address.startsWith(`${cloud.url}/auth/v1/authorize?provider=github`), address);
    const back = new URL(new URL(address).searchParams.get('redirect_to'));
    assert.match(back.origin, /^http:\/\/127\.0\.0\.1:\d+$/);
    assert.equal(back.pathname, '/auth/callback');
    assert.match(back.searchParams.get('s'), /^[0-9a-f]{32}$/);

    const browser = await browse(address);
    // The browser is answered only once the window's client holds the session.
    assert.equal(await hasCloudSession(app), true);
    assert.equal(browser.status, 200);
    assert.match(browser.body, /<title>Signed in to Zemro<\/title>/);
    // The first sign-in takes the main window on to the sources view.
    await waitForPath(app, '/sources');
    await go(app, '/account');
    await shown(app, '[data-signed-in-as]');
    assert.match(await accountText(app), /Signed in as ada@example\.com/);
  });

  it('keeps the session and the finished tour across a quit and a new start', async () => {
    await (await trayOf(desktop)).click('Quit Zemro');
    await app.quitted();
    app = await startProgram({ env, home: app.home });
    await firstScreen(app);
    assert.equal(await app.exec(`return localStorage.getItem('zemro.tourDone')`), '1');
    assert.equal(await hasCloudSession(app), true);
    await go(app, '/account');
    await shown(app, '[data-signed-in-as]');
    assert.match(await accountText(app), /Signed in as ada@example\.com/);
  });

  it('shows the service message for a wrong password', async () => {
    await clickButton(app, 'Sign out');
    await shown(app, 'input[type=password]');
    await fill(app, 'input[type=email]', 'ada@example.com');
    await fill(app, 'input[type=password]', 'not the password');
    await clickButton(app, 'Sign in');
    await shown(app, '[role=alert]');
    assert.equal(await app.exec(`return document.querySelector('[role=alert]').textContent`), 'Invalid login credentials');
  });

  it('says the cloud is unavailable without a configuration', async () => {
    await app.close();
    app = await startProgram({ env: { ZEMRO_CLOUD_URL: undefined, ZEMRO_CLOUD_ANON_KEY: undefined } });
    await firstScreen(app);
    await click(app, SKIP_TOUR);
    await waitForPath(app, '/account');
    await shown(app, '[data-account]');
    assert.equal(await app.exec('return document.querySelector("[data-account-nocloud] p")?.textContent'), 'Cloud backup is unavailable (not configured).');
    assert.match(await accountText(app), /need a cloud service/);
  });
});
