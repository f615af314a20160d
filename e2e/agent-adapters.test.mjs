// The front end's protocol adapters driving the real agent programs from npm,
// offline against a scripted model endpoint: every output line goes through
// `reduce`, every line it hands back goes to the program. Claude Code over
// stream JSON, Codex's app server, OpenCode over ACP, and Claude Code's ACP
// agent on the DeepSeek path with the SDK echo server as its tool bridge; what
// none of them does offline is played by scripted peers (an ACP agent on the
// official SDK, and plain stream-JSON lines).
import assert from 'node:assert/strict';
import { existsSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';

import { agentLaunch, ECHO_BRIDGE, runAgent, tempFolder } from './lib/adapterRun.mjs';
import { claudeArgs, offlineNamespace } from './lib/agents.mjs';
import { ROOT } from './lib/harness.mjs';
import { startModelEndpoint, text, shell, toolResults, toolUse, userTexts } from './lib/modelEndpoint.mjs';

offlineNamespace();

const folders = [];
const runs = [];
after(async () => {
  await Promise.all(runs.map((run) => run.close()));
  for (const folder of folders) rmSync(folder, { recursive: true, force: true });
});

function folder(prefix) {
  const path = tempFolder(prefix);
  folders.push(path);
  return path;
}

const options = (overrides = {}) => ({ model: 'default', effort: null, mode: 'ask', systemPrompt: 'Answer briefly.', ...overrides });
const count = (run, type) => run.events.filter((e) => e.type === type).length;
const turnEnds = (run) => run.events.filter((e) => e.type === 'turnEnd');

/** Starts `provider` in a fresh workspace and remembers it for closing. */
async function start(provider, { home, model, opts, withProvider, workspace = folder('ws') }) {
  const launch = agentLaunch(provider, {
    home,
    model,
    withProvider,
    claudeOptions: claudeArgs(ECHO_BRIDGE, { permissionMode: 'manual', systemPrompt: opts.systemPrompt }, opts.resume ? ['--resume', opts.resume] : []),
  });
  const run = await runAgent({ provider, options: { ...opts, cwd: workspace }, cwd: workspace, ...launch });
  runs.push(run);
  return run;
}

/** Answers a turn: a named shell command when the user asks for a file, else a text. */
function script(request) {
  if (toolResults(request).length > 0) return [text('Done.')];
  const said = userTexts(request).at(-1) ?? '';
  if (said.includes('make the file')) return [shell('touch made.txt')];
  return [text('Hello from the script.')];
}

describe('Claude Code through the stream-JSON adapter', () => {
  it('reports its models, answers a turn, asks before a command, runs it when allowed, and resumes', async () => {
    const model = await startModelEndpoint(script);
    const home = folder('home');
    const workspace = folder('ws');
    const run = await start('claude', { home, model, opts: options(), workspace });
    run.open();
    await run.until('started', (r) => count(r, 'started') === 1);
    assert.deepEqual(run.events.map((e) => e.type), ['models', 'started']);
    assert.ok(run.events[0].models.some((m) => m.value === 'default'));

    run.send('say hello');
    await run.until('the first turn', (r) => turnEnds(r).length === 1);
    assert.deepEqual(turnEnds(run), [{ type: 'turnEnd', ok: true }]);
    assert.ok(run.state.items.some((i) => i.kind === 'assistant' && i.text === 'Hello from the script.'));
    const sessionId = run.state.sessionId;
    assert.match(sessionId, /^[0-9a-f-]{36}$/);

    run.send('make the file');
    const step = await run.until('a question', (r) => r.state.items.find((i) => i.kind === 'step' && i.ask));
    assert.equal(step.tool, 'Bash');
    assert.equal(step.ask.status, 'pending');
    assert.equal(existsSync(join(workspace, 'made.txt')), false);
    run.answer(step.ask.requestId, step.ask.input, true);
    await run.until('the second turn', (r) => turnEnds(r).length === 2);
    assert.deepEqual(turnEnds(run).at(-1), { type: 'turnEnd', ok: true });
    assert.equal(run.state.items.find((i) => i.id === step.id).status, 'done');
    assert.equal(existsSync(join(workspace, 'made.txt')), true);
    await run.close();

    const asked = model.requests.length;
    const again = await start('claude', { home, model, opts: options({ resume: sessionId }), workspace });
    again.open(sessionId);
    again.send('and now?');
    await again.until('the resumed turn', (r) => turnEnds(r).length === 1);
    const resumed = model.requests.slice(asked).find((r) => userTexts(r).some((t) => t.includes('and now?')));
    assert.ok(userTexts(resumed).some((t) => t.includes('say hello')), 'the earlier turn went to the model');
    assert.equal(again.state.sessionId !== null, true);
    await model.close();
  });
});

describe("Codex's app server through its adapter", () => {
  it('starts in order, sends a message written while starting after ready, and resumes its thread', async () => {
    const model = await startModelEndpoint(script);
    const home = folder('home');
    const run = await start('codex', { home, model, opts: options() });
    run.open();
    run.send('say hello');
    await run.until('the first turn', (r) => turnEnds(r).length === 1);
    const methods = run.written.map((w) => w.method);
    assert.deepEqual(methods.slice(0, 6), ['initialize', 'initialized', 'account/read', 'model/list', 'thread/start', 'turn/start']);
    assert.deepEqual(run.events.map((e) => e.type), ['models', 'ready', 'turnEnd']);
    assert.deepEqual(turnEnds(run), [{ type: 'turnEnd', ok: true }]);
    assert.ok(run.state.items.some((i) => i.kind === 'assistant' && i.text === 'Hello from the script.'));
    const threadId = run.state.sessionId;
    assert.ok(threadId);
    await run.close();

    const again = await start('codex', { home, model, opts: options() });
    again.open(threadId);
    again.send('and now?');
    await again.until('the resumed turn', (r) => turnEnds(r).length === 1);
    assert.ok(again.written.some((w) => w.method === 'thread/resume' && w.params.threadId === threadId));
    assert.equal(again.state.sessionId, threadId);
    assert.equal(again.state.items.filter((i) => i.kind === 'notice').length, 0);
    await model.close();
  });

  it('signed out without a provider: the queued message is dropped', async () => {
    const run = await start('codex', { home: folder('home'), withProvider: false, opts: options() });
    run.open();
    run.send('lost');
    await run.until('signed out', (r) => count(r, 'signedOut') === 1);
    assert.equal(run.written.some((w) => w.method === 'turn/start' || w.method === 'thread/start'), false);
    assert.equal(run.state.busy, false);
  });
});

describe('OpenCode through the ACP adapter', () => {
  it('reports models, ends a turn with end_turn, and loads its session without replaying it', async () => {
    const model = await startModelEndpoint(script);
    const home = folder('home');
    const workspace = folder('ws');
    const run = await start('opencode', { home, model, opts: options(), workspace });
    run.open();
    run.send('say hello');
    await run.until('the first turn', (r) => turnEnds(r).length === 1);
    const models = run.events.find((e) => e.type === 'models').models;
    assert.ok(models.some((m) => m.value === 'scripted/echo' && m.isDefault));
    assert.deepEqual(turnEnds(run), [{ type: 'turnEnd', ok: true }]);
    const prompt = run.lines.find((l) => l.result?.stopReason);
    assert.equal(prompt.result.stopReason, 'end_turn');
    const shown = run.state.items.length;
    const sessionId = run.state.sessionId;
    await run.close();

    const again = await start('opencode', { home, model, opts: options(), workspace });
    again.state = { ...again.state, items: run.state.items };
    again.open(sessionId);
    await again.until('the loaded session', (r) => count(r, 'ready') === 1);
    assert.ok(again.written.some((w) => w.method === 'session/load' && w.params.sessionId === sessionId));
    assert.ok(again.lines.some((l) => l.method === 'session/update'), 'the agent replayed its conversation');
    assert.equal(again.state.items.length, shown);
    assert.equal(again.state.sessionId, sessionId);
    await model.close();
  });
});

describe('the DeepSeek path, with Claude Code\'s ACP agent standing in', () => {
  it('passes the tool bridge with the session, reaches it, and asks in mode "auto" with the allow option id', async () => {
    const model = await startModelEndpoint((request) =>
      toolResults(request).length > 0 ? [text('Echoed.')] : [toolUse('mcp__zemro__echo', { text: 'ping' })],
    );
    const run = await start('deepseek', { home: folder('home'), model, opts: options({ mode: 'auto', mcp: ECHO_BRIDGE }) });
    run.open();
    run.send('echo ping');
    const step = await run.until('a question', (r) => r.state.items.find((i) => i.kind === 'step' && i.ask));
    const session = run.written.find((w) => w.method === 'session/new');
    assert.deepEqual(session.params.mcpServers, [{ name: 'zemro', command: ECHO_BRIDGE.command, args: ECHO_BRIDGE.args, env: [] }]);
    assert.equal(step.tool, 'echo');
    const request = run.lines.find((l) => l.method === 'session/request_permission');
    const allow = request.params.options.find((o) => o.kind === 'allow_once').optionId;
    run.answer(step.ask.requestId, step.ask.input, true);
    await run.until('the turn', (r) => turnEnds(r).length === 1);
    assert.deepEqual(run.written.find((w) => w.id === request.id && 'result' in w).result, { outcome: { outcome: 'selected', optionId: allow } });
    assert.deepEqual(turnEnds(run), [{ type: 'turnEnd', ok: true }]);
    const echoed = model.requests.flatMap(toolResults);
    assert.deepEqual(echoed.map((r) => r.content), [[{ type: 'text', text: 'ping' }]]);
    assert.equal(run.state.items.find((i) => i.id === step.id).status, 'done');
    await model.close();
  });
});

describe('scripted peers for what the real programs do not do offline', () => {
  const scripted = (provider, name, opts) => {
    const workspace = folder('ws');
    const command = { command: process.execPath, args: [join(ROOT, 'e2e', 'peers', name)], env: { PATH: process.env.PATH } };
    return runAgent({ provider, options: { ...opts, cwd: workspace }, cwd: workspace, ...command }).then((run) => (runs.push(run), run));
  };
  const turn = async (run, message) => {
    const before = turnEnds(run).length;
    run.send(message);
    await run.until(`the turn "${message}"`, (r) => turnEnds(r).length > before);
    return run.state.items.at(-1);
  };

  it('an ACP agent with grouped options, key errors, a missing allow option and a request for a file', async () => {
    const run = await scripted('deepseek', 'scriptedAcpAgent.mjs', options({ model: 'deepseek-v4-pro', effort: 'max' }));
    run.open();
    assert.equal((await turn(run, 'settings')).text, 'deepseek-v4-pro max', 'model and effort were set before the message');
    assert.deepEqual(run.written.map((w) => w.method).slice(0, 5), ['initialize', 'session/new', 'session/set_config_option', 'session/set_config_option', 'session/prompt']);
    const models = run.events.find((e) => e.type === 'models').models;
    assert.deepEqual(
      models.map((m) => [m.displayName, m.descriptionKey, m.supportedEffortLevels.join()]),
      [
        ['DeepSeek V4 Flash', 'desktop.agent.deepseekModels.v4Flash', 'high,max'],
        ['DeepSeek Flash', 'desktop.agent.deepseekModels.v41Flash', 'high,max'],
        ['DeepSeek V4 Pro', 'desktop.agent.deepseekModels.v4Pro', 'high,max'],
      ],
    );
    assert.equal((await turn(run, 'wrong key')).text, 'desktop.agent.keyInvalidTurn');
    assert.equal((await turn(run, 'no balance')).text, 'desktop.agent.keyNoBalanceTurn');
    assert.deepEqual(run.events.filter((e) => e.type === 'keyProblem').map((e) => e.problem), ['invalid', 'noBalance']);
    assert.equal((await turn(run, 'read a file')).text, 'refused -32601');
    assert.ok(run.state.items.some((i) => i.text === 'desktop.agent.unsupportedRequest'));

    run.send('permission');
    const step = await run.until('a question', (r) => r.state.items.find((i) => i.kind === 'step' && i.ask));
    run.answer(step.ask.requestId, step.ask.input, true);
    await run.until('the answer', (r) => r.state.items.at(-1).text?.includes('optionId'));
    assert.deepEqual(JSON.parse(run.state.items.at(-1).text), { outcome: 'selected', optionId: 'allow-once' });
  });

  it("Claude Code's own refusal fails the step, and its cloud connector's copies of the program's tools are denied", async () => {
    const run = await scripted('claude', 'scriptedClaude.mjs', options());
    run.open();
    await run.until('started', (r) => count(r, 'started') === 1);
    await turn(run, 'go');
    assert.equal(run.state.items.find((i) => i.id === 't:tu1').status, 'error');
    const denied = run.written.filter((w) => w.request?.subtype === 'apply_flag_settings');
    assert.deepEqual(denied.map((w) => w.request.settings), [{ permissions: { deny: ['mcp__claude_ai_Zemro'] } }]);
    assert.deepEqual(turnEnds(run), [{ type: 'turnEnd', ok: true }]);
  });
});
