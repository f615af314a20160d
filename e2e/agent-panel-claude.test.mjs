// The agent panel with the real Claude Code from e2e/peers against the scripted
// model endpoint: a message and its reply saved in the chat's row with the
// derived title and the session id, the reopened chat resumed with that id, a
// note rewritten by Claude keeping its earlier text as a version from
// "claude", the program's own wiki tool called through its bridge, and the
// agent killed in the middle of a turn.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { chooseAgentMode, CLAUDE_READY, conversationOnContents, sendToAgent, waitForTurnEnds } from './lib/agentPanel.mjs';
import { agentEnvironment, offlineNamespace, programProcesses, scriptedClaude } from './lib/agents.mjs';
import { startModelEndpoint, text, toolResults, toolUse, userTexts } from './lib/modelEndpoint.mjs';
import { bundledRepository, databaseOf, samplePage, seedAndReload, sql } from './lib/pageSeed.mjs';
import { reloadPage, shown } from './lib/ui.mjs';

offlineNamespace();

const EXITED = 'The AI Agent stopped. Send a message to start it again.';

describe('the agent panel with the real Claude Code', () => {
  let app;
  let model;
  let workspace;
  const called = new Map();
  const call = (name, input) => {
    const block = toolUse(name, input);
    called.set(block.id, name);
    return block;
  };

  // Each turn by what the user said and which tool answered last.
  function script(request) {
    // A tool result comes back as a user message without text.
    const said = userTexts(request).filter((t) => t.trim() !== '' && !t.includes('<system-reminder>')).at(-1) ?? '';
    const results = toolResults(request);
    const last = results.length > 0 ? called.get(results.at(-1).tool_use_id) : null;
    if (said.includes('rewrite the note')) {
      const file = join(workspace, 'notes', 'plan.md');
      if (!last) return [call('Read', { file_path: file })];
      if (last === 'Read') return [call('Write', { file_path: file, content: 'The new plan.\n' })];
      return [text('Rewritten.')];
    }
    if (said.includes('browse the wiki')) return last ? [text('Browsed.')] : [call('mcp__zemro__zemro_browse_wiki', {})];
    if (said.includes('run the tests')) return last ? [text('Ran.')] : [call('Bash', { command: 'npm test', description: 'Run the tests' })];
    return [text('Hello from the script.')];
  }

  // Claude itself, not the watcher it runs below, whose command line holds Claude's.
  const claudeRuns = () =>
    programProcesses(app).filter(
      (p) => p.args[1] !== '--agent-watch' && p.args.includes('--input-format') && p.args.some((a) => a.endsWith('claude') || a.includes('claude-code')),
    );
  const textOf = (css) => app.exec('return document.querySelector(arguments[0])?.textContent ?? null', [css]);
  // A chat's items are saved one row each, in order of pos.
  const chatRow = () =>
    JSON.parse(
      sql(
        databaseOf(app),
        "SELECT json_object('title', title, 'session', session_id, 'provider', provider, 'items', (SELECT json_group_array(json(item)) FROM (SELECT item FROM agent_chat_item WHERE chat_id = agent_chat.id ORDER BY pos))) FROM agent_chat",
      ) || 'null',
    );

  before(async () => {
    model = await startModelEndpoint(script);
    const env = { ...agentEnvironment({ real: ['claude'] }).env, ...scriptedClaude(model) };
    const { startProgram } = await import('./lib/harness.mjs');
    let code;
    [code, app] = await Promise.all([bundledRepository(), startProgram({ env })]);
    const created = await app.invoke('create_workspace', { name: 'Claude', inPicked: false });
    assert.ok(created.ok, JSON.stringify(created));
    workspace = created.ok.workspacePath;
    mkdirSync(join(workspace, 'notes'));
    writeFileSync(join(workspace, 'notes', 'plan.md'), 'The old plan.\n');
    await seedAndReload(app, code, { pages: [samplePage('n_0001_mito', 'Mitochondria', 'They make energy.')], storage: CLAUDE_READY });
    await conversationOnContents(app, { mode: 'all' });
  });

  after(async () => {
    await app?.close();
    await model?.close();
  });

  it('answers a message, and the chat row keeps the items, the derived title and the session id', async () => {
    await sendToAgent(app, 'hello');
    await waitForTurnEnds(app, 1, 90000);
    assert.equal(await textOf('.za-assistant'), 'Hello from the script.');
    const row = await app.waitFor(() => {
      const r = chatRow();
      return r?.items.some((i) => i.kind === 'end') ? r : null;
    });
    assert.deepEqual(row.items.map((i) => i.kind).filter((k) => k !== 'thinking'), ['user', 'assistant', 'end']);
    assert.equal(row.title, 'hello');
    assert.equal(row.provider, 'claude');
    assert.match(row.session, /^[0-9a-f-]{36}$/);
  });

  it('reopens the chat after a reload and resumes Claude with its session id', async () => {
    const session = chatRow().session;
    await reloadPage(app);
    await conversationOnContents(app, { mode: 'all' });
    await app.waitFor(() => app.exec('return document.querySelectorAll(".za-user").length').then((n) => n === 1), { what: 'the reopened chat' });
    await sendToAgent(app, 'hello again');
    await waitForTurnEnds(app, 2, 90000);
    const runs = claudeRuns();
    assert.ok(runs.some((p) => p.args[p.args.indexOf('--resume') + 1] === session), JSON.stringify(runs.map((p) => p.args.slice(-8))));
  });

  it('a note rewritten by Claude keeps its earlier text as one version from "claude"', async () => {
    await sendToAgent(app, 'rewrite the note');
    await waitForTurnEnds(app, 3, 90000);
    assert.equal(readFileSync(join(workspace, 'notes', 'plan.md'), 'utf8'), 'The new plan.\n');
    const versions = await app.waitFor(() => {
      const out = sql(databaseOf(app), "SELECT json_group_array(json_object('path', path, 'content', content, 'source', source)) FROM file_version");
      const list = JSON.parse(out || '[]');
      return list.length > 0 ? list : null;
    });
    assert.deepEqual(versions, [{ path: 'notes/plan.md', content: 'The old plan.\n', source: 'claude' }]);
  });

  it("calls the program's wiki tool through its own bridge", async () => {
    const before = model.requests.length;
    await sendToAgent(app, 'browse the wiki');
    await waitForTurnEnds(app, 4, 90000);
    const result = model.requests
      .slice(before)
      .flatMap(toolResults)
      .find((r) => called.get(r.tool_use_id) === 'mcp__zemro__zemro_browse_wiki');
    assert.ok(result, 'the tool result reached the model');
    const content = typeof result.content === 'string' ? result.content : result.content.map((c) => c.text ?? '').join('');
    assert.ok(content.includes('Mitochondria'), content);
  });

  it('killing the agent in the middle of a turn ends the turn with a notice', async () => {
    await chooseAgentMode(app, 'ask');
    await sendToAgent(app, 'run the tests');
    await shown(app, '[data-approval]', 60000);
    const runs = claudeRuns();
    assert.ok(runs.length > 0);
    for (const p of runs) process.kill(p.pid, 'SIGKILL');
    await shown(app, '[data-send]', 30000);
    const notice = await app.waitFor(() => app.exec('return [...document.querySelectorAll("[data-notice]")].at(-1)?.textContent ?? null'));
    assert.ok(notice === EXITED || notice.trim().length > 0, notice);
    assert.equal(await app.exec('return !!document.querySelector("[data-working]")'), false);
    assert.equal(await app.exec('return !!document.querySelector("[data-approval]")'), false);
  });
});
