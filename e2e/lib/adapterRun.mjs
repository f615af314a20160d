// The front end's agent protocol adapters driving a real agent program: the
// adapter modules built into one script, the program started with its command
// line, every output line parsed and fed to `reduce`, every line the adapter
// hands back written to the program's input, the way the agent store does it.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { AGENTS_OFFLINE, PEERS_BIN, scriptedClaude } from './agents.mjs';
import { bundledModule } from './bundles.mjs';
import { ROOT, waitUntil } from './harness.mjs';

/** An SDK tool server with one tool, `echo`, standing in for the program's bridge. */
export const ECHO_BRIDGE = { command: process.execPath, args: [join(ROOT, 'e2e', 'peers', 'echoServer.mjs')] };

/** A fresh folder under the system's temporary one. */
export const tempFolder = (prefix) => mkdtempSync(join(tmpdir(), `zemro-${prefix}-`));

/**
 * How each agent program is started against the scripted model endpoint `model`
 * with `home` as its home: {command, args, env}. Claude Code gets its command
 * line for `bridge`; Codex, with `provider`, a config naming the endpoint as a
 * Responses provider; OpenCode a config naming it as an OpenAI-compatible
 * provider; "deepseek" is Claude Code's ACP agent standing in for the agent's
 * script (the bridge then comes with the session request).
 */
export function agentLaunch(provider, { home, model, bridge = ECHO_BRIDGE, claudeOptions, withProvider = true }) {
  const env = { PATH: process.env.PATH, HOME: home, ...AGENTS_OFFLINE };
  switch (provider) {
    case 'claude':
      return { command: join(PEERS_BIN, 'claude'), args: claudeOptions, env: { ...env, ...scriptedClaude(model) } };
    case 'codex': {
      const codexHome = join(home, '.codex');
      mkdirSync(codexHome, { recursive: true });
      if (withProvider) {
        writeFileSync(
          join(codexHome, 'config.toml'),
          `model_provider = "scripted"\n[model_providers.scripted]\nname = "Scripted"\nbase_url = "${model.url}/v1"\nwire_api = "responses"\nrequires_openai_auth = false\n`,
        );
      }
      const args = ['app-server', '-c', `mcp_servers.zemro.command=${JSON.stringify(bridge.command)}`, '-c', `mcp_servers.zemro.args=${JSON.stringify(bridge.args)}`];
      return { command: join(PEERS_BIN, 'codex'), args, env: { ...env, CODEX_HOME: codexHome } };
    }
    case 'opencode': {
      const config = join(home, '.config');
      mkdirSync(join(config, 'opencode'), { recursive: true });
      const scripted = { npm: '@ai-sdk/openai-compatible', name: 'Scripted', options: { baseURL: `${model.url}/v1`, apiKey: 'test' }, models: { echo: { name: 'Echo' } } };
      writeFileSync(
        join(config, 'opencode', 'opencode.json'),
        JSON.stringify({ provider: { scripted }, model: 'scripted/echo', small_model: 'scripted/echo', autoupdate: false, share: 'disabled' }),
      );
      const wiring = { mcp: { zemro: { command: [bridge.command, ...bridge.args], enabled: true, type: 'local' } }, permission: { bash: 'ask', edit: 'ask' } };
      return {
        command: join(PEERS_BIN, 'opencode'),
        args: ['acp'],
        env: {
          ...env,
          XDG_CONFIG_HOME: config,
          XDG_DATA_HOME: join(home, '.local', 'share'),
          XDG_STATE_HOME: join(home, '.local', 'state'),
          XDG_CACHE_HOME: join(home, '.cache'),
          OPENCODE_CONFIG_CONTENT: JSON.stringify(wiring),
        },
      };
    }
    case 'deepseek':
      return { command: join(PEERS_BIN, 'claude-code-acp'), args: [], env: { ...env, ...scriptedClaude(model) } };
    default:
      throw new Error(`no launch for ${provider}`);
  }
}

let adapters;

/** The adapter modules (createAdapter and the helpers), built once per process. */
export async function loadAdapters() {
  adapters ??= new Function(`${await bundledModule('src/agent/adapters/index.ts', 'ZemroAdapters')}\nreturn ZemroAdapters;`)();
  return adapters;
}

/** A conversation as the store starts one: nothing shown, busy until the agent is ready. */
export const freshConversation = (overrides = {}) => ({
  items: [],
  busy: false,
  sessionId: null,
  messageId: null,
  cwd: null,
  activity: null,
  ...overrides,
});

/**
 * Starts `command args` in `cwd` with `env` and drives it with a fresh adapter
 * of `provider`. Answers {state, events, written, lines, stderr, open(resume),
 * send(text), answer(requestId, input, allow), write(lines), until(what, fn),
 * close()}; `options` (AdapterOptions) may be changed between calls.
 */
export async function runAgent({ provider, options, command, args, env, cwd }) {
  const { createAdapter } = await loadAdapters();
  const adapter = createAdapter(provider);
  const child = spawn(command, args, { cwd, env, stdio: ['pipe', 'pipe', 'pipe'] });
  const run = {
    adapter,
    options,
    state: freshConversation(),
    events: [],
    written: [],
    lines: [],
    stderr: '',
    exited: null,
    write(lines) {
      for (const text of lines) {
        run.written.push(JSON.parse(text));
        if (child.stdin.writable) child.stdin.write(`${text}\n`);
      }
    },
    open(resume = null) {
      run.state = { ...run.state, busy: true, activity: { phase: 'starting', detail: '' } };
      run.write(adapter.open(run.options, resume));
    },
    send(text) {
      run.state = { ...run.state, busy: true, activity: { phase: 'starting', detail: '' } };
      run.write(adapter.send(text, run.options));
    },
    answer(requestId, input, allow) {
      run.write(adapter.answer(requestId, input, allow));
    },
    /** Waits until `fn(run)` answers a truthy value; the agent's end is a failure. */
    until(what, fn, timeout = 90000) {
      return waitUntil(
        () => {
          const found = fn(run);
          if (found) return found;
          if (run.exited) throw new Error(`${provider} ended (${run.exited.code}) waiting for ${what}: ${run.stderr.slice(-2000)}`);
          return null;
        },
        { timeout, interval: 50, what },
      );
    },
    async close() {
      child.stdin.end();
      if (!run.exited) child.kill('SIGTERM');
      await waitUntil(() => run.exited, { timeout: 15000, what: `${provider} to end` }).catch(() => child.kill('SIGKILL'));
    },
  };
  let pending = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    pending += chunk;
    let end;
    while ((end = pending.indexOf('\n')) >= 0) {
      const text = pending.slice(0, end).trim();
      pending = pending.slice(end + 1);
      if (!text) continue;
      let message;
      try {
        message = JSON.parse(text);
      } catch {
        continue;
      }
      run.lines.push(message);
      const reduced = adapter.reduce(run.state, message, run.options, Date.now());
      run.state = reduced.state;
      run.events.push(...reduced.events);
      run.write(reduced.write);
    }
  });
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => (run.stderr += chunk));
  child.on('close', (code) => (run.exited = { code }));
  child.on('error', (error) => (run.exited = { code: String(error) }));
  return run;
}
