// Media tabs in the real program: ffmpeg-made fixtures (an H.264/AAC clip with a
// WebVTT file beside it, an Opus file and a clip cut short) play from the media
// listener; the transcript follows and seeks, a damaged file says it cannot play,
// and a closed and reopened tab resumes where it stopped, again and again
// without the window freezing.
import assert from 'node:assert/strict';
import { copyFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { invokeOk, startProgram } from './lib/harness.mjs';
import { mediaState, pauseMedia, playMedia, seekMedia } from './lib/media.mjs';
import { openFromMenu, sourcesPageKind, tabKeys } from './lib/sources.mjs';
import { treeRow } from './lib/tree.mjs';
import { click, firstScreen, reloadPage } from './lib/ui.mjs';

const FIXTURES = join(import.meta.dirname, 'fixtures', 'media');

describe('media tabs', () => {
  let app;

  before(async () => {
    app = await startProgram();
    await firstScreen(app);
    const ws = (await invokeOk(app, 'create_workspace', { name: 'Media Tabs', inPicked: false })).workspacePath;
    for (const name of ['talk.mp4', 'talk.vtt', 'voice.opus', 'truncated.mp4']) copyFileSync(join(FIXTURES, name), join(ws, name));
    await reloadPage(app, 'localStorage.setItem("zemro.tourDone", "1");');
    await app.waitFor(async () => (await sourcesPageKind(app).catch(() => null)) === 'workspace', { timeout: 30000 });
  });

  after(async () => {
    await app?.close();
  });

  it('plays a video with its transcript: time advances, a seek to 90 % lands, the cue follows and a click seeks', async () => {
    await openFromMenu(app, 'talk.mp4');
    const loaded = await app.waitFor(async () => {
      const state = await mediaState(app);
      return state.ready >= 1 && state.cues.length === 4 ? state : null;
    }, { timeout: 30000 });
    assert.equal(loaded.tag, 'video');
    assert.ok(Math.abs(loaded.duration - 12) < 0.5, JSON.stringify(loaded));
    assert.deepEqual(loaded.cues, ['Opening words', 'The middle part', 'Nearly there', 'Closing words']);
    assert.equal(await app.exec('return document.querySelector(".zm-media video").src.startsWith(window.__ZEMRO_MEDIA__.base)'), true);

    assert.equal(await playMedia(app), 'playing');
    await app.waitFor(async () => (await mediaState(app)).time > 0.5, { timeout: 20000 });

    const target = loaded.duration * 0.9;
    const landed = await seekMedia(app, target);
    assert.ok(Math.abs(landed - target) < 0.5, `seeked to ${landed}`);
    await app.waitFor(async () => (await mediaState(app)).current === 3, { timeout: 20000 });

    await click(app, '.zm-media li:nth-child(2) .zm-cue');
    const after = await app.waitFor(async () => {
      const state = await mediaState(app);
      return state.current === 1 && !state.paused ? state : null;
    }, { timeout: 20000 });
    assert.ok(after.time >= 3 && after.time < 6, JSON.stringify(after));
  });

  it('resumes a closed and reopened tab near where it was paused', async () => {
    await seekMedia(app, 7.25);
    const paused = await pauseMedia(app);
    const key = 'zemro.desktop.mediaResume.' + JSON.stringify([(await invokeOk(app, 'vault_status')).workspacePath, 'talk.mp4']);
    const stored = Number(await app.exec('return localStorage.getItem(arguments[0])', [key]));
    assert.ok(Math.abs(stored - paused) <= 0.05, `stored ${stored} for ${paused}`);

    await click(app, '[data-tab-key="talk.mp4"] [data-tab-close]');
    await app.waitFor(async () => !(await tabKeys(app)).includes('talk.mp4'));
    await openFromMenu(app, 'talk.mp4');
    const resumed = await app.waitFor(async () => {
      const state = await mediaState(app);
      return state.ready >= 1 && state.time > 0 ? state : null;
    }, { timeout: 30000 });
    assert.ok(Math.abs(resumed.time - stored) < 0.5, JSON.stringify(resumed));
  });

  it('resumes a tab reopened 40 times in a row, the window answering each time', async () => {
    const key = 'zemro.desktop.mediaResume.' + JSON.stringify([(await invokeOk(app, 'vault_status')).workspacePath, 'talk.mp4']);
    const stored = Number(await app.exec('return localStorage.getItem(arguments[0])', [key]));
    assert.ok(stored > 3, `a resume position is stored: ${stored}`);
    for (let round = 0; round < 40; round++) {
      await click(app, '[data-tab-key="talk.mp4"] [data-tab-close]');
      await app.waitFor(async () => !(await tabKeys(app)).includes('talk.mp4'), { what: `round ${round}: the tab closed` });
      await click(app, treeRow('talk.mp4'));
      await app.waitFor(async () => {
        const state = await mediaState(app);
        return state.ready >= 2 && Math.abs(state.time - stored) < 0.5 ? state : null;
      }, { timeout: 30000, what: `round ${round}: the tab resumed at ${stored}` });
    }
  });

  it('plays Opus audio above a note that it has no subtitles', async () => {
    await openFromMenu(app, 'voice.opus', { newTab: true });
    const loaded = await app.waitFor(async () => {
      const state = await mediaState(app);
      return state.tag === 'audio' && state.ready >= 1 && state.side ? state : null;
    }, { timeout: 30000 });
    assert.match(loaded.side, /^No subtitles yet\. Put a subtitle file named voice\.vtt or voice\.srt/);
    assert.equal(await app.exec('return document.querySelector(".zm-media").dataset.layout'), 'audio');
    assert.equal(await playMedia(app), 'playing');
    await app.waitFor(async () => (await mediaState(app)).time > 0.5, { timeout: 20000 });
    await pauseMedia(app);
  });

  it('shows the cannot-play text for a clip cut short, without a transcript column', async () => {
    await openFromMenu(app, 'truncated.mp4', { newTab: true });
    const failed = await app.waitFor(async () => {
      const state = await mediaState(app);
      return state.error ? state : null;
    }, { timeout: 30000 });
    assert.match(failed.error, /^This file cannot be played here\./);
    assert.equal(failed.tag, null);
    assert.equal(failed.side, null);
  });
});
