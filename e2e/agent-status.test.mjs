// Status probes, a sign-in's code and the DeepSeek key through the program, with
// small stand-in programs: Claude, Codex, OpenCode and node.exe as shell scripts
// on the program's PATH, and the DeepSeek agent in npm's layout.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { agentEnvironment, processTable } from './lib/agents.mjs';
import { clearLoginEvents, loginEvent, recordLoginEvents } from './lib/agentLogin.mjs';
import { invokeOk, startProgram } from './lib/harness.mjs';
import { openAppWindow } from './lib/ui.mjs';

const byId = (list) => Object.fromEntries(list.map((p) => [p.id, p]));

describe('agent status, sign-in code and DeepSeek key with stand-in programs', () => {
  let app;
  let bin;
  let nodeLog;
  const ok = (name, args) => invokeOk(app, name, args);
  const script = (name, body) => writeFileSync(join(bin, name), `#!/bin/sh\n${body}\n`, { mode: 0o755 });
  const nodeRuns = () => readFileSync(nodeLog, 'utf8').split('\n').filter(Boolean).length;
  const dsh = () => join(app.home, '.dsh');

  before(async () => {
    const agents = agentEnvironment({ dsh: true });
    bin = agents.env.PATH.split(':')[0];
    nodeLog = join(bin, '..', 'node.log');
    writeFileSync(nodeLog, '');
    script('claude', `case "$1 $2" in
  "auth status") echo '{"loggedIn":"yes"}' ;;
  "auth login") echo "Open https://example.test/signin?x=1 to sign in"; echo 'Paste code here:'; read c; printf '%s' "$c" > "$HOME/code"; exit 0 ;;
esac`);
    script('codex', '[ -f "$HOME/codex-hangs" ] && sleep 11; exit 1');
    script('opencode', 'exit 0');
    // node answers its version, and for the key check what the key asks for.
    script('node', `[ "$1" = --version ] && { echo v24.2.0; exit 0; }
echo "$ZEMRO_DSH_KEY" >> '${nodeLog}'; sleep 0.3
case "$ZEMRO_DSH_KEY" in sk-refused) echo '401 -' ;; *) echo '200 false' ;; esac`);
    app = await startProgram({ env: agents.env });
    mkdirSync(join(app.home, '.local', 'share', 'opencode'), { recursive: true });
    writeFileSync(join(app.home, '.local', 'share', 'opencode', 'auth.json'), '{}');
    mkdirSync(dsh(), { recursive: true });
    writeFileSync(join(dsh(), '.env'), 'DEEPSEEK_API_KEY=sk-refused\n');
    await recordLoginEvents(app);
  });

  after(async () => {
    await app?.close();
  });

  it('reports an undecided Claude, a hanging Codex, empty OpenCode credentials and a refused key remembered', async () => {
    writeFileSync(join(app.home, 'codex-hangs'), '');
    const status = byId(await ok('agent_providers'));
    rmSync(join(app.home, 'codex-hangs'));
    assert.deepEqual(status.claude, { id: 'claude', installed: true, signedIn: null });
    assert.deepEqual(status.codex, { id: 'codex', installed: true, signedIn: null });
    assert.deepEqual(status.opencode, { id: 'opencode', installed: true, signedIn: false, credentials: 0 });
    assert.deepEqual(status.deepseek, { id: 'deepseek', installed: true, signedIn: false, keyProblem: 'invalid' });
    assert.equal(nodeRuns(), 1);
    const again = byId(await ok('agent_providers'));
    assert.equal(again.codex.signedIn, false);
    assert.equal(again.deepseek.keyProblem, 'invalid');
    assert.equal(nodeRuns(), 1, 'a refused key is not checked again');
  });

  it('checks a key without balance at every probe', async () => {
    writeFileSync(join(dsh(), '.env'), 'DEEPSEEK_API_KEY=sk-empty\n');
    for (const runs of [2, 3]) {
      assert.deepEqual(byId(await ok('agent_providers')).deepseek, { id: 'deepseek', installed: true, signedIn: true, keyProblem: 'noBalance' });
      assert.equal(nodeRuns(), runs);
    }
  });

  it('stores a pasted DeepSeek key in a private .env, never on a command line', async () => {
    let done = false;
    const stored = ok('agent_deepseek_key', { key: ' sk-new\r\n-key ' }).finally(() => { done = true; });
    while (!done) {
      assert.deepEqual(processTable().filter((p) => p.args.some((a) => a.includes('sk-new'))), []);
      await new Promise((r) => setImmediate(r));
    }
    assert.equal(await stored, 'noBalance');
    assert.equal(readFileSync(join(dsh(), '.env'), 'utf8'), 'DEEPSEEK_API_KEY=sk-new-key\n');
    assert.equal(statSync(join(dsh(), '.env')).mode & 0o777, 0o600);
    assert.equal(await ok('agent_logout', { provider: 'deepseek' }), true);
    assert.equal(readFileSync(join(dsh(), '.env'), 'utf8'), '');
  });

  it('passes a pasted code to the sign-in as the bare code and one line end', async () => {
    await clearLoginEvents(app);
    assert.equal(await ok('agent_login_start', { provider: 'claude' }), null);
    assert.equal((await loginEvent(app, 'url')).url, 'https://example.test/signin?x=1');
    await loginEvent(app, 'code');
    assert.equal(await ok('agent_login_code', { code: ' abc\r\n' }), null);
    assert.deepEqual(await loginEvent(app, 'done'), { kind: 'done', ok: true });
    assert.equal(readFileSync(join(app.home, 'code'), 'utf8'), 'abc');
    assert.match(String((await app.invoke('agent_login_code', { code: 'x' })).err), /not signing in/);
  });

  it('a sign-in started from a second window replaces the first, whose window hears it ended', async () => {
    const switchTo = (handle) => app.request('POST', '/window', { handle });
    const main = await app.request('GET', '/window');
    const other = await openAppWindow(app, '/toc');
    await switchTo(other);
    await recordLoginEvents(app);
    await switchTo(main);
    await clearLoginEvents(app);
    assert.equal(await ok('agent_login_start', { provider: 'claude' }), null);
    await loginEvent(app, 'code');
    await switchTo(other);
    assert.equal(await ok('agent_login_start', { provider: 'claude' }), null);
    await loginEvent(app, 'code');
    await switchTo(main);
    assert.deepEqual(await loginEvent(app, 'done'), { kind: 'done', ok: false });
    assert.match(String((await app.invoke('agent_login_code', { code: 'x' })).err), /not signing in/);
    assert.equal(await ok('agent_login_cancel'), null);  // not this window's: nothing changes
    await switchTo(other);
    assert.equal(await ok('agent_login_code', { code: 'theirs' }), null);
    assert.deepEqual(await loginEvent(app, 'done'), { kind: 'done', ok: true });
    assert.equal(readFileSync(join(app.home, 'code'), 'utf8'), 'theirs');
    await switchTo(main);
  });
});
