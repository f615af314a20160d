import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { bundledModule } from './lib/bundles.mjs';
import { startProgram } from './lib/harness.mjs';

describe('built-in facilities', () => {
  let app;
  const openerLog = () => {
    try {
      return readFileSync(join(app.home, 'opener.log'), 'utf8');
    } catch {
      return '';
    }
  };

  before(async () => {
    app = await startProgram();
  });
  after(async () => {
    await app?.close();
  });

  it('writes a row with the SQL facility that the sqlite3 tool reads from the file', async () => {
    const db = 'sqlite:zemro.db';
    assert.deepEqual(await app.invoke('plugin:sql|load', { db }), { ok: db });
    const created = await app.invoke('plugin:sql|execute', {
      db,
      query: 'CREATE TABLE IF NOT EXISTS e2e_notes (id INTEGER PRIMARY KEY, title TEXT NOT NULL, n INTEGER);' +
        'INSERT INTO e2e_notes (title, n) VALUES ($1, $2)',
      values: ['Grüße aus dem Test', 42],
    });
    assert.equal(created.ok.rowsAffected, 1);
    const file = join(app.home, '.local/share/com.zemro.app/zemro.db');
    const out = execFileSync('sqlite3', ['-cmd', '.timeout 5000', file, 'SELECT id, title, n FROM e2e_notes'], { encoding: 'utf8' });
    assert.equal(out, `${created.ok.lastInsertId}|Grüße aus dem Test|42\n`);
    assert.deepEqual(await app.invoke('plugin:sql|select', { db, query: 'SELECT title, n FROM e2e_notes', values: [] }), {
      ok: [{ title: 'Grüße aus dem Test', n: 42 }],
    });
    // A failing script takes back what it began.
    const failed = await app.invoke('plugin:sql|execute', {
      db,
      query: "BEGIN IMMEDIATE; DELETE FROM e2e_notes; INSERT INTO e2e_notes (title) VALUES (NULL); COMMIT;",
      values: [],
    });
    assert.deepEqual(failed, { err: 'NOT NULL constraint failed: e2e_notes.title' });
    assert.equal(execFileSync('sqlite3', ['-cmd', '.timeout 5000', file, 'SELECT count(*) FROM e2e_notes'], { encoding: 'utf8' }), '1\n');
    // Only the program's own database opens.
    for (const other of ['sqlite:other.db', 'sqlite:/tmp/zemro.db', 'sqlite:../zemro.db']) {
      assert.ok((await app.invoke('plugin:sql|load', { db: other })).err, other);
    }
  });

  it('carries a large compact read compressed, and the page reads back the rows the plain answer holds', async () => {
    const code = await bundledModule('src/desktop/sql.ts', 'ZemroSql');
    const got = await app.execAsync(
      `${code}
       const db = await ZemroSql.Database.load('sqlite:zemro.db');
       await db.execute("CREATE TABLE e2e_many (k INTEGER PRIMARY KEY, v TEXT, n REAL);" +
         "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 4000) " +
         "INSERT INTO e2e_many SELECT i, 'Grüße ' || hex(randomblob(24)) || ' \u4f60 ' || char(34, 10), i / 8.0 FROM s");
       const query = 'SELECT k, v, n, NULL AS none FROM e2e_many ORDER BY k';
       const plain = await window.__ZEMRO_IPC__.invoke('plugin:sql|select', { db: db.path, query, values: [], shape: 'lists' });
       const packed = await window.__ZEMRO_IPC__.invoke('plugin:sql|select', { db: db.path, query, values: [], shape: 'lists', deflate: true });
       const lists = await db.selectLists(query);
       return { same: JSON.stringify(lists) === JSON.stringify(plain), rows: lists.rows.length, first: lists.rows[0], columns: lists.columns,
                packed: packed instanceof ArrayBuffer ? packed.byteLength : -1, plain: JSON.stringify(plain).length };`,
    );
    assert.equal(got.same, true);
    assert.equal(got.rows, 4000);
    assert.deepEqual(got.columns, ['k', 'v', 'n', 'none']);
    assert.match(got.first[1], /^Grüße [0-9A-F]{48} 你 "\n$/);
    assert.deepEqual([got.first[0], got.first[2], got.first[3]], [1, 0.125, null]);
    // What crossed was the compressed stream, not the text.
    assert.ok(got.packed > 0 && got.packed < got.plain / 2, `${got.packed} of ${got.plain} bytes`);
  });

  it('refuses what the permission table does not grant', async () => {
    for (const key of [
      'plugin:window|hide',
      'plugin:window|show',
      'plugin:window|set_size',
      'plugin:window|center',
      'plugin:opener|open_path',
      'plugin:dialog|message',
      'plugin:dialog|open',
      'plugin:log|log',
    ]) {
      assert.deepEqual(await app.invoke(key, { path: '/etc', label: 'main' }), { err: `${key} not allowed` });
    }
    assert.deepEqual(await app.invoke('plugin:window|is_visible'), { ok: true });
    assert.equal(openerLog(), '');
    // The page's built-in questions go to the dialog facility and are refused there.
    const asked = await app.execAsync(`
      const alerted = window.alert('hello');
      let confirmed;
      try { confirmed = { ok: await window.confirm('sure?') }; } catch (e) { confirmed = { err: e }; }
      return { alerted: alerted === undefined, confirmed };`);
    assert.deepEqual(asked, { alerted: true, confirmed: { err: 'plugin:dialog|confirm not allowed' } });
  });

  it('lets the page work its own window and zoom', async () => {
    assert.deepEqual(await app.exec('return window.__ZEMRO_WINDOW__.label'), 'main');
    for (const [key, args] of [
      ['plugin:window|minimize', {}],
      ['plugin:window|unminimize', {}],
      ['plugin:window|set_min_size', { value: { width: 1056, height: 720 } }],
      ['plugin:webview|set_webview_zoom', { value: 1.2 }],
      ['plugin:webview|set_webview_zoom', { value: 1 }],
      ['plugin:window|set_min_size', { value: { width: 880, height: 600 } }],
    ]) {
      assert.deepEqual(await app.invoke(key, args), { ok: null }, key);
    }
    assert.equal(typeof (await app.invoke('plugin:window|is_maximized')).ok, 'boolean');
    const size = (await app.invoke('plugin:window|inner_size')).ok;
    assert.ok(size.width >= 1056 && size.height >= 720, JSON.stringify(size));
    assert.deepEqual(await app.invoke('plugin:window|get_all_windows'), { ok: ['main'] });
    assert.ok((await app.invoke('plugin:webview|set_webview_zoom', { value: 0 })).err);
    assert.deepEqual(await app.invoke('plugin:window|minimize', { label: 'web-1' }), { err: 'window not found: web-1' });
  });

  it('opens only web, mail and phone addresses, links included', async () => {
    assert.deepEqual(await app.invoke('plugin:opener|open_url', { url: 'https://example.test/a?b=1' }), { ok: null });
    assert.deepEqual(await app.invoke('plugin:opener|open_url', { url: 'mailto:someone@example.test' }), { ok: null });
    for (const url of ['file:///etc/passwd', 'javascript:alert(1)', 'zemro://localhost/index.html']) {
      assert.deepEqual(await app.invoke('plugin:opener|open_url', { url }), { err: `not allowed to open ${url}` });
    }
    const before = await app.url();
    await app.exec(`
      const a = document.createElement('a');
      a.href = 'https://example.test/from-a-link';
      a.target = '_blank';
      a.textContent = 'out';
      document.body.appendChild(a);
      a.click();
      a.remove();`);
    await app.waitFor(() => openerLog().includes('from-a-link'));
    assert.equal(await app.url(), before);
    assert.equal(
      openerLog(),
      'open https://example.test/a?b=1\nopen mailto:someone@example.test\nopen https://example.test/from-a-link\n',
    );
  });

  it('carries events to the program windows', async () => {
    const got = await app.execAsync(`
      const ipc = window.__ZEMRO_IPC__;
      const heard = [];
      const id = await ipc.invoke('plugin:event|listen', { event: 'e2e-ping' });
      const stop = await ipc.listen('e2e-ping', (e) => heard.push(e.payload));
      await ipc.invoke('plugin:event|emit', { event: 'e2e-ping', payload: { n: 1, text: 'ä' } });
      await ipc.invoke('plugin:event|emit_to', { target: 'main', event: 'e2e-ping', payload: 2 });
      const refused = [];
      for (const args of [{ target: 'web-1', event: 'e2e-ping' }, { target: 'main', event: 'bad name' }]) {
        try { await ipc.invoke('plugin:event|emit_to', args); } catch (e) { refused.push(e); }
      }
      for (let i = 0; i < 50 && heard.length < 2; i++) await new Promise((r) => setTimeout(r, 20));
      stop();
      await ipc.invoke('plugin:event|unlisten', { event: 'e2e-ping', eventId: id });
      return { id: typeof id, heard, refused };`);
    assert.deepEqual(got, {
      id: 'number',
      heard: [{ n: 1, text: 'ä' }, 2],
      refused: ['invalid event target', 'invalid event name'],
    });
  });

  it('keeps the file system to the vault roots', async () => {
    for (const path of ['/etc/hostname', join(app.home, 'Documents')]) {
      assert.deepEqual(await app.invoke('plugin:fs|read_text_file', { path }), { err: `forbidden path: ${path}` });
    }
    assert.deepEqual(await app.invoke('plugin:fs|exists', { path: 'relative.md' }), {
      err: 'not an absolute path: relative.md',
    });
    const status = await app.invoke('vault_status');
    assert.ok(status.ok, `vault_status answered ${JSON.stringify(status)}`);
    const { wikiRoot } = status.ok;
    const page = join(wikiRoot, 'e2e-facility.md');
    assert.deepEqual(await app.invoke('plugin:fs|write_text_file', { path: page, data: '# Grüße\n' }), { ok: null });
    const text = await app.execAsync(
      `return new TextDecoder().decode(await window.__ZEMRO_IPC__.invoke('plugin:fs|read_text_file', { path: arguments[0] }));`,
      [page],
    );
    assert.equal(text, '# Grüße\n');
    const escape = join(wikiRoot, '..', '..', '..', '.local', 'share', 'com.zemro.app', 'zemro.db');
    assert.deepEqual(await app.invoke('plugin:fs|read_text_file', { path: escape }), { err: `forbidden path: ${escape}` });
    assert.deepEqual(await app.invoke('plugin:fs|remove', { path: page }), { ok: null });
  });

  it('answers the application, path and notification facilities', async () => {
    assert.deepEqual(await app.invoke('plugin:app|name'), { ok: 'Zemro' });
    assert.deepEqual(await app.invoke('plugin:app|version'), { ok: '0.1.12' });
    assert.deepEqual(await app.invoke('plugin:app|identifier'), { ok: 'com.zemro.app' });
    assert.deepEqual(await app.invoke('plugin:path|join', { paths: ['/a', 'b/../c', 'd.md'] }), { ok: '/a/c/d.md' });
    assert.deepEqual(await app.invoke('plugin:path|resolve_directory', { directory: 'appData' }), {
      ok: join(app.home, '.local/share/com.zemro.app'),
    });
    assert.deepEqual(await app.exec('return [Notification.permission, typeof new Notification("t", { body: "b" }).close]'), [
      'granted',
      'function',
    ]);
  });
});
