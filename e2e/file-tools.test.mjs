// The workspace file tools through `zemro --mcp` with the official MCP SDK
// client, on a workspace made here: a long text read in three calls, a CSV, a
// scanned PDF answered as scanned and drawn as a PNG page, a video read
// through its subtitles of another letter case, a page id given as a path,
// paths leading out of the workspace answered as missing (also when opened),
// a file shown in the sources view, and the PDF pages read on the connection
// traced by a save.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { panelClient } from './lib/endpoint.mjs';
import { invokeOk, startProgram, waitUntil } from './lib/harness.mjs';
import { bundledRepository, databaseOf, samplePage, seedAndReload, sql } from './lib/pageSeed.mjs';
import { imageOnlyPdf, textPdf } from './lib/pdfFiles.mjs';
import { tabKeys } from './lib/sources.mjs';

const textOf = (result) => result.content.filter((item) => item.type === 'text').map((item) => item.text).join('');
const LONG = Array.from({ length: 100_000 }, (_, i) => String.fromCharCode(65 + (i % 26))).join('');
const VTT = 'WEBVTT\n\n00:00:02.000 --> 00:00:05.000\nWelcome to the talk\n\n01:00:07.000 --> 01:00:09.000\nOne hour in\n';

/** Width and height from a PNG's header. */
function pngSize(base64) {
  const bytes = Buffer.from(base64, 'base64');
  assert.equal(bytes.subarray(1, 4).toString('latin1'), 'PNG');
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

describe('the workspace file tools through the stdio bridge', () => {
  let app;
  let client;
  let ws;
  let outside;

  const call = (name, args) => client.callTool({ name, arguments: args });

  before(async () => {
    const code = await bundledRepository();
    app = await startProgram();
    ({ workspacePath: ws } = await invokeOk(app, 'create_workspace', { name: 'Files ws', inPicked: false }));
    mkdirSync(join(ws, 'notes'), { recursive: true });
    mkdirSync(join(ws, 'media'), { recursive: true });
    writeFileSync(join(ws, 'notes', 'long.txt'), LONG);
    writeFileSync(join(ws, 'notes', 'cities.csv'), 'city,note\r\n"Paris","two\r\nlines"\r\nRome,one\r\n');
    writeFileSync(join(ws, 'media', 'talk.mp4'), Buffer.alloc(64));
    writeFileSync(join(ws, 'media', 'Talk.VTT'), VTT);
    imageOnlyPdf(join(ws, 'scan.pdf'));
    textPdf(join(ws, 'book.pdf'), { pages: 60 });
    outside = mkdtempSync(join(tmpdir(), 'zemro-outside-'));
    writeFileSync(join(outside, 'secret.txt'), 'not for agents');
    symlinkSync(join(outside, 'secret.txt'), join(ws, 'notes', 'leak.txt'));
    await seedAndReload(app, code, {
      pages: [samplePage('n_0001_attn', 'Attention', 'Attention weighs the inputs.', { categoryPath: 'Machine learning' })],
      storage: { 'zemro.starterInbox': 'consumed' },
    });
    client = await panelClient(app);
  });

  after(async () => {
    await client?.close();
    await app?.close();
  });

  it('reads a 100,000-character file in three calls, the first by its absolute path', async () => {
    const first = await call('zemro_read_file', { path: join(ws, 'notes', 'long.txt') });
    assert.equal(first.isError, undefined, textOf(first));
    assert.deepEqual([first.structuredContent.path, first.structuredContent.next_offset], ['notes/long.txt', 40_000]);
    assert.match(textOf(first), /\n\n\[notes\/long\.txt continues: 60000 more characters\. Call zemro_read_file again with offset 40000\.\]$/);
    const second = await call('zemro_read_file', { path: 'notes/long.txt', offset: 40_000 });
    const third = await call('zemro_read_file', { path: 'notes/long.txt', offset: second.structuredContent.next_offset });
    assert.equal(third.structuredContent.next_offset, undefined);
    assert.equal(first.structuredContent.text + second.structuredContent.text + third.structuredContent.text, LONG);
  });

  it('shows a CSV as its header and rows, a quoted line break kept inside its row', async () => {
    const result = await call('zemro_read_file', { path: 'notes/cities.csv' });
    assert.equal(textOf(result), 'notes/cities.csv: 2 rows. Header and the first 2:\ncity,note\n"Paris","two\r\nlines"\nRome,one');
    assert.deepEqual([result.structuredContent.kind, result.structuredContent.row_count], ['table', 2]);
  });

  it('answers a scanned PDF as scanned, and draws one of its pages as a PNG at most 1,600 pixels long', async () => {
    const scanned = await call('zemro_read_file', { path: 'scan.pdf' });
    assert.equal(scanned.isError, true);
    assert.match(textOf(scanned), /^scan\.pdf is a scanned PDF: its pages are images with no text to read\./);
    assert.equal(scanned.structuredContent.scanned, true);
    const image = await call('zemro_read_file', { path: 'scan.pdf', page: 1, image: true });
    assert.equal(image.isError, undefined, textOf(image));
    assert.equal(textOf(image), 'scan.pdf: page 1 of 1, as an image (the page has no text).');
    const png = image.content.find((item) => item.type === 'image');
    assert.equal(png.mimeType, 'image/png');
    // The 400 x 500 point page at the largest scale, 2.
    assert.deepEqual(pngSize(png.data), [800, 1000]);
  });

  it('reads a video through the subtitle file beside it in another letter case', async () => {
    const result = await call('zemro_read_file', { path: 'media/talk.mp4' });
    assert.equal(result.isError, undefined, textOf(result));
    assert.equal(textOf(result), 'media/talk.mp4, transcript from media/Talk.VTT ([m:ss] = when the line is said):\n[0:02] Welcome to the talk\n[1:00:07] One hour in');
  });

  it('answers a page id given as a path, and every path leading out as not found', async () => {
    const page = await call('zemro_read_file', { path: 'n_0001_attn' });
    assert.equal(page.isError, true);
    assert.match(textOf(page), /^"n_0001_attn" is a wiki page's id, not a file\./);
    for (const path of ['../x', join(outside, 'secret.txt'), 'notes/leak.txt', '../Files ws/notes/long.txt']) {
      const result = await call('zemro_read_file', { path });
      assert.equal(result.isError, true, path);
      assert.match(textOf(result), /^No file ".*" in the workspace\./, path);
      assert.doesNotMatch(JSON.stringify(result), /not for agents/, path);
    }
    // Opening agrees with reading on the link that leads out: missing, and no tab.
    const link = await call('zemro_open_file', { path: 'notes/leak.txt' });
    assert.equal(link.isError, true);
    assert.match(textOf(link), /^No file "notes\/leak\.txt" in the workspace, so nothing was opened\./);
    assert.ok(!(await tabKeys(app)).includes('notes/leak.txt'));
  });

  it('searches the files and shows one in the sources view', async () => {
    const found = await call('zemro_search_files', { terms: ['cities.csv'] });
    assert.equal(found.isError, undefined, textOf(found));
    assert.equal(found.structuredContent.files[0].path, 'notes/cities.csv');
    const opened = await call('zemro_open_file', { path: 'notes/cities.csv' });
    assert.equal(textOf(opened), "Opened notes/cities.csv in Zemro's Files view; the user is looking at it now.");
    await waitUntil(async () => (await tabKeys(app)).includes('notes/cities.csv'), { what: 'the file open in a tab' });
    const missing = await call('zemro_open_file', { path: 'notes/citys.csv' });
    assert.equal(missing.isError, true);
    assert.match(textOf(missing), /^No file "notes\/citys\.csv" in the workspace, so nothing was opened\./);
  });

  it('traces the PDF pages read on this connection when notes are saved', async () => {
    const read = await call('zemro_read_file', { path: 'book.pdf', page: 3 });
    assert.equal(read.isError, undefined, textOf(read));
    assert.deepEqual(read.structuredContent.pages, [3, 60]);
    assert.match(read.structuredContent.text, /^--- page 3 ---\nTop line of page 3\nMiddle of page 3\nBottom line of page 3\n\n--- page 4 ---/);
    const saved = await call('zemro_save_notes', {
      nodes: [{ title: 'Book notes', category_path: 'Reading', summary: 'From the book', body_md: 'What the book says.' }],
    });
    assert.equal(saved.isError, undefined, textOf(saved));
    const db = databaseOf(app);
    const payload = JSON.parse(sql(db, "SELECT payload FROM agent_inbox WHERE status = 'pending' ORDER BY created_at DESC LIMIT 1"));
    const book = payload.trace.files.find((file) => file.path === 'book.pdf');
    assert.deepEqual(book.pages, Array.from({ length: 50 }, (_, i) => i + 3));
    const salt = await app.exec("return localStorage.getItem('zemro.desktop.traceSalt')");
    assert.equal(payload.trace.workspaceKey, createHash('sha256').update(`${salt}\n${ws}`).digest('hex').slice(0, 32));
    assert.ok(payload.trace.files.every((file) => !file.path.includes('..') && !file.path.startsWith('/')));
  });
});
