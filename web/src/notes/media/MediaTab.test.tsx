// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import '../../shell/i18n';
import { addDesktopTexts } from '../../shell/i18n/desktopTexts';
import { useSourcesStore } from '../../sources/sourcesStore';
import { MediaTab } from './MediaTab';

/** A workspace of `files` (path → text); `null` text is a file that cannot be read. Listing "broken" fails. */
function host(files: Record<string, string | null>) {
  const calls: string[] = [];
  window.__ZEMRO_IPC__ = {
    invoke: async <T,>(name: string, args?: unknown) => {
      const { dir, path } = args as { dir?: string; path?: string };
      calls.push(`${name} ${dir ?? path}`);
      if (name === 'list_workspace') {
        if (dir === 'broken') throw 'notFound';
        const prefix = dir ? `${dir}/` : '';
        return Object.keys(files)
          .filter((file) => file.startsWith(prefix) && !file.slice(prefix.length).includes('/'))
          .map((file) => ({ name: file.slice(prefix.length), path: file, isDir: false, modified: 0 })) as T;
      }
      const text = path !== undefined ? files[path] : undefined;
      if (typeof text === 'string') return text as T;
      throw 'notFound';
    },
    listen: async () => () => {},
  };
  return calls;
}

async function show(path: string) {
  const view = render(<MediaTab path={path} />);
  await act(async () => {});
  return view;
}

const media = () => document.querySelector<HTMLMediaElement>('video, audio')!;
const SRT = '1\n00:00:01,000 --> 00:00:02,000\nfirst\n\n2\n00:00:05,000 --> 00:00:08,000\n<i>second</i>\n';

let created: string[];
let revoked: string[];
beforeEach(() => {
  addDesktopTexts();
  localStorage.clear();
  useSourcesStore.setState({ ready: true, workspace: '/w', treeVersion: 0 });
  created = [];
  revoked = [];
  URL.createObjectURL = vi.fn(() => {
    created.push(`blob:${created.length}`);
    return created[created.length - 1];
  });
  URL.revokeObjectURL = vi.fn((url: string) => void revoked.push(url));
  window.HTMLMediaElement.prototype.play = vi.fn(() => Promise.resolve());
});
afterEach(() => cleanup());

describe('the media tab', () => {
  it.each([
    ['a video', 'films/Talk.mp4', 'VIDEO'],
    ['an audio file', 'voice.opus', 'AUDIO'],
  ])('plays %s from the media address with native controls and metadata preloaded', async (_name, path, tag) => {
    host({ [path]: '' });
    await show(path);
    expect(media().tagName).toBe(tag);
    expect(media().getAttribute('src')).toBe(`workspace-media://localhost/${encodeURIComponent(path)}`);
    expect(media().controls).toBe(true);
    expect(media().getAttribute('preload')).toBe('metadata');
  });

  it.each<[string, Record<string, string | null>, string]>([
    ['no subtitle file', { 'films/Talk.mp4': '' }, 'Talk.vtt or Talk.srt'],
    ['a subtitle file without cues', { 'films/Talk.mp4': '', 'films/talk.srt': 'WEBVTT\n' }, 'talk.srt has no lines'],
    ['a subtitle file that cannot be read', { 'films/Talk.mp4': '', 'films/talk.vtt': null }, 'Talk.vtt or Talk.srt'],
  ])('says so when there is %s', async (_name, files, text) => {
    host(files);
    await show('films/Talk.mp4');
    expect(document.querySelector('.zm-side')?.textContent).toContain(text);
  });

  it.each([
    ['a video', 'films/Talk.mp4', /reads a video through its subtitles/],
    ['an audio file', 'voice/Memo.ogg', /reads a recording through its subtitles/],
  ])('tells how the agent reads %s without subtitles, naming what it is', async (_name, path, says) => {
    host({ [path]: '' });
    await show(path);
    expect(document.querySelector('.zm-side')?.textContent).toMatch(says);
  });

  it('counts an unlistable folder as no subtitle file', async () => {
    host({});
    await show('broken/a.mp4');
    expect(document.querySelector('.zm-side')?.textContent).toContain('a.vtt or a.srt');
  });

  it('lists cues that seek and play, highlights the current one and stores the time moved to', async () => {
    host({ 'Talk.mp4': '', 'TALK.srt': SRT });
    await show('Talk.mp4');
    const buttons = screen.getAllByRole('button');
    expect(buttons.map((button) => button.textContent)).toEqual(['0:01first', '0:05second']);
    Object.defineProperty(media(), 'readyState', { value: 4 });
    fireEvent.click(buttons[1]);
    expect(media().currentTime).toBe(5);
    expect(media().play).toHaveBeenCalled();
    await act(async () => void fireEvent.timeUpdate(media()));
    expect(buttons[1].getAttribute('aria-current')).toBe('true');
    expect(buttons[0].getAttribute('aria-current')).toBeNull();
    expect(localStorage.getItem('zemro.desktop.mediaResume.["/w","Talk.mp4"]')).toBe('5');
  });

  it('centres the current cue unless the list was touched in the last 4 s', async () => {
    host({ 'Talk.mp4': '', 'talk.srt': SRT });
    await show('Talk.mp4');
    const scrolled: string[] = [];
    Element.prototype.scrollIntoView = function (this: Element, options?: boolean | ScrollIntoViewOptions) {
      expect(options).toEqual({ block: 'center', behavior: 'smooth' });
      scrolled.push(this.textContent ?? '');
    };
    const now = vi.spyOn(Date, 'now').mockReturnValue(100_000);
    const moveTo = async (time: number) => {
      media().currentTime = time;
      await act(async () => void fireEvent.timeUpdate(media()));
    };
    await moveTo(1.5);
    expect(scrolled).toEqual(['0:01first']);
    fireEvent.wheel(document.querySelector('.zm-transcript')!);
    now.mockReturnValue(103_999);
    await moveTo(6);
    expect(scrolled).toEqual(['0:01first']);
    now.mockReturnValue(104_000);
    await moveTo(1.2);
    expect(scrolled).toEqual(['0:01first', '0:01first']);
    now.mockRestore();
  });

  it.each([
    ['Talk.mp4', 900, 'wide'],
    ['Talk.mp4', 639, 'narrow'],
    ['voice.wav', 900, 'audio'],
  ])('lays %s out %s px wide as %s', async (path, width, layout) => {
    host({ [path]: '' });
    const box = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({ width } as DOMRect);
    await show(path);
    expect(document.querySelector<HTMLElement>('.zm-media')?.dataset.layout).toBe(layout);
    box.mockRestore();
  });

  it('gives a video an in-memory WebVTT track, released on close', async () => {
    host({ 'Talk.mp4': '', 'talk.srt': SRT });
    const view = await show('Talk.mp4');
    const track = document.querySelector('track')!;
    expect(track.getAttribute('src')).toBe('blob:0');
    expect(track.getAttribute('kind')).toBe('subtitles');
    expect(track.getAttribute('label')).toBe('Subtitles');
    view.unmount();
    expect(revoked).toEqual(['blob:0']);
  });

  it('reads the subtitles again when the tree refreshes', async () => {
    const files: Record<string, string> = { 'Talk.mp4': '' };
    host(files);
    await show('Talk.mp4');
    expect(screen.queryAllByRole('button')).toHaveLength(0);
    files['talk.vtt'] = 'WEBVTT\n\n00:01.000 --> 00:02.000\nnew';
    await act(async () => useSourcesStore.getState().refreshTree());
    expect(screen.getByRole('button').textContent).toBe('0:01new');
  });

  it.each([
    ['without subtitles the column is left out', {}, false],
    ['with subtitles the transcript stays', { 'talk.vtt': 'WEBVTT\n\n00:01.000 --> 00:02.000\nhi' }, true],
  ])('a video that cannot play shows the cannot-play text; %s', async (_name, extra, column) => {
    host({ 'Talk.mp4': '', ...extra });
    await show('Talk.mp4');
    await act(async () => void fireEvent.error(media()));
    expect(screen.getByRole('alert').textContent).toContain('This file cannot be played here.');
    expect(document.querySelector('video')).toBeNull();
    expect(document.querySelector('.zm-side') !== null).toBe(column);
  });
});
