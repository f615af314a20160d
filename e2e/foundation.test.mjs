import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startProgram } from './lib/harness.mjs';
import { click } from './lib/ui.mjs';

describe('main window and commands', () => {
  let app;
  before(async () => {
    app = await startProgram();
  });
  after(async () => {
    await app?.close();
  });

  it('shows the front end served from the embedded assets', async () => {
    // The page is loaded as /index.html; the front end's router shows it as "/", which
    // the desktop program turns into its sources view.
    const url = await app.url();
    assert.ok(['index.html', '', 'sources'].some((path) => url === `zemro://localhost/${path}`), url);
    // The store loads the wiki from the program's database before the first screen.
    const rail = await app.waitFor(
      () => app.exec('return document.querySelector("nav.zs-rail")?.getAttribute("aria-label")'),
      { timeout: 30000 },
    );
    assert.equal(rail, 'App');
    const title = await app.exec('return document.title');
    assert.equal(title, 'Zemro');
  });

  it('answers a command from the page', async () => {
    const first = await app.invoke('app_instance_id');
    assert.match(first.ok, /^i[0-9a-f]+-[0-9a-f]+$/);
    const again = await app.invoke('app_instance_id');
    assert.equal(again.ok, first.ok);
  });

  it('rejects unknown names, bad arguments and refused facility calls with their texts', async () => {
    const cases = [
      ['nope', {}, 'Command nope not found'],
      ['Vault_status', {}, 'Command Vault_status not found'],
      [
        'focus_app_window',
        { label: 5 },
        'invalid args `label` for command `focus_app_window`: invalid type: integer `5`, expected a string',
      ],
      [
        'agent_chat_holder',
        {},
        'invalid args `chat` for command `agent_chat_holder`: command agent_chat_holder missing required key chat',
      ],
      ['plugin:window|hide', {}, 'plugin:window|hide not allowed'],
    ];
    for (const [name, args, text] of cases) {
      assert.deepEqual(await app.invoke(name, args), { err: text }, name);
    }
  });

  it('refuses a bytes payload for a command with named arguments', async () => {
    const got = await app.execAsync(
      `try { return { ok: await window.__ZEMRO_IPC__.invoke('focus_app_window', new Uint8Array([1, 2, 3])) }; }
       catch (e) { return { err: e }; }`,
    );
    assert.deepEqual(got, {
      err: 'invalid args `label` for command `focus_app_window`: command focus_app_window expected a value for key label but the IPC call used a bytes payload',
    });
  });

  it('never loads its own page again for a link clicked in it, even one the page lets through', async () => {
    const page = await app.url();
    // The page's own link handling never hears this click: only the host stands between the link and a reload.
    await app.exec(
      `window.__beforeTheClick = true;
       addEventListener('click', (e) => e.stopPropagation(), { capture: true, once: true });
       const link = document.createElement('a');
       link.id = 'own-page-link';
       link.href = '/elsewhere';
       link.textContent = 'own page';
       link.style.cssText = 'position: fixed; left: 8px; top: 8px; z-index: 2147483647; background: white';
       document.body.append(link);
       return true;`,
    );
    // A click that starts a navigation is answered once that has loaded.
    await click(app, '#own-page-link');
    assert.equal(await app.exec('return window.__beforeTheClick === true'), true);
    assert.equal(await app.url(), page);
    await app.exec('document.getElementById("own-page-link").remove(); return true');
  });

  it('gives a page from another origin nothing', async () => {
    const server = createServer((_req, res) => {
      res.writeHead(200, { 'content-type': 'text/html' });
      // The page reports to its parent what it could reach.
      res.end(`<!doctype html><title>elsewhere</title><script>
        (async () => {
          const bridge = typeof window.__ZEMRO_IPC__;
          let call;
          try {
            const res = await fetch('ipc://localhost/app_instance_id', {
              method: 'POST', body: '{}', headers: { 'content-type': 'application/json' } });
            call = 'status ' + res.status + ' ' + (await res.text());
          } catch (e) {
            call = 'failed';
          }
          parent.postMessage({ elsewhere: { bridge, call } }, '*');
        })();
      </script>`);
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    try {
      const url = `http://127.0.0.1:${server.address().port}/`;
      // The program's window never shows it: the navigation guard hands it to the browser.
      const before = await app.url();
      await app.navigate(url).catch(() => {});
      assert.equal(await app.url(), before);
      const opened = await app.waitFor(() => {
        try {
          return readFileSync(join(app.home, 'opener.log'), 'utf8');
        } catch {
          return null;
        }
      });
      assert.equal(opened, `open ${url}\n`);
      // Inside a frame of the program's page it loads, and still gets nothing.
      const seen = await app.execAsync(`
        const got = new Promise((resolve) => addEventListener('message', (e) => e.data && e.data.elsewhere && resolve(e.data.elsewhere)));
        const frame = document.createElement('iframe');
        frame.src = arguments[0];
        document.body.appendChild(frame);
        const result = await got;
        frame.remove();
        return result;`, [url]);
      assert.equal(seen.bridge, 'undefined');
      assert.ok(seen.call === 'failed' || seen.call.startsWith('status 403'), seen.call);
    } finally {
      server.close();
    }
  });
});
