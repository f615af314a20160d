// Status, sign-in, sign-out and keys against the real agent programs from npm
// (e2e/peers), offline: Claude's and Codex's status and sign-in commands, and
// OpenCode's own local server storing and deleting a key.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { agentEnvironment, offlineNamespace, processTable, programProcesses } from './lib/agents.mjs';
import { clearLoginEvents, loginEvent, recordLoginEvents } from './lib/agentLogin.mjs';
import { invokeOk, startProgram, waitUntil } from './lib/harness.mjs';

offlineNamespace();

const byId = (list) => Object.fromEntries(list.map((p) => [p.id, p]));

describe('agent status, sign-in and keys with the real agent programs, offline', () => {
  let app;
  let agents;
  const ok = (name, args) => invokeOk(app, name, args);

  before(async () => {
    agents = agentEnvironment({ real: ['claude', 'codex', 'opencode'] });
    app = await startProgram({ env: { ...agents.env, ANTHROPIC_API_KEY: undefined, OPENAI_API_KEY: undefined } });
    await recordLoginEvents(app);
  });

  after(async () => {
    await app?.close();
  });

  it('reports Claude and Codex signed out, then Codex signed in after its own key sign-in, and signs it out', async () => {
    let status = byId(await ok('agent_providers'));
    assert.deepEqual(status.claude, { id: 'claude', installed: true, signedIn: false });
    assert.deepEqual(status.codex, { id: 'codex', installed: true, signedIn: false });
    assert.deepEqual(status.opencode, { id: 'opencode', installed: true, signedIn: false, credentials: 0 });

    const login = spawnSync(join(agents.env.PATH.split(':')[0], 'codex'), ['login', '--with-api-key'], {
      input: 'sk-test-codex-key\n',
      env: { ...app.env, ...agents.env },
      encoding: 'utf8',
    });
    assert.equal(login.status, 0, login.stderr);
    status = byId(await ok('agent_providers'));
    assert.equal(status.codex.signedIn, true);
    assert.equal(await ok('agent_logout', { provider: 'codex' }), true);
    assert.equal(byId(await ok('agent_providers')).codex.signedIn, false);
  });

  it('Claude and Codex sign-ins show their address, Claude also asks for a code, and a cancel leaves no process', async () => {
    for (const provider of ['claude', 'codex']) {
      await clearLoginEvents(app);
      assert.equal(await ok('agent_login_start', { provider }), null);
      const url = await loginEvent(app, 'url');
      assert.match(url.url, /^https:\/\/\S+$/);
      if (provider === 'claude') await loginEvent(app, 'code');
      // The sign-in's own command ends in "login"; a status probe of the page's runs on by itself.
      const signIn = () => programProcesses(app).filter((p) => p.args.some((a) => a.includes(`/${provider}`)) && p.args.at(-1) === 'login');
      assert.ok(signIn().length > 0, `no ${provider} sign-in process`);
      assert.equal(await ok('agent_login_cancel'), null);
      await waitUntil(() => signIn().length === 0, { what: `the end of the ${provider} sign-in` });
    }
  });

  it('stores an OpenCode key through its own server, counts it, and deletes it on sign-out', async () => {
    const auth = join(app.home, '.local', 'share', 'opencode', 'auth.json');
    // While the key travels, no process shows it on its command line.
    let done = false;
    const stored = ok('agent_opencode_key', { key: ' sk-opencode\n-test ' }).finally(() => { done = true; });
    while (!done) {
      assert.deepEqual(processTable().filter((p) => p.args.some((a) => a.includes('sk-opencode'))), []);
      await new Promise((r) => setImmediate(r));
    }
    assert.equal(await stored, true);
    assert.equal(JSON.parse(readFileSync(auth, 'utf8')).opencode.key, 'sk-opencode-test');
    const status = byId(await ok('agent_providers'));
    assert.deepEqual(status.opencode, { id: 'opencode', installed: true, signedIn: true, credentials: 1 });
    assert.equal(await ok('agent_logout', { provider: 'opencode' }), true);
    assert.deepEqual(existsSync(auth) ? JSON.parse(readFileSync(auth, 'utf8')) : {}, {});
    // No server of ours stays behind.
    assert.deepEqual(programProcesses(app).filter((p) => p.args.includes('serve')), []);
  });
});

describe('Claude with a key in its environment', () => {
  it('reports signed in', async () => {
    const app = await startProgram({ env: { ...agentEnvironment({ real: ['claude'] }).env, ANTHROPIC_API_KEY: 'sk-ant-test' } });
    try {
      assert.deepEqual(byId(await invokeOk(app, 'agent_providers')).claude, { id: 'claude', installed: true, signedIn: true });
    } finally {
      await app.close();
    }
  });
});
