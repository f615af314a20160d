// The volume tools through `zemro --mcp <file> --panel win-N` with the official
// MCP SDK client, for an agent whose conversation is in an application window:
// what that window shows, pages opened in it, a switch of volume that waits for
// the user's answer in the main window (checked in zemro.db with sqlite3), a
// rename without asking, and the window gone.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { panelClient } from './lib/endpoint.mjs';
import { startProgram } from './lib/harness.mjs';
import { bundledRepository, click, databaseOf, samplePage, seedAndReload, sql } from './lib/pageSeed.mjs';
import { firstScreen, openAppWindow, shown, waitForPath } from './lib/ui.mjs';

const CURRENT = { id: 't_0001', name: 'Physics', status: 'active', createdAt: '2024-01-01T00:00:00.000Z', archivedAt: null };
const SHELF = { id: 't_0009_shlf', name: 'Old notes', status: 'archived', createdAt: '2023-01-01T00:00:00.000Z', archivedAt: '2023-05-02T00:00:00.000Z' };
const pages = [
  samplePage('n_0101_entr', 'Entropy', 'Entropy measures disorder.', { categoryPath: 'Heat' }),
  samplePage('n_0102_frc1', 'Force', 'Force in mechanics.', { categoryPath: 'Mechanics' }),
  samplePage('n_0103_frc2', 'Force', 'Force in fields.', { categoryPath: 'Fields' }),
  samplePage('n_0104_drop', 'Dropout', 'Dropout switches units off.', { categoryPath: 'Learning', treeId: SHELF.id }),
];

const textOf = (result) => result.content.map((item) => item.text).join('');

describe('the volume tools for a conversation in an application window', () => {
  let app;
  let client;
  let db;
  let mainHandle;
  let winHandle;
  let label;

  const inWindow = async (handle, work) => {
    await app.request('POST', '/window', { handle });
    try {
      return await work();
    } finally {
      await app.request('POST', '/window', { handle: mainHandle });
    }
  };

  before(async () => {
    const code = await bundledRepository();
    app = await startProgram();
    db = databaseOf(app);
    await firstScreen(app);
    const put = await app.execAsync(
      `${code} const repo = new ZemroRepository.DesktopRepository(); for (const v of arguments[0]) await repo.upsertTree(v); return true;`,
      [[CURRENT, SHELF]],
    );
    assert.equal(put, true, JSON.stringify(put));
    await seedAndReload(app, code, { pages, storage: { 'zemro.starterInbox': 'consumed' } });
    mainHandle = await app.request('GET', '/window');
    const before = (await app.invoke('app_window_labels')).ok;
    winHandle = await openAppWindow(app, '/node/n_0101_entr');
    label = (await app.invoke('app_window_labels')).ok.find((l) => !before.includes(l));
    assert.match(label, /^win-\d+$/);
    await inWindow(winHandle, async () => {
      await firstScreen(app);
      await waitForPath(app, '/node/n_0101_entr', 30000);
    });
    client = await panelClient(app, 'claude-code', label);
  });

  after(async () => {
    await client?.close();
    await app?.close();
  });

  it("lists the volumes with the page open in the conversation's window", async () => {
    const result = await client.callTool({ name: 'zemro_list_volumes', arguments: {} });
    assert.equal(result.isError, undefined, textOf(result));
    assert.equal(
      textOf(result),
      "The user's volumes on this computer. New pages and edits only ever go into the current volume; shelved volumes are read-only until the user brings one back (zemro_manage_volume).\n" +
        '- CURRENT "Physics" [id: t_0001] 3 pages, 497 of 500 left. Chapters: Heat (1), Mechanics (1), Fields (1)\n' +
        '- Shelved "Old notes", shelved 2023-05-02 [id: t_0009_shlf] 1 pages. Chapters: Learning (1)\n\n' +
        'The user has the page "Entropy" [id: n_0101_entr] open.',
    );
    assert.deepEqual(result.structuredContent.screen.page, {
      id: 'n_0101_entr',
      title: 'Entropy',
      category_path: 'Heat',
      volume_id: 't_0001',
      volume: 'Physics',
      in_current_volume: true,
      read_only: false,
    });
  });

  it('opens a page by title in that window; a title found twice opens nothing; a shelved page opens read-only', async () => {
    const twice = await client.callTool({ name: 'zemro_open_page', arguments: { title: 'Force' } });
    assert.equal(
      textOf(twice),
      'Several pages are titled "Force":\n' +
        '- "Force" [id: n_0102_frc1] chapter "Mechanics", current volume\n' +
        '- "Force" [id: n_0103_frc2] chapter "Fields", current volume\n' +
        'Nothing was opened. Ask the user which one they mean, then call again with its id.',
    );
    assert.equal(twice.structuredContent.opened, false);

    const shelved = await client.callTool({ name: 'zemro_open_page', arguments: { title: 'dropout' } });
    assert.equal(
      textOf(shelved),
      'Opened "Dropout" [id: n_0104_drop] for the user. It is in a shelved volume, "Old notes": read-only, no quizzes. ' +
        'To change it or quiz on it, the user must first bring that volume back (zemro_manage_volume); ask them before you do.',
    );
    assert.deepEqual(shelved.structuredContent.screen.page.read_only, true);
    await inWindow(winHandle, () => waitForPath(app, '/node/n_0104_drop'));
    // The main window stayed where it was.
    assert.notEqual(await app.exec('return location.pathname'), '/node/n_0104_drop');

    const listed = await client.callTool({ name: 'zemro_list_volumes', arguments: {} });
    assert.match(textOf(listed), /The user has the page "Dropout" \[id: n_0104_drop\] open \(a shelved, read-only page\)\.$/);
  });

  it('brings a volume back only when the user confirms in the main window, and renames without asking', async () => {
    const ask = () => client.callTool({ name: 'zemro_manage_volume', arguments: { action: 'activate', volume: 'Old notes' } });
    const status = () => sql(db, `SELECT id, status FROM trees ORDER BY id`);
    const seeded = status();

    let pending = ask();
    await shown(app, '[data-confirm-dialog]');
    assert.match(
      await app.exec('return document.querySelector("[data-confirm-dialog]").textContent'),
      /Reload this volume\?The AI Agent asks to reload “Old notes” \(1 pages\)\. It becomes the active volume/,
    );
    await click(app, '[data-confirm-dialog] .zs-btn:not(.zs-btn-primary)');
    const declined = await pending;
    assert.match(textOf(declined), /^The user said no in Zemro's window\. Nothing changed\. \(Asked: bringing back "Old notes" \(1 pages\) as the current volume: .* The current volume \(3 pages, "Physics"\) goes to the shelf/);
    assert.deepEqual(declined.structuredContent, { changed: false, declined: true });
    assert.equal(status(), seeded);

    pending = ask();
    await shown(app, '[data-confirm-dialog]');
    await click(app, '[data-confirm-dialog] .zs-btn-primary');
    const done = await pending;
    assert.equal(textOf(done), 'Done: the user confirmed in Zemro, and "Old notes" is now the current volume. The previous one is on the shelf.');
    assert.equal(done.structuredContent.changed, true);
    await app.waitFor(() => status() === 't_0001|archived\nt_0009_shlf|active');

    const renamed = await client.callTool({ name: 'zemro_manage_volume', arguments: { action: 'rename', volume: 't_0001', name: 'Physics I' } });
    assert.equal(textOf(renamed), 'Renamed the volume to "Physics I".');
    assert.equal(await app.exec('return !!document.querySelector("[data-confirm-dialog]")'), false);
    await app.waitFor(() => sql(db, "SELECT name FROM trees WHERE id = 't_0001'") === 'Physics I');
  });

  it('after the window is closed the screen is unknown, after 15 seconds', async () => {
    await inWindow(winHandle, () => app.exec("setTimeout(() => window.__ZEMRO_IPC__.invoke('close_app_window'), 50)"));
    await app.waitFor(async () => !(await app.invoke('app_window_labels')).ok.includes(label));
    const started = Date.now();
    const result = await client.callTool({ name: 'zemro_list_volumes', arguments: {} });
    assert.ok(Date.now() - started >= 14_900, `answered after ${Date.now() - started} ms`);
    assert.deepEqual(result.structuredContent.screen, {
      view: 'unknown',
      note: 'The Zemro window this conversation is in did not answer (it may have been closed).',
    });
    assert.match(textOf(result), /\n\nThe Zemro window this conversation is in did not answer \(it may have been closed\)\.$/);
  });
});
