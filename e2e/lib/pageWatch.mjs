// Watching the page's main thread: a zero-delay timer that turns from a start
// until it is stopped; the longest time between two of its turns is the
// longest the page did not answer (and when that gap began). Beside it, when
// each watched selector first matched enough elements, in ms from the start
// (checked every 20 ms at most).

const START = `
  const [marks] = arguments;
  window.__zemroWatch?.stop();
  const t0 = performance.now();
  const w = (window.__zemroWatch = { t0, longest: 0, longestAt: 0, last: t0, checked: 0, on: true, marks: {}, stop: () => void (w.on = false) });
  const tick = () => {
    const now = performance.now();
    if (now - w.last > w.longest) {
      w.longest = now - w.last;
      w.longestAt = w.last - t0;
    }
    w.last = now;
    if (now - w.checked >= 20) {
      w.checked = now;
      for (const [name, [css, count]] of Object.entries(marks)) {
        if (w.marks[name] === undefined && document.querySelectorAll(css).length >= count) w.marks[name] = now - t0;
      }
    }
    if (w.on) setTimeout(tick, 0);
  };
  setTimeout(tick, 0);
  return true;`;

/**
 * Starts the watch; `marks` names selectors with the count each must reach
 * ({ ended: ['[data-turn-end]', 2] }). A watch started before is stopped.
 */
export function watchPage(app, marks = {}) {
  return app.exec(START, [marks]);
}

/** The watch so far: {longest, longestAt, elapsed, marks} in ms; the gap running now counts too. */
export function pageWatch(app) {
  return app.exec(`const w = window.__zemroWatch;
    const now = performance.now();
    const running = w.on ? now - w.last : 0;
    return running > w.longest
      ? { longest: running, longestAt: w.last - w.t0, elapsed: now - w.t0, marks: { ...w.marks } }
      : { longest: w.longest, longestAt: w.longestAt, elapsed: now - w.t0, marks: { ...w.marks } };`);
}

/** Stops the watch and answers it as it ended. */
export async function stopPageWatch(app) {
  const watch = await pageWatch(app);
  await app.exec('window.__zemroWatch.stop(); return true;');
  return watch;
}

/**
 * Fails unless `measured` (ms) is at most `times` × `reference` + `margin`, where
 * the reference is the same measure without the load, taken in the same run on
 * the same page: a busy or slow machine moves both, a page held for seconds
 * does not pass.
 */
export function assertNear(measured, reference, { times, margin, what }) {
  const bound = times * reference + margin;
  if (measured > bound) {
    throw new Error(`${what}: ${Math.round(measured)} ms, over ${Math.round(bound)} ms (${times} × ${Math.round(reference)} ms measured without it, + ${margin} ms)`);
  }
}
