// Workspace files in the real program: a folder listed from the page equals what
// find prints, a text written from the page reads back and lands on disk whole,
// and a PDF arrives as bytes whose SHA-256 equals sha256sum's.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { invokeErr, invokeOk, startProgram } from './lib/harness.mjs';

describe('workspace files in the program', () => {
  let app;
  let ws;
  const ok = (name, args) => invokeOk(app, name, args);
  const err = (name, args) => invokeErr(app, name, args);

  before(async () => {
    app = await startProgram();
    const created = await ok('create_workspace', { name: 'Papers', inPicked: false });
    ws = created.workspacePath;
    mkdirSync(join(ws, 'notes', 'Drafts'), { recursive: true });
    writeFileSync(join(ws, 'notes', 'b.md'), 'bee');
    writeFileSync(join(ws, 'notes', 'A.md'), 'ay');
    writeFileSync(join(ws, 'notes', '.hidden.md'), 'not listed');
    execFileSync('touch', ['-d', '2024-05-01T10:00:00.123Z', join(ws, 'notes', 'b.md')]);
    const pdf = Buffer.concat([Buffer.from('%PDF-1.4\n'), Buffer.from(Array.from({ length: 70_000 }, (_, i) => (i * 7919) % 256))]);
    writeFileSync(join(ws, 'paper.pdf'), pdf);
  });

  after(async () => {
    await app?.close();
  });

  it('lists a folder from the page as find and stat see it', async () => {
    const listed = await ok('list_workspace', { dir: 'notes' });
    const found = execFileSync('find', [join(ws, 'notes'), '-mindepth', '1', '-maxdepth', '1', '-not', '-name', '.*', '-printf', '%f %y %T@\\n'])
      .toString()
      .trim()
      .split('\n')
      .map((line) => {
        const [name, type, time] = line.split(' ');
        const [s, frac] = time.split('.');
        return { name, path: `notes/${name}`, isDir: type === 'd', modified: Number(s) * 1000 + Number(frac.slice(0, 3)) };
      });
    const byName = (a, b) => a.name.localeCompare(b.name);
    assert.deepEqual([...listed].sort(byName), found.sort(byName));
    assert.deepEqual(listed.map((e) => e.name), ['Drafts', 'A.md', 'b.md']);
    assert.equal(listed.find((e) => e.name === 'b.md').modified, Date.parse('2024-05-01T10:00:00.123Z'));

    const tree = await ok('list_tree_folder', { dir: '', byTime: false });
    assert.deepEqual(tree.entries.map((e) => e.path), ['notes', 'paper.pdf']);
    assert.equal(tree.more, 0);
    assert.deepEqual(await ok('find_workspace_notes', { name: 'a', files: false }), ['notes/A.md']);
    assert.equal(await err('list_workspace', { dir: '../..' }), 'outside');
  });

  it('writes a text from the page and reads it back, whole on disk', async () => {
    const text = '\uFEFFSaved from the page: café, 数据\n';
    assert.equal(await ok('write_workspace_text', { path: 'notes/A.md', content: text }), null);
    assert.equal(await ok('read_workspace_file', { path: 'notes/A.md' }), text.slice(1));
    assert.equal(readFileSync(join(ws, 'notes', 'A.md'), 'utf8'), text);
    assert.deepEqual(readdirSync(join(ws, 'notes')).filter((n) => n.endsWith('.tmp')), []);
    const stamp = await ok('workspace_file_stamp', { path: 'notes/A.md' });
    assert.equal(stamp.size, Buffer.byteLength(text));
    assert.equal(await err('write_workspace_text', { path: 'notes/new.md', content: 'x' }), 'notFound');
  });

  it('answers a PDF as bytes whose SHA-256 equals sha256sum of the file', async () => {
    const got = await app.execAsync(
      `const bytes = await window.__ZEMRO_IPC__.invoke('read_workspace_pdf', { path: 'paper.pdf' });
       const digest = await crypto.subtle.digest('SHA-256', bytes);
       return {
         kind: Object.prototype.toString.call(bytes),
         size: bytes.byteLength,
         sha: Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join(''),
       };`,
    );
    const expected = execFileSync('sha256sum', [join(ws, 'paper.pdf')]).toString().split(' ')[0];
    assert.deepEqual(got, { kind: '[object ArrayBuffer]', size: 70_009, sha: expected });
    assert.equal(await err('read_workspace_pdf', { path: 'notes/b.md' }), 'notPdf');
  });
});
