// Workspace audio and video in the real program: curl against the media listener
// (its door, ranges and whole files), a <video> of the program's page playing an
// ffmpeg-made clip with its index at the end from a workspace folder and from a
// file the system opened, and a 2 GiB file served whole in bounded memory.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { closeSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { invokeOk, programPid, rssKiB, startProgram } from './lib/harness.mjs';
import { click } from './lib/ui.mjs';

const BIG = 10_000_000;

// A sparse file of `size` bytes with a few marked bytes, so ranges can be checked.
function sparse(path, size) {
  const fd = openSync(path, 'w');
  for (const at of [0, 9_000_000, 5_000_000, size - 1]) {
    if (at < size) writeSync(fd, Buffer.from([65 + (at % 26)]), 0, 1, at);
  }
  closeSync(fd);
}

// A 60-second H.264/AAC clip of about 30 MB; ffmpeg's default mp4 puts the index at the end.
function makeClip(path) {
  execFileSync('ffmpeg', ['-y', '-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=640x360:rate=25', '-f', 'lavfi',
    '-i', 'sine=frequency=440:sample_rate=44100', '-t', '60', '-vf', 'noise=alls=30:allf=t', '-c:v', 'libx264', '-preset',
    'ultrafast', '-b:v', '4200k', '-maxrate', '4300k', '-bufsize', '2000k', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-b:a',
    '96k', path]);
}

// Status, headers (lower-case names) and body file of one curl request.
function curl(args) {
  const dir = mkdtempSync(join(tmpdir(), 'zemro-curl-'));
  const out = execFileSync('curl', ['-s', '-D', join(dir, 'h'), '-o', join(dir, 'b'), '-w', '%{http_code}', ...args]).toString();
  const headers = {};
  for (const line of readFileSync(join(dir, 'h'), 'latin1').split('\r\n').slice(1)) {
    const colon = line.indexOf(':');
    if (colon > 0) headers[line.slice(0, colon).toLowerCase()] = line.slice(colon + 1).trim();
  }
  let body = Buffer.alloc(0);
  try {
    body = readFileSync(join(dir, 'b'));
  } catch {
    // No body written.
  }
  rmSync(dir, { recursive: true, force: true });
  return { status: Number(out), headers, body };
}

describe('workspace media in the program', () => {
  let app;
  let ws;
  let base;
  const outside = mkdtempSync(join(tmpdir(), 'zemro-media-'));
  const external = join(outside, 'opened clip.mp4');

  before(async () => {
    makeClip(external);
    app = await startProgram({ launch: external });
    ws = (await invokeOk(app, 'create_workspace', { name: 'Media Clips', inPicked: false })).workspacePath;
    mkdirSync(join(ws, 'My Videos'), { recursive: true });
    execFileSync('cp', [external, join(ws, 'My Videos', 'clip.mp4')]);
    sparse(join(ws, 'big.mp4'), BIG);
    base = await app.exec('return window.__ZEMRO_MEDIA__ && window.__ZEMRO_MEDIA__.base');
  });

  after(async () => {
    await app?.close();
    rmSync(outside, { recursive: true, force: true });
  });

  it('hands the page the listener base, frozen', async () => {
    assert.match(base, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/$/);
    assert.equal(await app.exec('return Object.isFrozen(window.__ZEMRO_MEDIA__)'), true);
  });

  it('answers curl by the door, the ranges and the whole file', () => {
    const big = `${base}big.mp4`;
    const host = new URL(base).host;
    const wrongToken = base.replace(/[0-9a-f]{32}/, '0'.repeat(32));
    const cases = [
      { args: ['-I', big], status: 200, length: '10000000' },  // curl writes the headers as the body
      { args: ['-r', '9000000-', big], status: 206, range: 'bytes 9000000-9999999/10000000', body: 1_000_000 },
      { args: ['-r', '-5000000', big], status: 206, range: 'bytes 5000000-9999999/10000000', body: 5_000_000 },
      { args: ['-r', '10000000-', big], status: 416, range: 'bytes */10000000', body: 0 },
      { args: [big], status: 200, length: '10000000', body: BIG },
      { args: [`${wrongToken}big.mp4`], status: 403, body: 0 },
      { args: ['-H', 'Host: example.com', big], status: 403, body: 0 },
      { args: ['-H', `Host: localhost:${new URL(base).port}`, big], status: 403, body: 0 },
      { args: [`http://${host}/big.mp4`], status: 403, body: 0 },
      { args: ['-X', 'POST', big], status: 405, body: 0 },
      { args: [`${base}notes.pdf`], status: 403, body: 0 },
      { args: [`${base}..%2F..%2Fbig.mp4`], status: 400, body: 0 },  // libsoup refuses a path that climbs
      { args: [`${base}${encodeURIComponent('ext:/nowhere/x.mp4')}`], status: 404, body: 0 },
      { args: [`${base}missing.mp4`], status: 404, body: 0 },
    ];
    for (const c of cases) {
      const got = curl(c.args);
      const what = c.args.join(' ');
      assert.equal(got.status, c.status, what);
      if (c.range) assert.equal(got.headers['content-range'], c.range, what);
      if (c.length) assert.equal(got.headers['content-length'], c.length, what);
      if (c.body !== undefined) assert.equal(got.body.length, c.body, what);
      assert.equal(got.headers['access-control-allow-origin'], undefined, what);
    }
    const tail = curl(['-r', '-5000000', big]).body;
    assert.equal(tail[0], 65 + (5_000_000 % 26));
    assert.equal(tail[tail.length - 1], 65 + ((BIG - 1) % 26));
    const whole = curl([`${base}${encodeURIComponent('My Videos/clip.mp4')}`]);
    assert.equal(whole.status, 200);
    assert.ok(whole.body.equals(readFileSync(join(ws, 'My Videos', 'clip.mp4'))), 'the whole clip, byte for byte');
  });

  for (const [what, path] of [
    ['a clip in a workspace folder', () => 'My Videos/clip.mp4'],
    ['a clip the system opened', () => `ext:${external}`],
  ]) {
    // Bounded: a page the engine leaves stuck fails this case in a minute, where a script
    // waiting on it would hold the file for minutes.
    it(`plays ${what} in a <video>, seeking`, { timeout: 60_000 }, async () => {
      const src = `${base}${encodeURIComponent(path())}`;
      // Started by a click, as a person starts a clip: WebKitGTK's player may report itself unmuted
      // after the element was muted, and audible playback that no gesture started is refused.
      const ready = await app.execAsync(
        `const v = document.createElement('video');
         v.muted = true;
         // Metadata only until played, as the media tab asks: a player that preloads the whole file
         // buffers it on disk, and WebKitGTK's player, sought while that download runs, can take it
         // for a buffering that never ends and stay paused after play().
         v.preload = 'metadata';
         v.src = arguments[0];
         document.body.appendChild(v);
         const b = document.createElement('button');
         b.id = 'zt-play';
         b.textContent = 'Play';
         b.style.cssText = 'position: fixed; left: 8px; top: 8px; z-index: 2147483647';
         document.body.appendChild(b);
         window.zemroTestVideo = v;
         // Seeks only once the player holds a frame, as the media tab does: a seek sent while
         // WebKitGTK's video sink prerolls can leave the page's main thread waiting for good.
         // The program never changes the rate, which the player applies as one more such seek.
         await new Promise((ok, fail) => { v.onloadeddata = ok; v.onerror = () => fail(new Error('error ' + v.error?.code)); });
         // WebKit's player pauses a play that starts during a seek: play once it is done.
         const seeked = new Promise((ok) => v.addEventListener('seeked', ok, { once: true }));
         v.currentTime = v.duration * 0.4;
         await seeked;
         b.onclick = () => { window.zemroTestPlay = v.play(); };
         return true;`,
        [src],
      );
      assert.equal(ready, true, JSON.stringify(ready));
      await click(app, '#zt-play');
      const played = await app.execAsync(
        `const v = window.zemroTestVideo;
         try {
           await window.zemroTestPlay;
           const half = v.duration / 2;
           await new Promise((ok, fail) => {
             v.ontimeupdate = () => { if (v.currentTime > half) ok(); };
             v.onerror = () => fail(new Error('error ' + v.error?.code));
           });
           return { duration: v.duration, time: v.currentTime, error: v.error };
         } finally {
           // Let go of the player before the next element asks for one.
           v.pause();
           v.removeAttribute('src');
           v.load();
           v.remove();
           document.getElementById('zt-play')?.remove();
         }`,
      );
      assert.equal(played.__thrown, undefined, JSON.stringify(played));
      assert.ok(Math.abs(played.duration - 60) < 1, JSON.stringify(played));
      assert.ok(played.time > 30, JSON.stringify(played));
      assert.equal(played.error, null);
    });
  }

  it('serves a 2 GiB file whole in bounded memory', async () => {
    const huge = join(ws, 'huge.mp4');
    const fd = openSync(huge, 'w');
    writeSync(fd, Buffer.from([1]), 0, 1, 2 * 1024 ** 3 - 1);
    closeSync(fd);
    const pid = programPid(app);
    const before = rssKiB(pid);
    let peak = before;
    const done = new Promise((resolve, reject) => {
      const child = spawn('curl', ['-s', '-o', '/dev/null', '-w', '%{http_code} %{size_download}', `${base}huge.mp4`]);
      let out = '';
      child.stdout.on('data', (d) => (out += d));
      child.on('error', reject);
      child.on('close', () => resolve(out));
    });
    const sampler = setInterval(() => (peak = Math.max(peak, rssKiB(pid))), 20);
    const out = await done;
    clearInterval(sampler);
    assert.equal(out, `200 ${2 * 1024 ** 3}`);
    assert.ok(peak - before < 64 * 1024, `resident memory rose by ${peak - before} KiB`);
    rmSync(huge);
  });
});
