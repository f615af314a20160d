// Holding back the answer of one host command in the page, or noting when it is
// asked: the page's calls go out through fetch, so a wrapper around it can keep
// the nth answer of a command for a given path until the suite lets it through,
// or mark the first call. A suite uses it to put something of its own exactly
// between two steps of the program.

/** From now on, keeps back the `nth` answer of `command` for `path` (counting from 1) until `releaseHeld`. */
export const holdAnswer = (app, command, path, nth) =>
  app.exec(
    `const [command, path, nth] = arguments;
     const real = window.__zemroRealFetch ?? window.fetch.bind(window);
     window.__zemroRealFetch = real;
     const hold = (window.__zemroHold = { count: 0, held: false, release: null });
     window.fetch = async (url, init) => {
       const answer = real(url, init);
       if (String(url).endsWith('/' + command) && typeof init?.body === 'string' && JSON.parse(init.body).path === path && ++hold.count === nth) {
         hold.held = true;
         await new Promise((resolve) => (hold.release = resolve));
       }
       return answer;
     };
     return true;`,
    [command, path, nth],
  );

/** Whether the answer is being held now. */
export const answerHeld = (app) => app.exec('return window.__zemroHold?.held === true');

/** Lets the held answer through and puts the page's own fetch back. */
export const releaseHeld = (app) =>
  app.exec(`window.fetch = window.__zemroRealFetch ?? window.fetch;
     window.__zemroHold?.release?.();
     return true;`);

/**
 * From now on, notes in the page when `command` is first asked about a path
 * ending in `pathEnd`; nothing is held. `callSeen` answers whether it was, so
 * a suite can act while the program is at that step.
 */
export const watchCall = (app, command, pathEnd) =>
  app.exec(
    `const [command, pathEnd] = arguments;
     const real = window.__zemroRealFetch ?? window.fetch.bind(window);
     window.__zemroRealFetch = real;
     window.__zemroCallSeen = false;
     window.fetch = (url, init) => {
       let path = null;
       try {
         path = typeof init?.body === 'string' ? JSON.parse(init.body).path : null;
       } catch {
         // Not a command's arguments.
       }
       if (decodeURIComponent(String(url)).endsWith('/' + command) && typeof path === 'string' && path.endsWith(pathEnd)) {
         window.__zemroCallSeen = true;
         window.fetch = real;
       }
       return real(url, init);
     };
     return true;`,
    [command, pathEnd],
  );

export const callSeen = (app) => app.exec('return window.__zemroCallSeen === true');
