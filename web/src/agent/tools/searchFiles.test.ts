import { describe, expect, it } from 'vitest';
import { openFile } from './openFile';
import { readFile } from './readFile';
import { dayOf, searchFiles } from './searchFiles';
import { fakeFiles, hit } from './testing/fileEnv';
import { CONTEXT, page, textOf, toolEnv } from './testing/toolEnv';

const wiki = () =>
  toolEnv({
    pages: [
      page('Attention', { id: 'n_attn', categoryPath: 'Machine learning', summary: 'Weighting inputs by relevance' }),
      page('Entropy', { id: 'n_entr', categoryPath: 'Physics' }),
    ],
  });
const noWait = async () => {};

describe('searching the workspace files', () => {
  it('puts the wiki\'s best pages before the files when no file is named like a term', async () => {
    const files = fakeFiles({
      hits: [
        hit('papers/vaswani.pdf', { title: 'Attention Is All You Need', modified: new Date(2024, 4, 3, 12).getTime(), matched: ['attention'], snippet: 'attention weighs' }),
        hit('notes/misc.md'),
      ],
    });
    const result = await searchFiles({ terms: ['attention', '  '], query: 'transformers' }, wiki(), files, noWait);
    expect(textOf(result)).toBe(
      [
        "Already in the user's wiki (their organized knowledge on this; open one with zemro_open_page if that is what the user wants):",
        '- "Attention" [id: n_attn] chapter "Machine learning"',
        '',
        'Files in the workspace (open one with zemro_open_file, read it with zemro_read_file):',
        '- papers/vaswani.pdf "Attention Is All You Need": attention weighs',
        '- notes/misc.md',
      ].join('\n'),
    );
    expect(result.structuredContent).toEqual({
      wiki_pages: [{ id: 'n_attn', title: 'Attention', category_path: 'Machine learning', summary: 'Weighting inputs by relevance' }],
      files: [
        { path: 'papers/vaswani.pdf', title: 'Attention Is All You Need', modified: '2024-05-03', matched: ['attention'], snippet: 'attention weighs' },
        { path: 'notes/misc.md', title: '', modified: '', matched: [], snippet: '' },
      ],
    });
    expect(files.calls).toEqual(['search attention|transformers 10']);
  });

  it('moves a file named exactly like a term to the front and then leaves the wiki out', async () => {
    const files = fakeFiles({ hits: [hit('a/notes.md'), hit('b/Attention.md'), hit('c/attention.md.bak')] });
    const result = await searchFiles({ terms: [' attention.MD '] }, wiki(), files, noWait);
    expect((result.structuredContent!.files as Array<{ path: string }>).map((f) => f.path)).toEqual(['b/Attention.md', 'a/notes.md', 'c/attention.md.bak']);
    expect(result.structuredContent!.wiki_pages).toEqual([]);
  });

  it('answers a miss with other words to try, not as an error', async () => {
    const result = await searchFiles({ terms: ['quark', 'gluon'] }, wiki(), fakeFiles(), noWait);
    expect(result.isError).toBeUndefined();
    expect(textOf(result)).toMatch(/^No file in the workspace has any of: "quark", "gluon"\. Matching is on wording alone: /);
    expect(result.structuredContent!.next).toMatch(/^Matching is on wording alone/);
  });

  it.each([
    [{}, "Give `terms`: the words to look for in the user's files."],
    [{ terms: [' ', 3], query: '' }, "Give `terms`: the words to look for in the user's files."],
  ])('refuses %j without searching', async (args, text) => {
    const files = fakeFiles();
    const result = await searchFiles(args, wiki(), files, noWait);
    expect([result.isError, textOf(result), files.calls]).toEqual([true, text, []]);
  });

  it('says when no workspace is open, with the wiki\'s pages', async () => {
    const result = await searchFiles({ terms: ['entropy'] }, wiki(), fakeFiles({ folder: null }), noWait);
    expect(result.isError).toBe(true);
    expect(textOf(result)).toMatch(/^No workspace is open/);
    expect(result.structuredContent).toMatchObject({ files: [], wiki_pages: [{ id: 'n_entr' }] });
  });

  it('waits three seconds for the wiki to open, then asks to be called again', async () => {
    const env = toolEnv();
    const state = env.store.getState() as { hydrated: boolean };
    state.hydrated = false;
    let waited = 0;
    const result = await searchFiles({ terms: ['x'] }, env, fakeFiles(), async (ms) => {
      waited += ms;
    });
    expect(waited).toBe(3000);
    expect(textOf(result)).toBe('Zemro on this computer is still opening its wiki. Wait a moment and call this again.');
    let looks = 0;
    const late = await searchFiles({ terms: ['x'] }, env, fakeFiles(), async () => {
      if (++looks === 3) state.hydrated = true;
    });
    expect(late.isError).toBeUndefined();
  });

  it('writes a stamp as its local day', () => {
    expect(dayOf(new Date(2023, 0, 9, 23, 59).getTime())).toBe('2023-01-09');
    expect(dayOf(0)).toBe('');
  });
});

describe('opening a file for the user', () => {
  it('shows a file that is there in the conversation\'s window', async () => {
    const files = fakeFiles({ files: { 'notes/a.md': 'x' } });
    const result = await openFile({ path: '/home/me/ws/notes/a.md' }, { ...CONTEXT, window: 'win-2' }, wiki(), files);
    expect(textOf(result)).toBe("Opened notes/a.md in Zemro's Files view; the user is looking at it now.");
    expect(result.structuredContent).toEqual({ opened: true, path: 'notes/a.md' });
    expect(files.calls).toEqual(['list notes', 'stamp notes/a.md', 'show win-2 notes/a.md']);
  });

  it.each([
    [{}, "Give the file's `path`, from zemro_search_files.", { opened: false }],
    [{ path: 'n_attn' }, '"n_attn" is a wiki page\'s id, not a file. To show the page, call zemro_open_page with that id; to read it, zemro_read_page.', { opened: false, page_id: 'n_attn' }],
    [{ path: 'notes/b.md' }, 'No file "notes/b.md" in the workspace, so nothing was opened. Closest: notes/a.md. Ask the user which one they mean.', { opened: false, near: ['notes/a.md'] }],
    [{ path: 'notes' }, 'No file "notes" in the workspace, so nothing was opened. Closest: notes/a.md. Ask the user which one they mean.', { opened: false }],
    [{ path: '../ws2/notes/a.md' }, 'No file "../ws2/notes/a.md" in the workspace, so nothing was opened. Closest: notes/a.md. Ask the user which one they mean.', { opened: false }],
  ])('refuses %j', async (args, text, facts) => {
    const files = fakeFiles({ files: { 'notes/a.md': 'x' }, hits: [hit('notes/a.md')] });
    const result = await openFile(args, CONTEXT, wiki(), files);
    expect([result.isError, textOf(result)]).toEqual([true, text]);
    expect(result.structuredContent).toMatchObject(facts);
    expect(files.calls.some((call) => call.startsWith('show'))).toBe(false);
  });

  it('agrees with reading on a link leading out of the workspace: missing to both, and no tab opened', async () => {
    const files = fakeFiles({ files: { 'notes/leak.txt': { error: 'outside' } } });
    const opened = await openFile({ path: 'notes/leak.txt' }, CONTEXT, wiki(), files);
    const read = await readFile({ path: 'notes/leak.txt' }, wiki(), files);
    expect([opened.isError, textOf(opened)]).toEqual([true, 'No file "notes/leak.txt" in the workspace, so nothing was opened.']);
    expect([read.isError, textOf(read)]).toEqual([true, 'No file "notes/leak.txt" in the workspace. zemro_search_files finds files by what is in them.']);
    expect(files.calls.some((call) => call.startsWith('show'))).toBe(false);
  });

  it('passes on why the window did not show it', async () => {
    const files = fakeFiles({ files: { 'a.md': 'x' }, shown: { opened: false, why: 'The user is busy.', busy: true } });
    const result = await openFile({ path: 'a.md' }, CONTEXT, wiki(), files);
    expect([result.isError, textOf(result), result.structuredContent]).toEqual([true, 'Nothing was opened. The user is busy.', { opened: false, path: 'a.md', busy: true }]);
  });
});
