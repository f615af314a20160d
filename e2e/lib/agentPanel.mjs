// Driving the agent panel: the local storage of a finished agent set-up with
// Claude Code chosen, the conversation sheet on the contents page, sending a
// message from the composer, choosing a mode, counting finished turns, and a
// turn sent with the page's main thread watched.
import { pageWatch, stopPageWatch, watchPage } from './pageWatch.mjs';
import { click, fill, go, press, shown } from './ui.mjs';

const ENTER = '\uE007';

/** Local storage for a program whose agent set-up is done, with Claude Code chosen and the tour finished. */
export const CLAUDE_READY = {
  'zemro.tourDone': '1',
  'zemro.desktop.agentSetupDone': '1',
  'zemro.desktop.agentSwitchHintShown': '1',
  'zemro.desktop.agentProvider': 'claude',
};

/** Goes to the contents page and waits for the conversation sheet's composer there; with `mode`, chooses it (`chooseAgentMode`). */
export async function conversationOnContents(app, { mode } = {}) {
  await go(app, '/toc');
  await shown(app, '[data-conversation-dock] [data-composer-input]', 30000);
  if (mode) await chooseAgentMode(app, mode);
}

/** Types the message into the composer and sends it with Enter, as a user does. */
export async function sendToAgent(app, message) {
  await shown(app, '[data-composer-input]');
  await click(app, '[data-composer-input]');
  await fill(app, '[data-composer-input]', message);
  await press(app, ENTER);
}

/** Picks a mode ("auto", "ask" or "all") in the composer's mode menu. */
export async function chooseAgentMode(app, mode) {
  await click(app, '[data-mode-button]');
  await click(app, `[data-mode="${mode}"]`);
  await shown(app, `[data-mode-button="${mode}"]`);
}

/** How many turn-end lines the transcript shows. */
export const turnEndCount = (app) => app.exec('return document.querySelectorAll("[data-turn-end]").length');

/**
 * Whether the turn of the user's last message reading `message` is over, ended well or
 * not (a failed turn shows no turn-end line): something follows the message in the
 * transcript and the composer offers Send again.
 */
export const turnOver = (app, message) =>
  app.exec(
    `const asked = [...document.querySelectorAll('[data-item-kind="user"]')].filter((u) => u.textContent.trim() === arguments[0]).at(-1);
     const row = asked?.closest('.za-row');
     return !!row?.nextElementSibling && !document.querySelector('[data-composer] [data-stop]') && !!document.querySelector('[data-composer] [data-send]');`,
    [message],
  );

/** The transcript's text, its last `chars` characters: what a failure shows of a conversation. */
export const transcriptTail = (app, chars = 1500) =>
  app.exec('return (document.querySelector("[data-transcript]")?.innerText ?? "").slice(-arguments[0])', [chars]);

/** Waits until the transcript shows `count` turn ends. */
export const waitForTurnEnds = (app, count, timeout = 30000) =>
  app.waitFor(() => turnEndCount(app).then((n) => n === count), { timeout, what: `turn end ${count}` });

/**
 * Sends `message` with the page watched (pageWatch.mjs) and waits until the
 * turn has ended, `shownCss` matched (by default the turn end itself) and 10 s
 * more went by; answers the watch as it stopped, its marks `ended` and `shown`.
 */
export async function watchedTurn(app, message, { shownCss = null, timeout = 240000 } = {}) {
  const ended = ['[data-turn-end]', (await turnEndCount(app)) + 1];
  await watchPage(app, { ended, shown: shownCss ? [shownCss, 1] : ended });
  await sendToAgent(app, message);
  await app.waitFor(
    async () => {
      const { marks, elapsed } = await pageWatch(app);
      return marks.ended !== undefined && marks.shown !== undefined && elapsed > Math.max(marks.ended, marks.shown) + 10000;
    },
    { timeout, interval: 500, what: `the turn of "${message}" and 10 s after it` },
  );
  return stopPageWatch(app);
}
