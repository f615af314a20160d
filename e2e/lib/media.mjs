// Reading and steering the media tab's player as the page sees it.
import { waitUntil } from './harness.mjs';

/** The shown media tab's player and transcript: tag, times, state, the current cue's index, the cue texts. */
export const mediaState = (app) =>
  app.exec(`
    const media = document.querySelector('.zm-media video, .zm-media audio');
    const cues = [...document.querySelectorAll('.zm-media .zm-cue')];
    return {
      tag: media ? media.tagName.toLowerCase() : null,
      time: media ? media.currentTime : null,
      duration: media ? media.duration : null,
      ready: media ? media.readyState : null,
      paused: media ? media.paused : null,
      current: cues.findIndex((cue) => cue.getAttribute('aria-current') === 'true'),
      cues: cues.map((cue) => cue.querySelector('.zm-cue-text').textContent),
      side: document.querySelector('.zm-media .zm-side')?.textContent ?? null,
      error: document.querySelector('[data-media-error]')?.textContent ?? null,
    };`);

/** Mutes the shown player and starts it; answers once it plays or with why not. */
export const playMedia = (app) =>
  app.execAsync(`
    const media = document.querySelector('.zm-media video, .zm-media audio');
    media.muted = true;
    try { await media.play(); return 'playing'; } catch (e) { return String(e); }`);

/** Moves the shown player to `seconds` and answers its time once the seek is done. */
export const seekMedia = (app, seconds) =>
  app.execAsync(
    `const media = document.querySelector('.zm-media video, .zm-media audio');
     const seeked = new Promise((ok) => media.addEventListener('seeked', ok, { once: true }));
     media.currentTime = arguments[0];
     await seeked;
     return media.currentTime;`,
    [seconds],
  );

/** Pauses the shown player; answers its time. */
export const pauseMedia = (app) =>
  app.exec(`const media = document.querySelector('.zm-media video, .zm-media audio'); media.pause(); return media.currentTime;`);

/**
 * Has the page start its media engine and resolves once it runs. On a fresh
 * profile, as every test program's is, WebKit's first media question has
 * GStreamer scan all its plugins, and the page stands still until the scan
 * ends: a second on a quiet machine, several on a busy one. A case that puts a
 * player into a page waits here first, so the scan is not counted against a
 * later step's wait.
 */
export const mediaEngineStarted = (app, timeout = 120000) =>
  waitUntil(
    async () => {
      try {
        return await app.exec('return typeof document.createElement("video").canPlayType("video/mp4") === "string"');
      } catch (error) {
        // A scan longer than the driver's script limit: the page answers once it ends.
        if (error?.value?.error === 'script timeout') return false;
        throw error;
      }
    },
    { timeout, what: 'the page’s media engine' },
  );
