import { describe, expect, it } from 'vitest';

import { fileLinkTarget, openFileLink, type FileLinkDeps, type FileLinkTarget } from './fileLinks';
import type { LinkProblemState } from './LinkProblem';
import { fakeSources } from './testing/fakeSources';

const WS = '/home/ann/Zemro/Sources/GPS study';

describe('fileLinkTarget', () => {
  it.each<[string, string, string | null, FileLinkTarget]>([
    ['a file of the workspace, its spaces escaped', 'file:///home/ann/Zemro/Sources/GPS%20study/gnss-notes.pdf', WS, { path: 'gnss-notes.pdf' }],
    ['one in a folder, with a fragment', 'file:///home/ann/Zemro/Sources/GPS%20study/Papers/a%20b.pdf#page=2', WS, { path: 'Papers/a b.pdf' }],
    ['the local host named', 'file://localhost/home/ann/Zemro/Sources/GPS%20study/n.md', WS, { path: 'n.md' }],
    ['a folder beside the workspace that shares its name’s start', 'file:///home/ann/Zemro/Sources/GPS%20study%202/x.pdf', WS, { outside: 'x.pdf' }],
    ['a system file', 'file:///etc/hostname', WS, { outside: 'hostname' }],
    ['a climb out of the workspace', 'file:///home/ann/Zemro/Sources/GPS%20study/../secret.txt', WS, { outside: 'secret.txt' }],
    ['another machine’s share', 'file://server/share/GPS%20study/x.pdf', WS, { outside: 'x.pdf' }],
    ['a drive path on Windows, its letter in another case', 'file:///c:/Users/Ann/GPS%20study/x.pdf', 'C:/Users/Ann/GPS study', { path: 'x.pdf' }],
    ['no workspace open', 'file:///home/ann/Zemro/Sources/GPS%20study/n.md', null, { outside: 'n.md' }],
    ['one slash after the scheme', 'file:/home/ann/Zemro/Sources/GPS%20study/n.md', WS, { path: 'n.md' }],
    ['a relative path, from the note’s folder', 'file:Plan%20B.md', WS, { path: 'Notes/Plan B.md' }],
    ['a relative path into a folder', 'file:Drafts/Plan.md#top', WS, { path: 'Notes/Drafts/Plan.md' }],
    ['a relative path up a folder', 'file:../Papers/a.pdf', null, { path: 'Papers/a.pdf' }],
    ['a relative path above the workspace', 'file:../../secret.txt', WS, { outside: 'secret.txt' }],
  ])('%s', (_name, href, workspace, want) => {
    expect(fileLinkTarget(href, 'Notes/Week.md', workspace)).toEqual(want);
  });
});

describe('openFileLink', () => {
  /** Paths under "out/" stand for links in the workspace that lead out of it. */
  function fake(files: string[], tabs = ['Notes/Week.md'], active = 0) {
    const log: string[] = [];
    const deps: FileLinkDeps = {
      place: async (path) => (path.startsWith('out/') ? 'outside' : files.includes(path) ? 'file' : 'missing'),
      sources: fakeSources(tabs, active, log),
    };
    return { deps, log };
  }

  it.each<[string, string, string[], string[], number, LinkProblemState | null, string[]]>([
    ['a PDF of the workspace opens in a new tab', 'file:///ws/Papers/a.pdf', ['Papers/a.pdf'], ['Notes/Week.md'], 0, null, ['new tab Papers/a.pdf from Notes/Week.md']],
    ['a note opens in the note’s own tab, made active first', 'file:///ws/Plan.md', ['Plan.md'], ['x.pdf', 'Notes/Week.md'], 0, null, ['activate 1', 'open Plan.md from Notes/Week.md']],
    ['a missing file is named', 'file:///ws/gone.pdf', [], ['Notes/Week.md'], 0, { code: 'fileMissing', name: 'gone.pdf' }, []],
    ['a file outside is named, nothing opened', 'file:///etc/hostname', ['hostname'], ['Notes/Week.md'], 0, { code: 'outside', name: 'hostname' }, []],
    ['a workspace link that leads outside is named as outside', 'file:///ws/out/notes.txt', [], ['Notes/Week.md'], 0, { code: 'outside', name: 'notes.txt' }, []],
    ['a relative link opens the note beside the note', 'file:Plan.md', ['Notes/Plan.md'], ['Notes/Week.md'], 0, null, ['open Notes/Plan.md from Notes/Week.md']],
  ])('%s', async (_name, href, files, tabs, active, problem, log) => {
    const f = fake(files, tabs, active);
    expect(await openFileLink(href, 'Notes/Week.md', '/ws', f.deps)).toEqual(problem);
    expect(f.log).toEqual(log);
  });
});
