// Creating an account in the program against the real cloud service: the
// register dialog asks for an email and a name and says where the password is
// chosen; the service mails a link whose page (the service's own, its script
// run as a browser runs it) takes the password; the dialog leads back to the
// sign-in form with the email, where that password signs the program in, and
// the program backs up once. A mail scanner that opens the link first, page
// and all, changes nothing.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { after, before, describe, it } from 'node:test';

import { browse, choosePasswordOnPage, hasCloudSession, mailedLink, startCloud } from './lib/cloud.mjs';
import { startProgram, waitUntil } from './lib/harness.mjs';
import { click, clickButton, fill, firstScreen, go, shown, skipTour } from './lib/ui.mjs';

const LOCALE = { LANG: 'en_US.UTF-8', LANGUAGE: undefined, LC_ALL: undefined, LC_MESSAGES: undefined };
const DIALOG = '.zs-account-dialog';
const textOf = (app, css) => app.exec('return document.querySelector(arguments[0])?.textContent ?? ""', [css]);

describe('creating an account in the program', () => {
  let cloud;
  const apps = [];

  before(async () => {
    cloud = await startCloud();
  });
  after(async () => {
    for (const app of apps) await app.close();
    await cloud?.stop();
  });

  /** What the service keeps of the account: confirmed or not, its sessions and its unused links. */
  const accountState = async (email) =>
    (
      await cloud.query(
        `select u.id, u.email_confirmed_at is not null as confirmed, u.encrypted_password is not null as has_password,
                (select count(*)::int from auth.sessions s where s.user_id = u.id) as sessions,
                (select count(*)::int from auth.one_time_tokens t where t.user_id = u.id) as links
           from auth.users u where u.email = $1`,
        [email],
      )
    )[0];

  for (const scanned of [false, true]) {
    it(scanned ? 'works the same when a mail scanner opened the link first' : 'signs up in the dialog, takes the password on the link\'s page, signs in with it and syncs', async () => {
      const email = `newcomer-${randomBytes(4).toString('hex')}@example.com`;
      const password = 'chosen on the page';
      const app = await startProgram({ env: { ...cloud.env, ...LOCALE } });
      apps.push(app);
      await firstScreen(app);
      await skipTour(app);
      await go(app, '/account');
      await clickButton(app, 'Create account');
      await shown(app, `${DIALOG} [data-register]`);
      // The dialog asks only for what the service keeps, and says where the password is chosen.
      await waitUntil(async () => (await textOf(app, DIALOG)).includes('You choose your password on the page the confirmation link opens.'), {
        what: 'the note on the password',
      });
      assert.equal(await app.exec(`return document.querySelectorAll('${DIALOG} input[type="password"]').length`), 0);
      await fill(app, `${DIALOG} input[type="email"]`, email);
      await click(app, `${DIALOG} button[type="submit"]`);
      await shown(app, `${DIALOG} [data-register-sent]`);
      assert.match(await textOf(app, DIALOG), /Open it and choose your password on the page it opens; then sign in here with this email and that password\./);

      const link = await mailedLink(cloud, email);
      if (scanned) {
        const before = await accountState(email);
        const landed = await browse(link);
        assert.equal(landed.status, 200);
        assert.deepEqual(await accountState(email), before);
        assert.equal(before.confirmed, false);
      }
      const page = await choosePasswordOnPage(link, password);
      assert.match(page, /Password set: your account is ready\. Go back to Zemro and sign in with your email address and this password\./);
      assert.deepEqual({ ...(await accountState(email)), id: undefined }, { id: undefined, confirmed: true, has_password: true, sessions: 0, links: 0 });

      // Back in the program: the sign-in form holds the email; the password chosen signs in.
      await click(app, `${DIALOG} [data-register-sent] button`);
      await waitUntil(async () => (await app.exec('return document.querySelector(\'.zs-account-form input[type="email"]\')?.value')) === email, {
        what: 'the email in the sign-in form',
      });
      await fill(app, '.zs-account-form input[type="password"]', password);
      await click(app, '.zs-account-form button[type="submit"]');
      await app.waitFor(() => hasCloudSession(app), { timeout: 30000 });
      const { id } = await accountState(email);
      await waitUntil(async () => (await cloud.query('select version from kb_head where user_id = $1', [id])).length === 1, {
        what: 'the first backup of the new account',
        timeout: 60000,
      });
    });
  }
});
