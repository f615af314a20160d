// Web tabs from the outside: host events a page hears, the WebDriver windows the
// tabs' web views appear as, small PDF files to show in them, and where a tab's
// page lies on the screen.
import { randomBytes } from 'node:crypto';

import { capture, near } from './display.mjs';

/** Starts keeping every host event `name` the current page hears; `heard` answers them in order. */
export function recordEvents(app, name) {
  return app.execAsync(
    `const name = arguments[0];
     window.__heard = window.__heard || {};
     if (!window.__heard[name]) {
       window.__heard[name] = [];
       await window.__ZEMRO_IPC__.listen(name, (e) => window.__heard[name].push(e.payload));
     }
     return true;`,
    [name],
  );
}

/** The events `name` the current page has heard since `recordEvents`. */
export const heard = (app, name) => app.exec('return (window.__heard && window.__heard[arguments[0]]) || []', [name]);

/** The "load" events of the tab `id` the current page has heard since `recordEvents(app, 'web-page')`. */
export const tabLoads = async (app, id) => (await heard(app, 'web-page')).filter((e) => e.id === id && e.kind === 'load');

/**
 * Waits until the tab `id` has finished loading an address: `url` itself, or one
 * `url(address)` accepts. The engine reads a document whole before its load ends, and
 * a PDF of tens of MiB took past ten seconds on a busy machine, hence the bound.
 */
export function tabLoaded(app, id, url, timeout = 60000) {
  const wanted = typeof url === 'function' ? url : (address) => address === url;
  return app.waitFor(async () => (await tabLoads(app, id)).some((e) => wanted(e.url) && e.loading === false), {
    timeout,
    what: `${typeof url === 'function' ? `tab ${id}` : url} loaded`,
  });
}

/** The WebDriver handles of every web view the session sees. */
export const windowHandles = (app) => app.request('GET', '/window/handles');

/** Makes the web view behind `handle` the one driven. */
export const switchTo = (app, handle) => app.request('POST', '/window', { handle });

/** Runs `fn` with the web view behind `handle` driven, then drives the one driven before again. */
export async function inView(app, handle, fn) {
  const current = await app.request('GET', '/window');
  await switchTo(app, handle);
  try {
    return await fn();
  } finally {
    await switchTo(app, current);
  }
}

/** Waits for a handle that is not among `known` and answers it. */
export function newHandle(app, known, timeout = 20000) {
  return app.waitFor(async () => (await windowHandles(app)).find((h) => !known.includes(h)), { timeout, what: 'a new web view' });
}

/** A well-formed PDF of about `size` bytes: one empty page and a stream of random bytes. */
export function pdfOfSize(size) {
  const parts = [Buffer.from('%PDF-1.4\n%\xe2\xe3\xcf\xd3\n', 'latin1')];
  const offsets = [];
  let at = parts[0].length;
  const add = (buffer) => {
    parts.push(buffer);
    at += buffer.length;
  };
  const object = (n, body) => {
    offsets[n] = at;
    add(Buffer.from(`${n} 0 obj\n${body}\nendobj\n`, 'latin1'));
  };
  object(1, '<< /Type /Catalog /Pages 2 0 R >>');
  object(2, '<< /Type /Pages /Kids [3 0 R] /Count 1 >>');
  object(3, '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>');
  const filler = Math.max(0, size - 600);
  offsets[4] = at;
  add(Buffer.from(`4 0 obj\n<< /Length ${filler} >>\nstream\n`, 'latin1'));
  add(randomBytes(filler));
  add(Buffer.from('\nendstream\nendobj\n', 'latin1'));
  const xref = at;
  const rows = offsets.slice(1).map((o) => `${String(o).padStart(10, '0')} 00000 n \n`).join('');
  add(Buffer.from(`xref\n0 5\n0000000000 65535 f \n${rows}trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`, 'latin1'));
  return Buffer.concat(parts);
}

/**
 * Where the element `css` of the driven page lies on the screen: its CSS box times
 * the page's display zoom `zoom`, from the window's origin (the windows have no
 * frame of their own).
 */
export async function screenBoxOf(app, css, zoom = 1) {
  const win = await app.request('GET', '/window/rect');
  const [left, top, width, height] = await app.exec(
    'const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.left, r.top, r.width, r.height];',
    [css],
  );
  const at = (v) => Math.round(v * zoom);
  return { x: win.x + at(left), y: win.y + at(top), width: at(left + width) - at(left), height: at(top + height) - at(top) };
}

/** Points 1 px inside each corner of the box and its centre, and 2 px outside each edge. */
function probesOf({ x, y, width: w, height: h }) {
  return {
    inside: [[x + 1, y + 1], [x + w - 2, y + 1], [x + 1, y + h - 2], [x + w - 2, y + h - 2], [x + w / 2, y + h / 2]],
    outside: [[x - 2, y + h / 2], [x + w / 2, y - 2], [x + w + 1, y + h / 2], [x + w / 2, y + h + 1]],
  };
}

/**
 * Waits until `colour` covers the screen box exactly: every inside probe has it, no
 * outside probe does. `box` may be a function measuring it again at each look, for a
 * slot whose neighbours still settle (a panel that appears later shrinks it); answers
 * the box that matched.
 */
export function waitForColourOver(app, box, colour, what = 'the page over its box') {
  return app.waitFor(
    async () => {
      const now = typeof box === 'function' ? await box() : box;
      const { inside, outside } = probesOf(now);
      const shot = capture(process.env.DISPLAY);
      const has = ([px, py]) => near(shot.at(px, py), colour);
      return inside.every(has) && !outside.some(has) && now;
    },
    { what, timeout: 30000 },
  );
}

/** Waits until no point of the screen box has `colour` any more. */
export function waitForColourGone(app, box, colour, what = 'the page hidden') {
  const { inside } = probesOf(box);
  return app.waitFor(
    () => {
      const shot = capture(process.env.DISPLAY);
      return !inside.some(([px, py]) => near(shot.at(px, py), colour));
    },
    { what, timeout: 30000 },
  );
}
