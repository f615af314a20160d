// Web tabs in the real program, against pages a loopback server of the test's own
// serves: the events the windows hear, where the native view lies on the screen,
// what a tab's page can and cannot reach (no save dialog it did not get a click
// for), the ask button, and saved pages and PDFs compared byte for byte.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { answerSaveDialog, dialogsClosed, visibleWindows } from './lib/dialogs.mjs';
import { capture, near } from './lib/display.mjs';
import { invokeErr, invokeOk, startProgram } from './lib/harness.mjs';
import { firstScreen, openAppWindow, pointer, move, down, up } from './lib/ui.mjs';
import { heard, inView, newHandle, pdfOfSize, recordEvents, switchTo, tabLoaded, tabLoads, windowHandles } from './lib/webTabs.mjs';

const GREEN = [0x12, 0xab, 0x34];
const sha256 = (buffer) => createHash('sha256').update(buffer).digest('hex');
const LONG = 'abcdefghij'.repeat(500);

const page = (title, body, head = '') =>
  `<!doctype html><html><head><meta charset="utf-8"><title>${title}</title>${head}</head><body>${body}</body></html>`;

describe('web tabs', () => {
  let app;
  let server;
  let base;
  let ws;
  let mainHandle;
  let otherHandle;
  const served = {};
  const requests = {};
  const hanging = [];
  const heldDownloads = [];
  const attachment = (path) => (path.endsWith('.bin') ? { 'content-disposition': `attachment; filename="${path.slice(1)}"` } : {});
  const ok = (name, args) => invokeOk(app, name, args);
  const err = (name, args) => invokeErr(app, name, args);
  const rect = { x: 100, y: 120, width: 400, height: 300 };
  const open = (id, path, extra = {}) => ok('web_open', { id, url: `${base}${path}`, ...rect, ask: null, ...extra });

  before(async () => {
    served['/solid'] = page('Solid', '', '<style>html,body{margin:0;height:100%;background:#12ab34}</style>');
    served['/page'] = page(
      'Page One',
      `<p id="text">Selectable words for the ask button.</p>
       <p id="long" style="word-break:break-all">${LONG}</p>
       <button id="popup" onclick="window.open('https://example.com/popup')">open</button>
       <button id="blankpop" onclick="window.open('about:blank')">open blank</button>
       <a id="blank" href="about:blank">blank</a>
       <a id="target" href="/second" target="_blank">target link</a>
       <a id="mail" href="mailto:someone@example.com">mail</a>
       <iframe id="frame" src="/frame"></iframe>
       <script>window.unasked = window.open('https://example.com/unasked');</script>`,
    );
    served['/second'] = page('Page Two', '<p id="again">Words on the second page.</p>');
    // Clicks its own download link from a timer, five times, with nobody at the keyboard.
    served['/downloads'] = page(
      'Downloads',
      `<a id="evil" href="/payload" download="evil.sh">evil</a> <a id="mine" href="/payload" download="mine.txt">mine</a>
       <script>window.tries = 0; const timer = setInterval(() => { document.getElementById('evil').click(); if (++window.tries === 5) clearInterval(timer); }, 150);</script>`,
    );
    served['/payload'] = 'echo downloaded\n';
    // A jump within the page the user clicks while a download the page started from a timer waits
    // for its answer; and a link whose address sends the user on to a download.
    served['/fragment'] = page(
      'Fragment',
      `<a id="jump" href="#part">jump</a> <a id="onward" href="/redirect">onward</a> <p id="part">A part.</p>
       <script>addEventListener('load', () => setTimeout(() => {
         const frame = document.createElement('iframe'); frame.src = '/held.bin'; document.body.append(frame);
       }));</script>`,
    );
    served['/attachment.bin'] = 'binary';
    served['/frame'] = page('Frame', '<p id="inner">Words inside a frame.</p>');
    served['/lazy'] = page(
      'Lazy pictures',
      `<img id="a" src="data:image/gif;base64,R0lGODlhAQABAAAAACw=" data-src="/img/real.png">
       <img id="b" src="/img/placeholder.png" data-src="/img/second.png" loading="lazy" style="margin-top:3000px">`,
    );
    const png = Buffer.from(
      'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGMUkpnMwMDAxMDAwMDAAAAK/QEIw3Y5aQAAAABJRU5ErkJggg==',
      'base64',
    );
    served['/img/real.png'] = png;
    served['/img/second.png'] = png;
    served['/img/placeholder.png'] = png;
    served['/small.pdf'] = pdfOfSize(100_000);
    served['/big.pdf'] = pdfOfSize(30 * 1024 * 1024);
    served['/gone.pdf'] = pdfOfSize(50_000);
    served['/hang.pdf'] = pdfOfSize(50_000);
    server = createServer((req, res) => {
      const path = req.url.split('?')[0];
      requests[path] = (requests[path] ?? 0) + 1;
      const body = served[path];
      // The re-fetch of a save gets no answer at all from this one.
      if (path === '/hang.pdf' && requests[path] > 1) {
        hanging.push(res);
        return;
      }
      // Answered as the test says.
      if (path === '/held.bin') {
        heldDownloads.push(res);
        return;
      }
      if (path === '/redirect') {
        res.writeHead(302, { location: '/attachment.bin' });
        res.end();
        return;
      }
      // The re-fetch of a save finds this one gone.
      if (!body || (path === '/gone.pdf' && requests[path] > 1)) {
        res.writeHead(404, { 'content-type': 'text/plain' });
        res.end('not found');
        return;
      }
      const type = path.endsWith('.pdf') ? 'application/pdf' : path.endsWith('.png') ? 'image/png' : 'text/html; charset=utf-8';
      res.writeHead(200, { 'content-type': type, 'content-length': Buffer.byteLength(body), 'cache-control': 'no-store', ...attachment(path) });
      res.end(body);
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    base = `http://127.0.0.1:${server.address().port}`;

    app = await startProgram();
    // A save answers through the page's script: the 30 MiB PDF's took up to 17 s on two busy
    // cores, near the driver's 30 s limit; the host gives a tab's script 120 s.
    await app.request('POST', '/timeouts', { script: 120_000 });
    await firstScreen(app);
    mainHandle = await app.request('GET', '/window');
    otherHandle = await openAppWindow(app, '/');
    for (const h of [otherHandle, mainHandle]) {
      await switchTo(app, h);
      await recordEvents(app, 'web-page');
    }
    ws = (await ok('create_workspace', { name: 'Web', inPicked: false })).workspacePath;
  });

  after(async () => {
    await app?.close();
    for (const res of [...hanging, ...heldDownloads]) res.destroy();
    server?.close();
  });

  it('refuses malformed ids and addresses, and does nothing for tabs that do not exist', async () => {
    const cases = [
      ['web_open', { id: 'bad-id', url: 'ftp://x/', ...rect, ask: null }, 'badUrl'],
      ['web_open', { id: 'a-b', url: `${base}/solid`, ...rect, ask: null }, 'badId'],
      ['web_open', { id: 'x'.repeat(33), url: `${base}/solid`, ...rect, ask: null }, 'badId'],
      ['web_go', { id: 'nothere', to: 'back' }, 'noPage'],
      ['web_go', { id: 'a-b', to: 'back' }, 'badId'],
      ['web_save', { id: 'nothere', title: 'x' }, 'noPage'],
      ['web_open_file', { id: 'f', path: 'page.html', ...rect, ask: null }, 'notPage'],
      ['web_open_file', { id: 'f', path: 'missing.MHT', ...rect, ask: null }, 'notFound'],
      ['web_open_file', { id: 'f', path: '../outside.mhtml', ...rect, ask: null }, 'outside'],
    ];
    for (const [name, args, want] of cases) assert.equal(await err(name, args), want, `${name} ${JSON.stringify(args)}`);
    assert.equal(await ok('web_place', { id: 'nothere', ...rect, visible: true }), null);
    assert.equal(await ok('web_close', { id: 'a-b' }), null);
  });

  it('lays the page exactly over the rectangle and hides it again', async () => {
    const id = 'x'.repeat(32);
    // The application window opened last lies over the main one.
    assert.equal(await ok('focus_app_window', { label: 'main' }), true);
    const known = await windowHandles(app);
    await open(id, '/solid');
    await newHandle(app, known);
    await tabLoaded(app, id, `${base}/solid`);
    const box = await app.request('GET', '/window/rect');
    const at = (shot, x, y) => shot.at(box.x + x, box.y + y);
    const { x, y, width: w, height: h } = rect;
    const inside = [[x, y], [x + w - 1, y], [x, y + h - 1], [x + w - 1, y + h - 1], [x + w / 2, y + h / 2]];
    const outside = [[x - 1, y + 10], [x + 10, y - 1], [x + w, y + h - 10], [x + w - 10, y + h]];
    const shot = await app.waitFor(() => {
      const s = capture(process.env.DISPLAY);
      return inside.every(([px, py]) => near(at(s, px, py), GREEN)) && s;
    }, { what: 'the page on the screen' });
    for (const [px, py] of outside) assert.ok(!near(at(shot, px, py), GREEN), `outside at ${px},${py}`);

    await ok('web_place', { id, ...rect, visible: false });
    await app.waitFor(() => {
      const s = capture(process.env.DISPLAY);
      return inside.every(([px, py]) => !near(at(s, px, py), GREEN));
    }, { what: 'the page hidden' });
    await ok('web_close', { id });
  });

  it('tells every window of loads and titles, and navigates the same view on a second open', async () => {
    const known = await windowHandles(app);
    await open('tab1', '/page');
    const tab = await newHandle(app, known);
    await tabLoaded(app, 'tab1', `${base}/page`);
    const mine = (await heard(app, 'web-page')).filter((e) => e.id === 'tab1');
    assert.deepEqual(mine.filter((e) => e.kind === 'load'), [
      { kind: 'load', id: 'tab1', url: `${base}/page`, loading: true },
      { kind: 'load', id: 'tab1', url: `${base}/page`, loading: false },
    ]);
    await app.waitFor(async () => (await heard(app, 'web-page')).some((e) => e.id === 'tab1' && e.kind === 'title' && e.title === 'Page One'));
    assert.deepEqual(Object.keys(mine[0]), ['kind', 'id', 'url', 'loading']);
    await switchTo(app, otherHandle);
    const there = await app.waitFor(async () => {
      const events = (await heard(app, 'web-page')).filter((e) => e.id === 'tab1');
      return events.some((e) => e.kind === 'title' && e.title === 'Page One') && events;
    });
    await switchTo(app, mainHandle);
    assert.ok(there.some((e) => e.kind === 'load' && e.loading === false));

    await open('tab1', '/second', { x: 0, y: 0, width: 10, height: 10 });
    await tabLoaded(app, 'tab1', `${base}/second`);
    assert.deepEqual((await windowHandles(app)).sort(), [...known, tab].sort());
    assert.equal(await inView(app, tab, () => app.exec('return document.title')), 'Page Two');
    await ok('web_go', { id: 'tab1', to: 'back' });
    await app.waitFor(async () => (await tabLoads(app, 'tab1')).filter((e) => e.url === `${base}/page` && !e.loading).length === 2);
    assert.equal(await err('web_go', { id: 'tab1', to: 'Back' }), 'badMove');
    await ok('web_close', { id: 'tab1' });
    await app.waitFor(async () => !(await windowHandles(app)).includes(tab), { what: 'the view gone' });
    assert.equal(await err('web_go', { id: 'tab1', to: 'reload' }), 'noPage');
  });

  it('gives a page nothing of the program and opens no window for it', async () => {
    const known = await windowHandles(app);
    await open('popper', '/page');
    const tab = await newHandle(app, known);
    await tabLoaded(app, 'popper', `${base}/page`);
    const reach = await inView(app, tab, () =>
      app.execAsync(`
        const tryFetch = async (url) => {
          try {
            const res = await fetch(url, { method: 'POST', body: '{}' });
            return 'status ' + res.status;
          } catch (e) {
            return 'refused';
          }
        };
        return { ipc: typeof window.__ZEMRO_IPC__, window: typeof window.__ZEMRO_WINDOW__, unasked: window.unasked,
                 command: await tryFetch('ipc://localhost/vault_status'), page: await tryFetch('zemro://localhost/index.html') };`),
    );
    assert.equal(reach.ipc, 'undefined');
    assert.equal(reach.window, 'undefined');
    assert.equal(reach.unasked, null, 'a popup without a gesture is blocked');
    assert.ok(['refused', 'status 403'].includes(reach.command), reach.command);
    assert.ok(['refused', 'status 403'].includes(reach.page), reach.page);

    await inView(app, tab, async () => {
      for (const css of ['#popup', '#target', '#blankpop', '#mail']) {
        await app.request('POST', `/element/${await app.find(css)}/click`, {});
      }
    });
    const windows = () => heard(app, 'web-page').then((all) => all.filter((e) => e.kind === 'newWindow'));
    await app.waitFor(async () => (await windows()).length >= 3, { what: 'three new-window requests' });
    await app.holdsFor(async () => (await windows()).length === 3);
    assert.deepEqual(await windows(), [
      { kind: 'newWindow', id: 'popper', url: 'https://example.com/popup' },
      { kind: 'newWindow', id: 'popper', url: `${base}/second` },
      { kind: 'newWindow', id: 'popper', url: 'about:blank' },
    ]);
    assert.deepEqual((await windowHandles(app)).sort(), [...known, tab].sort());
    assert.equal(await inView(app, tab, () => app.request('GET', '/url')), `${base}/page`);
    assert.ok(!(await tabLoads(app, 'popper')).some((e) => e.url.startsWith('mailto:')));
    const log = app.env.ZEMRO_OPENER_LOG;
    assert.ok(!existsSync(log) || !readFileSync(log, 'utf8').includes('mailto'));
    await switchTo(app, otherHandle);
    const elsewhere = await heard(app, 'web-page');
    await switchTo(app, mainHandle);
    assert.ok(!elsewhere.some((e) => e.kind === 'newWindow' || e.kind === 'ask'));
    // A link to the blank page is followed, and tells nobody.
    await inView(app, tab, async () => {
      await app.request('POST', `/element/${await app.find('#blank')}/click`, {});
      await app.waitFor(async () => (await app.request('GET', '/url')) === 'about:blank', { what: 'the blank page' });
    });
    assert.ok(!(await tabLoads(app, 'popper')).some((e) => e.url === 'about:blank'));
    await ok('web_close', { id: 'popper' });
  });

  it('asks about a selection in the top document only, after every navigation', async () => {
    const known = await windowHandles(app);
    await open('asker', '/page', { ask: 'Ask "me" \\' });
    const tab = await newHandle(app, known);
    await tabLoaded(app, 'asker', `${base}/page`);
    const select = (doc, css) =>
      app.execAsync(
        `const doc = ${doc};
         const range = doc.createRange();
         range.selectNodeContents(doc.querySelector(arguments[0]));
         const sel = doc.defaultView.getSelection();
         sel.removeAllRanges();
         sel.addRange(range);
         doc.dispatchEvent(new KeyboardEvent('keyup'));
         await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
         const host = doc.querySelector('zemro-ask');
         return host && host.style.display === 'block' ? host.getBoundingClientRect().toJSON() : null;`,
        [css],
      );
    const inFrame = await inView(app, tab, () => select("document.getElementById('frame').contentDocument", '#inner'));
    assert.equal(inFrame, null, 'no button inside a frame');
    const button = await inView(app, tab, () => select('document', '#long'));
    assert.ok(button && button.width > 0, 'the button shows over the selection');
    await inView(app, tab, () =>
      pointer(app, [move({ x: Math.round(button.x + button.width / 2), y: Math.round(button.y + button.height / 2) }), down, up]),
    );
    const asks = () => heard(app, 'web-page').then((all) => all.filter((e) => e.kind === 'ask'));
    await app.waitFor(async () => (await asks()).length > 0, { what: 'the ask' });
    await app.holdsFor(async () => (await asks()).length === 1);
    assert.deepEqual(await asks(), [{ kind: 'ask', id: 'asker', text: LONG.slice(0, 4000) }]);
    await switchTo(app, otherHandle);
    const elsewhere = await heard(app, 'web-page');
    await switchTo(app, mainHandle);
    assert.ok(!elsewhere.some((e) => e.kind === 'ask'));

    await open('asker', '/second');
    await tabLoaded(app, 'asker', `${base}/second`);
    assert.ok(await inView(app, tab, () => select('document', '#again')), 'the button on the next page');
    await ok('web_close', { id: 'asker' });
  });

  it('saves PDFs byte for byte and pages with their lazy pictures', async () => {
    for (const [id, path, title] of [['small', '/small.pdf', 'Small: paper'], ['big', '/big.pdf', 'Big paper']]) {
      await open(id, path);
      await tabLoaded(app, id, `${base}${path}`);
      const saved = await ok('web_save', { id, title });
      const name = title.replace(':', ' ').replace(/\s+/g, ' ');
      assert.deepEqual(saved, { path: `Websites/${name}.pdf`, bytes: served[path].length });
      assert.equal(sha256(readFileSync(join(ws, saved.path))), sha256(served[path]), path);
      await ok('web_close', { id });
    }

    await open('gone', '/gone.pdf');
    await tabLoaded(app, 'gone', `${base}/gone.pdf`);
    assert.equal(await err('web_save', { id: 'gone', title: 'Gone' }), 'http');
    assert.ok(!readdirSync(join(ws, 'Websites')).some((n) => n.startsWith('Gone')));
    await ok('web_close', { id: 'gone' });

    // A save waiting on a page ends as soon as its tab closes, and a PDF is never
    // saved as a capture of the viewer instead.
    await open('hang', '/hang.pdf');
    await tabLoaded(app, 'hang', `${base}/hang.pdf`);
    const saving = err('web_save', { id: 'hang', title: 'Hang' });
    await app.waitFor(() => requests['/hang.pdf'] === 2, { what: 'the save fetching the PDF again' });
    await ok('web_close', { id: 'hang' });
    assert.equal(await saving, 'noPage');
    assert.ok(!readdirSync(join(ws, 'Websites')).some((n) => n.startsWith('Hang')));

    await open('lazy', '/lazy');
    await tabLoaded(app, 'lazy', `${base}/lazy`);
    const first = await ok('web_save', { id: 'lazy', title: 'T' });
    assert.equal(first.path, 'Websites/T.mhtml');
    const text = readFileSync(join(ws, first.path), 'utf8');
    assert.equal(Buffer.byteLength(text), first.bytes);
    assert.match(text, /multipart\/related/i);
    for (const picture of ['/img/real.png', '/img/second.png']) assert.ok(text.includes(`${base}${picture}`), picture);
    assert.equal((await ok('web_save', { id: 'lazy', title: 'T' })).path, 'Websites/T (1).mhtml');
    await ok('web_close', { id: 'lazy' });

    await ok('web_open_file', { id: 'saved', path: 'Websites/T.mhtml', ...rect, ask: 'Ask' });
    await tabLoaded(app, 'saved', (url) => url.startsWith('file://') && url.endsWith('/T.mhtml'));
    await app.waitFor(async () => (await heard(app, 'web-page')).some((e) => e.id === 'saved' && e.title === 'Lazy pictures'));
    await ok('web_close', { id: 'saved' });
  });

  it('asks where to save only a download the user clicked', async () => {
    const known = await windowHandles(app);
    const before = visibleWindows();
    await open('dl', '/downloads');
    const tab = await newHandle(app, known);
    await tabLoaded(app, 'dl', `${base}/downloads`);
    await inView(app, tab, () => app.waitFor(() => app.exec('return window.tries === 5 || null'), { what: 'the page’s five clicks' }));
    await app.holdsFor(() => [...visibleWindows()].every((id) => before.has(id)));
    await inView(app, tab, async () => app.request('POST', `/element/${await app.find('#mine')}/click`, {}));
    await answerSaveDialog(app, before, null);
    await dialogsClosed(app, before);
    await ok('web_close', { id: 'dl' });
  });

  it('lends no download the gesture of a jump within the page, while a download the user followed a link to asks', async () => {
    const known = await windowHandles(app);
    const before = visibleWindows();
    await open('frag', '/fragment');
    const tab = await newHandle(app, known);
    await tabLoaded(app, 'frag', `${base}/fragment`);
    await app.waitFor(() => heldDownloads.length === 1, { what: 'the page’s own download asked for' });
    await inView(app, tab, async () => {
      await app.request('POST', `/element/${await app.find('#jump')}/click`, {});
      await app.waitFor(async () => (await app.exec('return location.hash')) === '#part', { what: 'the jump' });
    });
    heldDownloads[0].writeHead(200, { 'content-type': 'application/octet-stream', ...attachment('/held.bin') });
    heldDownloads[0].end('binary');
    await app.holdsFor(() => [...visibleWindows()].every((id) => before.has(id)), { span: 3000 });
    // A redirect carries the user's click on to the download.
    await inView(app, tab, async () => app.request('POST', `/element/${await app.find('#onward')}/click`, {}));
    await answerSaveDialog(app, before, null);
    await dialogsClosed(app, before);
    await ok('web_close', { id: 'frag' });
  });

  it('takes the tabs of a window away with it', async () => {
    const known = await windowHandles(app);
    await switchTo(app, otherHandle);
    await open('owned', '/solid');
    const tab = await newHandle(app, known);
    // The window may go before its script's answer does.
    await app.invoke('close_app_window', {}).catch(() => null);
    await switchTo(app, mainHandle);
    await app.waitFor(async () => !(await windowHandles(app)).some((h) => h === tab || h === otherHandle), {
      what: 'the window and its tab gone',
    });
    assert.equal(await err('web_go', { id: 'owned', to: 'reload' }), 'noPage');
  });
});
