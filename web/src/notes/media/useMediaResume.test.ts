// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';

import { readStored, writeStored } from '../../model/localStore';
import { resumeHandlers, resumeKey, storedPosition, type PlayerState } from './useMediaResume';

const key = resumeKey('/home/me/work', 'films/talk.mp4');
const player = (over: Partial<PlayerState> = {}): PlayerState => ({ currentTime: 0, duration: 120, ended: false, readyState: 4, seeking: false, ...over });

beforeEach(() => localStorage.clear());

describe('resume key and stored value', () => {
  it('keys by workspace and path', () => {
    expect(key).toBe('zemro.desktop.mediaResume.["/home/me/work","films/talk.mp4"]');
    expect(resumeKey(null, 'a.mp3')).toBe('zemro.desktop.mediaResume.["","a.mp3"]');
  });
  it.each([['12.5', 12.5], ['0', null], ['-3', null], ['"12"', null], ['1e999', null], ['nope', null]])('%s reads as %s', (text, value) => {
    writeStored(key, text);
    expect(storedPosition(key)).toBe(value);
  });
});

describe('resumeHandlers', () => {
  it.each([
    [118, 0],
    [116, 116],
  ])('a stored %s s of a 120 s file starts at %s', (stored, start) => {
    writeStored(key, String(stored));
    const media = player();
    resumeHandlers(key).onLoadedMetadata(media);
    expect(media.currentTime).toBe(start);
  });

  it('resumes only once the player has a frame, never seeking while a seek is pending', () => {
    writeStored(key, '50');
    const handlers = resumeHandlers(key);
    // Metadata arrives before any frame: the position waits for the first one.
    const media = player({ readyState: 1 });
    const sent: number[] = [];
    const watched = new Proxy(media, {
      set(target, name, value) {
        if (name === 'currentTime') sent.push(value as number);
        return Reflect.set(target, name, value);
      },
    });
    handlers.onLoadedMetadata(watched);
    expect(sent).toEqual([]);
    media.readyState = 2;
    handlers.onLoadedData(watched);
    expect(sent).toEqual([50]);
    // The user picks two cues while that seek runs: only the newest goes, after it.
    media.seeking = true;
    handlers.seek(watched, 10);
    handlers.seek(watched, 20);
    expect(sent).toEqual([50]);
    media.seeking = false;
    handlers.onSeeked(watched);
    handlers.onSeeked(watched);
    expect(sent).toEqual([50, 20]);
    // An idle player with a frame seeks at once.
    handlers.seek(watched, 30);
    expect(sent).toEqual([50, 20, 30]);
  });

  it('stores a pause rounded to a tenth, and removes it when paused at the end', () => {
    const handlers = resumeHandlers(key);
    handlers.onPause(player({ currentTime: 42.37 }));
    expect(readStored(key)).toBe('42.4');
    handlers.onPause(player({ currentTime: 120, ended: true }));
    expect(readStored(key)).toBeNull();
  });

  it('stores after 3 s of movement either way and reports every time', () => {
    const onTime = vi.fn();
    const handlers = resumeHandlers(key, onTime);
    handlers.onTimeUpdate(player({ currentTime: 2.9 }));
    expect(readStored(key)).toBeNull();
    handlers.onTimeUpdate(player({ currentTime: 300 }));
    expect(readStored(key)).toBe('300');
    handlers.onTimeUpdate(player({ currentTime: 301 }));
    expect(readStored(key)).toBe('300');
    handlers.onTimeUpdate(player({ currentTime: 10 }));
    expect(readStored(key)).toBe('10');
    expect(onTime.mock.calls.map(([t]) => t)).toEqual([2.9, 300, 301, 10]);
  });

  it('removes the entry when the media ends', () => {
    writeStored(key, '50');
    resumeHandlers(key).onEnded(player({ ended: true }));
    expect(readStored(key)).toBeNull();
  });
});
