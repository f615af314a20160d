// Agent programs for the end-to-end tests: a PATH holding only the chosen agents
// (the fakes of e2e/agents, or the real ones from e2e/peers), an environment that
// keeps them offline, a network namespace with only loopback when run as root,
// and the page-side recording of the "agent-line" and "agent-exit" events.
import { spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, realpathSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { ROOT, stageForUser, waitUntil } from './harness.mjs';

const FAKES = join(ROOT, 'e2e', 'agents');
export const PEERS_BIN = join(ROOT, 'e2e', 'peers', 'node_modules', '.bin');

/**
 * Re-runs the calling test file inside a network namespace of its own with only
 * loopback up, when run as root and not there yet; answers only inside it (or when
 * not root). Call at the top of an agent suite, before its tests are declared.
 */
export function offlineNamespace() {
  if (process.getuid?.() !== 0 || process.env.ZEMRO_AGENT_NETNS) return;
  const inner = spawnSync(
    'unshare',
    ['-n', 'sh', '-c', 'ip link set lo up && exec "$0" "$@"', process.execPath, ...process.execArgv, ...process.argv.slice(1)],
    { stdio: 'inherit', env: { ...process.env, ZEMRO_AGENT_NETNS: '1' } },
  );
  process.exit(inner.status ?? 1);
}

/**
 * What Claude Code needs to work against the scripted model endpoint `model`
 * (modelEndpoint.mjs): its address and a key, every tool in the first request
 * rather than behind a search the script would have to play, and leave to skip
 * permissions as root, which it gives only in what it is told is a sandbox.
 */
export const scriptedClaude = (model) => ({
  ANTHROPIC_BASE_URL: model?.url,
  ANTHROPIC_API_KEY: 'sk-ant-test',
  ENABLE_TOOL_SEARCH: 'false',
  IS_SANDBOX: '1',
});

/** Nothing an agent does may reach outside: no update checks, no model lists. */
export const AGENTS_OFFLINE = {
  npm_config_offline: 'true',
  DISABLE_AUTOUPDATER: '1',
  CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1',
  OPENCODE_DISABLE_MODELS_FETCH: '1',
  OPENCODE_DISABLE_AUTOUPDATE: '1',
};

/**
 * A folder of agents for the program's PATH: `fakes` names of e2e/agents
 * ("claude", "codex", "opencode"), `real` names of e2e/peers' programs, `dsh` a fake
 * DeepSeek agent in npm's global layout (bin/dsh beside lib/node_modules). Answers
 * the environment to start the program with (PATH: those agents, then the system's
 * folders for node, sh and sleep) and `dump`, where the fakes write what they got.
 * With `user` ({uid, gid}) the real programs are copies that user may run, wherever the
 * checkout is, and `staged` the copies, to `remove()` after the suite.
 */
export function agentEnvironment({ fakes = [], real = [], dsh = false, user } = {}) {
  const root = mkdtempSync(join(tmpdir(), 'zemro-agents-'));
  const bin = join(root, 'bin');
  const dump = join(root, 'dump');
  mkdirSync(bin);
  mkdirSync(dump);
  for (const name of fakes) symlinkSync(join(FAKES, name), join(bin, name));
  const staged = user && real.length > 0 ? stageForUser(user, real.map((name) => realpathSync(join(PEERS_BIN, name)))) : null;
  real.forEach((name, i) => symlinkSync(staged?.paths[i] ?? join(PEERS_BIN, name), join(bin, name)));
  if (user) {
    chmodSync(root, 0o755);
    chmodSync(dump, 0o777);
  }
  if (dsh) {
    writeFileSync(join(bin, 'dsh'), '#!/bin/sh\n', { mode: 0o755 });
    const lib = join(root, 'lib', 'node_modules', '@deepseek-ai', 'dsh', 'lib');
    mkdirSync(lib, { recursive: true });
    writeFileSync(join(lib, 'bin.js'), `import(${JSON.stringify(join(FAKES, 'fake.mjs'))}).then((fake) => fake.runFakeAgent('dsh'));\n`);
  }
  return {
    dump,
    staged,
    env: {
      PATH: `${bin}:/usr/local/bin:/usr/bin:/bin`,
      FAKE_AGENT_DUMP: dump,
      ...AGENTS_OFFLINE,
      npm_config_prefix: undefined,
      NPM_CONFIG_PREFIX: undefined,
      MCP_TIMEOUT: undefined,
    },
  };
}

/**
 * The command line Claude Code must get for a bridge ({command, args}) and
 * options: the fixed flags, then `optional` (resume, model, effort as given),
 * then the denied tools when the user registered no other server.
 */
export function claudeArgs(bridge, { permissionMode, systemPrompt }, optional = []) {
  return [
    '-p',
    '--input-format', 'stream-json',
    '--output-format', 'stream-json',
    '--verbose',
    '--include-partial-messages',
    '--permission-prompts', 'host',
    '--permission-prompt-tool', 'stdio',
    '--permission-mode', permissionMode,
    '--mcp-config', JSON.stringify({ mcpServers: { zemro: { args: bridge.args, command: bridge.command, type: 'stdio' } } }),
    '--allowedTools', 'mcp__zemro',
    '--append-system-prompt', systemPrompt,
    ...optional,
    '--disallowedTools', 'mcp__claude_ai_Zemro',
  ];
}

// The entries of a transcript file, one JSON value a line; a last line still being written is left out.
function transcriptEntries(file) {
  const entries = [];
  for (const line of readFileSync(file, 'utf8').split('\n')) {
    try {
      entries.push(JSON.parse(line));
    } catch {
      // Blank, or not whole yet.
    }
  }
  return entries;
}

/**
 * Waits until Claude Code, run with HOME `home`, has saved the turn whose user message ends
 * with `said` up to the tool call the model answered it with, and answers that session's id.
 * Claude Code writes a session's transcript (a file of its own under ~/.claude/projects) some
 * time after it acts, later still on a busy machine: a run killed before then leaves a session
 * that a later run cannot resume ("No conversation found with session ID").
 */
export function claudeTurnSaved(home, said, timeout = 30000) {
  const projects = join(home, '.claude', 'projects');
  const saved = () => {
    const files = existsSync(projects)
      ? readdirSync(projects).flatMap((dir) =>
          readdirSync(join(projects, dir))
            .filter((name) => name.endsWith('.jsonl'))
            .map((name) => join(projects, dir, name)),
        )
      : [];
    const isAsking = (e) => e.type === 'user' && typeof e.message?.content === 'string' && e.message.content.endsWith(said);
    const isToolCall = (e) =>
      e.type === 'assistant' && Array.isArray(e.message?.content) && e.message.content.some((b) => b?.type === 'tool_use');
    for (const file of files) {
      const entries = transcriptEntries(file);
      const asked = entries.findIndex(isAsking);
      if (asked >= 0 && entries.slice(asked + 1).some(isToolCall)) return entries[asked].sessionId;
    }
    return null;
  };
  return waitUntil(saved, { timeout, what: `Claude Code's transcript of the turn "${said}" up to its tool call` });
}

/** The status probes the page's agent layer runs after it loads ("auth status", "login status"); no run of an agent. */
const isStatusProbe = (record) => ['auth', 'login'].includes(record.args?.[0]) && record.args?.[1] === 'status';

/**
 * What the fakes wrote: one record per start ({name, id, args, env, cwd, pid, grandchild, startedAt}), oldest
 * first by when each started, not by pid: on a busy machine pids wrap (at 32,768 by default) within a run.
 * `pid` and `grandchild` are as this test sees them (read in the namespace the fake counted them in), null once ended.
 */
export function fakeDumps(dump) {
  const started = (record) => BigInt(record.startedAt);
  const records = readdirSync(dump)
    .filter((file) => file.endsWith('.json'))
    .map((file) => JSON.parse(readFileSync(join(dump, file), 'utf8')))
    .filter((record) => !isStatusProbe(record));
  // The processes are looked at after the records are read: a fake starts its grandchild before it
  // writes its record, so every process a record names was there before the look began, and is
  // missing from it only once ended. A look taken first may end before a record read after it is
  // written, and miss its processes alive.
  const here = hostPids();
  const seen = (record, pid) => (pid === undefined ? undefined : (here.get(`${record.ns} ${pid}`) ?? null));
  return records
    .map((record) => ({ ...record, pid: seen(record, record.pid), grandchild: seen(record, record.grandchild) }))
    .sort((a, b) => (started(a) < started(b) ? -1 : started(a) > started(b) ? 1 : 0));
}

/** The input lines a conversing fake was given in the start `record` (from `fakeDump`), parsed, oldest first. */
export function fakeInput(dump, record) {
  const file = join(dump, `${record.name}-${record.id}.input.jsonl`);
  if (!existsSync(file)) return [];
  return readFileSync(file, 'utf8')
    .split('\n')
    .filter((line) => line.trim() !== '')
    .map((line) => JSON.parse(line));
}

/**
 * The input lines of the conversation the program talks to: the latest start that was given any
 * input. A start the program ends before writing to it (one made twice at once) gets none.
 */
export async function conversationInput(dump) {
  const given = await waitUntil(
    () => fakeDumps(dump).filter((record) => existsSync(join(dump, `${record.name}-${record.id}.input.jsonl`))).at(-1),
    { timeout: 20000, what: 'a conversation given input' },
  );
  return fakeInput(dump, given);
}

/**
 * How the grandchild of the start `record` (from `fakeDump`) ended, as its fake saw it:
 * {error} when it never started, else {code, signal}, with its `pid` as the fake counts it
 * and `at` on the monotonic clock; null while it runs (or its fake ended first).
 */
export function grandchildEnd(dump, record) {
  const file = join(dump, `${record.name}-${record.id}.grandchild`);
  return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : null;
}

/** Waits for the `count`-th dump of the fakes and answers it. */
export function fakeDump(dump, count = 1) {
  return waitUntil(() => fakeDumps(dump)[count - 1], { timeout: 20000, what: `agent start #${count}` });
}

/** The plan a fake started in `folder` plays: {stdout, stderrBytes, grandchild, exit, stay}. */
export function planFakeAgent(folder, plan) {
  writeFileSync(join(folder, '.fake-agent.json'), JSON.stringify(plan));
}

/** Starts recording the page's agent events; call again after a reload. */
export function recordAgentEvents(app) {
  return app.execAsync(`
    if (!window.__agentEvents) {
      window.__agentEvents = [];
      for (const name of ['agent-line', 'agent-exit']) {
        await window.__ZEMRO_IPC__.listen(name, (e) => window.__agentEvents.push({ name, ...e.payload }));
      }
    }
    return true;`);
}

/**
 * The recorded events of one run, in order: {name, run, line} and {name, run, code,
 * stderr}, with their keys in the page's order (the driver's own answer sorts them).
 */
export async function agentEvents(app, run) {
  return JSON.parse(await app.exec('return JSON.stringify((window.__agentEvents || []).filter((e) => e.run === arguments[0]))', [run]));
}

/** Waits for a run's "agent-exit" and answers all its events. */
export async function agentExited(app, run, timeout = 30000) {
  return waitUntil(
    async () => {
      const events = await agentEvents(app, run);
      return events.some((e) => e.name === 'agent-exit') && events;
    },
    { timeout, what: `the exit of agent run ${run}` },
  );
}

// What `read(id)` answers of each live process (its id as /proc names it); a process that
// ended while it was read is left out.
function eachProcess(read) {
  const out = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      out.push(read(entry));
    } catch {
      // Gone meanwhile.
    }
  }
  return out;
}

/** Every live process as {pid, parent, args}: a look at what started what. */
export function processTable() {
  return eachProcess((entry) => {
    const stat = readFileSync(`/proc/${entry}/stat`, 'latin1');
    const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    return { pid: Number(entry), parent, args: readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0').slice(0, -1) };
  });
}

/**
 * The live processes by where they count their ids: "<pid namespace> <id in it>" (a process's
 * own namespace is the last of its "NSpid" ids) → its id here.
 */
export function hostPids() {
  return new Map(
    eachProcess((entry) => {
      const ns = readlinkSync(`/proc/${entry}/ns/pid`);
      const ids = readFileSync(`/proc/${entry}/status`, 'latin1').match(/^NSpid:\s*(.*)$/m)[1].trim().split(/\s+/);
      return [`${ns} ${ids.at(-1)}`, Number(entry)];
    }),
  );
}

/**
 * The processes the program `program` (a pid) runs as agents, from a `processTable`:
 * each runs below a tree watcher of its own, the program's executable with "--agent-watch".
 */
export function agentsOf(program, table = processTable()) {
  const watchers = new Set(table.filter((p) => p.parent === program && p.args[1] === '--agent-watch').map((p) => p.pid));
  return table.filter((p) => watchers.has(p.parent));
}

// A process's start time in clock ticks since boot, or null once it has ended:
// with its pid it names the process even after the pid is given to another.
function startOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'latin1');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return fields[0] === 'Z' ? null : fields[19];
  } catch {
    return null;
  }
}

/**
 * The agent of the program `program` (a pid) whose tree holds a process started
 * with `args` (compared from its first argument), with every process below it:
 * [{pid, parent, args, start}], the agent first; null while there is none.
 */
export function agentTreeHolding(program, args) {
  const table = processTable();
  for (const agent of agentsOf(program, table)) {
    const tree = [agent];
    for (let i = 0; i < tree.length; i++) tree.push(...table.filter((p) => p.parent === tree[i].pid));
    if (tree.some((p) => args.every((a, i) => p.args[i] === a))) return tree.map((p) => ({ ...p, start: startOf(p.pid) }));
  }
  return null;
}

/** The live processes anywhere on the machine started with `args` (compared whole): [{pid, parent, args, start}]. */
export function processesRunning(args) {
  return processTable()
    .filter((p) => p.args.length === args.length && args.every((a, i) => p.args[i] === a))
    .map((p) => ({ ...p, start: startOf(p.pid) }))
    .filter((p) => p.start !== null);
}

/** The processes of `tree` (from `agentTreeHolding`) that are still alive. */
export const stillAlive = (tree) => tree.filter((p) => p.start !== null && startOf(p.pid) === p.start);

/**
 * The live processes the program of session `app` started, as `processTable` gives
 * them: the table holds the whole machine's, and other files' programs and their
 * agents may run beside this one with the same command lines.
 */
export function programProcesses(app) {
  const own = new Set(app.processesInHome());
  return processTable().filter((p) => own.has(p.pid));
}

/** Whether a process is alive (a zombie counts as ended). */
export function isAlive(pid) {
  try {
    return !readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ').pop().startsWith('Z');
  } catch {
    return false;
  }
}
