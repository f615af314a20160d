// The real agent programs from npm (e2e/peers), started by the program through
// agent_start with no network: Claude Code gets its exact command line and
// answers the stream-JSON initialize request with its models, its tool bridge
// connected to the main window's tool server; Codex's app server answers
// initialize and gets the same bridge ready for a thread; OpenCode's ACP agent
// answers initialize; a stop ends each with what it started.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import {
  agentEnvironment,
  agentEvents,
  agentExited,
  agentsOf,
  claudeArgs,
  isAlive,
  offlineNamespace,
  processTable,
  recordAgentEvents,
} from './lib/agents.mjs';
import { invokeOk, programPid, startProgram, waitUntil } from './lib/harness.mjs';

offlineNamespace();

describe('the real agent programs started by the program, offline', () => {
  let app;
  const ok = (name, args) => invokeOk(app, name, args);

  // Writes one line to a run and answers the first output line that `match` accepts.
  async function ask(run, message, match) {
    assert.equal(await ok('agent_write', { run, line: JSON.stringify(message) }), null);
    return waitUntil(
      async () => {
        for (const e of await agentEvents(app, run)) {
          if (e.name === 'agent-exit') throw new Error(`the agent ended: ${e.code} ${e.stderr}`);
          const parsed = JSON.parse(e.line);
          if (match(parsed)) return parsed;
        }
        return null;
      },
      { timeout: 60000, what: `an answer to ${message.method ?? message.request?.subtype}` },
    );
  }

  async function stopped(run) {
    assert.equal(await ok('agent_stop', { run }), null);
    assert.equal((await agentExited(app, run)).at(-1).code, 1);
  }

  before(async () => {
    app = await startProgram({ env: agentEnvironment({ real: ['claude', 'codex', 'opencode'] }).env });
    await ok('create_workspace', { name: 'Real agents', inPicked: false });
    await recordAgentEvents(app);
  });

  after(async () => {
    await app?.close();
  });

  it('Claude Code takes its exact command line, answers initialize with its models and connects its tool bridge', async () => {
    const bridge = await ok('agent_mcp_bridge');
    const opts = { permissionMode: 'acceptEdits', systemPrompt: '', model: 'default' };
    const run = await ok('agent_start', { opts });
    const program = programPid(app);
    const claude = await waitUntil(() => agentsOf(program).find((p) => p.args[1] === '-p'), {
      what: "claude among the program's agents",
    });
    assert.match(claude.args[0], /\/claude$/);
    assert.deepEqual(claude.args.slice(1), claudeArgs(bridge, opts));
    const answer = await ask(
      run,
      { type: 'control_request', request_id: 'zemro_init', request: { subtype: 'initialize' } },
      (m) => m.type === 'control_response',
    );
    assert.equal(answer.response.subtype, 'success');
    assert.equal(answer.response.request_id, 'zemro_init');
    assert.ok(answer.response.response.models.length > 0);
    assert.ok(answer.response.response.models.every((m) => typeof m.value === 'string'));
    // Initialized, it starts the program's tool bridge as its tool server.
    const wanted = JSON.stringify([bridge.command, ...bridge.args]);
    const bridgeProcess = await waitUntil(
      () => processTable().find((p) => p.parent === claude.pid && JSON.stringify(p.args) === wanted),
      { what: 'the tool bridge started by claude' },
    );
    // Through the bridge and the endpoint it reached the main window's tool server.
    let asked = 0;
    const server = await waitUntil(
      async () => {
        const id = `zemro_mcp_${++asked}`;
        const mcp = await ask(
          run,
          { type: 'control_request', request_id: id, request: { subtype: 'mcp_status' } },
          (m) => m.type === 'control_response' && m.response.request_id === id,
        );
        const zemro = mcp.response.response.mcpServers.find((s) => s.name === 'zemro');
        return zemro.status !== 'pending' && zemro;
      },
      { timeout: 30000, interval: 250, what: 'the tool bridge to be connected' },
    );
    assert.equal(server.status, 'connected');
    assert.equal(server.serverInfo.name, 'zemro-local');
    assert.ok(server.tools.length > 0);
    await stopped(run);
    await waitUntil(() => !isAlive(claude.pid) && !isAlive(bridgeProcess.pid), { what: 'claude and its bridge to end' });
  });

  it("Codex's app server answers initialize and readies the tool bridge for a thread", async () => {
    const run = await ok('agent_start', { opts: { provider: 'codex' } });
    const answer = await ask(
      run,
      { jsonrpc: '2.0', id: 1, method: 'initialize', params: { clientInfo: { name: 'zemro', title: 'Zemro', version: '0.1.12' } } },
      (m) => m.id === 1,
    );
    assert.match(answer.result.userAgent, /^zemro\//);
    // A thread starts the tool servers: the program's bridge, reaching the main
    // window's tool server through the endpoint.
    assert.equal(await ok('agent_write', { run, line: JSON.stringify({ jsonrpc: '2.0', method: 'initialized' }) }), null);
    const status = await ask(
      run,
      { jsonrpc: '2.0', id: 2, method: 'thread/start', params: {} },
      (m) => m.method === 'mcpServer/startupStatus/updated' && m.params.name === 'zemro' && m.params.status !== 'starting',
    );
    assert.equal(status.params.status, 'ready', JSON.stringify(status));
    await stopped(run);
  });

  it("OpenCode's ACP agent answers initialize", async () => {
    const run = await ok('agent_start', { opts: { provider: 'opencode' } });
    const answer = await ask(
      run,
      { jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: 1, clientCapabilities: { fs: { readTextFile: false, writeTextFile: false } } } },
      (m) => m.id === 1,
    );
    assert.equal(answer.result.protocolVersion, 1);
    assert.equal(answer.result.agentInfo.name, 'OpenCode');
    await stopped(run);
  });
});
