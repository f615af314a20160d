// Following the guided tour in the real window: its card, its step and its
// primary button.
import { click } from './ui.mjs';

/** Waits until the tour's card is laid out and visible; answers its step and text. */
export function tourCard(app, timeout = 10000) {
  return app.waitFor(
    () =>
      app.exec(`const o = document.querySelector('[data-tour-overlay]');
        const card = o && o.querySelector('.zs-tour-card');
        return card && getComputedStyle(card).visibility === 'visible' && { step: o.dataset.tourStep, text: card.innerText };`),
    { timeout },
  );
}

/** Waits until the tour shows the named step's card. */
export function tourStep(app, step, timeout = 20000) {
  return app.waitFor(async () => {
    const card = await tourCard(app, timeout).catch(() => null);
    return card?.step === step && card;
  }, { timeout });
}

/** Presses the card's primary button (Start, Next, an action or Done). */
export function tourPrimary(app) {
  return click(app, '[data-tour-overlay] .zs-tour-card .zs-btn-primary');
}
