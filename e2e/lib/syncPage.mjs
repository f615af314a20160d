// Driving the sync engine that a suite injects into a program's page (the
// bundle of web/src/cloud/testing/syncInPage.ts, as `ZemroSync`).
import { bundledModule } from './bundles.mjs';

/** The bundle, to hand to the calls below. */
export const syncBundle = () => bundledModule('src/cloud/testing/syncInPage.ts', 'ZemroSync');

/** Calls an export of the bundle in the page with the arguments; answers its result. */
export const syncCall = (app, code, name, ...args) => app.execAsync(`${code}; return await ZemroSync.${name}(...arguments);`, args);

/** Writes a batch through the page's desktop repository. */
export const syncWrite = (app, code, batch) =>
  app.execAsync(`${code}; await new ZemroSync.DesktopRepository().writeBatch(arguments[0]); return true;`, [batch]);
