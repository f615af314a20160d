// Driving a program page as a user does: routes, real clicks and keys through
// WebDriver, and text typed or pasted into React's controlled fields.

/** Opens a route inside the running page, as its own links do. */
export function go(app, path) {
  return app.exec(`history.pushState(null, '', arguments[0]); dispatchEvent(new PopStateEvent('popstate', { state: null })); return true;`, [path]);
}

/**
 * Runs `script` in the page, reloads it and waits until the new document has
 * replaced the old one: until then the old document still answers, and a
 * route opened on it would be lost.
 */
export async function reloadPage(app, script = '') {
  await app.exec(`${script}\nwindow.__zemroBeforeReload = true; location.reload(); return true;`);
  await app.waitFor(
    async () => {
      try {
        return await app.exec('return !window.__zemroBeforeReload');
      } catch {
        return false;
      }
    },
    { timeout: 60000 },
  );
}

/**
 * A WebDriver click on the first element matching the selector (a trusted
 * user gesture). A click that something else still covers (the start mark
 * fading out after a reload) is tried again for a few seconds.
 */
export async function click(app, css, { timeout = 5000 } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const el = await app.request('POST', '/element', { using: 'css selector', value: css });
    try {
      await app.request('POST', `/element/${Object.values(el)[0]}/click`, {});
      return;
    } catch (error) {
      if (!/click intercepted/.test(String(error?.message)) || Date.now() > end) throw error;
      await new Promise((r) => setTimeout(r, 200));
    }
  }
}

/** Sends key actions; `chord(CTRL, 'v')` and the like. */
export async function keys(app, actions) {
  await app.request('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await app.request('DELETE', '/actions');
}

/** Sends mouse actions: `[move(point), down, up]` is one real click at a viewport point. */
export async function pointer(app, actions) {
  await app.request('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
  await app.request('DELETE', '/actions');
}

export const move = (p) => ({ type: 'pointerMove', duration: 0, origin: 'viewport', x: p.x, y: p.y });
export const down = { type: 'pointerDown', button: 0 };
export const up = { type: 'pointerUp', button: 0 };

export const CTRL = '\uE009';
export const chord = (...k) => [...k.map((value) => ({ type: 'keyDown', value })), ...[...k].reverse().map((value) => ({ type: 'keyUp', value }))];

/** Sets a controlled text field's value the way typing does, so React sees it. */
export function fill(app, css, text) {
  return app.exec(
    `const el = document.querySelector(arguments[0]);
     const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
     Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, arguments[1]);
     el.dispatchEvent(new Event('input', { bubbles: true }));
     return true;`,
    [css, text],
  );
}

/** Waits for an element matching the selector. */
export function shown(app, css, timeout = 20000) {
  return app.waitFor(() => app.exec('return !!document.querySelector(arguments[0])', [css]), { timeout });
}

/**
 * Opens an application window on the route from the current window and answers
 * its WebDriver handle once its document has loaded; the current window stays
 * the one driven.
 */
export async function openAppWindow(app, route) {
  const current = await app.request('GET', '/window');
  const known = await app.request('GET', '/window/handles');
  const got = await app.invoke('open_app_window', { route });
  if (!got.ok) throw new Error(`no window opened: ${JSON.stringify(got)}`);
  const handle = await app.waitFor(async () => (await app.request('GET', '/window/handles')).find((h) => !known.includes(h)));
  await app.request('POST', '/window', { handle });
  await app.waitFor(async () => (await app.exec('return document.readyState')) === 'complete', { timeout: 30000 });
  await app.request('POST', '/window', { handle: current });
  return handle;
}
