// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import '../../shell/i18n';
import { addDesktopTexts } from '../../shell/i18n/desktopTexts';
import { useSourcesStore } from '../../sources/sourcesStore';
import { askYouTubeLink } from './askYouTubeLink';
import { MediaOutsideNotice, NoteMedia, YouTubeEmbed } from './NoteMedia';

beforeEach(() => {
  addDesktopTexts();
  localStorage.clear();
  useSourcesStore.setState({ workspace: '/w' });
});
afterEach(() => cleanup());

describe('media in a note', () => {
  it('plays a workspace file under the media tab’s resume key and names it when it fails', async () => {
    localStorage.setItem('zemro.desktop.mediaResume.["/w","a/song.mp3"]', '30');
    render(<NoteMedia path="a/song.mp3" alt="" />);
    const audio = document.querySelector('audio')!;
    expect(audio.title).toBe('song.mp3');
    Object.defineProperty(audio, 'duration', { value: 200 });
    fireEvent.loadedMetadata(audio);
    // No seek before the player has a frame.
    expect(audio.currentTime).toBe(0);
    Object.defineProperty(audio, 'readyState', { value: 2 });
    fireEvent.loadedData(audio);
    expect(audio.currentTime).toBe(30);
    await act(async () => void fireEvent.error(audio));
    expect(screen.getByRole('alert').textContent).toBe('song.mp3 cannot be played: the file is missing or its format is not supported.');
  });

  it('embeds YouTube privately at 16:9 with its permissions', () => {
    render(<YouTubeEmbed alt="" video={{ id: 'dQw4w9WgXcQ', start: 42 }} />);
    const frame = document.querySelector('iframe')!;
    expect(frame.getAttribute('src')).toBe('https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ?start=42');
    expect(frame.title).toBe('YouTube');
    expect(frame.getAttribute('allow')).toBe('accelerometer; autoplay; clipboard-write; encrypted-media; gyroscope; picture-in-picture; web-share');
    expect(frame.getAttribute('referrerpolicy')).toBe('strict-origin-when-cross-origin');
    expect(frame.hasAttribute('allowfullscreen')).toBe(true);
    expect(frame.getAttribute('loading')).toBe('lazy');
  });

  it('tells that media outside the workspace cannot play', () => {
    render(<MediaOutsideNotice name="film.mp4" />);
    expect(document.body.textContent).toContain('film.mp4 is outside this workspace');
  });
});

describe('askYouTubeLink', () => {
  const field = () => screen.getByRole('dialog').querySelector('input')!;
  const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;

  it('answers the trimmed link, refusing other text until the field changes', async () => {
    let answer: Promise<string | null> = Promise.resolve(null);
    await act(async () => void (answer = askYouTubeLink()));
    expect(screen.getByRole('heading').textContent).toBe('Insert a YouTube video');
    expect(button('Insert').disabled).toBe(true);
    fireEvent.change(field(), { target: { value: 'https://example.com/x' } });
    fireEvent.click(button('Insert'));
    expect(screen.getByRole('alert').textContent).toBe('This is not a link to a YouTube video.');
    fireEvent.change(field(), { target: { value: ' https://youtu.be/dQw4w9WgXcQ ' } });
    expect(screen.queryByRole('alert')).toBeNull();
    await act(async () => void fireEvent.click(button('Insert')));
    expect(await answer).toBe('https://youtu.be/dQw4w9WgXcQ');
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it.each<[string, () => void]>([
    ['Escape', () => fireEvent.keyDown(field(), { key: 'Escape' })],
    ['Cancel', () => fireEvent.click(button('Cancel'))],
    ['a click outside', () => fireEvent.mouseDown(document.querySelector('.zm-dialog-backdrop')!)],
  ])('%s gives nothing', async (_name, close) => {
    let answer: Promise<string | null> = Promise.resolve('x');
    await act(async () => void (answer = askYouTubeLink()));
    fireEvent.change(field(), { target: { value: 'https://youtu.be/dQw4w9WgXcQ' } });
    await act(async () => close());
    expect(await answer).toBeNull();
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
