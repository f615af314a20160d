import { describe, expect, it } from 'vitest';

import { parseYouTubeLink, youTubeEmbedAddress } from './youTube';

const ID = 'dQw4w9WgXcQ';

describe('parseYouTubeLink', () => {
  it.each<[string, { id: string; start: number } | null]>([
    [`https://www.youtube.com/watch?v=${ID}&t=1h2m3s`, { id: ID, start: 3723 }],
    [`https://www.youtube.com/watch?v=${ID}&t=90`, { id: ID, start: 90 }],
    [`https://www.youtube.com/watch?v=${ID}&t=90s`, { id: ID, start: 90 }],
    [`https://www.youtube.com/watch?v=${ID}&t=abc`, { id: ID, start: 0 }],
    [`https://www.youtube.com/watch?v=${ID}&t=2m`, { id: ID, start: 120 }],
    [`https://www.youtube.com/watch?v=${ID}&start=15`, { id: ID, start: 15 }],
    [`  https://youtu.be/${ID}?t=5  `, { id: ID, start: 5 }],
    [`https://www.youtu.be/${ID}`, { id: ID, start: 0 }],
    [`https://youtu.be/${ID.slice(0, 10)}`, null],
    [`https://youtu.be/${ID}x`, null],
    [`https://music.youtube.com/watch?v=${ID}`, { id: ID, start: 0 }],
    [`https://M.YouTube.com/watch?v=${ID}`, { id: ID, start: 0 }],
    [`https://youtube.com/shorts/${ID}`, { id: ID, start: 0 }],
    [`https://www.youtube.com/live/${ID}?si=x`, { id: ID, start: 0 }],
    [`https://www.youtube-nocookie.com/embed/${ID}?start=30`, { id: ID, start: 30 }],
    [`http://www.youtube.com/v/${ID}`, { id: ID, start: 0 }],
    [`https://www.youtube.com/watch?v=${ID.slice(0, 10)}`, null],
    [`https://www.youtube.com/channel/${ID}`, null],
    [`https://gaming.youtube.com/watch?v=${ID}`, null],
    [`https://evil.example/watch?v=${ID}`, null],
    [`ftp://youtu.be/${ID}`, null],
    [`youtu.be/${ID}`, null],
    [`https://youtu.be/${ID} and more`, null],
    ['', null],
  ])('%s', (text, video) => {
    expect(parseYouTubeLink(text)).toEqual(video);
  });
});

describe('youTubeEmbedAddress', () => {
  it.each([
    [0, `https://www.youtube-nocookie.com/embed/${ID}`],
    [3723, `https://www.youtube-nocookie.com/embed/${ID}?start=3723`],
  ])('start %s', (start, address) => {
    expect(youTubeEmbedAddress({ id: ID, start })).toBe(address);
  });
});
