// The wiki renderer's blocks in the real web engine: MarkdownView is built into
// a test bundle and mounted into the running program's page.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, describe, it } from 'node:test';

import { startProgram } from './lib/harness.mjs';
import { buildTestBundle } from './lib/bundles.mjs';

const buildMountBundle = () => buildTestBundle('src/wiki/testing/mount.tsx', 'ZemroWikiTest');

const fence = (language, body) => `\`\`\`${language}\n${body}\n\`\`\``;

describe('diagram and animation blocks in the program', () => {
  let app;
  let server;
  let origin;
  const hits = [];

  before(async () => {
    server = createServer((req, res) => {
      hits.push(req.url);
      res.writeHead(200, { 'content-type': 'text/plain', 'access-control-allow-origin': '*' });
      res.end('reached');
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    origin = `http://127.0.0.1:${server.address().port}`;
    const [bundle, started] = await Promise.all([buildMountBundle(), startProgram()]);
    app = started;
    await app.waitFor(async () => (await app.exec('return document.getElementById("root")?.childElementCount ?? 0')) > 0);
    await app.exec(`${bundle}\nreturn true;`);
    await app.exec(`
      window.__probes = [];
      window.addEventListener('message', (e) => { if (e.data && e.data.probe) window.__probes.push(e.data.probe); });
      return true;`);
  });

  after(async () => {
    await app?.close();
    server?.close();
  });

  const mount = (id, text) => app.exec('window.__zemroWikiTest.mountMarkdown(arguments[0], arguments[1]); return true;', [id, text]);

  it('keeps an animation away from the page, the network and the window', async () => {
    const probe = `<div style="height:300px">probe</div><script>
      (async function () {
        var r = {};
        try { r.parentDocument = typeof parent.document.body; } catch (e) { r.parentDocument = 'blocked'; }
        try { r.parentLocation = String(parent.location.href); } catch (e) { r.parentLocation = 'blocked'; }
        try { await fetch('${origin}/fetch'); r.fetch = 'reached'; } catch (e) { r.fetch = 'blocked'; }
        try { await fetch('zemro://localhost/index.html'); r.ownFetch = 'reached'; } catch (e) { r.ownFetch = 'blocked'; }
        try { r.popup = window.open('${origin}/popup') === null ? 'blocked' : 'opened'; } catch (e) { r.popup = 'blocked'; }
        var img = new Image(); img.src = '${origin}/image';
        try { top.location.href = '${origin}/navigate'; r.navigate = 'attempted'; } catch (e) { r.navigate = 'blocked'; }
        try { document.cookie = 'a=1'; r.cookie = document.cookie; } catch (e) { r.cookie = 'blocked'; }
        parent.postMessage({ probe: r }, '*');
      })();
    </script>`;
    const address = await app.url();
    await mount('anim-probe', fence('animation', probe));
    const result = await app.waitFor(() => app.exec('return window.__probes[0] || null'));
    assert.equal(result.parentDocument, 'blocked');
    assert.equal(result.parentLocation, 'blocked');
    assert.equal(result.fetch, 'blocked');
    assert.equal(result.ownFetch, 'blocked');
    assert.equal(result.popup, 'blocked');
    assert.equal(result.navigate, 'blocked');
    assert.notEqual(result.cookie, 'a=1');
    await new Promise((r) => setTimeout(r, 1000));
    assert.deepEqual(hits, []);
    assert.equal(await app.url(), address);

    // Its scripts run all the same: the size report reached the page.
    const height = await app.waitFor(async () => {
      const h = await app.exec('return document.querySelector("#anim-probe iframe").style.height');
      return h !== '240px' ? h : null;
    });
    assert.equal(height, '300px');
  });

  it('holds a moving animation until it is run, then offers to pause it', async () => {
    const moving = `<div id="n">0</div><script>
      var n = 0;
      function draw() { n++; document.getElementById('n').textContent = String(n); requestAnimationFrame(draw); }
      requestAnimationFrame(draw);
    </script>`;
    await mount('anim-moving', fence('animation', moving));
    const toggle = '#anim-moving [data-embed-toggle]';
    const label = await app.waitFor(() => app.exec(`return document.querySelector('${toggle}')?.getAttribute('aria-label') ?? null`));
    assert.equal(label, 'Run interactive content');
    await app.exec(`document.querySelector('${toggle}').click(); return true;`);
    assert.equal(await app.exec(`return document.querySelector('${toggle}').getAttribute('aria-label')`), 'Pause');
    assert.equal(await app.exec(`return document.querySelector('${toggle}').dataset.embedToggle`), 'pause');
  });

  it('draws a mermaid diagram, and shows a broken one as its source under the error', async () => {
    await mount('mermaid-good', fence('mermaid', 'graph TD\n  Alpha --> Beta'));
    const labels = await app.waitFor(
      () => app.exec(`const svg = document.querySelector('#mermaid-good .diagram-content svg'); return svg ? svg.textContent : null;`),
      { timeout: 20000 },
    );
    assert.match(labels, /Alpha/);
    assert.match(labels, /Beta/);
    assert.equal(await app.exec(`return !!document.querySelector('#mermaid-good [aria-label="View diagram full screen"]')`), true);

    await mount('mermaid-bad', fence('mermaid', 'graph TD\n  Alpha -->'));
    const panel = await app.waitFor(
      () => app.exec(`const p = document.querySelector('#mermaid-bad .diagram-error'); return p ? p.textContent : null;`),
      { timeout: 20000 },
    );
    assert.match(panel, /This diagram couldn't be drawn\. Check the Mermaid code below\./);
    assert.equal(await app.exec(`return document.querySelector('#mermaid-bad .diagram-error-source').textContent`), 'graph TD\n  Alpha -->');
  });

  it('shows an SVG block as an image and a refused one as text', async () => {
    await mount('svg-good', fence('svg', '<svg viewBox="0 0 20 10"><rect width="20" height="10" fill="red"/></svg>'));
    const size = await app.waitFor(() =>
      app.exec(`const img = document.querySelector('#svg-good img'); return img && img.complete && !img.hasAttribute('data-svg-pending') ? [img.naturalWidth, img.naturalHeight] : null;`),
    );
    assert.ok(size[0] > 0 && size[1] > 0, `image decoded: ${size}`);
    await mount('svg-bad', fence('svg', '<!DOCTYPE html><html></html>'));
    // The refusal is rendered on a later turn than the mount.
    const refused = await app.waitFor(() => app.exec(`return document.querySelector('#svg-bad')?.textContent || null`));
    assert.match(refused, /This figure could not be displayed\./);
  });
});
