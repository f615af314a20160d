import { describe, expect, it } from 'vitest';

import { findSubtitles, isAudio, isMedia, isVideo } from './mediaFiles';

describe('media kinds', () => {
  it.each([
    ['a/Talk.MP4', true, false],
    ['clip.mov', true, false],
    ['x.webm', true, false],
    ['song.Opus', false, true],
    ['voice.wav', false, true],
    ['old.oga', false, true],
    ['notes.md', false, false],
    ['mp4', false, false],
    ['talk.srt', false, false],
  ])('%s', (path, video, audio) => {
    expect(isVideo(path)).toBe(video);
    expect(isAudio(path)).toBe(audio);
    expect(isMedia(path)).toBe(video || audio);
  });
});

describe('findSubtitles', () => {
  it.each<[string, string[], string | null]>([
    ['lectures/Talk.mp4', ['talk.srt', 'talk.VTT', 'Talk.mp4'], 'lectures/talk.VTT'],
    ['Talk.mp4', ['TALK.SRT', 'Talk.mp4'], 'TALK.SRT'],
    ['a/talk.v2.mp4', ['talk.vtt', 'talk.v2.srt'], 'a/talk.v2.srt'],
    ['a/talk.mp4', ['talk.mp4.vtt', 'other.vtt'], null],
    ['a/talk.mp4', [], null],
  ])('%s among %j', (path, names, found) => {
    expect(findSubtitles(path, names)).toBe(found);
  });
});
