// Edit proposals through `zemro --mcp` with the official MCP SDK client: a
// move, a rename and a quiz addition in the shapes agents send become one
// pending changeset row of agent_inbox (read with sqlite3), the same call
// again is answered as already waiting, and an edit of a draft still waiting is
// refused. Accepted in the Ingest page, the changeset moves and renames the
// pages in the database and in their page files, and the quiz shows on its page.
// Last, Codex driven by the front end's adapter calls the tool through the
// program's bridge: its tool question is accepted without a card and the
// receipt's rows reach the scripted model.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { agentLaunch, runAgent, tempFolder } from './lib/adapterRun.mjs';
import { offlineNamespace } from './lib/agents.mjs';
import { readEndpoint } from './lib/endpoint.mjs';
import { BINARY, startProgram } from './lib/harness.mjs';
import { startModelEndpoint, text, toolResults, toolUse } from './lib/modelEndpoint.mjs';
import { bundledRepository, databaseOf, openPage, samplePage, seedAndReload, sql } from './lib/pageSeed.mjs';
import { click, go, shown } from './lib/ui.mjs';
import { Client, StdioClientTransport } from './peers/mcp.mjs';

offlineNamespace();

const textOf = (result) => result.content.map((item) => item.text).join('');
const pendingRows = (db) => sql(db, "SELECT id FROM agent_inbox WHERE status = 'pending' ORDER BY created_at, id").split('\n').filter(Boolean);
const payloadOf = (db, id) => JSON.parse(sql(db, `SELECT payload FROM agent_inbox WHERE id = '${id}'`));

const ATTENTION = 'n_0001_attn';
const ENTROPY = 'n_0002_entr';
const DROPOUT = 'n_0003_drop';
const QUIZ = { kind: 'truefalse', prompt: 'Does dropout switch units off while training?', answer: true };
const waiting = {
  id: 'local_agent_waiting',
  source: 'claude',
  createdAt: new Date().toISOString(),
  status: 'pending',
  payload: { nodes: [{ title: 'Layer norm', category_path: 'Machine learning', body_md: 'Layer norm rescales activations.' }] },
};

describe('edit proposals through the stdio bridge', () => {
  let app;
  let client;
  let db;
  let wikiRoot;

  before(async () => {
    const code = await bundledRepository();
    app = await startProgram();
    await seedAndReload(app, code, {
      pages: [
        samplePage(ATTENTION, 'Attention', 'Attention weighs the inputs.', { categoryPath: 'Machine learning' }),
        samplePage(ENTROPY, 'Entropy', 'Entropy measures disorder.', { categoryPath: 'Physics' }),
        samplePage(DROPOUT, 'Dropout', 'Dropout switches units off.', { categoryPath: 'Machine learning' }),
      ],
      inbox: [waiting],
      storage: { 'zemro.starterInbox': 'consumed' },
    });
    db = databaseOf(app);
    const status = await app.invoke('vault_status');
    assert.ok(status.ok, JSON.stringify(status));
    wikiRoot = status.ok.wikiRoot;
    const { file } = await readEndpoint(app);
    client = new Client({ name: 'claude-code', version: '1.0.0' });
    await client.connect(new StdioClientTransport({ command: BINARY, args: ['--mcp', file, '--panel', 'main'] }));
  });

  after(async () => {
    await client?.close();
    await app?.close();
  });

  const args = {
    intent: 'Tidy the machine learning chapter',
    ops: [
      { action: 'move_page', page: 'Attention', to: 'Deep learning', position: 'top' },
      { type: 'retitle', target: { title: 'entropy', category_path: 'physics' }, new_title: 'Thermodynamic entropy' },
      { kind: 'add_quiz', target: 'Dropout', questions: [QUIZ] },
      { kind: 'rewrite', target: 'Layer norm', body_md: 'Not an accepted page yet.' },
    ],
  };

  it('queues one changeset row, answers the same call as already waiting, and refuses the edit of a waiting draft', async () => {
    const queued = await client.callTool({ name: 'zemro_suggest_edits', arguments: args });
    assert.equal(queued.isError, undefined, textOf(queued));
    assert.match(
      textOf(queued),
      /^\*\*Queued for your review in Zemro · 3 changes\*\*\n\nQuizzes \(1\)\n- Dropout {2}· {2}\+1\n\nMoved \(1\)\n- Attention {2}· {2}Deep learning\n\nRenamed \(1\)\n- entropy {2}· {2}Thermodynamic entropy\n\nOpen the Ingest inbox in the Zemro app on this computer to confirm each\./,
    );
    assert.match(textOf(queued), /\n\nNot queued: "Layer norm" \(chapter: Machine learning\) is a draft still waiting/);
    assert.equal(queued.structuredContent.queued, true);
    assert.equal(queued.structuredContent.intent, args.intent);

    const rows = pendingRows(db).filter((id) => id !== waiting.id);
    assert.equal(rows.length, 1);
    assert.equal(sql(db, `SELECT source FROM agent_inbox WHERE id = '${rows[0]}'`), 'claude');
    assert.deepEqual(payloadOf(db, rows[0]), {
      type: 'changeset',
      intent: args.intent,
      ops: [
        { kind: 'move', target: { title: 'Attention' }, to_category_path: 'Deep learning', position: { slot: 1 } },
        { kind: 'rename', target: { title: 'entropy', category_path: 'physics' }, new_title: 'Thermodynamic entropy' },
        { kind: 'edit_quizzes', target: { title: 'Dropout' }, add: [QUIZ] },
      ],
    });

    const again = await client.callTool({ name: 'zemro_suggest_edits', arguments: args });
    assert.equal(textOf(again), "These changes are already waiting in the user's Zemro inbox. Nothing new was queued; tell the user they are there.");
    assert.deepEqual(again.structuredContent, { queued: true, already_queued: true, op_count: 3 });
    assert.equal(pendingRows(db).length, 2);

    const none = await client.callTool({ name: 'zemro_suggest_edits', arguments: { ops: [{ kind: 'update_page', target: 'Entropy', verified: false }] } });
    assert.deepEqual(none.structuredContent, { nothing: true });
  });

  it('applies the accepted changeset to the database, the page files and the page', async () => {
    const id = pendingRows(db).find((row) => row !== waiting.id);
    await go(app, '/ingest');
    await click(app, `[data-inbox-item="${id}"]`);
    await click(app, '[data-accept-changeset]:not([disabled])');
    await app.waitFor(() => sql(db, `SELECT status FROM agent_inbox WHERE id = '${id}'`) === 'merged', { timeout: 20000 });

    // The pages' rows are written after the message is marked.
    await app.waitFor(() => sql(db, `SELECT category_path FROM nodes WHERE id = '${ATTENTION}'`) === 'Deep learning', { timeout: 10000 });
    await app.waitFor(() => sql(db, `SELECT title FROM nodes WHERE id = '${ENTROPY}'`) === 'Thermodynamic entropy', { timeout: 10000 });
    const frontMatter = (page) => readFileSync(join(wikiRoot, 't_0001', `${page}.md`), 'utf8').split('\n---\n')[0];
    await app.waitFor(() => /\ncategory_path: "?Deep learning"?\n/.test(frontMatter(ATTENTION)), { timeout: 10000 });
    await app.waitFor(() => /\ntitle: "?Thermodynamic entropy"?\n/.test(frontMatter(ENTROPY)), { timeout: 10000 });
    await app.waitFor(() => sql(db, `SELECT count(*) FROM quiz WHERE node_id = '${DROPOUT}' AND prompt = '${QUIZ.prompt}'`) === '1', { timeout: 10000 });

    await openPage(app, DROPOUT);
    await click(app, '[data-action="start-quiz"]');
    await shown(app, '[data-quiz-section] .zq-quiz-prompt');
    const prompt = await app.exec('return document.querySelector("[data-quiz-section] .zq-quiz-prompt").textContent');
    assert.equal(prompt, QUIZ.prompt);
  });

  it('takes a call of Codex through the bridge, its tool question accepted without a card, its receipt rows back to the model', async () => {
    const ops = [{ kind: 'update_page', target: 'Attention', summary: 'Weighing inputs by relevance', verified: true }];
    const model = await startModelEndpoint((request) =>
      toolResults(request).length > 0 ? [text('Queued for review.')] : [toolUse('zemro_suggest_edits', { intent: 'Verify Attention', ops }, 'mcp__zemro')],
    );
    const bridge = await app.invoke('agent_mcp_bridge');
    assert.ok(bridge.ok, JSON.stringify(bridge));
    const before = pendingRows(db);
    const workspace = tempFolder('ws');
    const run = await runAgent({
      provider: 'codex',
      options: { model: 'default', effort: null, mode: 'ask', systemPrompt: 'Be brief.', cwd: workspace },
      cwd: workspace,
      ...agentLaunch('codex', { home: tempFolder('home'), model, bridge: bridge.ok }),
    });
    try {
      run.open();
      run.send('Mark the Attention page as verified.');
      await run.until('the turn', (r) => r.events.some((e) => e.type === 'turnEnd'));
      assert.deepEqual(run.events.filter((e) => e.type === 'turnEnd'), [{ type: 'turnEnd', ok: true }]);
      const asked = run.lines.filter((line) => line.method === 'mcpServer/elicitation/request');
      assert.equal(asked.length, 1, 'Codex asked before the tool call');
      assert.ok(run.written.some((line) => line.id === asked[0].id && line.result?.action === 'accept'));
      assert.equal(run.state.items.filter((item) => item.ask).length, 0, 'no card was shown');
    } finally {
      await run.close();
      await model.close();
    }
    const added = pendingRows(db).filter((id) => !before.includes(id));
    assert.equal(added.length, 1);
    assert.deepEqual(payloadOf(db, added[0]), { type: 'changeset', intent: 'Verify Attention', ops: [{ ...ops[0], target: { title: 'Attention' } }] });
    assert.equal(sql(db, `SELECT source FROM agent_inbox WHERE id = '${added[0]}'`), 'chatgpt');
    // Codex hands its model a result's structured content in place of its text: the receipt's rows.
    const [answered] = model.requests.flatMap(toolResults);
    const output = String(answered.output);
    assert.deepEqual(JSON.parse(output.slice(output.indexOf('{'))), { rows: [{ kind: 'update', title: 'Attention' }], intent: 'Verify Attention', queued: true });
  });
});
