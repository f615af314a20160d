// Driving a program page as a user does: routes, real clicks and keys through
// WebDriver, and text typed or pasted into React's controlled fields.
import { sleep } from './harness.mjs';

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

/** The WebDriver reference of the first element matching the selector. */
export function find(app, css) {
  return app.find(css);
}

// Finds a click's target in the page and answers it once a real click would
// land on it, else why not yet: not there, the start-up mark still over the
// window, disabled, still moving, or another element topmost at the point
// WebDriver clicks (the middle of the box's first rectangle in the viewport).
const CLICKABLE = `
  const [how, what, lookDisabled] = arguments;
  const named = (b) => (b.getAttribute('aria-label') ?? b.textContent.trim()) === what;
  const el = how === 'css' ? document.querySelector(what) : [...document.querySelectorAll('button')].filter(named).sort((a, b) => a.disabled - b.disabled)[0];
  if (!el) return { why: 'not in the page' };
  if (document.getElementById('zemro-boot')) return { why: 'the start-up mark is over the window' };
  if (el.matches(':disabled') || (!lookDisabled && el.getAttribute('aria-disabled') === 'true')) return { why: 'disabled' };
  const box = () => {
    const r = el.getClientRects()[0];
    if (!r || r.width === 0 || r.height === 0) return null;
    const left = Math.max(r.left, 0), right = Math.min(r.right, innerWidth), top = Math.max(r.top, 0), bottom = Math.min(r.bottom, innerHeight);
    return { r, x: Math.floor((left + right) / 2), y: Math.floor((top + bottom) / 2), inView: left < right && top < bottom };
  };
  let first = box();
  if (!first) return { why: 'not laid out' };
  if (!first.inView) el.scrollIntoView({ block: 'end', inline: 'nearest' });
  first = box();
  // Two frames later (frames stop in a hidden page, hence the timer).
  await new Promise((r) => { requestAnimationFrame(() => requestAnimationFrame(r)); setTimeout(r, 100); });
  const now = box();
  if (!now || !now.inView || ['left', 'top', 'width', 'height'].some((k) => now.r[k] !== first.r[k])) return { why: 'still moving' };
  const hit = document.elementFromPoint(now.x, now.y);
  if (hit && (hit === el || el.contains(hit))) return el;
  const name = (n) => n ? n.tagName.toLowerCase() + (n.id ? '#' + n.id : '') + (typeof n.className === 'string' && n.className.trim() ? '.' + n.className.trim().split(/\\s+/).join('.') : '') : 'nothing';
  return { why: 'covered by ' + name(hit) };
`;

const RETRIED = /click intercepted|stale element|not interactable/;

// Where the next click lands, seen from the page: the driver checks the point
// and then sends the press, and a target that moves meanwhile (a tour card
// following its spotlight) leaves the click on the container it moved within.
const WATCH_CLICK = `
  const el = arguments[0];
  const r = el.getBoundingClientRect();
  window.__zemroClick = { el, box: [r.left, r.top, r.width, r.height].join(), landed: null };
  if (!window.__zemroClickWatch) {
    window.__zemroClickWatch = true;
    document.addEventListener('click', (e) => {
      const c = window.__zemroClick;
      if (c && c.landed === null) c.landed = c.el.contains(e.target) ? 'on' : e.target.contains(c.el) ? 'around' : 'elsewhere';
    }, true);
  }
  return true;
`;
const MOVED_AWAY = `
  const c = window.__zemroClick;
  if (!c || c.landed !== 'around' || !c.el.isConnected) return false;
  const r = c.el.getBoundingClientRect();
  return [r.left, r.top, r.width, r.height].join() !== c.box;
`;

async function clickWhen(app, how, what, timeout, lookDisabled = false) {
  const end = Date.now() + timeout;
  let why = '';
  for (;;) {
    const found = await app.execAsync(CLICKABLE, [how, what, lookDisabled]);
    if (found && !found.why && !found.__thrown) {
      try {
        await app.exec(WATCH_CLICK, [found]);
        await app.request('POST', `/element/${Object.values(found)[0]}/click`, {});
        // The page may be gone with the click (a reload, a closed window): then it landed.
        if (!(await app.exec(MOVED_AWAY).catch(() => false))) return;
        why = 'the target moved away under the click';
      } catch (error) {
        if (!RETRIED.test(String(error?.message))) throw error;
        why = String(error.message);
      }
    } else {
      why = found?.why ?? found?.__thrown ?? 'no answer';
    }
    if (Date.now() > end) throw new Error(`click on ${what}: ${why}`);
    await sleep(100);
  }
}

/**
 * A real WebDriver click (a trusted user gesture) on the first element
 * matching the selector, once it is enabled, still, and topmost where the
 * click lands, with the start-up mark gone. `ariaDisabled` also takes a
 * control that only looks disabled and still answers a click (with a tip).
 */
export function click(app, css, { timeout = 30000, ariaDisabled = false } = {}) {
  return clickWhen(app, 'css', css, timeout, ariaDisabled);
}

/** A real click on a button by its accessible name (aria-label, else its text), once it is clickable. */
export function clickButton(app, name, { timeout = 30000 } = {}) {
  return clickWhen(app, 'button', name, timeout);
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

/**
 * A real double-click at a viewport point, made again until the page takes it
 * as one: the driver sends each press only once the page has handled the one
 * before, so on a busy machine two presses can come further apart than the
 * double-click time and reach the page as two single clicks.
 */
export async function doubleClick(app, point, { tries = 3 } = {}) {
  for (let attempt = 1; ; attempt++) {
    await app.exec(`if (!window.__zemroDoubleClicks) {
        window.__zemroDoubleClicks = { count: 0 };
        addEventListener('dblclick', () => window.__zemroDoubleClicks.count++, true);
      }
      window.__zemroDoubleClicks.count = 0;
      return true;`);
    await pointer(app, [move(point), down, up, down, up]);
    if (await app.exec('return window.__zemroDoubleClicks.count > 0')) return;
    if (attempt >= tries) throw new Error(`${tries} double-clicks at ${point.x}, ${point.y} all reached the page as single clicks`);
  }
}

export const CTRL = '\uE009';
export const SHIFT = '\uE008';
export const ESCAPE = '\uE00C';

/** The middle of the first element matching the selector in viewport pixels, once it is drawn with a size. */
export function centreOf(app, css, timeout = 20000) {
  return app.waitFor(
    () =>
      app.exec(
        `const el = document.querySelector(arguments[0]);
         const b = el?.getBoundingClientRect();
         return b && b.width > 0 ? { x: Math.round(b.left + b.width / 2), y: Math.round(b.top + b.height / 2) } : null;`,
        [css],
      ),
    { timeout },
  );
}

/**
 * The viewport point just inside the left edge of the character `index` of `text`,
 * found in the text under the first element matching the selector, once it has stayed
 * there a moment: a page still settling moves it from under the click.
 */
export function textPoint(app, css, text, index, timeout = 10000) {
  return app.waitFor(
    () =>
      app.execAsync(
        `const [css, text, index] = arguments;
         const point = () => {
           const root = document.querySelector(css);
           if (!root) return null;
           const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
           for (let n = walker.nextNode(); n; n = walker.nextNode()) {
             const at = n.nodeValue.indexOf(text);
             if (at < 0) continue;
             const r = document.createRange();
             r.setStart(n, at + index);
             r.setEnd(n, at + index + 1);
             const box = r.getBoundingClientRect();
             return { x: Math.round(box.left + 1), y: Math.round(box.top + box.height / 2) };
           }
           return null;
         };
         const first = point();
         await new Promise((r) => setTimeout(r, 200));
         const now = point();
         return first && now && first.x === now.x && first.y === now.y ? now : null;`,
        [css, text, index],
      ),
    { timeout, what: `"${text}" drawn and still` },
  );
}

/** A real click at a viewport point while the keys (`CTRL`, `SHIFT`) are held. */
export async function clickWith(app, point, ...held) {
  const pause = { type: 'pause', duration: 0 };
  const keys = [...held.map((value) => ({ type: 'keyDown', value })), pause, pause, pause, ...[...held].reverse().map((value) => ({ type: 'keyUp', value }))];
  const mouse = [...held.map(() => pause), move(point), down, up, ...held.map(() => pause)];
  await app.request('POST', '/actions', {
    actions: [
      { type: 'key', id: 'keyboard', actions: keys },
      { type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: mouse },
    ],
  });
  await app.request('DELETE', '/actions');
}
export const chord = (...k) => [...k.map((value) => ({ type: 'keyDown', value })), ...[...k].reverse().map((value) => ({ type: 'keyUp', value }))];

/** Real key presses: the keys held down in order and let go in reverse. */
export function press(app, ...k) {
  return keys(app, chord(...k));
}

/**
 * Scrolls an element to the middle of the scrolling boxes around it: a click
 * only scrolls what lies outside the window, not what a dialog's own
 * scrolling body hides.
 */
export function reveal(app, css) {
  return app.exec(`document.querySelector(arguments[0]).scrollIntoView({ block: 'center', inline: 'nearest' }); return true;`, [css]);
}

/**
 * Hands a file to a page's file field as WebDriver's file upload does: a page
 * driven by WebDriver gets its file choosers answered by the automation
 * session, never by the desktop's dialog.
 */
export async function chooseFile(app, css, path) {
  await app.request('POST', `/element/${await app.find(css)}/value`, { text: path });
}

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

/** Waits until the page has drawn two more frames, so what it put off to its next frame has run. */
export function twoFrames(app) {
  return app.execAsync('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;');
}

/** Waits for an element matching the selector. */
export function shown(app, css, timeout = 20000) {
  return app.waitFor(() => app.exec('return !!document.querySelector(arguments[0])', [css]), { timeout, what: css });
}

/** Waits until nothing in the page matches the selector. */
export function gone(app, css, timeout = 20000) {
  return app.waitFor(() => app.exec('return !document.querySelector(arguments[0])', [css]), { timeout, what: `${css} gone` });
}

/** What a user presses: buttons, links and fields. */
const CONTROLS = 'button, a[href], input, select, textarea, [role="button"]';

/**
 * The controls matching `controls` (every button, link and field by default)
 * that a press at their middle would not reach, each named by its accessible
 * name or text; empty when it would reach them all. Without `by`, a control is
 * missed when it is not laid out wholly inside the window as it is scrolled
 * now, or when another element is topmost at its middle; a selector matching
 * nothing answers itself. With `by`, only what the first element matching `by`
 * lies over is missed: the controls inside it, and those away from the window,
 * are not looked at.
 */
export function unreachedControls(app, { controls = CONTROLS, by = null } = {}) {
  return app.exec(
    `const [css, by] = arguments;
     const cover = by === null ? null : document.querySelector(by);
     if (by !== null && !cover) return [];
     const found = [...document.querySelectorAll(css)].filter((c) => !cover?.contains(c));
     if (found.length === 0 && !cover) return [css];
     return found
       .filter((c) => {
         const r = c.getBoundingClientRect();
         const laidOut = r.width > 0 && r.height > 0;
         const inWindow = cover ? r.bottom >= 0 && r.top <= innerHeight : r.top >= 0 && r.bottom <= innerHeight;
         if (!laidOut || !inWindow) return !cover;
         const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
         return cover ? !!hit && cover.contains(hit) : !hit || !c.contains(hit);
       })
       .map((c) => c.getAttribute('aria-label') || c.textContent.trim().slice(0, 40) || c.tagName);`,
    [controls, by],
  );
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

/** Waits until the page's address (path and query) is `want`, and answers it. */
export function waitForPath(app, want, timeout = 10000) {
  return app.waitFor(async () => ((await app.exec('return location.pathname + location.search')) === want ? want : null), { timeout });
}

/**
 * Waits until `read` answers `want`, and answers the last value read, so an
 * assertion on it shows what the screen held when the wait ran out. A route's
 * address changes before its page is drawn (the old page stays until the new
 * one's code has loaded), so a screen read once after the address can still
 * be the old one's.
 */
export async function waitForValue(app, read, want, timeout = 10000) {
  let last;
  try {
    await app.waitFor(async () => (last = await read()) === want, { timeout });
  } catch {
    // The caller's assertion reports the last value.
  }
  return last;
}

/**
 * Waits until the program's store has loaded, its first real screen is drawn
 * and the start-up mark over it is gone (it takes the clicks until then).
 */
export function firstScreen(app) {
  return app.waitFor(
    () =>
      app.exec(
        'return document.readyState === "complete" && (document.getElementById("root")?.childElementCount ?? 0) > 0 && !document.querySelector("[data-boot-placeholder]") && !document.getElementById("zemro-boot")',
      ),
    { timeout: 60000 },
  );
}

/** Marks the guided tour as seen and reloads, since the tour keeps the window on its own steps. */
export async function skipTour(app) {
  await reloadPage(app, 'localStorage.setItem("zemro.tourDone", "1");');
  await firstScreen(app);
}
