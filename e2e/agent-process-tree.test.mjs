// Nothing an agent starts outlives its run, and nothing of the machine is hidden
// from it: the real Claude Code and OpenCode from e2e/peers, offline against a
// scripted model, run commands through the panel. Inside a run `ps` lists a
// process the test started outside it, `kill -0` reaches that process and `lsof`
// finds the port it holds, as in the user's own terminal. A stop of the window's
// runs, the close of the application window that holds the run and a kill -9 of
// the program each leave no process whose ancestry led to the agent; so does a
// command that kills the agent's own watcher, or the program by its name, after
// leaving a process in a session of its own, also one that lowered its mark
// (and as root, after moving to the program's cgroup and starting a process as
// another user); and a `pkill -9 -f` with the program's path, which kills the
// program and every watcher at once, leaves nothing past the program's next start.
// All of it with each tie: the tree's own cgroup (as root, where the machine gives
// one), the tree mark alone (forced), and as an ordinary user (no cgroup delegated
// to it: the mark).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { chooseAgentMode, CLAUDE_READY, conversationOnContents, sendToAgent, transcriptTail, turnOver } from './lib/agentPanel.mjs';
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
import { BINARY, invokeOk, ORDINARY_USER, pageProcesses, programPid, stageForUser, startProgram, waitUntil } from './lib/harness.mjs';
import { startModelEndpoint, shell, text, userTexts } from './lib/modelEndpoint.mjs';
import { openAppWindow, reloadPage, shown } from './lib/ui.mjs';

offlineNamespace();

// The processes of each turn: one left running in the background, one in the
// foreground (Claude Code refuses long sleeps of the shell's own). Their
// arguments carry this run's mark, as a process outside the agent's tree is
// looked for among all the machine's.
const MARK = `tree-test-${process.pid}-${Date.now()}`;
const sleeper = (seconds) => ['python3', '-c', `import time;time.sleep(${seconds}) # ${MARK}`];
const quoted = (args) => args.map((a) => `'${a}'`).join(' ');
// A folder of each suite's own for what its commands leave, open to an ordinary user.
function openFolder() {
  const folder = mkdtempSync(join(tmpdir(), 'zemro-e2e-tree-'));
  chmodSync(folder, 0o777);
  return folder;
}

// Whether process $1 is a tree watcher: its second argument is "--agent-watch" (the
// command's own text holds the word too), and the agent's own: its nearest such ancestor.
const IS_WATCHER = 'watcher() { [ "$(tr \'\\0\' \'\\n\' < /proc/$1/cmdline | sed -n 2p)" = --agent-watch ]; }';
const WATCHER = `${IS_WATCHER}; w=$$; until watcher $w || [ "$w" -le 1 ]; do w=$(awk '{print $4}' /proc/$w/stat); done`;
// The program: the watcher's parent.
const PROGRAM = `${WATCHER}; program=$(awk '{print $4}' /proc/$w/stat)`;

// The command's shell moves itself to the program's cgroup, out of its tree's own;
// `w` is then its watcher.
const LEAVE_GROUP = `${PROGRAM}; echo $$ > "$(awk '$3 == "cgroup2" {print $2; exit}' /proc/mounts)$(sed -n 's/^0:://p' /proc/$program/cgroup)/cgroup.procs"`;
// A process of another user, in a session of its own.
const asOtherUser = (args) =>
  `setpriv --reuid=${ORDINARY_USER.uid} --regid=${ORDINARY_USER.gid} --clear-groups setsid ${quoted(args)} & `;

// What a turn runs. A command that strikes at the tie holds after its first
// processes (`before`, then a third, setsid, in a session of its own) until the
// test puts `go` in place, then strikes, then starts the foreground process.
const plain = () => `${quoted(sleeper(4241))} & ${quoted(sleeper(4242))}`;
const striking = (folder, strike, before = '') => (turn) => {
  const goFile = join(folder, `go-${turn}`);
  return (
    `${before}setsid ${quoted(sleeper(4241))} & ${quoted(sleeper(4243))} & ` +
    `while [ ! -e ${goFile} ]; do sleep 0.1; done; ${strike}; ${quoted(sleeper(4242))}`
  );
};
// What `ps`, `kill -0` and `lsof` show inside the run of a process outside it, into files of `folder`.
const looking = (folder, outside) => (turn) => {
  const at = (what) => join(folder, `${what}-${turn}`);
  return (
    `ps -eo pid,args > ${at('ps')}; kill -0 ${outside.pid} && echo reached > ${at('kill')}; ` +
    `lsof -t -nP -iTCP:${outside.port} -sTCP:LISTEN > ${at('port')}; ${plain()}`
  );
};
// pkill's pattern is put together by the shell, so that the command's own text does not hold it;
// `command` passes by the function Claude Code puts in its place, which refuses a pattern that
// matches Claude Code's own command line (here it names the program's path, for the bridge).
const split = (path) => `p='${path.slice(0, -2)}'; command pkill -9 -f "$p"'${path.slice(-2)}'`;

// Each "run N" message gets the command of turn N once; anything after it, a text.
// Requests that offer no tools (titles, summaries) get a text.
function script(commands) {
  const issued = new Set();
  return (request) => {
    const said = userTexts(request)
      .map((t) => t.match(/run \d+/)?.[0])
      .filter(Boolean)
      .at(-1);
    if (!said || !(request.tools?.length > 0) || issued.has(said)) return [text('Done.')];
    issued.add(said);
    const turn = Number(said.slice(4));
    return [shell(commands.get(turn)(turn))];
  };
}

const AGENTS = {
  claude: {
    storage: CLAUDE_READY,
    real: 'claude',
    env: (model) => scriptedClaude(model),
    home: () => undefined,
    // A later turn resumes the session a stop ended. Claude Code saves a turn some
    // time after it acts, so a turn is struck at only once it is saved.
    saved: (app, turn) => claudeTurnSaved(app.home, `run ${turn}`),
  },
  opencode: {
    storage: { ...CLAUDE_READY, 'zemro.desktop.agentProvider': 'opencode' },
    real: 'opencode',
    env: () => ({}),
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

// How the trees are tied: `env` for the program, `user` to run it as. `all`: the
// endings the watcher alone gives too, and the window's close, are tried with
// this tie; the others try the strikes at the tie.
const TIES = {
  'its own cgroup': { env: {}, all: true },
  'the tree mark': { env: { ZEMRO_TREE_TIE: 'mark' } },
  'the tree mark, as an ordinary user': { env: {}, user: ORDINARY_USER },
};
const RUNS = [
  ['claude', 'its own cgroup'],
  ['claude', 'the tree mark'],
  ['claude', 'the tree mark, as an ordinary user'],
  ['opencode', 'its own cgroup'],
];

for (const [name, tieName] of RUNS) {
  const agent = AGENTS[name];
  const tie = TIES[tieName];
  describe(`what ${name} starts ends with its run, tied by ${tieName}`, () => {
    let app;
    let model;
    let env;
    let home;
    let binary;
    let agents;
    let outside;
    let hasWorkspace = false;
    const stagings = [];
    const folder = openFolder();
    let turns = 0;
    const commands = new Map();
    const trees = [];
    const switchTo = (handle) => app.request('POST', '/window', { handle });

    // Starts the program (again, on the same home) and opens the conversation.
    async function start() {
      // A copy of the executable of this start's own (an ordinary user's is one), so that
      // `pkill -f` with its path reaches no other program.
      if (!tie.user) stagings.push((binary = stageForUser(ORDINARY_USER, [BINARY])));
      app = await startProgram({ env, home, user: tie.user, binary: tie.user ? undefined : binary.paths[0] });
      home = app.home;
      if (!hasWorkspace) await invokeOk(app, 'create_workspace', { name: 'Tree', inPicked: false });
      hasWorkspace = true;
      await reloadPage(app, `for (const [k, v] of Object.entries(${JSON.stringify(agent.storage)})) localStorage.setItem(k, v);`);
      await conversationOnContents(app);
    }

    // The path of the executable the program runs.
    const programPath = () => (tie.user ? app.staged : binary).paths[0];

    // Sends the next turn, running `command`, from the window in front and answers the
    // agent's tree once the command runs in it. A turn that ends without it fails at once.
    async function commandRunning(command, first = sleeper(4241), second = sleeper(4242)) {
      commands.set(++turns, command);
      const said = `run ${turns}`;
      await chooseAgentMode(app, 'all');
      await sendToAgent(app, said);
      const tree = await waitUntil(
        async () => {
          const found = agentTreeHolding(programPid(app), first);
          if (found?.some((p) => second.every((a, i) => p.args[i] === a))) return found;
          // Looked for once more after the turn's end: the command may have begun just before.
          if (!(await turnOver(app, said)) || agentTreeHolding(programPid(app), first)) return null;
          throw new Error(`turn ${turns} ended without running its command below ${name}; the transcript ends:\n${await transcriptTail(app)}`);
        },
        // Only a hang meets this: Claude Code starts a new run slowly on a busy machine.
        { timeout: 180000, what: `the command of turn ${turns} below ${name}` },
      );
      trees.push(tree);
      await agent.saved?.(app, turns);
      return tree;
    }

    // Runs a striking command up to its strike, and answers its tree; the processes
    // running `also` (started by `before`, wherever they went) join it.
    async function struck(strike, before = '', also = null) {
      const tree = await commandRunning(striking(folder, strike, before), sleeper(4241), sleeper(4243));
      if (also) {
        const running = () => processesRunning(also).length > 0 && processesRunning(also);
        tree.push(...(await waitUntil(running, { timeout: 30000, what: `${also.join(' ')} to run` })));
      }
      writeFileSync(join(folder, `go-${turns}`), strike);
      return tree;
    }

    // Nothing of the tree is left after an ending. Its processes sleep for an hour, so
    // nothing else would end them: the limit only meets an ending that failed.
    const endedAfter = (tree, ending) =>
      waitUntil(() => stillAlive(tree).length === 0, { timeout: 30000, interval: 50, what: `${ending}, no process of ${JSON.stringify(tree.map((p) => p.args))}` });

    // The program is gone with its driver: waits until no process of its own is left
    // (the web engine's end with it) but the trees', and starts it again.
    async function startAgain(program) {
      await waitUntil(() => !isAlive(program), { timeout: 30000, what: 'the program to end' });
      app.abandon();
      await waitUntil(() => pageProcesses(app).length === 0, { timeout: 60000, what: "the program's page processes to end" });
      await start();
    }

    before(async () => {
      model = await startModelEndpoint(script(commands));
      agents = agentEnvironment({ real: [agent.real], user: tie.user });
      env = { ...agents.env, ...agent.env(model), ...AGENTS_OFFLINE, ...tie.env };
      home = agent.home(model);
      await start();
      // A process of the user's own outside the program, holding a port.
      const listen = `import socket,time;s=socket.socket();s.bind(('127.0.0.1',0));s.listen();print(s.getsockname()[1],flush=True);time.sleep(600) # ${MARK}-outside`;
      const child = spawn('/usr/bin/python3', ['-c', listen], { stdio: ['ignore', 'pipe', 'ignore'], ...(tie.user ?? {}) });
      const port = await new Promise((resolve) => child.stdout.once('data', (d) => resolve(Number(String(d).trim()))));
      outside = { pid: child.pid, port, child };
    });

    after(async () => {
      outside?.child.kill('SIGKILL');
      // Whatever a failure left running goes, so that it outlives no test.
      for (const p of [...trees.flatMap(stillAlive), ...[4241, 4242, 4243, 4244, 4245].flatMap((s) => processesRunning(sleeper(s)))]) {
        try {
          process.kill(p.pid, 'SIGKILL');
        } catch {
          // Gone meanwhile.
        }
      }
      await app?.close();
      await model?.close();
      for (const staged of [...stagings, agents?.staged]) staged?.remove();
    });

    it("its commands see the machine as the user's own terminal does", async () => {
      const tree = await commandRunning(looking(folder, outside));
      // Ended first, so that a failure here leaves nothing to the next case.
      assert.equal(await invokeOk(app, 'agent_stop_all'), null);
      await endedAfter(tree, 'after agent_stop_all');
      const seen = (what) => {
        const file = join(folder, `${what}-${turns}`);
        return existsSync(file) ? readFileSync(file, 'utf8') : '';
      };
      const listed = seen('ps')
        .split('\n')
        .some((line) => line.trim().split(/\s+/)[0] === String(outside.pid) && line.includes(`${MARK}-outside`));
      assert.ok(listed, '`ps` lists the process outside the run');
      assert.equal(seen('kill').trim(), 'reached', '`kill -0` reaches it');
      assert.deepEqual(seen('port').trim().split('\n'), [String(outside.pid)], '`lsof` finds it holding its port');
    });

    if (tie.all) {
      it('closing the application window that holds the run ends the whole tree', async () => {
        const main = await app.request('GET', '/window');
        const other = await openAppWindow(app, '/toc');
        await switchTo(other);
        await shown(app, '[data-conversation-dock] [data-composer-input]', 30000);
        const tree = await commandRunning(plain);
        await app.request('DELETE', '/window');
        await switchTo(main);
        // The window goes 3 s after it was asked to close, and its runs with it.
        await endedAfter(tree, 'after the window closed');
      });
    }

    if (tie.all) {
      it('agent_stop_all ends the whole tree', async () => {
        const tree = await commandRunning(plain);
        assert.equal(await invokeOk(app, 'agent_stop_all'), null);
        await endedAfter(tree, 'after agent_stop_all');
      });
    }

    it('a command that kills its own watcher ends the whole tree', async () => {
      const tree = await struck(`${WATCHER}; watcher $w && kill -9 $w`);
      await endedAfter(tree, 'after the watcher was killed');
      assert.ok(isAlive(programPid(app)), 'the program outlives the command');
    });

    // Root's command may leave the tree's group for any other, and start processes as other users.
    if (!tie.user) {
      it("a command that leaves its tree's group, with a process of another user, and kills its own watcher ends the whole tree", async () => {
        const other = sleeper(4244);
        const tree = await struck(`${LEAVE_GROUP}; watcher $w && kill -9 $w`, asOtherUser(other), other);
        await endedAfter(tree, 'after the watcher was killed');
        assert.ok(isAlive(programPid(app)), 'the program outlives the command');
      });
    }

    // A command may lower its mark (and never raise it again, but for root's): a
    // lower limit alone tells nothing, as the user's own processes may carry one, but
    // what runs below a process of the tree that keeps the mark is the tree's, and
    // what runs in the tree's group ends with it.
    it('a command that lowers its mark and kills its own watcher ends the whole tree', async () => {
      const lowered = sleeper(4245);
      const lower = join(folder, `lower-${turns + 1}.sh`);
      writeFileSync(lower, `prlimit --pid $$ --locks=0:0; exec setsid ${quoted(lowered)}\n`);
      chmodSync(lower, 0o755);
      const tree = await struck(`${WATCHER}; watcher $w && kill -9 $w`, `sh ${lower} & `, lowered);
      await endedAfter(tree, 'after the watcher was killed');
      assert.ok(isAlive(programPid(app)), 'the program outlives the command');
    });

    // A stopped watcher takes no word to end its tree.
    it('a command that stops its own watcher ends with agent_stop_all', async () => {
      const tree = await struck(`${WATCHER}; watcher $w && kill -STOP $w`);
      assert.equal(await invokeOk(app, 'agent_stop_all'), null);
      await endedAfter(tree, 'after agent_stop_all');
      // The run ends with its watcher, killed once the grace a stopped one gets is over; its
      // processes may end before (another program's sweep takes a tree below a stopped watcher
      // at once), and a message sent while the page still waits for the run is not taken.
      await waitUntil(() => turnOver(app, `run ${turns}`), { timeout: 30000, what: 'the page to end the stopped run' });
    });

    it('a command that kills the program by its name ends the whole tree', async () => {
      // Only this program of that name: its session is the driver's, where no other runs.
      const program = programPid(app);
      const tree = await struck(`${PROGRAM}; pkill -9 -x -s $(ps -o sid= -p $program) zemro`);
      await endedAfter(tree, 'after the program was killed by its name');
      await startAgain(program);
    });

    it("a command that kills the program and every watcher by the program's path leaves nothing past the next start", async () => {
      const program = programPid(app);
      const tree = await struck(split(programPath()));
      // What the strike left: its foreground process starts, below no watcher now (an agent
      // whose command line does not hold the path keeps its watcher, which ends the tree).
      const left = await waitUntil(
        () => {
          const found = processesRunning(sleeper(4242));
          return !isAlive(program) && (found.length > 0 || stillAlive(tree).length === 0) && found;
        },
        { timeout: 30000, what: 'the command to strike' },
      );
      tree.push(...left);
      trees.push(left);
      await startAgain(program);
      await endedAfter(tree, 'after the next start');
    });

    it('a kill -9 of the program ends the whole tree', async () => {
      const tree = await commandRunning(plain);
      process.kill(programPid(app), 'SIGKILL');
      await endedAfter(tree, 'after the program was killed');
    });
  });
}
