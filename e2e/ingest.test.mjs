// The Ingest page in the real program: the filing prompt copied to the
// clipboard, a chatbot's reply pasted into the Manual tab and reviewed, "Add
// to wiki" writing pages (rows read with sqlite3, page files on disk), and the
// notice's Undo taking it back (a paste is kept out of the history clock's list);
// a reply with the JSON faults chatbots make filed whole with its formulas
// intact, and a cut-off one naming the page it lost;
// an agent's message opened from the Messages tab, added, and undone from the
// history clock. Language versions stored on the right page or refused. Then
// the store's volume import over the program's own database: 500 pages taken,
// 501 refused with nothing written.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { bundledModule } from './lib/bundles.mjs';
import { wikiPage } from './lib/fixtures.mjs';
import { startProgram } from './lib/harness.mjs';
import { firstScreen, pasteReply } from './lib/inbox.mjs';
import { chord, click, clickButton, CTRL, ESCAPE, fill, go, gone, keys, press, reloadPage, shown, unreachedControls } from './lib/ui.mjs';

const EXISTING = 'n_0001_entr';

const REPLY = `Here is the filing:

\`\`\`json
{
  "conversation": { "title": "A chat about heat", "summary": "We talked about entropy and engines." },
  "nodes": [
    {
      "title": "Entropy",
      "category_path": "Physics",
      "summary": "A measure of disorder.",
      "body_md": "Entropy also counts the microstates of a system.",
      "quizzes": [{ "kind": "truefalse", "prompt": "Entropy of an isolated system can fall.", "answer": false }]
    },
    {
      "title": "Carnot engine",
      "category_path": "Physics/Engines",
      "summary": "The ideal heat engine.",
      "body_md": "A Carnot engine runs a reversible cycle between two reservoirs.",
      "quizzes": [{ "kind": "mcq", "prompt": "What bounds its efficiency?", "options": ["The two temperatures", "The fuel", "The piston size", "The gas used"], "answer": "The two temperatures" }]
    }
  ]
}
\`\`\``;

// A reply as chatbots write it: the schema's "//" comments copied, LaTeX with
// single backslashes (some of them JSON escapes such as \f, \t, \b and \r), a
// quiz with typographic quotes as delimiters and no comma between two pages.
const FAULTY_REPLY =
  'Here is the filing:\n\n```json\n' +
  String.raw`{
  "conversation": {
    "title": "Heat engines and their limits", // a clear, complete name
    "summary": "We compared heat engines and the bound on their efficiency." // 2-4 sentences
  },
  "nodes": [
    {
      "title": "Carnot efficiency", // an entity noun phrase
      "category_path": "Physics/Engines",
      "summary": "The bound on any heat engine.",
      "body_md": "No engine beats $\eta = 1 - \frac{T_c}{T_h}$, since $\Delta S \geq 0$.\n\n$$\n\theta = \frac{\beta}{\rho}\n$$"
    }
    {
      "title": "Heat flow",
      "category_path": "Physics",
      "summary": "Heat moves from hot to cold.",
      "body_md": "Heat flows from hot to cold at the rate $\nu$.",
      "quizzes": [{“kind”: “truefalse”, “prompt”: “Heat flows from cold to hot on its own.”, “answer”: false}]
    }
  ]
}` +
  '\n```';
const CARNOT_BODY = 'No engine beats $\\eta = 1 - \\frac{T_c}{T_h}$, since $\\Delta S \\geq 0$.\n\n$$\n\\theta = \\frac{\\beta}{\\rho}\n$$';
const HEAT_FLOW_BODY = 'Heat flows from hot to cold at the rate $\\nu$.';

// A reply the chatbot stopped in the middle of its third page.
const CUT_REPLY =
  '```json\n{"conversation": {"title": "Cycles", "summary": "Two cycles."}, "nodes": [' +
  '{"title": "Rankine cycle", "category_path": "Physics/Engines", "body_md": "Steam cycle."}, ' +
  '{"title": "Brayton cycle", "category_path": "Physics/Engines", "body_md": "Gas turbine cycle."}, ' +
  '{"title": "Refrigerator", "category_path": "Physics/Engines", "body_md": "A heat pump run to cool a sp';

describe('Ingest page in the program', () => {
  let app;
  let store;
  let wikiRoot;
  let db;

  before(async () => {
    [store, app] = await Promise.all([bundledModule('src/store/testing/storeOverDesktop.ts', 'ZemroStore'), startProgram()]);
    const status = await app.invoke('vault_status');
    assert.ok(status.ok, JSON.stringify(status));
    wikiRoot = status.ok.wikiRoot;
    db = join(app.home, '.local/share/com.zemro.app/zemro.db');
    await firstScreen(app);
    // An agent's change waits for the page the first paste adds to.
    const change = {
      id: 'local_agent_entropy',
      source: 'claude',
      createdAt: new Date().toISOString(),
      payload: { type: 'changeset', intent: 'Say it shorter', ops: [{ kind: 'update_page', target: { id: EXISTING }, body_md: 'Entropy counts microstates.' }] },
      status: 'pending',
    };
    const seeded = await app.execAsync(
      `${store}
       const repo = new ZemroStore.DesktopRepository();
       await repo.upsertNode(arguments[0]);
       await repo.putAgentInbox(arguments[1]);
       return true;`,
      [wikiPage({ id: EXISTING, title: 'Entropy', categoryPath: 'Physics', bodyMd: 'Entropy measures disorder.', sortOrder: 1_000_000 }), change],
    );
    assert.equal(seeded, true, JSON.stringify(seeded));
    await reloadPage(app, 'localStorage.setItem("zemro.tourDone", "1");');
    await firstScreen(app);
  });

  after(async () => {
    await app?.close();
  });

  const sql = (query) => execFileSync('sqlite3', ['-cmd', '.timeout 5000', '-separator', '|', db, query], { encoding: 'utf8' }).trim();
  const file = (volume, id) => join(wikiRoot, volume, `${id}.md`);
  const value = (css) => app.exec('return document.querySelector(arguments[0]).value', [css]);

  it('copies the filing prompt, reviews a pasted reply, adds it to the wiki and undoes it by its entry, not listed in the history clock', async () => {
    await go(app, '/ingest');
    await shown(app, '[data-ingest-page] [data-tour="manual"]');
    await click(app, '[data-tour="manual"]');
    await shown(app, '[data-copy-prompt]');

    // The prompt goes to the system clipboard; pasting into the reply box reads it back.
    await click(app, '[data-copy-prompt]');
    await app.waitFor(() => app.exec('return document.querySelector("[data-copy-prompt]").textContent === "Copied!"'));
    assert.equal(await app.exec('return document.querySelector("[data-step=copy]").className'), 'is-done');
    await click(app, '[data-paste-box]');
    await keys(app, chord(CTRL, 'v'));
    await app.waitFor(async () => (await value('[data-paste-box]')).length > 1000, { timeout: 10000 });
    const copied = await value('[data-paste-box]');
    assert.match(copied, /^You are helping me file a conversation into my personal knowledge wiki\./);
    assert.match(copied, /My current wiki structure:\nPhysics: Entropy\n/);
    assert.equal(await app.exec('return !!document.querySelector("[data-unreadable]")'), true, 'the prompt itself is no reply');

    await fill(app, '[data-paste-box]', REPLY);
    await app.waitFor(() => app.exec('return !document.querySelector("[data-unreadable]") && document.querySelector("[data-step=paste]").className === "is-done"'));
    await click(app, '[data-continue]');
    await shown(app, '[data-candidate-review]');
    const cards = await app.exec('return [...document.querySelectorAll("[data-candidate]")].map((c) => [c.dataset.candidate, c.querySelector(".zi-chip").textContent])');
    assert.deepEqual(cards, [
      ['Entropy', 'Update'],
      ['Carnot engine', 'New'],
    ]);

    await click(app, '[data-add-to-wiki]');
    await app.waitFor(() => app.exec('return !location.pathname.startsWith("/ingest")'), { timeout: 20000 });
    assert.equal(await app.exec('return location.pathname'), '/toc');

    const carnot = sql("SELECT id || '|' || category_path FROM nodes WHERE title = 'Carnot engine'").split('|');
    assert.equal(carnot[1], 'Physics/Engines');
    assert.match(readFileSync(file('t_0001', carnot[0]), 'utf8'), /A Carnot engine runs a reversible cycle/);
    assert.equal(sql(`SELECT answer FROM quiz WHERE node_id = '${carnot[0]}'`), 'The two temperatures');
    assert.equal(sql("SELECT title FROM sources"), 'A chat about heat');
    const entropy = readFileSync(file('t_0001', EXISTING), 'utf8');
    assert.match(entropy, /Entropy measures disorder\.[\s\S]*## Added[\s\S]*Entropy also counts the microstates/);

    // A pasted reply is no inbox message, so the history clock does not list it: the notice after adding offers its undo.
    await shown(app, '[data-paste-undo] [data-undo]');
    assert.equal(await app.exec('return document.querySelector("[data-paste-undo] p").textContent'), 'Added to your wiki.');
    assert.deepEqual(await unreachedControls(app, { by: '[data-paste-undo]' }), [], 'the notice covers none of the contents page');

    // A pasted page with an agent's change waiting: the notice stands above the review bar, covering none of it.
    await go(app, `/node/${EXISTING}`);
    await shown(app, '[data-review-bar]', 30000);
    await shown(app, '[data-paste-undo]');
    assert.deepEqual(await unreachedControls(app, { by: '[data-paste-undo]' }), [], 'the notice covers none of the page under review');
    const apart = await app.exec(`const a = document.querySelector('[data-paste-undo]').getBoundingClientRect();
      const b = document.querySelector('[data-review-bar]').getBoundingClientRect();
      return a.bottom <= b.top || b.bottom <= a.top || a.right <= b.left || b.right <= a.left;`);
    assert.equal(apart, true, 'the notice lies over no part of the review bar');
    await clickButton(app, 'Dismiss');
    await clickButton(app, 'Dismiss anyway');
    await gone(app, '[data-review-bar]');
    // It does not follow the user to a screen the paste has nothing to do with.
    await go(app, '/internalize');
    await shown(app, '[data-internalize]');
    assert.equal(await app.exec('return !!document.querySelector("[data-paste-undo]")'), false);
    await go(app, '/ingest');
    await shown(app, '[data-history-clock]');
    await click(app, '[data-history-clock]');
    await shown(app, '.zi-clock-popup');
    assert.equal(await app.exec('return document.querySelector(".zi-clock-popup").innerText.includes("Nothing to undo yet.")'), true);
    await press(app, ESCAPE);
    await click(app, '[data-paste-undo] [data-undo]');
    await app.waitFor(() => app.exec('return !document.querySelector("[data-paste-undo]")'));
    await app.waitFor(() => sql("SELECT COUNT(*) FROM nodes WHERE title = 'Carnot engine'") === '0', { timeout: 20000 });
    await app.waitFor(() => !existsSync(file('t_0001', carnot[0])), { timeout: 10000 });
    assert.doesNotMatch(readFileSync(file('t_0001', EXISTING), 'utf8'), /## Added/);
    assert.equal(sql(`SELECT COUNT(*) FROM quiz WHERE node_id = '${EXISTING}'`), '0');
  });

  it('draws the review\'s plain buttons and selects in the dark theme\'s colours', async () => {
    await go(app, '/ingest');
    await shown(app, '[data-ingest-page] [data-tour="manual"]');
    await click(app, '[data-tour="manual"]');
    await shown(app, '[data-paste-box]');
    // A title not yet in the wiki, so its card offers the merge select.
    await fill(app, '[data-paste-box]', REPLY.replace('Carnot engine', 'Otto engine'));
    await click(app, '[data-continue]');
    await shown(app, '[data-candidate-review]');
    await app.exec('document.documentElement.classList.add("dark"); return true;');
    try {
      const looks = await app.exec(`
        const surface = getComputedStyle(document.querySelector('.zi-review')).backgroundColor;
        const fg = getComputedStyle(document.querySelector('.zi-page')).color;
        return [...document.querySelectorAll('.zi-page button:not([class]), .zi-page select')].map((el) => {
          const s = getComputedStyle(el);
          return { control: el.tagName + ':' + el.textContent.slice(0, 12), themed: s.backgroundColor === surface && s.color === fg && (el.tagName !== 'SELECT' || s.webkitAppearance === 'none') };
        });`);
      assert.ok(looks.some((look) => look.control.startsWith('SELECT')) && looks.some((look) => look.control.startsWith('BUTTON')), JSON.stringify(looks));
      assert.deepEqual(looks.filter((look) => !look.themed), []);
    } finally {
      await app.exec('document.documentElement.classList.remove("dark"); return true;');
    }
    await click(app, '[data-candidate-review] .zi-buttons button:not([class])');
    await shown(app, '[data-paste-box]');
  });

  it('files every page of a reply with the faults chatbots make, formulas intact, and names the page a cut reply lost', async () => {
    await pasteReply(app, FAULTY_REPLY);
    const review = await app.exec(
      'return { cards: [...document.querySelectorAll("[data-candidate]")].map((c) => c.dataset.candidate), text: document.querySelector("[data-candidate-review]").innerText, lost: !!document.querySelector("[data-unreadable-pages]") }',
    );
    assert.deepEqual(review.cards, ['Carnot efficiency', 'Heat flow']);
    assert.match(review.text, /· 2 candidate pages/);
    assert.match(review.text, /This conversation is saved as a source you can cite\./);
    assert.equal(review.lost, false);

    await click(app, '[data-add-to-wiki]');
    await app.waitFor(() => app.exec('return !location.pathname.startsWith("/ingest")'), { timeout: 20000 });
    const carnot = sql("SELECT id FROM nodes WHERE title = 'Carnot efficiency'");
    const heat = sql("SELECT id FROM nodes WHERE title = 'Heat flow'");
    assert.ok(readFileSync(file('t_0001', carnot), 'utf8').includes(CARNOT_BODY), readFileSync(file('t_0001', carnot), 'utf8'));
    assert.ok(readFileSync(file('t_0001', heat), 'utf8').includes(HEAT_FLOW_BODY), readFileSync(file('t_0001', heat), 'utf8'));
    assert.equal(sql(`SELECT kind || '|' || prompt || '|' || answer FROM quiz WHERE node_id = '${heat}'`), 'truefalse|Heat flows from cold to hot on its own.|false');
    assert.equal(sql("SELECT COUNT(*) FROM sources WHERE title = 'Heat engines and their limits'"), '1');

    await pasteReply(app, CUT_REPLY);
    assert.deepEqual(await app.exec('return [...document.querySelectorAll("[data-candidate]")].map((c) => c.dataset.candidate)'), ['Rankine cycle', 'Brayton cycle']);
    assert.equal(
      await app.exec('return document.querySelector("[data-unreadable-pages]").textContent'),
      '1 page of the reply could not be read and is missing here: “Refrigerator”. Ask your chatbot to send it again.',
    );
    await click(app, '[data-candidate-review] .zi-buttons button:not([class])');
    await shown(app, '[data-paste-box]');
  });

  it('reviews an agent message from the Messages tab, adds it, and undoes it from the history clock', async () => {
    const now = Date.now();
    const message = {
      id: 'local_agent_heat',
      source: 'claude',
      createdAt: new Date(now).toISOString(),
      payload: {
        conversation: { title: 'Heat engines', summary: 'Engines and cycles.' },
        nodes: [{ title: 'Stirling engine', category_path: 'Physics/Engines', summary: '', body_md: 'A Stirling engine cycles a sealed gas.', quizzes: [] }],
      },
      status: 'pending',
    };
    const seeded = await app.execAsync(
      `${store}
       await new ZemroStore.DesktopRepository().putAgentInbox(arguments[0]);
       return true;`,
      [message],
    );
    assert.equal(seeded, true, JSON.stringify(seeded));
    await reloadPage(app, 'localStorage.setItem("zemro.starterInbox", "consumed");');
    await firstScreen(app);

    await go(app, '/ingest');
    await shown(app, '[data-inbox-item="local_agent_heat"]', 30000);
    assert.match(await app.exec('return document.querySelector(\'[data-inbox-item="local_agent_heat"]\').textContent'), /Heat engines[\s\S]*Claude[\s\S]*1 page/);
    await click(app, '[data-inbox-item="local_agent_heat"]');
    await shown(app, '[data-candidate="Stirling engine"]');
    await click(app, '[data-add-to-wiki]');
    await app.waitFor(() => app.exec('return location.pathname.startsWith("/node/")'), { timeout: 20000 });
    const id = sql("SELECT id FROM nodes WHERE title = 'Stirling engine'");
    assert.ok(existsSync(file('t_0001', id)));
    await app.waitFor(() => sql("SELECT status FROM agent_inbox WHERE id = 'local_agent_heat'") === 'merged', { timeout: 10000 });

    await go(app, '/ingest');
    await shown(app, '[data-history-clock].is-accented');
    await click(app, '[data-history-clock]');
    await shown(app, '[data-history-row] [data-undo]:not([disabled])');
    assert.match(await app.exec('return document.querySelector("[data-history-row]").textContent'), /Stirling engine[\s\S]*Accepted · Claude/);
    await click(app, '[data-history-row] [data-undo]');
    await app.waitFor(() => sql("SELECT COUNT(*) FROM nodes WHERE title = 'Stirling engine'") === '0', { timeout: 20000 });
    await app.waitFor(() => !existsSync(file('t_0001', id)), { timeout: 10000 });
    // The message is back in the inbox for another look.
    await app.waitFor(() => sql("SELECT status FROM agent_inbox WHERE id = 'local_agent_heat'") === 'pending', { timeout: 10000 });
  });

  it('stores language versions on the page the title and chapter name, and refuses the rest with their codes', async () => {
    const pages = [
      wikiPage({ id: 'n_0101_phys', title: 'Temperature', categoryPath: 'Physics', bodyMd: 'How hot.' }),
      wikiPage({ id: 'n_0102_info', title: 'Temperature', categoryPath: 'Sampling', bodyMd: 'How random.' }),
      wikiPage({ id: 'n_0103_shlf', title: 'Shelved only', categoryPath: 'Old', bodyMd: 'Elsewhere.', treeId: 't_0009_shlf' }),
    ];
    const shelf = { id: 't_0009_shlf', name: 'Old', status: 'archived', createdAt: '2024-01-01T00:00:00.000Z', archivedAt: '2024-02-01T00:00:00.000Z' };
    const message = (n, fields) => ({ id: `t${n}`, source: 'claude', createdAt: new Date().toISOString(), payload: { type: 'translation', body_md: `Version ${n}.`, ...fields } });
    const cases = [
      [message(1, { title: 'Temperature', category_path: 'Sampling', lang: 'Deutsch' }), 'n_0102_info:de'],
      [message(2, { title: 'Temperature', lang: 'german' }), 'n_0101_phys:de'],
      [message(3, { title: 'Temperature', category_path: 'Chemistry', lang: 'de' }), 'translation_target_ambiguous'],
      [message(4, { title: 'Shelved only', lang: 'de' }), 'translation_target_unresolved'],
      [message(5, { title: 'Temperature', lang: 'Klingonish' }), 'translation_lang_unrecognized'],
    ];
    const results = await app.execAsync(
      `${store}
       const repo = new ZemroStore.DesktopRepository();
       await repo.upsertTree(arguments[2]);
       for (const p of arguments[0]) await repo.upsertNode(p);
       const s = ZemroStore.createAppStore({ repository: () => repo });
       await s.getState().hydrate();
       const out = [];
       for (const [item] of arguments[1]) {
         try { await s.getState().acceptTranslation(item); out.push('ok'); }
         catch (e) { out.push(String(e.message)); }
       }
       return out;`,
      [pages, cases, shelf],
    );
    assert.deepEqual(results, cases.map(([, want]) => (want.startsWith('n_') ? 'ok' : want)));
    assert.equal(sql("SELECT group_concat(id || '=' || body_md, ';') FROM (SELECT * FROM node_translations ORDER BY id)"), 'n_0101_phys:de=Version 2.;n_0102_info:de=Version 1.');
  });

  it('imports a 500-page volume snapshot, and refuses 501 pages with nothing written', async () => {
    const snapshot = (count) => ({
      title: `Shared ${count}`,
      nodes: Array.from({ length: count }, (_, i) => ({ title: `Topic ${i}`, categoryPath: 'Shared', bodyMd: `Body ${i}.`, summary: '', tags: [], links: [] })),
      categories: [{ path: 'Unused/Chapter', order: 3 }],
    });
    const before = sql('SELECT COUNT(*) FROM nodes') + '|' + sql('SELECT COUNT(*) FROM trees');
    const run = (count) =>
      app.execAsync(
        `${store}
         const repo = new ZemroStore.DesktopRepository();
         const s = ZemroStore.createAppStore({ repository: () => repo });
         await s.getState().hydrate();
         try { return { id: await s.getState().importSnapshotIntoNewVolume(arguments[0]) }; }
         catch (e) { return { error: String(e.message) }; }`,
        [snapshot(count)],
      );
    assert.deepEqual(await run(501), { error: 'import_too_large' });
    assert.equal(sql('SELECT COUNT(*) FROM nodes') + '|' + sql('SELECT COUNT(*) FROM trees'), before);

    const done = await run(500);
    assert.ok(done.id, JSON.stringify(done));
    assert.equal(sql(`SELECT COUNT(*) FROM nodes WHERE tree_id = '${done.id}'`), '500');
    assert.equal(sql(`SELECT name || '|' || empty_categories FROM trees WHERE id = '${done.id}'`), 'Shared 500|["Unused/Chapter"]');
    const last = sql(`SELECT id FROM nodes WHERE tree_id = '${done.id}' AND title = 'Topic 499'`);
    assert.match(readFileSync(file(done.id, last), 'utf8'), /Body 499\./);
  });
});
