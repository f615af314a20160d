import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

import { cueAt, cuesToTranscript, cuesToWebVtt, formatCueTime, parseSubtitles, type Cue } from './subtitles';

const fixture = (name: string) => readFileSync(new URL(`./testing/${name}`, import.meta.url), 'utf8');

describe('parseSubtitles', () => {
  it.each<[string, string, Cue[]]>([
    ['SRT with a short comma fraction', '1\n00:01:02,5 --> 00:01:04,250\nHi', [{ start: 62.5, end: 64.25, text: 'Hi' }]],
    ['tags and entities', '00:01.000 --> 00:02.000\n<i>Hello</i> &amp; <c.loud>bye</c>', [{ start: 1, end: 2, text: 'Hello & bye' }]],
    ['hours left out', '01:02.3 --> 01:04.25\nx', [{ start: 62.3, end: 64.25, text: 'x' }]],
    ['many-digit hours', '100:00:00.000 --> 100:00:01.000\nx', [{ start: 360000, end: 360001, text: 'x' }]],
    [
      'header, NOTE and STYLE blocks',
      'WEBVTT\n\nNOTE a remark\n\nSTYLE\n::cue { color: red }\n\nid-1\n00:00.000 --> 00:01.000 align:start\nkept',
      [{ start: 0, end: 1, text: 'kept' }],
    ],
    ['broken timings skipped, neighbours kept', '00:0x.000 --> 00:01.000\nbad\n\n00:02.000 --> 00:03.000\ngood\n\n00:04 --> \nnone', [{ start: 2, end: 3, text: 'good' }]],
    ['BOM and CR line ends', '\uFEFF1\r00:00:01,000 --> 00:00:02,000\rone\r\r\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\ntwo', [
      { start: 1, end: 2, text: 'one' },
      { start: 3, end: 4, text: 'two' },
    ]],
    ['empty text skipped', '00:01.000 --> 00:02.000\n <b></b> \n\n00:03.000 --> 00:04.000\n&lrm;\n', []],
    [
      'voice, lang, ruby, font and inline timestamps; unknown entities kept',
      '00:01.000 --> 00:05.000\n<v Roger>Yes</v> <lang en>and</lang> <ruby>k<rt>x</rt></ruby>\n<font color="red">a</font><00:02.500>b &NBSP;&QUOT;q&quot; &copy;',
      [{ start: 1, end: 5, text: 'Yes and kx ab  "q" &copy;' }],
    ],
    ['file order kept even when unsorted', '00:05.000 --> 00:06.000\nb\n\n00:01.000 --> 00:02.000\na', [
      { start: 5, end: 6, text: 'b' },
      { start: 1, end: 2, text: 'a' },
    ]],
  ])('%s', (_name, text, cues) => {
    expect(parseSubtitles(text)).toEqual(cues);
  });

  it('reads an SRT file and the WebVTT ffmpeg made of it to the same cues', () => {
    const fromSrt = parseSubtitles(fixture('talk.srt'));
    expect(fromSrt).toHaveLength(3);
    expect(fromSrt[1]).toEqual({ start: 4.25, end: 6, text: 'Two lines of text' });
    expect(parseSubtitles(fixture('talk.vtt'))).toEqual(fromSrt);
  });
});

describe('cue times and lookups', () => {
  it.each([
    [0, '0:00'],
    [-4, '0:00'],
    [59.9, '0:59'],
    [62.5, '1:02'],
    [3723, '1:02:03'],
    [36000, '10:00:00'],
  ])('formatCueTime(%s) is %s', (seconds, text) => {
    expect(formatCueTime(seconds)).toBe(text);
  });

  const cues: Cue[] = [
    { start: 1, end: 2, text: 'a' },
    { start: 2, end: 4, text: 'b' },
    { start: 6, end: 7, text: 'c' },
  ];
  it.each([
    [0.5, -1],
    [1, 0],
    [2, 1],
    [3.99, 1],
    [4, -1],
    [6.5, 2],
    [100, -1],
  ])('cueAt(%s) is %s', (time, index) => {
    expect(cueAt(cues, time)).toBe(index);
  });
  it('finds nothing in no cues', () => {
    expect(cueAt([], 3)).toBe(-1);
  });
});

describe('writing cues', () => {
  const cues: Cue[] = [
    { start: 0.0004, end: 1.9996, text: 'a < b & c > d' },
    { start: 3723.5, end: 3725, text: 'later' },
  ];
  it('writes WebVTT with rounded milliseconds, escapes and a final line break', () => {
    expect(cuesToWebVtt(cues)).toBe(
      'WEBVTT\n\n00:00:00.000 --> 00:00:02.000\na &lt; b &amp; c &gt; d\n\n01:02:03.500 --> 01:02:05.000\nlater\n',
    );
  });
  it('reads its own WebVTT back unchanged', () => {
    const exact = parseSubtitles(fixture('talk.srt'));
    expect(parseSubtitles(cuesToWebVtt(exact))).toEqual(exact);
    expect(parseSubtitles(cuesToWebVtt([{ start: 1, end: 2, text: '<i> & &amp;' }]))).toEqual([{ start: 1, end: 2, text: '<i> & &amp;' }]);
  });
  it('writes a transcript line per cue', () => {
    expect(cuesToTranscript(cues)).toBe('[0:00] a < b & c > d\n[1:02:03] later');
    expect(cuesToTranscript([])).toBe('');
  });
});
