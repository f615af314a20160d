import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { invokeErr, invokeOk, sleep, startProgram } from './lib/harness.mjs';
import { newDialog, visibleWindows } from './lib/dialogs.mjs';

// Starts a picking command, answers the real folder dialog with the keyboard
// (a typed path, or Escape), and resolves to the command's answer.
async function answerFolderDialog(app, command, folder) {
  const before = visibleWindows();
  await app.exec(
    `window.__picked = null;
     window.__ZEMRO_IPC__.invoke(arguments[0], {}).then((v) => { window.__picked = { ok: v }; },
                                                       (e) => { window.__picked = { err: e }; });`,
    [command],
  );
  const dialog = await newDialog(app, before);
  await sleep(300);
  execFileSync('xdotool', ['windowfocus', '--sync', dialog]);
  if (folder === null) {
    execFileSync('xdotool', ['key', 'Escape']);
  } else {
    execFileSync('xdotool', ['key', 'ctrl+l']);
    await sleep(200);
    execFileSync('xdotool', ['type', `${folder}/`]);
    await sleep(200);
    execFileSync('xdotool', ['key', 'Return']);
  }
  return app.waitFor(() => app.exec('return window.__picked'));
}

describe('vault', () => {
  let app;
  let vault;
  let wiki;
  let sources;
  let configFile;
  const ok = (name, args) => invokeOk(app, name, args);
  const err = (name, args) => invokeErr(app, name, args);

  before(async () => {
    app = await startProgram();
    vault = join(app.home, 'Documents', 'Zemro');
    wiki = join(vault, 'Wiki');
    sources = join(vault, 'Sources');
    configFile = join(app.home, '.local', 'share', 'com.zemro.app', 'desktop.json');
  });
  after(async () => {
    await app?.close();
  });

  it('starts in an empty home with both roots made and remembered', async () => {
    assert.deepEqual(await ok('vault_status'), {
      folder: vault,
      wikiRoot: wiki,
      sourcesRoot: sources,
      workspace: null,
      workspacePath: null,
    });
    assert.ok(statSync(wiki).isDirectory());
    assert.ok(statSync(sources).isDirectory());
    assert.equal(
      readFileSync(configFile, 'utf8'),
      `{\n  "wikiRoot": ${JSON.stringify(wiki)},\n  "sourcesRoot": ${JSON.stringify(sources)}\n}`,
    );
    assert.deepEqual(await ok('list_recent_workspaces'), []);
  });

  it('creates, opens, forgets and closes workspaces', async () => {
    const notes = join(sources, 'Notes');
    const drafts = join(sources, 'Drafts');
    const created = await ok('create_workspace', { name: '  Notes ', inPicked: false });
    assert.equal(created.workspace, 'Notes');
    assert.equal(created.workspacePath, notes);
    assert.ok(statSync(notes).isDirectory());
    assert.equal(await err('create_workspace', { name: 'Notes', inPicked: false }), 'exists');
    assert.equal(await err('create_workspace', { name: 'bad.', inPicked: false }), 'invalid');
    assert.equal(await err('create_workspace', { name: 'x', inPicked: true }), 'notPicked');
    await ok('create_workspace', { name: 'Drafts', inPicked: false });

    assert.deepEqual(await ok('list_recent_workspaces'), [
      { name: 'Drafts', path: drafts, exists: true },
      { name: 'Notes', path: notes, exists: true },
    ]);
    const reopened = await ok('open_workspace', { path: `${notes}/` });
    assert.equal(reopened.workspacePath, notes);
    assert.equal(await err('open_workspace', { path: join(sources, 'Other') }), 'unknown');

    assert.equal(await ok('forget_workspace', { path: notes }), null);
    assert.equal((await ok('vault_status')).workspace, 'Notes');
    assert.equal(await err('open_workspace', { path: notes }), 'unknown');
    let saved = JSON.parse(readFileSync(configFile, 'utf8'));
    assert.deepEqual(saved.recent, [drafts]);
    assert.equal(saved.workspace, notes);

    assert.equal(await ok('close_workspace'), null);
    assert.equal((await ok('vault_status')).workspacePath, null);
    saved = JSON.parse(readFileSync(configFile, 'utf8'));
    assert.equal('workspace' in saved, false);
  });

  it('answers the refusals of the folder and relocation commands', async () => {
    assert.equal(await err('open_vault_folder', { which: 'workspace' }), 'noWorkspace');
    assert.equal(await err('open_vault_folder', { which: 'Wiki' }), 'unknown vault folder: Wiki');
    assert.equal(await err('open_picked_workspace'), 'notPicked');
    assert.equal(await err('relocate_vault'), 'notPicked');
  });

  it('reads and stamps page files', async () => {
    mkdirSync(join(wiki, 't_0001'), { recursive: true });
    const page = join(wiki, 't_0001', 'n_0001_abcd.md');
    writeFileSync(page, '---\ntitle: One\n---\nbody\n');
    const refs = [
      ['t_0001', 'n_0001_abcd'],
      ['t_0001', 'n_missing'],
      ['t_0001', '..'],
    ];
    assert.deepEqual(await ok('read_wiki_pages', { pages: refs }), ['---\ntitle: One\n---\nbody\n', '', '']);
    // Asked for compressed, the same entries come as their JSON text's zlib stream.
    const inflated = await app.execAsync(
      `const packed = await window.__ZEMRO_IPC__.invoke('read_wiki_pages', { pages: arguments[0], deflate: true });
       const stream = new Blob([packed]).stream().pipeThrough(new DecompressionStream('deflate'));
       return JSON.parse(await new Response(stream).text());`,
      [refs],
    );
    assert.deepEqual(inflated, ['---\ntitle: One\n---\nbody\n', '', '']);
    const [stamp, missing, invalid] = await ok('stat_wiki_pages', { pages: refs });
    const st = statSync(page, { bigint: true });
    assert.equal(stamp, `${st.mtimeNs}:${st.size}`);
    assert.deepEqual([missing, invalid], ['', '']);
    assert.ok(existsSync(page));
  });

  it('takes a folder from the system dialog and opens it once', async () => {
    const picked = join(app.home, 'Picked');
    mkdirSync(picked);
    assert.deepEqual(await answerFolderDialog(app, 'pick_workspace_folder', picked), { ok: picked });
    const opened = await ok('open_picked_workspace');
    assert.equal(opened.workspace, 'Picked');
    assert.equal(opened.workspacePath, picked);
    assert.equal(await err('open_picked_workspace'), 'notPicked');

    assert.deepEqual(await answerFolderDialog(app, 'pick_workspace_location', null), { ok: null });
    assert.equal(await err('create_workspace', { name: 'x', inPicked: true }), 'notPicked');
  });
});

describe('vault relocation', () => {
  let app;
  before(async () => {
    app = await startProgram();
  });
  after(async () => {
    await app?.close(); // ends the restarted program too: it stays in the driver's process group
  });

  it('moves the vault to the picked folder across a restart', async () => {
    const home = app.home;
    const oldVault = join(home, 'Documents', 'Zemro');
    const target = join(home, 'Elsewhere');
    const configFile = join(home, '.local', 'share', 'com.zemro.app', 'desktop.json');
    mkdirSync(join(oldVault, 'Wiki', 't_0001'), { recursive: true });
    writeFileSync(join(oldVault, 'Wiki', 't_0001', 'n_0001_abcd.md'), 'page');
    assert.ok('ok' in (await app.invoke('create_workspace', { name: 'Notes', inPicked: false })));
    mkdirSync(target);

    const preview = await answerFolderDialog(app, 'pick_vault_folder', target);
    assert.deepEqual(preview.ok, {
      folder: target,
      wikiRoot: join(target, 'Wiki'),
      sourcesRoot: join(target, 'Sources'),
      workspace: 'Notes',
      workspacePath: join(oldVault, 'Sources', 'Notes'),
    });

    // The call is never answered: the program ends and starts again.
    try {
      await app.exec("window.__ZEMRO_IPC__.invoke('relocate_vault', {}); return true;");
    } catch {
      // The page may be gone before the script returns.
    }
    const moved = await app.waitFor(
      () => {
        try {
          const saved = JSON.parse(readFileSync(configFile, 'utf8'));
          return saved.wikiRoot === join(target, 'Wiki') && !('pendingMoveFrom' in saved) ? saved : null;
        } catch {
          return null;
        }
      },
      { timeout: 20000 },
    );
    assert.deepEqual(moved, {
      wikiRoot: join(target, 'Wiki'),
      sourcesRoot: join(target, 'Sources'),
      workspace: join(target, 'Sources', 'Notes'),
      recent: [join(target, 'Sources', 'Notes')],
    });
    assert.equal(readFileSync(join(target, 'Wiki', 't_0001', 'n_0001_abcd.md'), 'utf8'), 'page');
    assert.equal(existsSync(join(oldVault, 'Wiki')), false);
    assert.equal(existsSync(join(oldVault, 'Sources')), false);
  });
});

describe('an unusable desktop.json', () => {
  const started = [];
  after(async () => {
    for (const app of started) await app.close();
  });

  // The program starts with the default folders either way, and says so in the main window.
  const cases = [
    { name: 'a torn file is kept beside it', make: (file) => writeFileSync(file, '{"wikiRoot":"/moved/Wi'), kept: true },
    { name: 'a folder in its place', make: (file) => mkdirSync(join(file, 'inside'), { recursive: true }), kept: false },
  ];
  for (const c of cases) {
    it(`starts with the defaults and tells the user: ${c.name}`, async () => {
      const home = mkdtempSync(join(tmpdir(), 'zemro-e2e-'));
      const data = join(home, '.local', 'share', 'com.zemro.app');
      mkdirSync(data, { recursive: true });
      const file = join(data, 'desktop.json');
      c.make(file);
      const app = await startProgram({ home });
      started.push(app);
      const notice = await app.waitFor(() => app.exec('return document.querySelector("[data-vault-notice]")?.textContent ?? null'), { timeout: 30000 });
      const status = await app.invoke('vault_status');
      assert.equal(status.ok.wikiRoot, join(home, 'Documents', 'Zemro', 'Wiki'));
      const kept = readdirSync(data).filter((name) => name.startsWith('desktop.json.broken-'));
      assert.deepEqual(status.ok.notice, { kind: 'configUnreadable', kept: c.kept ? join(data, kept[0]) : null });
      if (c.kept) {
        assert.equal(kept.length, 1);
        assert.equal(readFileSync(join(data, kept[0]), 'utf8'), '{"wikiRoot":"/moved/Wi');
        assert.ok(notice.includes(kept[0]), notice);
        assert.equal(JSON.parse(readFileSync(file, 'utf8')).wikiRoot, status.ok.wikiRoot);
      } else {
        assert.deepEqual(kept, []);
        assert.ok(statSync(file).isDirectory());
      }
    });
  }
});
