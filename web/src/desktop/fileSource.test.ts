// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';

import { fileSourceUrl } from './fileSource';

afterEach(() => {
  delete window.__ZEMRO_MEDIA__;
});

describe('file-source addresses', () => {
  const base = 'http://127.0.0.1:41234/0123456789abcdef0123456789abcdef/';
  it.each([
    ['My Videos/clip.mp4', `${base}My%20Videos%2Fclip.mp4`],
    ['ext:/home/a b/talk #1.mp3', `${base}ext%3A%2Fhome%2Fa%20b%2Ftalk%20%231.mp3`],
    ['100%+été?.webm', `${base}100%25%2B%C3%A9t%C3%A9%3F.webm`],
  ])('puts %s as one component after the listener base', (path, want) => {
    window.__ZEMRO_MEDIA__ = { base };
    expect(fileSourceUrl(path, 'workspace-media')).toBe(want);
  });

  it.each([
    ['no listener', undefined],
    ['a base that is not the loopback listener', { base: 'https://example.com/x/' }],
    ['a base without its closing slash', { base: base.slice(0, -1) }],
  ])('falls back to the scheme address with %s', (_what, media) => {
    window.__ZEMRO_MEDIA__ = media;
    expect(fileSourceUrl('a b/c.mp4', 'workspace-media')).toBe('workspace-media://localhost/a%20b%2Fc.mp4');
  });
});
