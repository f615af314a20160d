// Attachments in the real program: files put on the clipboard by xclip or picked
// in the system's file dialog are staged and copied into the workspace, files
// dragged from a GTK drag source reach the page's drag events and the last drop,
// pasted bytes arrive as raw bodies, and the largest attachment (1 GiB) is
// byte-identical with its progress events spaced out.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomFillSync } from 'node:crypto';
import { closeSync, mkdtempSync, openSync, readFileSync, realpathSync, rmSync, writeFileSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { copyFiles, putOnClipboard } from './lib/clipboard.mjs';
import { answerOpenDialog } from './lib/dialogs.mjs';
import { dragFiles, programWindowBox } from './lib/fileDrag.mjs';
import { invokeErr, invokeOk, programPid, startProgram } from './lib/harness.mjs';

describe('attachments in the program', () => {
  let app;
  let dir;
  let ws;
  const ok = (name, args) => invokeOk(app, name, args);
  const err = (name, args) => invokeErr(app, name, args);

  before(async () => {
    dir = realpathSync(mkdtempSync(join(tmpdir(), 'zemro-attach-')));
    app = await startProgram();
    ws = realpathSync((await ok('create_workspace', { name: 'Attach', inPicked: false })).workspacePath);
  });

  after(async () => {
    await app?.close();
    rmSync(dir, { recursive: true, force: true });
  });

  it('stages the files copied to the clipboard and attaches them', async () => {
    writeFileSync(join(dir, 'report.pdf'), '%PDF-1.4 report');
    writeFileSync(join(dir, 'notes one.txt'), 'notes');
    await copyFiles(app, [join(dir, 'report.pdf'), join(dir, 'notes one.txt'), dir]);
    assert.deepEqual(await ok('attach_clipboard'), {
      count: 2,
      conflicts: [],
      folders: [dir.split('/').pop()],
      tooLarge: [],
    });
    assert.deepEqual(await ok('attach_pending', { onConflict: 'keepBoth' }), {
      copied: ['Attachments/report.pdf', 'Attachments/notes one.txt'],
      skipped: [],
    });
    execFileSync('cmp', [join(dir, 'report.pdf'), join(ws, 'Attachments', 'report.pdf')]);
    // The same files again: both names are taken now.
    await copyFiles(app, [join(dir, 'report.pdf')]);
    assert.deepEqual((await ok('attach_clipboard')).conflicts, ['report.pdf']);
    assert.match(await err('attach_pending', { onConflict: 'overwrite' }), /`keepBoth`/);
    assert.deepEqual(await ok('check_attachments'), { count: 1, conflicts: ['report.pdf'], folders: [], tooLarge: [] });
    // A clipboard holding text only has no file list.
    await putOnClipboard(app, 'plain text');
    assert.equal(await ok('attach_clipboard'), null);
  });

  it('stages the file picked in the system dialog, and keeps the staging when the dialog is cancelled', async () => {
    writeFileSync(join(dir, 'picked one.txt'), 'picked');
    assert.deepEqual(await answerOpenDialog(app, 'pick_attachments', join(dir, 'picked one.txt')), {
      ok: { count: 1, conflicts: [], folders: [], tooLarge: [] },
    });
    assert.deepEqual(await answerOpenDialog(app, 'pick_attachments', null), { ok: null });
    assert.deepEqual(await ok('attach_pending', { onConflict: 'keepBoth' }), {
      copied: ['Attachments/picked one.txt'],
      skipped: [],
    });
    execFileSync('cmp', [join(dir, 'picked one.txt'), join(ws, 'Attachments', 'picked one.txt')]);
  });

  it('imports files dragged from another program once per drop', async () => {
    const folder = join(dir, 'Dropped');
    execFileSync('mkdir', ['-p', join(folder, '.git')]);
    writeFileSync(join(folder, 'paper.pdf'), '%PDF-1.4 paper');
    writeFileSync(join(folder, 'notes.txt'), 'notes');
    writeFileSync(join(folder, 'tool.exe'), 'MZ');
    writeFileSync(join(folder, '.git', 'config'), 'x');
    writeFileSync(join(dir, 'single.md'), '# single');
    const paths = [folder, join(dir, 'single.md')];
    assert.equal(await err('import_dropped', { dir: '', paths }), 'nothingDropped');
    await app.execAsync(`
      window.__drags = [];
      await window.__ZEMRO_IPC__.invoke('plugin:event|listen', { event: 'webview-drag-drop' });
      await window.__ZEMRO_IPC__.listen('webview-drag-drop', (e) => window.__drags.push(e.payload));`);
    const box = programWindowBox(app, programPid(app));
    const middle = { x: box.x + Math.floor(box.width / 2), y: box.y + Math.floor(box.height / 2) };
    await dragFiles(app, paths, middle);
    // A later drag that leaves without dropping changes nothing.
    await dragFiles(app, [join(dir, 'report.pdf')], middle, { leave: true });
    await app.waitFor(async () => (await app.exec('return window.__drags.at(-1)?.type')) === 'leave' || null);
    const drags = await app.exec('return window.__drags');
    const types = drags.map((d) => d.type).filter((t, i, all) => t !== 'over' || all[i - 1] !== 'over');
    assert.deepEqual(types, ['enter', 'over', 'drop', 'enter', 'over', 'leave']);
    assert.deepEqual(drags[0].paths, paths);
    const drop = drags.find((d) => d.type === 'drop');
    assert.deepEqual(drop.paths, paths);
    const scale = await app.exec('return window.devicePixelRatio');
    assert.ok(Math.abs(drop.position.x - (middle.x - box.x) * scale) <= 2 * scale, JSON.stringify(drop.position));
    assert.ok(Math.abs(drop.position.y - (middle.y - box.y) * scale) <= 2 * scale, JSON.stringify(drop.position));
    assert.deepEqual(drags.find((d) => d.type === 'leave').paths, []);
    let answer;
    await app.waitFor(async () => {
      answer = await app.invoke('import_dropped', { dir: '', paths });
      return answer.err !== 'nothingDropped' || null;
    }, { timeout: 5000 }).catch(() => {});
    assert.deepEqual(answer.ok, { copied: ['Dropped', 'single.md'], skipped: ['tool.exe'] });
    assert.equal(await err('import_dropped', { dir: '', paths }), 'nothingDropped');
    const expected = join(dir, 'expected');
    execFileSync('mkdir', ['-p', expected]);
    writeFileSync(join(expected, 'paper.pdf'), '%PDF-1.4 paper');
    writeFileSync(join(expected, 'notes.txt'), 'notes');
    execFileSync('diff', ['-r', expected, join(ws, 'Dropped')]);
  });

  it('takes pasted files as raw bodies', async () => {
    const pasted = await app.execAsync(`
      const ipc = window.__ZEMRO_IPC__;
      const send = (index, name, text) => ipc.invoke('stage_pasted', new TextEncoder().encode(text),
        { headers: { 'x-index': index, 'x-name': name } });
      await send('0', 'shot.png', 'first');
      await send('1', 'shot.png', 'second');
      const image = await ipc.invoke('save_pasted_image', new TextEncoder().encode('img'),
        { headers: { 'x-name': encodeURIComponent('my shot.png') } });
      return { image, summary: await ipc.invoke('check_attachments') };`);
    assert.deepEqual(pasted, {
      image: 'Attachments/my shot.png',
      summary: { count: 2, conflicts: [], folders: [], tooLarge: [] },
    });
    assert.deepEqual(await ok('attach_pending', { onConflict: 'keepBoth' }), {
      copied: ['Attachments/shot.png', 'Attachments/shot (1).png'],
      skipped: [],
    });
    assert.equal(readFileSync(join(ws, 'Attachments', 'shot (1).png'), 'utf8'), 'second');
    assert.equal(readFileSync(join(ws, 'Attachments', 'my shot.png'), 'utf8'), 'img');
  });

  it('copies 1 GiB identically with progress at most every 100 ms', async () => {
    const big = join(dir, 'big.bin');
    const fd = openSync(big, 'w');
    const chunk = Buffer.alloc(1 << 20);
    for (let i = 0; i < 1024; i++) writeSync(fd, randomFillSync(chunk));
    closeSync(fd);
    await copyFiles(app, [big]);
    assert.equal((await ok('attach_clipboard')).count, 1);
    const got = await app.execAsync(`
      const ipc = window.__ZEMRO_IPC__;
      const events = [];
      await ipc.invoke('plugin:event|listen', { event: 'attach-progress' });
      const stop = await ipc.listen('attach-progress', (e) => events.push(e.payload));
      const started = performance.now();
      const answer = await ipc.invoke('attach_pending', { onConflict: 'keepBoth' });
      const span = performance.now() - started;
      await new Promise((r) => setTimeout(r, 200));
      stop();
      return { answer, events, span };`);
    assert.deepEqual(got.answer, { copied: ['Attachments/big.bin'], skipped: [] });
    // A copy of 1 GiB lasts longer than one interval, even inside the kernel, so progress shows.
    assert.ok(got.events.length >= 1, 'no attach-progress event');
    execFileSync('cmp', [big, join(ws, 'Attachments', 'big.bin')]);
    let done = 0;
    for (const e of got.events) {
      assert.equal(e.name, 'big.bin');
      assert.equal(e.total, 1024 * 1048576);
      assert.ok(e.done > done && e.done <= e.total, JSON.stringify(e));
      done = e.done;
    }
    // Sent at least 100 ms apart: no more events than intervals in the copy. Their arrival
    // times in the page say nothing of it, since a busy page takes two in one turn.
    const most = Math.floor(got.span / 100) + 1;
    assert.ok(got.events.length <= most, `${got.events.length} events in ${Math.round(got.span)} ms`);
  });
});
