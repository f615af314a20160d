// @vitest-environment jsdom
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import '../shell/i18n';
import { addDesktopTexts } from '../shell/i18n/desktopTexts';
import { useSourcesStore } from '../sources/sourcesStore';
import { noteImageRenderer } from './noteImageRenderer';

beforeEach(() => {
  addDesktopTexts();
  useSourcesStore.setState({ workspace: '/w', treeVersion: 0 });
  window.__ZEMRO_IPC__ = {
    invoke: async <T,>(_name: string, args?: unknown) => {
      if ((args as { path: string }).path === 'Notes/img/a b.png') return new Uint8Array([1]).buffer as T;
      throw 'notFound';
    },
    listen: async () => () => {},
  };
});
afterEach(() => cleanup());

async function draw(src: string, alt = '') {
  const view = render(<>{noteImageRenderer('Notes/n.md', '/w')({ src, alt })}</>);
  await act(async () => {});
  return view.container;
}

describe('the note image renderer', () => {
  it.each([
    ['a YouTube link plays embedded', 'https://youtu.be/dQw4w9WgXcQ', 'iframe[src^="https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ"]'],
    ['a video beside the note plays from the media scheme', 'clips/talk.mp4', 'video[src*="Notes%2Fclips%2Ftalk.mp4"], video[src*="Notes/clips/talk.mp4"]'],
    ['audio as a file address plays', 'file://song.mp3', 'audio'],
    ['an absolute file address inside the workspace plays its workspace file', 'file:///w/clips/talk.mp4', 'video[src*="clips%2Ftalk.mp4"], video[src*="clips/talk.mp4"]'],
    ['an image is read and shown as data', 'img/a%20b.png', 'img[src^="data:image/png"]'],
    ['a YouTube id one character short goes to the image renderer', 'https://youtu.be/dQw4w9WgXc', 'img[src="https://youtu.be/dQw4w9WgXc"]'],
  ])('%s', async (_name, src, selector) => {
    expect((await draw(src)).querySelector(selector)).not.toBeNull();
  });

  it.each([
    ['a video above the workspace root', '../../out.mp4', 'out.mp4 is outside this workspace'],
    ['an absolute video', '/home/u/film.mp4', 'film.mp4 is outside this workspace'],
    ['an absolute file address outside the workspace', 'file:///etc/clip.mp4', 'clip.mp4 is outside this workspace'],
    ['a missing image', 'gone.png', 'gone.png is no longer there'],
  ])('%s', async (_name, src, text) => {
    const container = await draw(src);
    expect(container.querySelector('video, iframe')).toBeNull();
    expect(container.textContent).toContain(text);
  });
});
