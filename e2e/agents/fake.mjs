// A stand-in agent program for the end-to-end tests. It writes what it was given
// (its script, arguments, environment, folder, its own and its grandchild's process ids
// with the process namespace they count in, when it started on the machine's monotonic
// clock) to FAKE_AGENT_DUMP/<name>-<id>.json, then plays the plan in .fake-agent.json of
// its working folder: bytes to standard output and error, a grandchild (`sleep`) in the
// fake's own process group, which the program gives each agent, an exit code, or running
// on. How the grandchild ended goes to <name>-<id>.grandchild. A plan with a
// `conversation` is played to a run that speaks stream JSON (conversation.mjs);
// otherwise the fake never reads its input.
import { spawn } from 'node:child_process';
import { existsSync, readFileSync, readlinkSync, renameSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';

// Written under another name first, so that a test never reads a file half written.
function writeWhole(file, text) {
  writeFileSync(`${file}.part`, text);
  renameSync(`${file}.part`, file);
}

export function runFakeAgent(name) {
  const planFile = join(process.cwd(), '.fake-agent.json');
  const plan = existsSync(planFile) ? JSON.parse(readFileSync(planFile, 'utf8')) : {};
  const grandchild = plan.grandchild ? spawn('sleep', ['300'], { stdio: 'ignore' }) : undefined;
  // The start in nanoseconds of the monotonic clock, which every process shares: process ids wrap.
  const startedAt = process.hrtime.bigint().toString();
  const id = `${startedAt}-${process.pid}`;
  if (process.env.FAKE_AGENT_DUMP && grandchild) {
    // How the grandchild ended (a start that failed, its code or signal), for a test that finds it gone.
    const ended = (how) =>
      writeWhole(join(process.env.FAKE_AGENT_DUMP, `${name}-${id}.grandchild`), JSON.stringify({ pid: grandchild.pid, ...how, at: process.hrtime.bigint().toString() }));
    grandchild.on('error', (error) => ended({ error: error.code ?? error.message }));
    grandchild.on('exit', (code, signal) => ended({ code, signal }));
  }
  if (process.env.FAKE_AGENT_DUMP) {
    const ns = readlinkSync('/proc/self/ns/pid');
    const dump = { name, id, script: process.argv[1], args: process.argv.slice(2), env: process.env, cwd: process.cwd(), ns, pid: process.pid, grandchild: grandchild?.pid, startedAt };
    writeWhole(join(process.env.FAKE_AGENT_DUMP, `${name}-${id}.json`), JSON.stringify(dump));
  }
  if (plan.conversation && process.argv.includes('stream-json')) {
    import('./conversation.mjs').then((c) => c.runConversation(name, id, plan.conversation));
    return;
  }
  const write = (stream, text) => new Promise((resolve) => stream.write(text ?? '', resolve));
  const stderr = plan.stderrBytes ? 'e'.repeat(plan.stderrBytes - 3) + 'END' : '';
  Promise.all([write(process.stdout, plan.stdout), write(process.stderr, stderr)]).then(() => {
    if (plan.stay) setInterval(() => {}, 60_000);
    else process.exit(plan.exit ?? 0);
  });
}

if (import.meta.url === `file://${process.argv[1]}`) runFakeAgent(basename(process.argv[1]));
