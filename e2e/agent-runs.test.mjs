// Agent runs in the real program with stand-in agents (e2e/agents): the command
// lines the four agents get, run ids, relayed lines and the error tail, stops that
// end the whole process group, the runs and claims of a closed window, and agents
// that end with the program when it is killed.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import {
  agentEnvironment,
  agentEvents,
  agentExited,
  agentsOf,
  claudeArgs,
  fakeDump,
  fakeDumps,
  grandchildEnd,
  isAlive,
  offlineNamespace,
  planFakeAgent,
  recordAgentEvents,
} from './lib/agents.mjs';
import { invokeErr, invokeOk, programPid, startProgram, waitUntil } from './lib/harness.mjs';
import { openAppWindow } from './lib/ui.mjs';

offlineNamespace();

const CLAUDE_OPTS = { permissionMode: 'acceptEdits', systemPrompt: 'Be brief.' };

describe('agent runs with stand-in agents', () => {
  let app;
  let ws;
  let agents;
  let mainHandle;
  let starts = 0;
  const ok = (name, args) => invokeOk(app, name, args);
  const err = (name, args) => invokeErr(app, name, args);
  const switchTo = (handle) => app.request('POST', '/window', { handle });
  // Starts a run and answers its id with what the fake recorded of its start.
  const startFake = async (opts, plan) => {
    planFakeAgent(ws, plan);
    const run = await ok('agent_start', { opts });
    return { run, dump: await fakeDump(agents.dump, ++starts) };
  };
  // What is known of a start's processes, for a failure to say.
  const told = async ({ run, dump }) =>
    JSON.stringify({ fake: dump.pid, grandchild: dump.grandchild, grandchildEnd: grandchildEnd(agents.dump, dump), events: await agentEvents(app, run) });
  const gone = (...pids) => waitUntil(() => pids.every((pid) => !isAlive(pid)), { what: `processes ${pids} to end` });

  before(async () => {
    agents = agentEnvironment({ fakes: ['claude', 'codex', 'opencode'], dsh: true });
    app = await startProgram({ env: agents.env });
    mainHandle = await app.request('GET', '/window');
    await recordAgentEvents(app);
  });

  after(async () => {
    await app?.close();
  });

  it('numbers runs from 0, and a start that fails uses no number', async () => {
    assert.equal(await err('agent_start', { opts: { provider: 'nobody' } }), 'no workspace');
    ws = (await ok('create_workspace', { name: 'Agents', inPicked: false })).workspacePath;
    for (const [opts, error] of [
      [{ provider: 'Claude' }, 'bad provider'],
      [{ systemPrompt: '' }, 'bad permission mode'],
      [{ ...CLAUDE_OPTS, resume: '' }, 'bad session id'],
      [{ ...CLAUDE_OPTS, permissionMode: null }, 'invalid args `opts` for command `agent_start`: invalid type: null, expected a string'],
    ]) {
      assert.equal(await err('agent_start', { opts }), error, JSON.stringify(opts));
    }
    // A key given twice reaches the host only in a hand-made body; the page's own
    // invoke writes JSON.stringify's, so this goes to the command scheme directly.
    const repeated = await app.execAsync(`
      const res = await fetch('ipc://localhost/agent_start', { method: 'POST', headers: { 'content-type': 'application/json' },
        body: '{"opts":{"provider":"codex","provider":"claude"}}' });
      return { status: res.status, body: await res.json() };`);
    assert.deepEqual(repeated, { status: 400, body: 'invalid args `opts` for command `agent_start`: duplicate field `provider`' });

    const first = await startFake({ provider: 'codex' }, { exit: 0 });
    const second = await startFake({ provider: 'codex' }, { exit: 0 });
    assert.deepEqual([first.run, second.run], [0, 1]);
    await agentExited(app, 1);
  });

  it('gives each agent its command line, environment and the workspace folder', async () => {
    const bridge = await ok('agent_mcp_bridge');
    const claude = await startFake({ ...CLAUDE_OPTS, model: 'default', effort: 'low' }, {});
    assert.equal(claude.dump.name, 'claude');
    assert.equal(claude.dump.cwd, ws);
    assert.deepEqual(claude.dump.args, claudeArgs(bridge, CLAUDE_OPTS, ['--effort', 'low']));
    assert.equal(claude.dump.env.MCP_TIMEOUT, '8000');
    assert.deepEqual(bridge.args.slice(2), ['--panel', 'main']);

    const codex = await startFake({ provider: 'codex', permissionMode: 'whatever' }, {});
    assert.deepEqual(codex.dump.args, [
      'app-server',
      '-c', `mcp_servers.zemro.command=${JSON.stringify(bridge.command)}`,
      '-c', `mcp_servers.zemro.args=${JSON.stringify(bridge.args)}`,
    ]);
    assert.equal(codex.dump.env.CODEX_MANAGED_BY_NPM, undefined);

    const opencode = await startFake({ provider: 'opencode' }, {});
    assert.deepEqual(opencode.dump.args, ['acp']);
    assert.deepEqual(JSON.parse(opencode.dump.env.OPENCODE_CONFIG_CONTENT), {
      mcp: { zemro: { command: [bridge.command, ...bridge.args], enabled: true, type: 'local' } },
      permission: { bash: 'ask', edit: 'ask' },
    });
    assert.equal(opencode.dump.env.MCP_TIMEOUT, undefined);

    const dsh = await startFake({ provider: 'deepseek' }, {});
    assert.equal(dsh.dump.name, 'dsh');
    assert.deepEqual(dsh.dump.args, ['--profile', 'acp']);
    assert.match(dsh.dump.script, /\/lib\/node_modules\/@deepseek-ai\/dsh\/lib\/bin\.js$/);
    for (const { run } of [claude, codex, opencode, dsh]) await agentExited(app, run);
  });

  it('relays non-blank lines unchanged and keeps the last 2,000 bytes of error output', async () => {
    const { run } = await startFake({ provider: 'opencode' }, { stdout: 'a\r\n\r\n   \n  b c  \n\u00a0\nb', stderrBytes: 5000, exit: 3 });
    const events = await agentExited(app, run);
    assert.deepEqual(
      events.map((e) => e.name),
      ['agent-line', 'agent-line', 'agent-line', 'agent-exit'],
    );
    assert.deepEqual(events.slice(0, 3).map((e) => e.line), ['a', '  b c  ', 'b']);
    const exit = events[3];
    // The payloads keep their keys in the documented order.
    assert.deepEqual(Object.keys(events[0]), ['name', 'run', 'line']);
    assert.deepEqual(Object.keys(exit), ['name', 'run', 'code', 'stderr']);
    assert.equal(exit.code, 3);
    assert.equal(exit.stderr, 'e'.repeat(1997) + 'END');
    assert.equal(await err('agent_write', { run, line: 'late' }), 'not running');
    assert.equal(await err('agent_write', { run: 9999, line: 'x' }), 'not running');
  });

  it('stops a run with its whole process group, reporting code 1', async () => {
    const started = await startFake({ provider: 'codex' }, { grandchild: true, stay: true });
    const { run, dump } = started;
    assert.ok(isAlive(dump.grandchild), await told(started));
    assert.equal(await ok('agent_write', { run, line: '{"ignored":true}' }), null);
    assert.equal(await ok('agent_stop', { run }), null);
    const events = await agentExited(app, run);
    assert.equal(events.at(-1).code, 1);
    await gone(dump.pid, dump.grandchild);
    assert.equal(await ok('agent_stop', { run: 4242 }), null);
  });

  it("stops one window's runs at once, leaving another window's run going", async () => {
    const other = await openAppWindow(app, '/toc');
    await switchTo(other);
    await recordAgentEvents(app);
    const theirs = await startFake({ provider: 'codex' }, { grandchild: true, stay: true });
    await switchTo(mainHandle);
    const mine = [await startFake({ provider: 'codex' }, { stay: true }), await startFake({ provider: 'opencode' }, { stay: true })];
    assert.equal(await ok('agent_stop_all'), null);
    for (const { run } of mine) assert.equal(await err('agent_write', { run, line: 'x' }), 'not running');
    for (const { run } of mine) assert.equal((await agentExited(app, run)).at(-1).code, 1);
    assert.deepEqual(await agentEvents(app, theirs.run), []);  // events go to the starting window only

    await switchTo(other);
    assert.equal(await ok('agent_write', { run: theirs.run, line: 'still running' }), null);
    assert.equal(await ok('agent_claim_chat', { chat: 'chat-1' }), null);
    await switchTo(mainHandle);
    assert.equal(await ok('agent_chat_holder', { chat: 'chat-1' }), 'win-1');
    assert.equal(await ok('agent_claim_chat', { chat: 'chat-1' }), 'win-1');

    // Closing the application window (destroyed 3 s after its close request) stops
    // its run and frees its claim.
    await switchTo(other);
    await app.request('DELETE', '/window');
    await switchTo(mainHandle);
    await gone(theirs.dump.pid, theirs.dump.grandchild);
    assert.equal(await ok('agent_chat_holder', { chat: 'chat-1' }), null);
    assert.equal(await ok('agent_claim_chat', { chat: 'chat-1' }), null);
  });

  it('leaves no agent process behind when the program is killed', async () => {
    const runs = [await startFake({ provider: 'codex' }, { grandchild: true, stay: true })];
    runs.push(await startFake({ ...CLAUDE_OPTS }, { grandchild: true, stay: true }));
    const pids = runs.flatMap(({ dump }) => [dump.pid, dump.grandchild]);
    assert.ok(pids.every(isAlive), JSON.stringify(await Promise.all(runs.map(told))));
    // Each agent runs below a watcher of its own, the program's executable
    // started anew, holding none of the program's memory.
    const agentPids = agentsOf(programPid(app)).map((p) => p.pid);
    for (const { dump } of runs) assert.ok(agentPids.includes(dump.pid), `the watcher of ${dump.pid}`);
    process.kill(programPid(app), 'SIGKILL');
    await gone(...pids);
    // Every fake started in this suite has ended, the stopped and the killed alike.
    await gone(...fakeDumps(agents.dump).flatMap((d) => [d.pid, d.grandchild].filter(Boolean)));
    assert.ok(readFileSync(join(agents.dump, `claude-${runs[1].dump.id}.json`), 'utf8').length > 0);
  });
});
