import { describe, expect, it } from 'vitest';
import { cuesToTranscript, parseSubtitles } from '../../notes/media/subtitles';
import { readFile, SEE_A_PAGE } from './readFile';
import { fakeFiles, FOLDER, hit } from './testing/fileEnv';
import { page, textOf, toolEnv } from './testing/toolEnv';

const env = toolEnv({ pages: [page('Attention', { id: 'n_attention' })] });

describe('reading text files', () => {
  it('reads a long file in windows that say where to go on, also by its absolute path', async () => {
    const text = 'x'.repeat(100_000);
    const files = fakeFiles({ files: { 'notes/long.md': text } });
    const first = await readFile({ path: `${FOLDER}/notes/long.md` }, env, files);
    expect(first.structuredContent).toEqual({ found: true, path: 'notes/long.md', kind: 'text', text: text.slice(0, 40_000), length: 100_000, next_offset: 40_000 });
    expect(textOf(first).endsWith('\n\n[notes/long.md continues: 60000 more characters. Call zemro_read_file again with offset 40000.]')).toBe(true);
    const last = await readFile({ path: 'notes/long.md', offset: 80_000 }, env, files);
    expect(textOf(last)).toBe('x'.repeat(20_000));
    expect(last.structuredContent).not.toHaveProperty('next_offset');
  });

  it('shows a table as its header and first rows', async () => {
    const csv = ['city,note', '"Paris","two\nlines"', ...Array.from({ length: 24 }, (_, i) => `c${i},n${i}`)].join('\r\n');
    const result = await readFile({ path: 'data/Cities.CSV' }, env, fakeFiles({ files: { 'data/Cities.CSV': csv } }));
    expect(textOf(result)).toMatch(/^data\/Cities\.CSV: 25 rows\. Header and the first 20:\ncity,note\n"Paris","two\nlines"\nc0,n0\n/);
    expect(result.structuredContent).toMatchObject({ kind: 'table', header: 'city,note', row_count: 25, rows_shown: 20 });
  });

  it('lists a drawing\'s shapes and tells how to put it in a page', async () => {
    const drawing = JSON.stringify({ type: 'excalidraw', elements: [{ id: 'a1', type: 'rectangle', x: 0, y: 0, width: 10, height: 10 }] });
    const files = fakeFiles({ files: { 'd/flow.excalidraw': drawing, 'd/bad.excalidraw': '{oops' } });
    const result = await readFile({ path: 'd/flow.excalidraw' }, env, files);
    expect(textOf(result)).toBe(
      "d/flow.excalidraw, a drawing: 1 items. Ids are what zemro_draw's update, delete and arrows' from/to take.\n- rectangle a1 (no label) at (0, 0), 10x10\n\n" +
        'To show this drawing in a wiki page, write ![a short caption](d/flow.excalidraw) in body_md; Zemro saves it as an SVG. A picture inside a drawing (an image item) cannot go into the wiki.',
    );
    expect(result.structuredContent).toMatchObject({ kind: 'drawing' });
    const bad = await readFile({ path: 'd/bad.excalidraw' }, env, files);
    expect([bad.isError, textOf(bad)]).toEqual([true, 'd/bad.excalidraw is not a drawing Zemro can open.']);
  });

  it.each([
    [{}, "Give the file's `path`, from zemro_search_files.", { found: false }],
    [{ path: '   ' }, "Give the file's `path`, from zemro_search_files.", { found: false }],
    [{ path: 'n_attention' }, '"n_attention" is a wiki page\'s id, not a file. To show the page, call zemro_open_page with that id; to read it, zemro_read_page.', { found: false, page_id: 'n_attention' }],
    [{ path: 'scan.png' }, 'scan.png is not a text file (a PDF, an image or another binary file); it cannot be read yet. zemro_open_file shows it to the user.', { readable: false }],
    [{ path: 'big.log' }, 'big.log is larger than 2 MB and cannot be read here. zemro_open_file shows it to the user.', { readable: false }],
    [{ path: 'paper.md' }, 'No file "paper.md" in the workspace. Closest: notes/paper v2.md, paper.pdf. zemro_search_files finds files by what is in them.', { found: false, near: ['notes/paper v2.md', 'paper.pdf'] }],
  ])('%j is refused: %s', async (args, text, facts) => {
    const files = fakeFiles({
      files: { 'scan.png': { error: 'notText' }, 'big.log': { error: 'tooLarge' } },
      hits: [hit('notes/paper v2.md'), hit('paper.pdf')],
    });
    const result = await readFile(args, env, files);
    expect(result.isError).toBe(true);
    expect(textOf(result)).toBe(text);
    expect(result.structuredContent).toMatchObject(facts);
  });

  it.each(['../secret.txt', 'notes/../../secret.txt', '/etc/passwd', 'C:\\Windows\\win.ini', '..\\x.md', '../x.pdf', '../talk.mp4'])(
    'reads nothing outside the workspace: %s',
    async (path) => {
      const files = fakeFiles({ files: { 'secret.txt': 'no' } });
      const result = await readFile({ path }, env, files);
      expect(result.isError).toBe(true);
      expect(textOf(result)).toMatch(/^No file ".*" in the workspace\./);
      expect(files.calls.filter((call) => !call.startsWith('search '))).toEqual([]);
    },
  );

  it('says no workspace is open', async () => {
    const result = await readFile({ path: 'a.md' }, env, fakeFiles({ folder: null }));
    expect(textOf(result)).toMatch(/^No workspace is open in Zemro's Files view/);
    expect(result.structuredContent).toEqual({ found: false });
  });
});

describe('reading PDFs', () => {
  const pageTexts = (n: number, words = 10) => Array.from({ length: n }, (_, i) => [`Page ${i + 1}`, 'w'.repeat(words)]);

  it('reads pages from the one asked while they fit, and says where to go on', async () => {
    const files = fakeFiles({ pdfs: { 'p.pdf': pageTexts(5, 15_000) } });
    const result = await readFile({ path: 'p.pdf', page: 2 }, env, files);
    const body = ['--- page 2 ---', 'Page 2 ' + 'w'.repeat(15_000), '', '--- page 3 ---', 'Page 3 ' + 'w'.repeat(15_000)].join('\n');
    expect(textOf(result)).toBe(`p.pdf: pages 2-3 of 5.\n\n${body}\n\n[p.pdf continues. Call zemro_read_file again with page 4.]\n\n[${SEE_A_PAGE}]`);
    expect(result.structuredContent).toEqual({ found: true, path: 'p.pdf', kind: 'pdf', page_count: 5, pages: [2, 3], text: body, next_page: 4, see_a_page: SEE_A_PAGE });
    expect(files.released).toBe(1);
  });

  it.each([
    [undefined, [1, 3]],
    [0, [1, 3]],
    [-4, [1, 3]],
    [2.9, [2, 3]],
    [99, [3, 3]],
  ])('page %s reads pages %j', async (page, pages) => {
    const result = await readFile({ path: 'p.pdf', page }, env, fakeFiles({ pdfs: { 'p.pdf': pageTexts(3) } }));
    expect(result.structuredContent).toMatchObject({ pages });
  });

  it('cuts one page longer than the window to the window', async () => {
    const result = await readFile({ path: 'p.pdf' }, env, fakeFiles({ pdfs: { 'p.pdf': pageTexts(2, 50_000) } }));
    expect(result.structuredContent).toMatchObject({ pages: [1, 1], next_page: 2 });
    expect((result.structuredContent!.text as string).length).toBe(40_000);
  });

  it('answers that a PDF without text is scanned, and shows a page of it as an image', async () => {
    const files = fakeFiles({ pdfs: { 'scan.pdf': [[' '], [], [''], ['late text']] } });
    const scanned = await readFile({ path: 'scan.pdf' }, env, files);
    expect(scanned.isError).toBe(true);
    expect(textOf(scanned)).toBe(
      'scan.pdf is a scanned PDF: its pages are images with no text to read. Its pages can be seen as images: zemro_read_file with this path, a page and image: true.',
    );
    expect(scanned.structuredContent).toMatchObject({ scanned: true, page_count: 4 });
    const image = await readFile({ path: 'scan.pdf', page: 2, image: true }, env, files);
    expect(image.content).toEqual([
      { type: 'text', text: 'scan.pdf: page 2 of 4, as an image (the page has no text).' },
      { type: 'image', data: 'png-of-page-2', mimeType: 'image/png' },
    ]);
    expect(image.structuredContent).toEqual({ found: true, path: 'scan.pdf', kind: 'pdf', page_count: 4, page: 2, image: true, text: '' });
    // Only the boolean true asks for an image.
    expect((await readFile({ path: 'scan.pdf', image: 'true' }, env, files)).structuredContent).toMatchObject({ scanned: true });
    expect(files.released).toBe(3);
  });

  it.each([
    ['tooLarge', 'big.pdf is larger than the PDF reader opens (300 MB). zemro_open_file shows it to the user.'],
    ['notFound', 'No file "big.pdf" in the workspace. zemro_search_files finds files by what is in them.'],
    ['outside', 'No file "big.pdf" in the workspace. zemro_search_files finds files by what is in them.'],
    ['InvalidPDFException', 'big.pdf could not be opened as a PDF (InvalidPDFException). zemro_open_file shows it to the user.'],
  ])('a PDF that fails to open with %s answers so', async (code, text) => {
    const result = await readFile({ path: 'big.pdf' }, env, fakeFiles({ pdfs: { 'big.pdf': { error: code } } }));
    expect([result.isError, textOf(result)]).toEqual([true, text]);
  });
});

describe('reading recordings through their subtitles', () => {
  const vtt = 'WEBVTT\n\n00:00:01.000 --> 00:00:04.000\nHello <b>there</b>\n\n01:02:03.500 --> 01:02:05.000\nAn hour in\n';

  it('reads the transcript beside a video whatever its letter case, an hour on as h:mm:ss', async () => {
    const files = fakeFiles({ files: { 'media/talk.mp4': '', 'media/talk.srt': '1\n00:00:01,000 --> 00:00:02,000\nSRT', 'media/Talk.VTT': vtt } });
    const result = await readFile({ path: 'media/talk.mp4' }, env, files);
    expect(textOf(result)).toBe('media/talk.mp4, transcript from media/Talk.VTT ([m:ss] = when the line is said):\n[0:01] Hello there\n[1:02:03] An hour in');
    expect(result.structuredContent).toMatchObject({ kind: 'media', transcript_file: 'media/Talk.VTT', length: 39 });
    expect(files.calls).toEqual(['list media', 'read media/Talk.VTT']);
  });

  it('continues a long transcript from the offset it gave', async () => {
    const srt = Array.from({ length: 3000 }, (_, i) => `${i + 1}\n00:00:${String(i % 60).padStart(2, '0')},000 --> 00:00:59,000\nline ${i} ${'z'.repeat(20)}`).join('\n\n');
    const files = fakeFiles({ files: { 'a.MP3': '', 'a.srt': srt } });
    const first = await readFile({ path: 'a.MP3' }, env, files);
    const next = first.structuredContent!.next_offset as number;
    expect(textOf(first)).toMatch(/\n\n\[The transcript continues: \d+ more characters\. Call zemro_read_file again with offset \d+\.\]$/);
    const second = await readFile({ path: 'a.MP3', offset: next }, env, files);
    const whole = cuesToTranscript(parseSubtitles(srt));
    expect(first.structuredContent!.text).toBe(whole.slice(0, next));
    expect(second.structuredContent).toMatchObject({ transcript_file: 'a.srt', text: whole.slice(next, next + 40_000), length: whole.length });
  });

  it.each([
    [{ 'v/clip.webm': '' }, 'v/clip.webm has no transcript: there is no clip.vtt or clip.srt beside it, and the video or audio itself cannot be read. zemro_open_file plays it for the user.'],
    [{ 'v/clip.webm': '', 'v/clip.vtt': 'WEBVTT\n\nno cues' }, 'v/clip.webm: its subtitle file v/clip.vtt has no lines to read.'],
    [{ 'v/other.webm': '' }, 'No file "v/clip.webm" in the workspace. zemro_search_files finds files by what is in them.'],
  ])('refuses a recording it cannot read: %j', async (present, text) => {
    const result = await readFile({ path: 'v/clip.webm' }, env, fakeFiles({ files: present }));
    expect([result.isError, textOf(result)]).toEqual([true, text]);
  });
});
