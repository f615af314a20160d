// The sources view in the real program: a fresh start's welcome page shows the
// first of the two first-run steps and creates workspaces named by the date
// (the agent panel then shows the second step), the new-tab menu opens files of each kind, two
// tabs tile side by side and come back after a reload, a file handed to the
// program from outside is copied into the workspace byte for byte, and an
// HTML file's script reaches no command.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, existsSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { BINARY, invokeOk, startProgram } from './lib/harness.mjs';
import { chooseWorkspaceMenu, openFromMenu, shownText, sourcesPageKind as pageKind, tabKeys } from './lib/sources.mjs';
import { click, down, firstScreen, go, move, pointer, reloadPage, shown, twoFrames, up, waitForPath, waitForValue } from './lib/ui.mjs';

const SHOTS = process.env.ZEMRO_SHOTS_DIR ?? mkdtempSync(join(tmpdir(), 'zemro-sources-shots-'));
mkdirSync(SHOTS, { recursive: true });

// A 2 × 2 PNG, and the same bytes with the image data torn.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP4z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==',
  'base64',
);
const BROKEN_PNG = Buffer.concat([PNG.subarray(0, 40), Buffer.from('not the rest of an image')]);

// A page whose script tries the program's command bridge and reports back.
const PROBE_HTML = `<p>probe</p><script>
  parent.postMessage({ probe: 'ipc:' + typeof window.__ZEMRO_IPC__ }, '*');
  fetch('ipc://localhost/create_workspace_folder', { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ dir: '', name: 'pwned' }) })
    .then((r) => r.text()).then((t) => parent.postMessage({ probe: 'answer:' + t }, '*'), (e) => parent.postMessage({ probe: 'refused' }, '*'));
</script>`;

const status = (app) => invokeOk(app, 'vault_status', {});
const localDate = (app) => app.exec('const d = new Date(); const p = (n) => String(n).padStart(2, "0"); return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;');

describe('the sources view', () => {
  let app;
  let workspace;

  before(async () => {
    app = await startProgram();
    await firstScreen(app);
    await reloadPage(app, 'localStorage.setItem("zemro.tourDone", "1");');
    await firstScreen(app);
  });

  after(async () => {
    await app?.close();
  });

  it('creates workspaces from the welcome page, named by the date and then "date (1)"', async () => {
    await app.waitFor(async () => (await pageKind(app)) === 'welcome', { timeout: 20000 });
    // Before the agent's setup the page stands at the first step.
    const steps = (n) => app.exec('return [...document.querySelectorAll(`[data-first-run-steps="${arguments[0]}"] li[data-step]`)].map((li) => `${li.dataset.step} ${li.textContent}`)', [n]);
    assert.equal(await shownText(app, '[data-first-run-steps="1"]'), '1Workspace2AI Agent');
    assert.deepEqual(await steps(1), ['current 1Workspace', 'next 2AI Agent']);
    const date = await localDate(app);
    await click(app, '[data-welcome-new]');
    await shown(app, '[data-new-workspace-name]');
    assert.equal(await app.exec('return document.querySelector("[data-new-workspace-name]").placeholder'), date);
    await click(app, '[data-new-workspace-create]');
    await app.waitFor(async () => (await pageKind(app).catch(() => null)) === 'workspace', { timeout: 30000 });
    const first = await status(app);
    assert.equal(first.workspace, date);
    assert.ok(statSync(first.workspacePath).isDirectory());
    // With the workspace done, the agent panel's setup stands at the second.
    await shown(app, '[data-first-run-steps="2"]');
    assert.deepEqual(await steps(2), ['done Workspace', 'current 2AI Agent']);

    await chooseWorkspaceMenu(app, 'New workspace…');
    await shown(app, '[data-new-workspace-name]');
    await click(app, '[data-new-workspace-create]');
    // The page reloads meanwhile; a call cut off by the reload answers nothing.
    await app.waitFor(async () => (await app.invoke('vault_status')).ok?.workspace === `${date} (1)`, { timeout: 30000 });
    await app.waitFor(async () => (await pageKind(app).catch(() => null)) === 'workspace', { timeout: 30000 });
    workspace = (await status(app)).workspacePath;
  });

  it('opens a note, images and an unknown file from the new-tab menu', async () => {
    writeFileSync(join(workspace, 'note.md'), '# Hello\n\nSome text to read.\n');
    writeFileSync(join(workspace, 'picture.png'), PNG);
    writeFileSync(join(workspace, 'broken.png'), BROKEN_PNG);
    writeFileSync(join(workspace, 'archive.zip'), 'PK not really');
    writeFileSync(join(workspace, 'probe.html'), PROBE_HTML);

    await openFromMenu(app, 'note');
    assert.match(await shownText(app, '[data-markdown-file] .zn-content'), /Some text to read\./);
    assert.deepEqual(await tabKeys(app), ['note.md']);

    await openFromMenu(app, 'picture', { newTab: true });
    await app.waitFor(() => app.exec('const img = document.querySelector(".zs-tab-image img"); return !!img && img.complete && img.naturalWidth === 2'), { timeout: 20000 });
    assert.match(await app.exec('return document.querySelector(".zs-tab-image img").src.slice(0, 22)'), /^data:image\/png;base64/);

    // A plain Enter from the keyboard replaces the active tab.
    await openFromMenu(app, 'broken');
    assert.equal(await shownText(app, '[data-read-error="notImage"]'), "This image can't be shown. The file may be damaged.");
    await openFromMenu(app, 'archive');
    assert.match(await shownText(app, '[data-not-yet]'), /^Only Markdown files, images, HTML pages/);
    assert.deepEqual(await tabKeys(app), ['note.md', 'archive.zip']);
  });

  it('tiles two tabs side by side, reorders them by dragging, and brings them back after a reload', async () => {
    await click(app, '[data-layout="row"]');
    await app.waitFor(() => app.exec('return document.querySelectorAll("[data-panes=row] > [data-pane]").length === 2'));
    const boxes = await app.exec('return [...document.querySelectorAll("[data-pane]")].map((p) => { const r = p.getBoundingClientRect(); return [Math.round(r.left), Math.round(r.width)]; })');
    assert.ok(boxes[1][0] >= boxes[0][0] + boxes[0][1], JSON.stringify(boxes));
    await twoFrames(app);
    await app.screenshot(join(SHOTS, 'sources-row.png'));

    // Dragged past the first tab's centre, the second tab moves first; its pane follows.
    const [from, to] = await app.exec(
      'return ["archive.zip", "note.md"].map((k) => { const r = document.querySelector(`[data-tab-key="${k}"]`).getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) }; })',
    );
    await pointer(app, [move(from), down, move({ x: from.x - 6, y: from.y }), move({ x: to.x - 10, y: to.y }), up]);
    await app.waitFor(async () => (await tabKeys(app))[0] === 'archive.zip');
    assert.deepEqual(await app.exec('return [...document.querySelectorAll("[data-pane]")].map((p) => p.dataset.pane)'), ['archive.zip', 'note.md']);

    await reloadPage(app);
    await firstScreen(app);
    await app.waitFor(async () => (await tabKeys(app)).length === 2, { timeout: 20000 });
    assert.deepEqual(await tabKeys(app), ['archive.zip', 'note.md']);
    await shown(app, '[data-panes=row]');
    assert.equal(await app.exec('return document.querySelector("[data-layout=row]").getAttribute("aria-pressed")'), 'true');
  });

  it('shows an HTML file in a frame whose script reaches no command', async () => {
    await app.exec('window.__probes = []; addEventListener("message", (e) => e.data && e.data.probe && window.__probes.push(e.data.probe)); return true;');
    await openFromMenu(app, 'probe', { newTab: true });
    const probes = await app.waitFor(async () => {
      const got = await app.exec('return window.__probes');
      return got.length >= 2 ? got : null;
    }, { timeout: 20000 });
    assert.deepEqual(probes.sort(), ['ipc:undefined', 'refused']);
    assert.equal(await app.exec('return document.querySelector(".zs-tab-html iframe").getAttribute("sandbox")'), 'allow-scripts');
    await app.holdsFor(() => !existsSync(join(workspace, 'pwned')));
  });

  it('copies a file handed over from outside into the workspace', async () => {
    const outside = mkdtempSync(join(tmpdir(), 'zemro-outside-'));
    const file = join(outside, 'report.pdf');
    writeFileSync(file, Buffer.concat([Buffer.from('%PDF-1.4\n'), Buffer.alloc(200_000, 7), Buffer.from('\n%%EOF\n')]));
    // A second start hands the file to the running program and ends.
    execFileSync(BINARY, [file], { env: app.env, stdio: 'ignore', timeout: 20000 });
    await app.waitFor(async () => (await tabKeys(app)).some((key) => key.startsWith('ext:')), { timeout: 30000 });
    await shown(app, '[data-outside-bar]');
    assert.equal(await app.exec('return document.querySelector("[data-outside-bar] span").textContent'), 'This file is not in the workspace. Changes are saved to the original file.');
    await click(app, '[data-outside-add]');
    const copy = await app.waitFor(async () => {
      const keys = await tabKeys(app);
      return !keys.some((key) => key.startsWith('ext:')) && keys.find((key) => key.endsWith('report.pdf'));
    }, { timeout: 30000 });
    execFileSync('cmp', [file, join(workspace, copy)]);
  });
});

describe('a file launched with the program before any workspace', () => {
  let app;
  let file;

  before(async () => {
    file = join(mkdtempSync(join(tmpdir(), 'zemro-launched-')), 'letter.txt');
    writeFileSync(file, 'Dear reader,\nthis came from outside.\n');
    app = await startProgram({ launch: file });
    await firstScreen(app);
  });

  after(async () => {
    await app?.close();
  });

  it('shows alone with its bar, and Close leaves the welcome page', async () => {
    await app.waitFor(async () => (await pageKind(app)) === 'outside', { timeout: 30000 });
    // The page may be drawn before the tab strip has its tab.
    assert.equal(await waitForValue(app, async () => (await tabKeys(app)).join('\n'), `ext:${file}`), `ext:${file}`);
    assert.match(await shownText(app, '[data-markdown-file] .zn-content'), /this came from outside/);
    assert.equal(await app.exec('return document.querySelector("[data-outside-bar] .zs-outside-notice").title'), file);
    assert.equal(await app.exec('return document.querySelector("[data-outside-add]")'), null);
    // Past the first start's tour (it ends on the account view), back to the file.
    await click(app, '[data-tour-overlay] .zs-tour-welcome .zs-btn-ghost');
    await waitForPath(app, '/account');
    await go(app, '/sources');
    await click(app, '[data-outside-close]');
    await app.waitFor(async () => (await pageKind(app)) === 'welcome', { timeout: 20000 });
    assert.deepEqual(await tabKeys(app), []);
  });
});

