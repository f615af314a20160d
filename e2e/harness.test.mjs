// Starting the program under WebDriver on a busy machine: a port found free is
// let go before its user binds it, so another process may hold it by then. The
// driver's own port and the one it picks for the program's remote inspector are
// each taken here, at the first start on a home, by a wrapper that holds the
// port before it runs the real driver or program.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';

import { BINARY, outputFile, startProgram, WebDriverError } from './lib/harness.mjs';

const HOLD = `require('node:net').createServer().listen(Number(process.env.PORT), '127.0.0.1', () =>
  require('node:fs').writeFileSync(process.env.HOME + '/port-taken', process.env.PORT));`;

// A script at `path` that, at the first start on a home, has a holder take the
// port `port` (a shell expression) and keep it, as another program would.
function holdingWrapper(path, port, target) {
  writeFileSync(
    path,
    `#!/bin/sh
if [ ! -e "$HOME/port-taken" ]; then
  PORT=${port} "${process.execPath}" -e "${HOLD}" zemro-port-holder &
  while [ ! -e "$HOME/port-taken" ]; do sleep 0.05; done
fi
exec "${target}" "$@"
`,
  );
  chmodSync(path, 0o755);
}

describe('starting the program when a port it needs is taken', () => {
  const folder = mkdtempSync(join(tmpdir(), 'zemro-wrapper-'));
  const started = [];
  after(async () => {
    for (const app of started) await app.close();
    rmSync(folder, { recursive: true, force: true });
  });

  const cases = [
    {
      name: "the driver's port",
      options: () => {
        mkdirSync(join(folder, 'bin'));
        const driver = execFileSync('sh', ['-c', 'command -v WebKitWebDriver'], { encoding: 'utf8' }).trim();
        holdingWrapper(join(folder, 'bin', 'WebKitWebDriver'), '"${1#--port=}"', driver);
        return { env: { PATH: `${join(folder, 'bin')}:${process.env.PATH}` } };
      },
      said: (port) => `FATAL: Unable to listen for HTTP server at host local and port ${port}`,
      pattern: /FATAL: Unable to listen for HTTP server at host local and port \d+/g,
    },
    {
      name: "the program's inspector port",
      options: () => {
        holdingWrapper(join(folder, 'program'), '"${WEBKIT_INSPECTOR_SERVER##*:}"', BINARY);
        return { binary: join(folder, 'program') };
      },
      said: (port) => `Failed to start remote inspector server on 127.0.0.1:${port}`,
      pattern: /Failed to start remote inspector server on [\d.]+:\d+/g,
    },
  ];
  for (const c of cases) {
    it(`starts again on new ports: ${c.name}`, async () => {
      const app = await startProgram(c.options());
      started.push(app);
      assert.equal(await app.exec('return document.title'), 'Zemro');
      const taken = readFileSync(join(app.home, 'port-taken'), 'utf8');
      assert.deepEqual(readFileSync(outputFile(app.home), 'utf8').match(c.pattern), [c.said(taken)]);
      // The failed start's processes, the holder among them, were ended before the next began.
      const holders = app.processesInHome().filter((pid) => {
        try {
          return readFileSync(`/proc/${pid}/cmdline`, 'latin1').includes('zemro-port-holder');
        } catch {
          return false;
        }
      });
      assert.deepEqual(holders, []);
    });
  }
});

// A request unanswered past the session's script limit and a margin counts as a stuck page; a suite
// that gives its scripts longer (a long save) must not have them called stuck at the old limit.
describe('the limit on one driver request', () => {
  let app;
  after(async () => {
    await app?.close();
  });

  it("follows the session's script limit, with a margin beyond it", async () => {
    app = await startProgram();
    assert.equal(app.requestLimitMs, 120_000);
    // A script that runs to its limit gets the driver's own answer, and the session goes on.
    await app.request('POST', '/timeouts', { script: 1_000 });
    await assert.rejects(app.execAsync('await new Promise(() => {});'), (error) => error instanceof WebDriverError && /timeout/.test(error.message));
    assert.equal(await app.exec('return 1'), 1);

    for (const script of [120_000, 600_000]) {
      await app.request('POST', '/timeouts', { script });
      assert.equal((await app.request('GET', '/timeouts')).script, script);
      assert.equal(app.requestLimitMs, script + 90_000, `script limit ${script}`);
    }
    // Other limits leave it alone.
    await app.request('POST', '/timeouts', { pageLoad: 10_000 });
    assert.equal(app.requestLimitMs, 690_000);
  });
});
