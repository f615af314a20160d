import { describe, expect, it } from 'vitest';

import { isLinkableFile, resolveWikiTarget, wikiTargetFor } from './wikiTargets';

const NOTES = [
  'Ideas.md',
  'Projects/Ideas.md',
  'Projects/Plan.md',
  'Archive/Notes/Ideas.md',
  'Archive/Old/Plan.md',
  'Deep/a/b/Plan.md',
  'report.pdf',
  'Docs/report.pdf',
  'Week #3.md',
];

describe('resolveWikiTarget', () => {
  it.each([
    // A name: the file beside the asking note wins over the others.
    ['Ideas', 'Projects/Week.md', 'Projects/Ideas.md'],
    ['ideas.MD', 'Projects/Week.md', 'Projects/Ideas.md'],
    // Elsewhere: the fewest folders.
    ['Ideas', 'Other/Week.md', 'Ideas.md'],
    ['Plan', 'Other/Week.md', 'Projects/Plan.md'],
    // A path: exact stem first, else a stem ending in it.
    ['Notes/Ideas', 'Week.md', 'Archive/Notes/Ideas.md'],
    ['projects/ideas', 'Week.md', 'Projects/Ideas.md'],
    ['b/Plan', 'Week.md', 'Deep/a/b/Plan.md'],
    // "/": exactly that path, nothing else.
    ['/Notes/Ideas', 'Week.md', null],
    ['/Archive/Notes/Ideas.md', 'Week.md', 'Archive/Notes/Ideas.md'],
    ['\\Projects\\Plan', 'Week.md', 'Projects/Plan.md'],
    // Other files by their whole name.
    ['report.pdf', 'Docs/x.md', 'Docs/report.pdf'],
    ['report', 'Docs/x.md', null],
    ['   ', 'x.md', null],
    ['/', 'x.md', null],
    ['Missing', 'x.md', null],
  ])('%s from %s → %s', (target, from, want) => {
    expect(resolveWikiTarget(NOTES, target, from)).toBe(want);
  });

  it('breaks ties by folders, then length, then locale order', () => {
    expect(resolveWikiTarget(['zz/Note.md', 'a/Note.md', 'b/c/Note.md'], 'Note', 'x/y.md')).toBe('a/Note.md');
    expect(resolveWikiTarget(['long/Note.md', 'ab/Note.md'], 'Note', 'x.md')).toBe('ab/Note.md');
    expect(resolveWikiTarget(['b/Note.md', 'a/Note.md'], 'Note', 'x.md')).toBe('a/Note.md');
  });
});

describe('wikiTargetFor', () => {
  it.each([
    ['Projects/Plan.md', 'Projects/Week.md', 'Plan'],
    // Plan from elsewhere names Projects/Plan.md, so the other needs its path.
    ['Archive/Old/Plan.md', 'Week.md', 'Archive/Old/Plan'],
    ['Ideas.md', 'Week.md', 'Ideas'],
    // "Ideas" names the one beside the asker, and "Ideas" as a path is also a name: only "/" reaches the root one.
    ['Ideas.md', 'Projects/Week.md', '/Ideas'],
    ['Docs/report.pdf', 'Docs/x.md', 'report.pdf'],
    ['report.pdf', 'Docs/x.md', '/report.pdf'],
    ['Week #3.md', 'x.md', null],
  ])('%s from %s → %s', (path, from, want) => {
    expect(wikiTargetFor(NOTES, path, from)).toBe(want);
  });
});

describe('isLinkableFile', () => {
  it.each([
    ['report.pdf', true],
    ['Docs/scan.PNG', true],
    ['draw.excalidraw', true],
    ['Ideas', false],
    ['Ideas.md', false],
    ['archive.zip', false],
    ['v1.2/Notes', false],
  ])('%s → %s', (text, want) => {
    expect(isLinkableFile(text)).toBe(want);
  });
});
