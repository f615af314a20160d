// The page-side recording of "agent-login" events, for the sign-in suites.
import { waitUntil } from './harness.mjs';

/** Starts recording the page's sign-in events; call again after a reload. */
export function recordLoginEvents(app) {
  return app.execAsync(`
    if (!window.__loginEvents) {
      window.__loginEvents = [];
      await window.__ZEMRO_IPC__.listen('agent-login', (e) => window.__loginEvents.push(e.payload));
    }
    return true;`);
}

/** The recorded sign-in events, oldest first. */
export async function loginEvents(app) {
  return JSON.parse(await app.exec('return JSON.stringify(window.__loginEvents || [])'));
}

/** Waits until an event of `kind` was recorded and answers it. */
export function loginEvent(app, kind, timeout = 30000) {
  return waitUntil(async () => (await loginEvents(app)).find((e) => e.kind === kind), { timeout, what: `an "agent-login" ${kind} event` });
}

/** Empties the record. */
export function clearLoginEvents(app) {
  return app.exec('window.__loginEvents = []; return true');
}
