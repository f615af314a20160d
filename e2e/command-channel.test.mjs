// The command channel in the real program: frames inside the program's page (an
// animation block, a data: frame, a site on loopback) that navigate to the
// command scheme or to the program's own pages run nothing, a body nested
// 100,000 levels deep is refused while the program lives on, the program's
// own calls keep working, and what they carry is not kept once answered.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, describe, it } from 'node:test';

import { programPid, rssKiB, startProgram } from './lib/harness.mjs';
import { bundledRepository, loaded, openPage, samplePage, seedAndReload } from './lib/pageSeed.mjs';

const PAGE = 'n_0001_hostile';
const CLOSE = 'ipc://localhost/close_workspace';
const OWN_PAGE = 'zemro://localhost/index.html';

// What each hostile frame tries; it reports to the page once it has tried.
const attempt = (name, target) => `<script>
  parent.postMessage({ tried: ${JSON.stringify(name)} }, '*');
  location.href = ${JSON.stringify(target)};
</script>`;
const postForm = (name) => `<form method="post" action="${CLOSE}"></form><script>
  parent.postMessage({ tried: ${JSON.stringify(name)} }, '*');
  document.forms[0].submit();
</script>`;

const fence = (body) => `\`\`\`animation\n${body}\n\`\`\``;

describe('the command channel', () => {
  let app;
  let server;
  let origin;
  const served = [];

  before(async () => {
    server = createServer((req, res) => {
      served.push(req.url);
      res.writeHead(200, { 'content-type': 'text/html' });
      res.end(req.url === '/close' ? attempt('loopback', CLOSE) : attempt('loopback-own', OWN_PAGE));
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    origin = `http://127.0.0.1:${server.address().port}`;
    let code;
    [code, app] = await Promise.all([bundledRepository(), startProgram()]);
    const body = ['# Hostile frames', fence(attempt('animation', CLOSE)), fence(attempt('animation-own', OWN_PAGE)), fence(postForm('animation-form'))].join('\n\n');
    await seedAndReload(app, code, { pages: [samplePage(PAGE, 'Hostile frames', body)] });
  });

  after(async () => {
    await app?.close();
    server?.close();
  });

  const workspace = async () => (await app.invoke('vault_status')).ok?.workspace ?? null;

  it('runs nothing for a frame that navigates to the command scheme or to the program', async () => {
    const opened = await app.invoke('create_workspace', { name: 'Kept open', inPicked: false });
    assert.ok(opened.ok, JSON.stringify(opened));
    const kept = await workspace();
    assert.ok(kept);

    await app.exec(`window.__tried = []; addEventListener('message', (e) => { if (e.data && e.data.tried) window.__tried.push(e.data.tried); }); return true;`);
    await openPage(app, PAGE);
    // Frames of the kinds a page can hold besides the animation blocks.
    await app.exec(
      `const [frames] = arguments;
       for (const [name, src] of frames) {
         const f = document.createElement('iframe');
         f.src = src;
         f.dataset.hostile = name;
         document.body.appendChild(f);
       }
       return true;`,
      [
        [
          ['data', `data:text/html,${encodeURIComponent(attempt('data', CLOSE))}`],
          ['data-own', `data:text/html,${encodeURIComponent(attempt('data-own', OWN_PAGE))}`],
          ['data-form', `data:text/html,${encodeURIComponent(postForm('data-form'))}`],
          ['loopback', `${origin}/close`],
          ['loopback-own', `${origin}/own`],
        ],
      ],
    );
    const all = ['animation', 'animation-own', 'animation-form', 'data', 'data-own', 'data-form', 'loopback', 'loopback-own'];
    await app.waitFor(async () => {
      const tried = await app.exec('return window.__tried');
      return all.every((name) => tried.includes(name));
    }, { timeout: 30000 });

    // The workspace stays open, and no frame came to show the program's page.
    await app.holdsFor(async () => (await workspace()) === kept);
    const framesShowingTheProgram = await app.exec(
      `return [...document.querySelectorAll('iframe')].filter((f) => {
         try { return !!f.contentDocument?.querySelector('#root'); } catch { return false; }
       }).length;`,
    );
    assert.equal(framesShowingTheProgram, 0);
    assert.deepEqual(served.sort(), ['/close', '/own']);

    // The program's own calls keep working.
    const closed = await app.invoke('close_workspace');
    assert.ok(!('err' in closed), JSON.stringify(closed));
    assert.equal(await workspace(), null);
  });

  it('refuses a call that is not a POST from the program itself', async () => {
    const answers = await app.execAsync(
      `const out = {};
       for (const [name, init] of arguments[0]) {
         try {
           const res = await fetch('${CLOSE}', init);
           out[name] = res.status;
         } catch (e) {
           out[name] = 'blocked';
         }
       }
       return out;`,
      [[['get', { method: 'GET' }], ['put', { method: 'PUT', body: '{}' }]]],
    );
    for (const [name, answer] of Object.entries(answers)) assert.ok(answer === 403 || answer === 'blocked', `${name}: ${answer}`);
  });

  it('answers a body nested 100,000 levels deep with an error and lives on', async () => {
    const deep = '['.repeat(100_000) + ']'.repeat(100_000);
    const calls = [
      ['plugin:event|emit', `{"event":"zemro:deep","payload":${deep}}`],
      ['plugin:sql|execute', `{"db":"sqlite:zemro.db","query":"SELECT $1","values":[${deep}]}`],
      ['agent_start', `{"options":${deep}}`],
      ['vault_status', deep],
    ];
    const answers = await app.execAsync(
      `const out = [];
       for (const [name, body] of arguments[0]) {
         const res = await fetch('ipc://localhost/' + encodeURIComponent(name), { method: 'POST', body, headers: { 'content-type': 'application/json' } });
         out.push([name, res.status, await res.json()]);
       }
       return out;`,
      [calls],
    );
    for (const [name, status, error] of answers) {
      assert.equal(status, 400, name);
      assert.equal(error, 'invalid JSON body', name);
    }
    // The program is alive and answers as before.
    await loaded(app);
    assert.ok((await app.invoke('vault_status')).ok);
  });

  // The tool server answers every agent request through a call like these, each carrying the whole answer.
  it('keeps nothing of a call once answered: 256 calls of 1 MiB each leave its memory where it was', async () => {
    const pid = programPid(app);
    const call = (count) =>
      app.execAsync(
        `const body = JSON.stringify({ pad: 'b'.repeat(1 << 20) });
         for (let i = 0; i < arguments[0]; i++) {
           const res = await fetch('ipc://localhost/app_instance_id', { method: 'POST', body, headers: { 'content-type': 'application/json' } });
           if (!res.ok) throw new Error(await res.text());
         }
         return true;`,
        [count],
      );
    // The first calls bring the allocator to the sizes these take.
    await call(16);
    const before = rssKiB(pid);
    await call(256);
    const grew = (rssKiB(pid) - before) / 1024;
    console.log(`# 256 calls of 1 MiB: resident memory +${Math.round(grew)} MiB`);
    assert.ok(grew < 64, `resident memory rose ${Math.round(grew)} MiB`);
  });
});
