// The local agent inbox in the real program: two agent messages that rewrite
// one page wait in agent_inbox while review is off; the main window loads them,
// imports them by itself oldest first, and the page file ends with the newer
// text while both rows are merged (read with sqlite3).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startProgram } from './lib/harness.mjs';
import { bundledRepository, firstScreen } from './lib/inbox.mjs';
import { wikiPage } from './lib/fixtures.mjs';
import { click, go, reloadPage, shown } from './lib/ui.mjs';

const PAGE = 'n_0001_inbx';
const bodyOf = (text) => text.slice(text.indexOf('\n---\n') + 5).replace(/^\n/, '');

describe('local agent inbox in the program', () => {
  let app;
  let code;
  let wikiRoot;
  let db;

  before(async () => {
    [code, app] = await Promise.all([bundledRepository(), startProgram()]);
    const status = await app.invoke('vault_status');
    assert.ok(status.ok, JSON.stringify(status));
    wikiRoot = status.ok.wikiRoot;
    db = join(app.home, '.local/share/com.zemro.app/zemro.db');
    await firstScreen(app);
  });

  after(async () => {
    await app?.close();
  });

  const sql = (query) => execFileSync('sqlite3', ['-cmd', '.timeout 5000', '-separator', '|', db, query], { encoding: 'utf8' }).trim();

  it('imports two messages for one page oldest first, leaving the newer text in the page file', async () => {
    const now = Date.now();
    const iso = (ms) => new Date(ms).toISOString();
    const page = wikiPage({
      id: PAGE,
      title: 'Message queues',
      categoryPath: 'Systems',
      sortOrder: 1_000_000,
      createdAt: iso(now),
      updatedAt: iso(now),
      bodyMd: 'The first text of the page.',
    });
    const message = (id, at, body) => ({
      id,
      source: 'claude',
      createdAt: iso(at),
      payload: { type: 'changeset', intent: `Rewrite ${id}`, ops: [{ kind: 'update_page', target: { id: PAGE }, body_md: body }] },
      status: 'pending',
    });
    // The newer message goes in first: the order of application must come from the times.
    const seeded = await app.execAsync(
      `${code}
       const repo = new ZemroRepository.DesktopRepository();
       await repo.upsertNode(arguments[0]);
       for (const m of arguments[1]) await repo.putAgentInbox(m);
       return true;`,
      [page, [message('local_agent_newer', now + 2000, 'The newer text of the page.'), message('local_agent_older', now + 1000, 'The older text of the page.')]],
    );
    assert.equal(seeded, true, JSON.stringify(seeded));
    assert.equal(sql("SELECT count(*) FROM agent_inbox WHERE status = 'pending'"), '2');

    // Review off since just before the messages; the reload loads the rows in the main window.
    await reloadPage(
      app,
      `localStorage.setItem("zemro.tourDone", "1");
       localStorage.setItem("zemro.starterInbox", "consumed");
       localStorage.setItem("zemro.desktop.autoImportSince", ${JSON.stringify(iso(now + 500))});`,
    );
    await firstScreen(app);

    await app.waitFor(() => sql("SELECT count(*) FROM agent_inbox WHERE status = 'merged'") === '2', { timeout: 30000 });
    assert.equal(sql("SELECT count(*) FROM agent_inbox WHERE status <> 'merged'"), '0');
    const file = join(wikiRoot, 't_0001', `${PAGE}.md`);
    await app.waitFor(() => bodyOf(readFileSync(file, 'utf8')).trim() === 'The newer text of the page.', { timeout: 10000 });
    assert.equal(bodyOf(readFileSync(file, 'utf8')).trim(), 'The newer text of the page.');
  });

  it('never imports again by itself a message the user undid, not even after a reload of the program', async () => {
    // Both messages undone from the history clock, the newer first.
    await go(app, '/ingest');
    for (const left of ['1', '0']) {
      await shown(app, '[data-history-clock]');
      await click(app, '[data-history-clock]');
      await shown(app, '[data-history-row] [data-undo]:not([disabled])');
      await click(app, '[data-history-row] [data-undo]:not([disabled])');
      await app.waitFor(() => sql("SELECT count(*) FROM agent_inbox WHERE status = 'merged'") === left, { timeout: 20000 });
      // The undone message opens for review; the user leaves it waiting.
      await shown(app, '[data-cancel-changeset]');
      await click(app, '[data-cancel-changeset]');
    }
    const file = join(wikiRoot, 't_0001', `${PAGE}.md`);
    await app.waitFor(() => bodyOf(readFileSync(file, 'utf8')).trim() === 'The first text of the page.', { timeout: 10000 });

    // A later message for another page, imported by the same pass that would take the two undone ones (oldest first).
    const at = new Date(Date.now() + 1000).toISOString();
    const side = wikiPage({ id: 'n_0002_side', title: 'Side page', categoryPath: 'Systems', sortOrder: 2_000_000, createdAt: at, updatedAt: at, bodyMd: 'Side text.' });
    const later = {
      id: 'local_agent_later',
      source: 'claude',
      createdAt: at,
      payload: { type: 'changeset', intent: 'Rewrite the side page', ops: [{ kind: 'update_page', target: { id: side.id }, body_md: 'Side text, rewritten.' }] },
      status: 'pending',
    };
    const put = await app.execAsync(
      `${code}
       const repo = new ZemroRepository.DesktopRepository();
       await repo.upsertNode(arguments[0]);
       await repo.putAgentInbox(arguments[1]);
       return true;`,
      [side, later],
    );
    assert.equal(put, true, JSON.stringify(put));

    await reloadPage(app);
    await firstScreen(app);
    await app.waitFor(() => sql("SELECT status FROM agent_inbox WHERE id = 'local_agent_later'") === 'merged', { timeout: 30000 });
    assert.equal(sql("SELECT id || ':' || status FROM agent_inbox ORDER BY id"), 'local_agent_later:merged\nlocal_agent_newer:pending\nlocal_agent_older:pending');
    assert.equal(bodyOf(readFileSync(file, 'utf8')).trim(), 'The first text of the page.');
    // Still listed for the user to review, marked as handled before.
    await go(app, '/ingest');
    await shown(app, '[data-inbox-item="local_agent_newer"]');
    await shown(app, '[data-inbox-item="local_agent_older"]');
  });
});
