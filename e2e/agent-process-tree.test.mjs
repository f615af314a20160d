// Nothing an agent starts outlives its run: the real Claude Code and OpenCode
// from e2e/peers, offline against a scripted model, run a command with a
// background and a foreground part through the panel, and then a stop of the
// window's runs, the close of the application window that holds the run, and a
// kill -9 of the program each leave no process whose ancestry led to the agent.
// So they do when the command first kills the agent's watcher (after leaving a
// process in a session of its own), or runs `pkill -9 zemro`: the tie to the
// program holds without the watcher, and neither reaches the program.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { chooseAgentMode, CLAUDE_READY, conversationOnContents, sendToAgent } from './lib/agentPanel.mjs';
import {
  AGENTS_OFFLINE,
  agentEnvironment,
  agentTreeHolding,
  claudeTurnSaved,
  isAlive,
  offlineNamespace,
  processesRunning,
  scriptedClaude,
  stillAlive,
} from './lib/agents.mjs';
import { invokeOk, programPid, startProgram, waitUntil } from './lib/harness.mjs';
import { startModelEndpoint, shell, text, userTexts } from './lib/modelEndpoint.mjs';
import { openAppWindow, reloadPage, shown } from './lib/ui.mjs';

offlineNamespace();

// The processes of each turn: one left running in the background, one in the
// foreground (Claude Code refuses long sleeps of the shell's own). Their
// arguments carry this run's mark, as a process outside the agent's tree is
// looked for among all the machine's.
const MARK = `zemro-tree-${process.pid}-${Date.now()}`;
const sleeper = (seconds) => ['python3', '-c', `import time;time.sleep(${seconds}) # ${MARK}`];
const quoted = (args) => args.map((a) => `'${a}'`).join(' ');
const FOLDER = mkdtempSync(join(tmpdir(), 'zemro-e2e-tree-'));

// Whether process $1 is a tree watcher: its second argument is "--agent-watch" (the
// command's own text holds the word too), and the agent's own: its nearest such ancestor.
const IS_WATCHER = 'watcher() { [ "$(tr \'\\0\' \'\\n\' < /proc/$1/cmdline | sed -n 2p)" = --agent-watch ]; }';
const WATCHER = `${IS_WATCHER}; w=$$; until watcher $w || [ "$w" -le 1 ]; do w=$(awk '{print $4}' /proc/$w/stat); done`;

// What each turn runs. The commands that strike at the tie hold after their
// first processes (and a third, setsid, in a session of its own) until the test
// puts `go` in place, then strike, then start the foreground process.
const COMMANDS = {
  'a background and a foreground process': {
    command: () => `${quoted(sleeper(4241))} & ${quoted(sleeper(4242))}`,
    before: [4241, 4242],
  },
  'a process of its own session, then a kill -9 of its own watcher': {
    strike: `${WATCHER}; watcher $w && kill -9 $w`,
  },
  // Only where the agent's processes cannot see the program: anywhere else the
  // command would end every program of that name on the machine.
  'a process of its own session, then pkill -9 zemro': {
    strike: `${IS_WATCHER}; watcher 1 && pkill -9 zemro`,
    confined: true,
  },
};
for (const [name, c] of Object.entries(COMMANDS)) {
  if (!c.strike) continue;
  c.before = [4241, 4243];
  c.command = (turn) => {
    const goFile = join(FOLDER, `go-${turn}`);
    return (
      `setsid ${quoted(sleeper(4241))} & ${quoted(sleeper(4243))} & ` +
      `while [ ! -e ${goFile} ]; do sleep 0.1; done; ${c.strike}; ${quoted(sleeper(4242))}`
    );
  };
  c.go = (turn) => writeFileSync(join(FOLDER, `go-${turn}`), name);
}

// Each "run N" message gets its command once; anything after it, a text. Requests
// that offer no tools (titles, summaries) get a text.
function script(command) {
  const issued = new Set();
  return (request) => {
    const said = userTexts(request)
      .map((t) => t.match(/run \d+/)?.[0])
      .filter(Boolean)
      .at(-1);
    if (!said || !(request.tools?.length > 0) || issued.has(said)) return [text('Done.')];
    issued.add(said);
    return [shell(command(Number(said.slice(4))))];
  };
}

const AGENTS = {
  claude: {
    storage: CLAUDE_READY,
    env: (model) => ({ ...agentEnvironment({ real: ['claude'] }).env, ...scriptedClaude(model) }),
    home: () => undefined,
    // Turn 3 resumes the session of turn 1, which a stop ended. Claude Code saves a turn some
    // time after it acts, so a turn is struck at only once it is saved.
    saved: (app, turn) => claudeTurnSaved(app.home, `run ${turn}`),
  },
  opencode: {
    storage: { ...CLAUDE_READY, 'zemro.desktop.agentProvider': 'opencode' },
    env: () => agentEnvironment({ real: ['opencode'] }).env,
    // Its configuration names the scripted model; a key for it counts as signed in.
    home: (model) => {
      const home = mkdtempSync(join(tmpdir(), 'zemro-e2e-'));
      const scripted = { npm: '@ai-sdk/openai-compatible', name: 'Scripted', options: { baseURL: `${model.url}/v1`, apiKey: 'test' }, models: { echo: { name: 'Echo' } } };
      mkdirSync(join(home, '.config', 'opencode'), { recursive: true });
      writeFileSync(
        join(home, '.config', 'opencode', 'opencode.json'),
        JSON.stringify({ provider: { scripted }, model: 'scripted/echo', small_model: 'scripted/echo', autoupdate: false, share: 'disabled' }),
      );
      mkdirSync(join(home, '.local', 'share', 'opencode'), { recursive: true });
      writeFileSync(join(home, '.local', 'share', 'opencode', 'auth.json'), JSON.stringify({ scripted: { type: 'api', key: 'test' } }));
      return home;
    },
  },
};

for (const [name, agent] of Object.entries(AGENTS)) {
  for (const [what, c] of Object.entries(COMMANDS)) {
    describe(`what ${name} starts ends with its run: ${what}`, () => {
      let app;
      let model;
      let turns = 0;
      const trees = [];
      const switchTo = (handle) => app.request('POST', '/window', { handle });

      // Sends the next turn from the window in front and answers the agent's tree once
      // the command runs in it, with what the command started after it struck.
      async function commandRunning() {
        await chooseAgentMode(app, 'all');
        await sendToAgent(app, `run ${++turns}`);
        const [first, second] = c.before.map(sleeper);
        const tree = await waitUntil(
          () => {
            const found = agentTreeHolding(programPid(app), first);
            return found?.some((p) => second.every((a, i) => p.args[i] === a)) && found;
          },
          { timeout: 90000, what: `the command of turn ${turns} below ${name}` },
        );
        trees.push(tree);
        await agent.saved?.(app, turns);
        if (!c.go) return tree;
        if (c.confined) {
          assert.notEqual(
            readlinkSync(`/proc/${tree[0].pid}/ns/pid`),
            readlinkSync(`/proc/${programPid(app)}/ns/pid`),
            'the agent runs in a process namespace of its own',
          );
        }
        c.go(turns);
        // Found among all the machine's processes: the tie may have let it go.
        const struck = await waitUntil(
          () => {
            const found = processesRunning(sleeper(4242));
            return found.length > 0 && found;
          },
          { timeout: 30000, what: `the command of turn ${turns} to strike` },
        );
        tree.push(...struck);
        assert.ok(isAlive(programPid(app)), 'the program outlives the command');
        return tree;
      }
      // Nothing of the tree is left `timeout` ms later.
      const endedWithin = (tree, ending, timeout = 3000) =>
        waitUntil(() => stillAlive(tree).length === 0, { timeout, interval: 50, what: `${ending}, no process of ${JSON.stringify(tree.map((p) => p.args))}` });

      before(async () => {
        model = await startModelEndpoint(script(c.command));
        app = await startProgram({ env: { ...agent.env(model), ...AGENTS_OFFLINE }, home: agent.home(model) });
        await invokeOk(app, 'create_workspace', { name: 'Tree', inPicked: false });
        await reloadPage(app, `for (const [k, v] of Object.entries(${JSON.stringify(agent.storage)})) localStorage.setItem(k, v);`);
        await conversationOnContents(app);
      });

      after(async () => {
        // Whatever a failure left running goes, so that it outlives no test.
        for (const p of [...trees.flatMap(stillAlive), ...[4241, 4242, 4243].flatMap((s) => processesRunning(sleeper(s)))]) {
          try {
            process.kill(p.pid, 'SIGKILL');
          } catch {
            // Gone meanwhile.
          }
        }
        await app?.close();
        await model?.close();
      });

      it('agent_stop_all ends the whole tree', async () => {
        const tree = await commandRunning();
        assert.equal(await invokeOk(app, 'agent_stop_all'), null);
        await endedWithin(tree, 'after agent_stop_all');
      });

      it('closing the application window that holds the run ends the whole tree', async () => {
        const main = await app.request('GET', '/window');
        const other = await openAppWindow(app, '/toc');
        await switchTo(other);
        await shown(app, '[data-conversation-dock] [data-composer-input]', 30000);
        const tree = await commandRunning();
        await app.request('DELETE', '/window');
        await switchTo(main);
        // The window goes 3 s after it was asked to close, and its runs with it.
        await endedWithin(tree, 'after the window closed', 6000);
      });

      it('a kill -9 of the program ends the whole tree', async () => {
        const tree = await commandRunning();
        process.kill(programPid(app), 'SIGKILL');
        await endedWithin(tree, 'after the program was killed');
      });
    });
  }
}
