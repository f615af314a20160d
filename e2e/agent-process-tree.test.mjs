// Nothing an agent starts outlives its run: the real Claude Code and OpenCode
// from e2e/peers, offline against a scripted model, run a command with a
// background and a foreground part through the panel, and then a stop of the
// window's runs, the close of the application window that holds the run, and a
// kill -9 of the program each leave no process whose ancestry led to the agent.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { chooseAgentMode, CLAUDE_READY, sendToAgent } from './lib/agentPanel.mjs';
import { AGENTS_OFFLINE, agentEnvironment, agentTreeHolding, offlineNamespace, stillAlive } from './lib/agents.mjs';
import { invokeOk, programPid, startProgram, waitUntil } from './lib/harness.mjs';
import { startModelEndpoint, shell, text, userTexts } from './lib/modelEndpoint.mjs';
import { go, openAppWindow, reloadPage, shown } from './lib/ui.mjs';

offlineNamespace();

// The command of each turn: one part left running in the background, one in the
// foreground (Claude Code refuses long sleeps of the shell's own).
const sleeper = (seconds) => ['python3', '-c', `import time;time.sleep(${seconds})`];
const COMMAND = "python3 -c 'import time;time.sleep(4241)' & python3 -c 'import time;time.sleep(4242)'";

// Each "run N" message gets the command once; anything after it, a text. Requests
// that offer no tools (titles, summaries) get a text.
function script() {
  const issued = new Set();
  return (request) => {
    const said = userTexts(request)
      .map((t) => t.match(/run \d+/)?.[0])
      .filter(Boolean)
      .at(-1);
    if (!said || !(request.tools?.length > 0) || issued.has(said)) return [text('Done.')];
    issued.add(said);
    return [shell(COMMAND)];
  };
}

const AGENTS = {
  claude: {
    storage: CLAUDE_READY,
    env: (model) => ({
      ...agentEnvironment({ real: ['claude'] }).env,
      ANTHROPIC_BASE_URL: model.url,
      ANTHROPIC_API_KEY: 'sk-ant-test',
      ENABLE_TOOL_SEARCH: 'false',
      IS_SANDBOX: '1',
    }),
    home: () => undefined,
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
  describe(`what ${name} starts ends with its run`, () => {
    let app;
    let model;
    let turns = 0;
    const trees = [];
    const switchTo = (handle) => app.request('POST', '/window', { handle });

    // Sends the next turn from the window in front and answers the agent's tree once
    // the command runs in it.
    async function commandRunning() {
      await chooseAgentMode(app, 'all');
      await sendToAgent(app, `run ${++turns}`);
      const tree = await waitUntil(
        () => {
          const found = agentTreeHolding(programPid(app), sleeper(4241));
          return found?.some((p) => sleeper(4242).every((a, i) => p.args[i] === a)) && found;
        },
        { timeout: 90000, what: `the command of turn ${turns} below ${name}` },
      );
      trees.push(tree);
      return tree;
    }
    // Nothing of the tree is left `timeout` ms later.
    const endedWithin = (tree, what, timeout = 3000) =>
      waitUntil(() => stillAlive(tree).length === 0, { timeout, interval: 50, what: `${what}, no process of ${JSON.stringify(tree.map((p) => p.args))}` });

    before(async () => {
      model = await startModelEndpoint(script());
      app = await startProgram({ env: { ...agent.env(model), ...AGENTS_OFFLINE }, home: agent.home(model) });
      await invokeOk(app, 'create_workspace', { name: 'Tree', inPicked: false });
      await reloadPage(app, `for (const [k, v] of Object.entries(${JSON.stringify(agent.storage)})) localStorage.setItem(k, v);`);
      await go(app, '/toc');
      await shown(app, '[data-conversation-dock] [data-composer-input]', 30000);
    });

    after(async () => {
      // Whatever a failure left running goes, so that it outlives no test.
      for (const p of trees.flatMap(stillAlive)) {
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
