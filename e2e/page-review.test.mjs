// The review of a page's waiting changes in the real program: an agent
// message proposing a new body waits in agent_inbox, the page screen shows it
// as a diff, and single changes and the whole change are decided with the
// screen's buttons; the page file is compared byte for byte before, after and
// after undo, and the message's row is read with sqlite3.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startProgram } from './lib/harness.mjs';
import { bundledRepository, firstScreen } from './lib/inbox.mjs';
import { samplePage } from './lib/pageSeed.mjs';
import { clickButton, reloadPage, twoFrames } from './lib/ui.mjs';

const HUNKS = 'n_0001_hunk';
const WHOLE = 'n_0002_whol';
const WORDED = 'n_0003_word';
const BODY = 'First paragraph of the page.\n\nSecond paragraph of the page.';
const PROPOSED = 'First paragraph, written again from the start by the agent.\n\nSecond paragraph of the page.\n\nA third paragraph the agent added.';
// One paragraph written over four lines, each ending in a space as a wrapping writer leaves it, and the same with
// one word changed on its first line and one on its last: two word edits, each decided on its own.
const WORDS = 'Memory fades along a power curve unless it is used again.';
const LONG = ['Reading a page once leaves a trace.', `${WORDS} ${WORDS}`, `${WORDS} ${WORDS}`, 'The last sentence names the review round.'].join(' \n');
const TWO_EDITS = LONG.replace('leaves a trace', 'leaves a faint trace').replace('names the review', 'names the daily review');

describe('page change review in the program', () => {
  let app;
  let wikiRoot;
  let db;

  before(async () => {
    let code;
    [code, app] = await Promise.all([bundledRepository(), startProgram()]);
    const status = await app.invoke('vault_status');
    assert.ok(status.ok, JSON.stringify(status));
    wikiRoot = status.ok.wikiRoot;
    db = join(app.home, '.local/share/com.zemro.app/zemro.db');
    await firstScreen(app);
    const now = Date.now();
    const message = (id, page, at, body = PROPOSED) => ({
      id,
      source: 'claude',
      createdAt: new Date(at).toISOString(),
      payload: { type: 'changeset', intent: `Rewrite ${page}`, ops: [{ kind: 'update_page', target: { id: page }, body_md: body }] },
      status: 'pending',
    });
    const seeded = await app.execAsync(
      `${code}
       const repo = new ZemroRepository.DesktopRepository();
       for (const p of arguments[0]) await repo.upsertNode(p);
       for (const m of arguments[1]) await repo.putAgentInbox(m);
       return true;`,
      [
        [
          samplePage(HUNKS, 'Hunks', BODY, { sortOrder: 1_000_000 }),
          samplePage(WHOLE, 'Whole', BODY, { sortOrder: 2_000_000 }),
          samplePage(WORDED, 'Worded', LONG, { sortOrder: 3_000_000 }),
        ],
        [message('local_agent_hunks', HUNKS, now + 1000), message('local_agent_whole', WHOLE, now + 2000), message('local_agent_words', WORDED, now + 3000, TWO_EDITS)],
      ],
    );
    assert.equal(seeded, true, JSON.stringify(seeded));
    // Review stays on: nothing imports by itself.
    await reloadPage(app, 'localStorage.setItem("zemro.tourDone", "1"); localStorage.setItem("zemro.starterInbox", "consumed");');
    await firstScreen(app);
  });

  after(async () => {
    await app?.close();
  });

  const sql = (query) => execFileSync('sqlite3', ['-cmd', '.timeout 5000', db, query], { encoding: 'utf8' }).trim();
  const file = (id) => join(wikiRoot, 't_0001', `${id}.md`);
  const fileText = (id) => readFileSync(file(id), 'utf8');
  const bodyOf = (text) => text.slice(text.indexOf('\n---\n', 4) + 5).replace(/\n$/, '');
  const status = (id) => sql(`SELECT status FROM agent_inbox WHERE id = '${id}'`);
  // The store writes the history row of a decision after the message's status.
  const accepts = () => sql("SELECT count(*) FROM action_log WHERE kind = 'accept'");
  const reviewBar = () => app.exec('return !!document.querySelector("[data-review-bar]")');

  function open(id) {
    return app.exec(`history.pushState(null, '', arguments[0]); dispatchEvent(new PopStateEvent('popstate', { state: null })); return true;`, [`/node/${id}`]);
  }

  const press = (name) => clickButton(app, name);

  it('applies one change of two into the page file, then keeps the current text for the other', async () => {
    const before = fileText(HUNKS);
    await open(HUNKS);
    await app.waitFor(() => app.exec('return !!document.querySelector("[data-review-bar]")'), { timeout: 30000 });
    assert.match(await app.exec('return document.querySelector("[data-review-bar]").textContent'), /Changes from Claude/);

    await press('Apply change 2 of 2');
    const merged = `${BODY}\n\nA third paragraph the agent added.`;
    await app.waitFor(() => bodyOf(fileText(HUNKS)) === merged, { timeout: 10000 });
    assert.equal(status('local_agent_hunks'), 'pending');

    await press('Keep the current text, change 1 of 1');
    await app.waitFor(() => status('local_agent_hunks') === 'merged', { timeout: 10000 });
    assert.equal(bodyOf(fileText(HUNKS)), merged);
    await app.waitFor(async () => !(await reviewBar()), { timeout: 10000 }).catch(() => {});
    assert.equal(await app.exec('return !!document.querySelector("[data-review-bar]")'), false);
    assert.notEqual(fileText(HUNKS), before);
  });

  it('accepts everything and undoes it, the page file and the message back as they were', async () => {
    const before = fileText(WHOLE);
    await open(WHOLE);
    await press('Accept');
    await app.waitFor(() => bodyOf(fileText(WHOLE)) === PROPOSED, { timeout: 10000 });
    await app.waitFor(() => status('local_agent_whole') === 'merged', { timeout: 10000 });
    await app.waitFor(() => accepts() === '3', { timeout: 10000 }).catch(() => {});
    assert.equal(sql("SELECT count(*) FROM action_log WHERE kind = 'accept'"), '3');

    await press('Undo');
    await app.waitFor(() => bodyOf(fileText(WHOLE)) === BODY, { timeout: 10000 });
    await app.waitFor(() => status('local_agent_whole') === 'pending', { timeout: 10000 });
    assert.equal(bodyOf(fileText(WHOLE)), bodyOf(before));
    await app.waitFor(() => accepts() === '2', { timeout: 10000 }).catch(() => {});
    assert.equal(sql("SELECT count(*) FROM action_log WHERE kind = 'accept'"), '2');
  });
  it('places the decision pair of each word edit beside its edit, not all beside the paragraph\'s first line', async () => {
    await open(WORDED);
    await app.waitFor(() => app.exec('return document.querySelectorAll(".zpr-merged .zpr-inline-controls").length === 2'), { timeout: 30000 });
    await twoFrames(app);
    // Each edit's first mark and its pair, as the window lays them out.
    const laid = await app.exec(`
      const unit = document.querySelector('.zpr-merged');
      const line = parseFloat(getComputedStyle(unit.querySelector('p')).lineHeight);
      const edits = [...new Set([...unit.querySelectorAll('[data-diff-group]')].map((m) => m.dataset.diffGroup))];
      const pairs = [...unit.querySelectorAll('.zpr-inline-controls')];
      return {
        line,
        lines: Math.round(unit.querySelector('p').getBoundingClientRect().height / line),
        edits: edits.map((id) => unit.querySelector('[data-diff-group="' + id + '"]').getBoundingClientRect().top),
        pairs: pairs.map((p) => { const r = p.getBoundingClientRect(); return { top: r.top, bottom: r.bottom, label: p.querySelector('button').getAttribute('aria-label') }; }),
      };`);
    assert.ok(laid.lines >= 3, `the paragraph wraps: ${JSON.stringify(laid)}`);
    assert.equal(laid.edits.length, 2, JSON.stringify(laid));
    assert.ok(laid.edits[1] - laid.edits[0] >= 2 * laid.line, `the edits lie lines apart: ${JSON.stringify(laid)}`);
    assert.deepEqual(laid.pairs.map((p) => p.label), ['Apply change 1 of 2', 'Apply change 2 of 2']);
    // A pair stands level with its edit's line: the edit's top lies within the pair's height.
    laid.pairs.forEach((pair, k) => {
      assert.ok(laid.edits[k] >= pair.top - laid.line / 2 && laid.edits[k] <= pair.bottom, `pair ${k + 1} beside its edit: ${JSON.stringify(laid)}`);
    });
  });
});
