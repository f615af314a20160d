// Entry operations in the real program: a PDF handed over at launch is copied into
// the workspace twice under free names, byte for byte, and the reveals reach the
// opener (written to its log in test builds), the wiki's with no workspace open.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { invokeErr, invokeOk, startProgram } from './lib/harness.mjs';

describe('workspace entries in the program', () => {
  let app;
  let dir;
  let pdf;
  const ok = (name, args) => invokeOk(app, name, args);
  const err = (name, args) => invokeErr(app, name, args);
  const openerLog = () => {
    try {
      return readFileSync(join(app.home, 'opener.log'), 'utf8');
    } catch {
      return '';
    }
  };

  before(async () => {
    dir = realpathSync(mkdtempSync(join(tmpdir(), 'zemro-entries-')));
    pdf = join(dir, 'a.pdf');
    writeFileSync(pdf, Buffer.concat([Buffer.from('%PDF-1.4\n'), Buffer.from(Array.from({ length: 40_000 }, (_, i) => (i * 31) % 256))]));
    app = await startProgram({ launch: pdf });
  });

  after(async () => {
    await app?.close();
    rmSync(dir, { recursive: true, force: true });
  });

  it('reveals a wiki entry while no workspace is open', async () => {
    const status = await ok('vault_status');
    assert.equal(status.workspace, null);
    assert.equal(await err('reveal_workspace_entry', { path: '' }), 'noWorkspace');
    assert.equal(await ok('reveal_wiki_entry', { path: '' }), null);
    await app.waitFor(() => openerLog().includes(`reveal ${realpathSync(status.wikiRoot)}\n`));
    assert.equal(await err('reveal_wiki_entry', { path: '../x' }), 'outside');
  });

  it('adds the opened file twice, each copy identical to it', async () => {
    // The front end may have taken the launch file first; the key is known either way.
    await app.invoke('take_opened_files');
    const key = `ext:${pdf}`;
    assert.equal(await err('add_opened_to_workspace', { key }), 'noWorkspace');
    const ws = realpathSync((await ok('create_workspace', { name: 'Entries', inPicked: false })).workspacePath);
    assert.equal(await ok('add_opened_to_workspace', { key }), 'a.pdf');
    assert.equal(await ok('add_opened_to_workspace', { key }), 'a (1).pdf');
    execFileSync('cmp', [pdf, join(ws, 'a.pdf')]);
    execFileSync('cmp', [pdf, join(ws, 'a (1).pdf')]);
    assert.equal(await err('add_opened_to_workspace', { key: 'ext:/not/handed/out.pdf' }), 'notOpened');

    assert.equal(await ok('reveal_workspace_entry', { path: 'a (1).pdf' }), null);
    await app.waitFor(() => openerLog().includes(`reveal ${join(ws, 'a (1).pdf')}\n`));
  });

  it('creates, renames, moves and deletes entries on disk', async () => {
    const ws = realpathSync((await ok('vault_status')).workspacePath);
    assert.equal(await ok('create_workspace_folder', { dir: '', name: 'Drafts' }), 'Drafts');
    assert.equal(await ok('create_workspace_note', { dir: 'Drafts/', name: '  Ideas ' }), 'Drafts/Ideas.md');
    assert.equal(await ok('create_workspace_drawing', { dir: '', name: 'Sketch' }), 'Sketch.excalidraw');
    assert.equal(readFileSync(join(ws, 'Sketch.excalidraw'), 'utf8').length, 101);
    assert.equal(await err('create_workspace_note', { dir: 'Drafts', name: 'Ideas' }), 'exists');
    assert.equal(await ok('rename_workspace_entry', { path: 'a.pdf', name: 'paper' }), 'paper.pdf');
    assert.equal(await ok('move_workspace_entry', { path: 'paper.pdf', dir: 'Drafts' }), 'Drafts/paper.pdf');
    execFileSync('cmp', [pdf, join(ws, 'Drafts', 'paper.pdf')]);
    assert.equal(await ok('delete_workspace_entry', { path: 'Drafts' }), null);
    const left = execFileSync('find', [ws, '-mindepth', '1', '-printf', '%P\\n']).toString().trim().split('\n').sort();
    assert.deepEqual(left, ['Sketch.excalidraw', 'a (1).pdf']);
  });
});
