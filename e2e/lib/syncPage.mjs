// Driving the sync engine that a suite injects into a program's page (the
// bundle of web/src/cloud/testing/syncInPage.ts, as `ZemroSync`).
import { bundledModule } from './bundles.mjs';
import { makeAccount, startCloud } from './cloud.mjs';
import { startProgram } from './harness.mjs';
import { loaded } from './pageSeed.mjs';

const SYNC_PASSWORD = 'correct horse battery';

/** The bundle, to hand to the calls below. */
export const syncBundle = () => bundledModule('src/cloud/testing/syncInPage.ts', 'ZemroSync');

/** Calls an export of the bundle in the page with the arguments; answers its result, and throws what it threw. */
export async function syncCall(app, code, name, ...args) {
  const answer = await app.execAsync(`${code}; return await ZemroSync.${name}(...arguments);`, args);
  if (answer?.__thrown !== undefined) throw new Error(`${name} in the page: ${answer.__thrown}`);
  return answer;
}

/** Writes a batch through the page's desktop repository. */
export const syncWrite = (app, code, batch) =>
  app.execAsync(`${code}; await new ZemroSync.DesktopRepository().writeBatch(arguments[0]); return true;`, [batch]);

/**
 * The cloud service with one account of `email`, the bundle and two programs
 * on it, loaded: a suite's set-up (its `before`; `close` is its `after`).
 * `restart(name)` kills that program outright and starts it again on its home.
 */
export async function startSyncPair(email) {
  const cloud = await startCloud();
  const pair = { cloud, code: null, a: null, b: null, account: null };
  try {
    await makeAccount(cloud, email, SYNC_PASSWORD);
    pair.account = { url: cloud.url, anonKey: cloud.anonKey, email, password: SYNC_PASSWORD };
    [pair.code, pair.a, pair.b] = await Promise.all([syncBundle(), startProgram({ env: cloud.env }), startProgram({ env: cloud.env })]);
    await Promise.all([loaded(pair.a), loaded(pair.b)]);
  } catch (error) {
    await Promise.all([pair.a?.close(), pair.b?.close()]);
    await cloud.stop();
    throw error;
  }
  return Object.assign(pair, {
    call: (app, name, ...args) => syncCall(app, pair.code, name, ...args),
    write: (app, batch) => syncWrite(app, pair.code, batch),
    round: (app) => syncCall(app, pair.code, 'syncRound', pair.account),
    async restart(name) {
      pair[name].crash();
      pair[name] = await startProgram({ env: cloud.env, home: pair[name].home });
      await loaded(pair[name]);
      return pair[name];
    },
    async close() {
      await Promise.all([pair.a?.close(), pair.b?.close()]);
      await cloud.stop();
    },
  });
}
