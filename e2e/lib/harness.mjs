// Starts the real executable through WebKitWebDriver with its own HOME and XDG
// folders, and drives its pages over W3C WebDriver.
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, closeSync, cpSync, fstatSync, mkdtempSync, mkdirSync, openSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { basename, join, resolve } from 'node:path';

export const ROOT = resolve(import.meta.dirname, '..', '..');
export const BINARY = process.env.ZEMRO_BINARY ?? join(ROOT, 'build', 'zemro');

export function freePort() {
  return new Promise((res, rej) => {
    const srv = createServer();
    srv.unref();
    srv.on('error', rej);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => res(port));
    });
  });
}

/** A pause for a time the program itself counts (a timeout it must outlast); never a wait for a state. */
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Calls a program command from the page and answers its value; fails the test when it answers an error. */
export async function invokeOk(app, name, args) {
  const got = await app.invoke(name, args);
  if (!('ok' in got)) throw new Error(`${name} failed: ${JSON.stringify(got)}`);
  return got.ok;
}

/** Calls a program command from the page and answers its error (undefined when it succeeded). */
export const invokeErr = async (app, name, args) => (await app.invoke(name, args)).err;

/** Polls `check` until it answers a truthy value, and answers that; `what` names the state in the timeout's error. */
export async function waitUntil(check, { timeout = 10000, interval = 100, what } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(what ? `timed out waiting for ${what}` : 'timed out waiting');
    await sleep(interval);
  }
}

export class WebDriverError extends Error {
  constructor(status, value) {
    super(`${value?.error ?? status}: ${value?.message ?? ''}`);
    this.value = value;
  }
}

// The longest one driver request may take: the session's script limit (the driver's default is 30 s;
// a suite may raise it with POST /timeouts) and a margin, as pages load in seconds. A request unanswered
// that long met a page whose main thread is stuck (WebKitGTK's media player can deadlock it): the test
// fails then, and every later request of the session at once, where each would wait minutes and hold
// the file to its limit. A script that runs to its limit still gets the driver's own answer.
const DEFAULT_SCRIPT_LIMIT_MS = 30_000;
const REQUEST_MARGIN_MS = 90_000;

export class Session {
  constructor(base, id, driver, home, env) {
    this.base = base;
    this.id = id;
    this.driver = driver;
    this.home = home;
    // The program's environment, for starting it again beside this session.
    this.env = env;
    this.scriptLimitMs = DEFAULT_SCRIPT_LIMIT_MS;
  }

  /** How long one driver request may take before the page counts as stuck; null: no limit (scripts have none). */
  get requestLimitMs() {
    return this.scriptLimitMs === null ? null : this.scriptLimitMs + REQUEST_MARGIN_MS;
  }

  async request(method, path, body) {
    if (this.stuck) throw new Error(`the page stopped answering earlier: ${this.stuck}`);
    let res;
    let json;
    const limit = this.requestLimitMs;
    try {
      res = await fetch(`${this.base}/session/${this.id}${path}`, {
        method,
        headers: { 'content-type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: limit === null ? undefined : AbortSignal.timeout(limit),
      });
      json = await res.json();
    } catch (error) {
      if (error?.name !== 'TimeoutError') throw error;
      this.stuck = `${method} ${path || '/'} had no answer in ${limit / 1000} s`;
      throw new Error(`the page did not answer: ${this.stuck}`);
    }
    if (!res.ok) throw new WebDriverError(res.status, json.value);
    // The driver took a new script limit: later requests are given it and the margin.
    if (method === 'POST' && path === '/timeouts' && body && 'script' in body) this.scriptLimitMs = body.script;
    return json.value;
  }

  url() {
    return this.request('GET', '/url');
  }

  navigate(url) {
    return this.request('POST', '/url', { url });
  }

  // Runs an async script in the current page: `done(value)` ends it.
  execAsync(body, args = []) {
    const script = `const done = arguments[arguments.length - 1]; (async () => { ${body} })().then(done, (e) => done({ __thrown: String(e && e.message || e) }));`;
    return this.request('POST', '/execute/async', { script, args });
  }

  exec(body, args = []) {
    return this.request('POST', '/execute/sync', { script: body, args });
  }

  // Calls a program command from the page; resolves to {ok} or {err}.
  invoke(name, args, options) {
    return this.execAsync(
      `try { return { ok: await window.__ZEMRO_IPC__.invoke(arguments[0], arguments[1], arguments[2]) }; }
       catch (e) { return { err: e }; }`,
      [name, args ?? {}, options ?? {}],
    );
  }

  waitFor(check, options) {
    return waitUntil(check, options);
  }

  /**
   * Checks that a state holds throughout a span: the one way to show that
   * something does not happen (a refused call that would act within
   * milliseconds). Answers the last value; throws when the check fails.
   */
  async holdsFor(check, { span = 1500, interval = 100 } = {}) {
    const end = Date.now() + span;
    for (;;) {
      const value = await check();
      if (!value) throw new Error('the state did not hold');
      if (Date.now() > end) return value;
      await sleep(interval);
    }
  }

  /** The WebDriver reference of the first element matching the selector. */
  async find(css) {
    const el = await this.request('POST', '/element', { using: 'css selector', value: css });
    return Object.values(el)[0];
  }

  async text(css) {
    return this.request('GET', `/element/${await this.find(css)}/text`);
  }

  /**
   * Saves what the program's display shows as a PNG, taken from the X server:
   * WebDriver's screenshot never answers for a view that paints without
   * compositing, as the program's windows do on a machine without a GPU.
   */
  async screenshot(path) {
    execFileSync('import', ['-display', this.env.DISPLAY, '-window', 'root', `png:${path}`]);
  }

  /**
   * Kills the program and its driver at once, as a crash would (SIGKILL, no
   * clean-up), and keeps the home so that a new session can start on it.
   */
  crash() {
    const group = this.driver.pid;
    const members = readdirSync('/proc').filter((entry) => {
      if (!/^\d+$/.test(entry)) return false;
      try {
        // Field 5 of /proc/PID/stat is the process group; the name before it may hold spaces.
        return readFileSync(`/proc/${entry}/stat`, 'utf8').split(') ').pop().split(' ')[2] === String(group);
      } catch {
        return false;
      }
    });
    for (const pid of members) {
      try {
        process.kill(Number(pid), 'SIGKILL');
      } catch {
        // Already ended.
      }
    }
    // The web engine's helper processes are not all in the driver's group and may outlive
    // it a while on a busy machine, still holding what the program held: a new start on
    // this home must not find them, so they are ended and waited for.
    const end = Date.now() + 10000;
    for (let left = this.processesInHome(); left.length > 0 && Date.now() < end; left = this.processesInHome()) {
      for (const pid of left) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {
          // Already ended.
        }
      }
      Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 50);
    }
    this.staged?.remove();
    this.crashed = true;
  }

  /**
   * Lets go of a program that was killed from outside: ends its driver and leaves
   * all else as the program left it (what its agents left, which carries its
   * home in its environment, too), for a test of what a new start on the same
   * home does with that. The home stays.
   */
  abandon() {
    try {
      process.kill(-this.driver.pid, 'SIGKILL');
    } catch {
      // Already ended.
    }
    this.staged?.remove();
    this.ended = true;
  }

  /**
   * After the program was quit as a user quits it (from its tray): waits until it
   * has ended with its web engine's helper processes, which write the pages'
   * local storage as they end, then stops the driver. A kill would lose what
   * they had not written yet. The home stays for a new start on it.
   */
  async quitted({ timeout = 20000 } = {}) {
    await waitUntil(() => this.processesInHome().every((pid) => pid === this.driver.pid), {
      timeout,
      what: 'the program and its helper processes to end',
    });
    try {
      process.kill(-this.driver.pid, 'SIGKILL');
    } catch {
      // Already ended.
    }
    this.staged?.remove();
    this.ended = true;
  }

  /**
   * Ends the driver's session and waits for the program to end with its web
   * engine's helpers, which write the pages' local storage (a finished tour)
   * as they end, so that a new start on the home finds it; kills what is left
   * after `timeout`. The home stays.
   */
  async endKeepingHome({ timeout = 15000 } = {}) {
    try {
      await this.request('DELETE', '');
    } catch {
      // The program may already be gone.
    }
    await this.quitted({ timeout }).catch(() => this.crash());
  }

  /** The live processes (not zombies) started with this session's home. */
  processesInHome() {
    return processesInHome(this.home);
  }

  async close() {
    if (this.crashed || this.ended) return;
    try {
      await this.request('DELETE', '');
    } catch {
      // The program may already be gone, or its page stuck.
    }
    try {
      process.kill(-this.driver.pid, 'SIGKILL');
    } catch {
      // Already ended.
    }
    this.staged?.remove();
    // The program's helper processes may still be writing their caches while they end.
    rmSync(this.home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}

/** The live processes (not zombies) started with `home` as their HOME, this test process left out. */
export function processesInHome(home) {
  const mark = `\0HOME=${home}\0`;
  return readdirSync('/proc')
    .filter((entry) => /^\d+$/.test(entry) && Number(entry) !== process.pid)
    .filter((entry) => {
      try {
        if (readFileSync(`/proc/${entry}/stat`, 'utf8').split(') ').pop().startsWith('Z')) return false;
        return `\0${readFileSync(`/proc/${entry}/environ`, 'latin1')}`.includes(mark);
      } catch {
        return false;
      }
    })
    .map(Number);
}

/** The program's page processes (WebKit names them WebKitWebProcess). */
export function pageProcesses(app) {
  return processesInHome(app.home).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces');
    } catch {
      return false;
    }
  });
}

/**
 * An ordinary user (Debian's "nobody") to run the program as, since the suites run as root
 * and root writes every file whatever its mode: `startProgram({ user: ORDINARY_USER })`.
 */
export const ORDINARY_USER = { uid: 65534, gid: 65534 };

/**
 * Copies `paths` (files or folders of the checkout) into a new folder that
 * `user` may enter and read, since the checkout may sit below a folder it may
 * not (a `mktemp -d` folder, a 0700 home); answers the copies' paths in the
 * same order and `remove()`. Fails in one line when even the system's
 * temporary folder is closed to that user.
 */
export function stageForUser(user, paths) {
  const folder = mkdtempSync(join(tmpdir(), 'zemro-staged-'));
  const remove = () => rmSync(folder, { recursive: true, force: true });
  try {
    chmodSync(folder, 0o755);
    const copies = paths.map((path, i) => {
      // A folder of its own for each, so that two files of one name stay apart.
      const into = join(folder, String(i));
      mkdirSync(into, { mode: 0o755 });
      const copy = join(into, basename(path));
      cpSync(path, copy, { recursive: true, dereference: true });
      execFileSync('chmod', ['-R', 'a+rX', into]);
      return copy;
    });
    execFileSync('setpriv', [`--reuid=${user.uid}`, `--regid=${user.gid}`, '--clear-groups', '--', 'test', '-r', copies[0] ?? folder]);
    return { paths: copies, remove };
  } catch (error) {
    remove();
    throw new Error(`user ${user.uid} cannot reach ${folder} (${error.message.split('\n')[0]}): set TMPDIR to a folder it may enter`);
  }
}

// The program's own process, started by the driver.
export function programPid(app) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'latin1');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === app.driver.pid && name === 'zemro') return Number(entry);
    } catch {
      // Gone meanwhile.
    }
  }
  throw new Error('program process not found');
}

/** A process's resident memory in KiB. */
export const rssKiB = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'latin1'))[1]);

// A port found free is let go before its user binds it, and on a busy machine another
// process can take it in between: the driver's own port (the driver then ends), and the
// port the driver picks for the program's remote inspector (the program then runs without
// one, says so on its output, and the driver would wait for it for ever). Such a start is
// made again on a new driver and ports.
const INSPECTOR_LOST = 'Failed to start remote inspector server';
const START_ATTEMPTS = 3;

/** Where the program and its driver write their output; a failed start keeps the home and so this file. */
export const outputFile = (home) => join(home, 'program.log');

function outputSince(file, from) {
  try {
    return readFileSync(file).subarray(from).toString('utf8');
  } catch {
    return '';
  }
}

// `env` adds variables to the program's environment; an undefined value removes one.
// `user` ({ uid, gid }) runs the driver and the program as that user, its home handed to it.
// `launch` is a file handed to the program as its first argument, before the flags.
// `home` starts the program on the home of an earlier session (one that crashed).
// `binary` starts another WebKitGTK program instead (a benchmark's empty window);
// `waitReady` false returns as soon as the window's session exists, and the
// session's `launchedAt` (ms since 1970) is when the program was asked to start.
export async function startProgram({ args = [], env: extra = {}, launch, home: given, binary = BINARY, waitReady = true, user } = {}) {
  const home = given ?? mkdtempSync(join(tmpdir(), 'zemro-e2e-'));
  const env = { ...process.env, HOME: home };
  for (const [key, dir] of [
    ['XDG_DATA_HOME', '.local/share'],
    ['XDG_CONFIG_HOME', '.config'],
    ['XDG_CACHE_HOME', '.cache'],
    ['XDG_RUNTIME_DIR', 'run'],
  ]) {
    env[key] = join(home, dir);
    mkdirSync(env[key], { recursive: true, mode: 0o700 });
  }
  // What the program would open in the browser or the file manager is written here
  // instead (test builds driven by WebDriver only), so no test starts either.
  env.ZEMRO_OPENER_LOG = join(home, 'opener.log');
  for (const [key, value] of Object.entries(extra)) {
    if (value === undefined) delete env[key];
    else env[key] = value;
  }
  const programArgs = [...(launch === undefined ? [] : [launch]), '--automation', ...args];
  // Another user runs a copy of the executable from where it may enter; the copy goes with the session.
  const staged = user ? stageForUser(user, [binary]) : null;
  if (user) execFileSync('chown', ['-R', `${user.uid}:${user.gid}`, home]);
  for (let attempt = 1; ; attempt++) {
    let started;
    try {
      started = await startOnce({ home, env, binary: staged?.paths[0] ?? binary, programArgs, waitReady, user });
    } catch (error) {
      staged?.remove();
      throw error;
    }
    if (started.session) {
      started.session.staged = staged;
      return started.session;
    }
    if (attempt === START_ATTEMPTS) {
      staged?.remove();
      throw new Error(`${START_ATTEMPTS} starts failed, the last as ${started.lost} was taken; see ${outputFile(home)}`);
    }
    // Said, so that how often it happens stays in sight.
    console.warn(`[harness] ${started.lost} was taken before it was bound; starting again`);
  }
}

// One start on a new driver: answers { session }, or { lost } (what was lost) when a port
// was taken before the driver or the program bound it, and they were ended; throws on any
// other failure.
async function startOnce({ home, env, binary, programArgs, waitReady, user }) {
  const output = outputFile(home);
  const out = openSync(output, 'a');
  const from = fstatSync(out).size;
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, detached: true, stdio: ['ignore', out, out], ...(user ?? {}) });
  closeSync(out);
  // A driver left behind by a failed start must not keep the test process alive.
  driver.unref();
  const stopDriver = () => {
    try {
      process.kill(-driver.pid, 'SIGKILL');
    } catch {
      // Already ended.
    }
  };
  const base = `http://127.0.0.1:${port}`;
  const end = Date.now() + 15000;
  for (;;) {
    if (driver.exitCode !== null) {
      stopDriver();
      return { lost: "the driver's port" };
    }
    try {
      // Only a driver without a session is ready, not another test's that holds the port;
      // a holder that never answers is given up on, and the driver is looked at again.
      const res = await fetch(`${base}/status`, { signal: AbortSignal.timeout(2000) });
      if (res.ok && (await res.json()).value?.ready === true) break;
    } catch {
      // Not listening yet.
    }
    if (Date.now() > end) {
      stopDriver();
      throw new Error('WebKitWebDriver did not start');
    }
    await sleep(100);
  }
  const launchedAt = Date.now();
  // What the program said since this start, for the error of a start that failed.
  const said = (error) => {
    const text = outputSince(output, from).trim();
    if (text) error.message += `\nthe program's output (${output}) ends:\n${text.slice(-2000)}`;
    return error;
  };
  // The request is given up as soon as the program says it has no inspector, and after
  // 90 s whatever the reason, so the runner's second run follows while there is time.
  const givenUp = new AbortController();
  let lost = false;
  const watch = setInterval(() => {
    lost = outputSince(output, from).includes(INSPECTOR_LOST);
    if (lost) givenUp.abort();
  }, 200);
  const limit = setTimeout(() => givenUp.abort(new Error('the program could not be driven within 90 s')), 90000);
  let res;
  try {
    res = await fetch(`${base}/session`, {
      signal: givenUp.signal,
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: programArgs } } } }),
    });
  } catch (error) {
    if (lost) {
      // The new start must not find this program or its helpers still holding the home.
      new Session(base, null, driver, home, env).crash();
      return { lost: "the program's inspector port" };
    }
    stopDriver();
    throw said(error);
  } finally {
    clearInterval(watch);
    clearTimeout(limit);
  }
  const json = await res.json();
  if (!res.ok) {
    stopDriver();
    throw said(new WebDriverError(res.status, json.value));
  }
  const session = new Session(base, json.value.sessionId, driver, home, env);
  session.launchedAt = launchedAt;
  if (waitReady) {
    try {
      // A page loads in seconds, on a busy machine in tens of them.
      await session.waitFor(async () => (await session.exec('return document.readyState')) === 'complete', { timeout: 60000 });
    } catch (error) {
      stopDriver();
      throw error;
    }
  }
  return { session };
}
