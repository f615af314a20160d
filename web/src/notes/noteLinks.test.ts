import { describe, expect, it } from 'vitest';

import { encodeLinkPath, pastedImageName, rebaseLinks, relativeLink, resolveNoteLink } from './noteLinks';

describe('pastedImageName', () => {
  const at = (seconds: number) => new Date(2025, 2, 7, 14, 5, 9 + seconds);
  it('names three pastes a second apart after the note and the local time', () => {
    expect([0, 1, 2].map((n) => pastedImageName('Plans/Project plan.md', 'image/png', at(n)))).toEqual([
      'Project-plan-20250307-140509.png',
      'Project-plan-20250307-140510.png',
      'Project-plan-20250307-140511.png',
    ]);
  });
  it.each([
    ['dots-only name', '....md', 'image/jpeg', 'image-20250307-140509.jpg'],
    ['forbidden characters and spaces', 'a/we:ird *name?  "x".md', 'image/webp', 'weird-name-x-20250307-140509.webp'],
    ['leading dots', '.hidden note.md', 'image/svg+xml', 'hidden-note-20250307-140509.svg'],
    ['unknown type', 'n.md', 'image/tiff', 'n-20250307-140509.png'],
    ['long name cut to 60', `${'x'.repeat(80)}.md`, 'image/gif', `${'x'.repeat(60)}-20250307-140509.gif`],
  ])('%s', (_name, note, type, expected) => {
    expect(pastedImageName(note, type, at(0))).toBe(expected);
  });
});

describe('links relative to a note', () => {
  it('encodes the characters that break a link target', () => {
    expect(encodeLinkPath('a b(1)<2>[3]#4%5.png')).toBe('a%20b%281%29%3C2%3E%5B3%5D%234%255.png');
  });

  it.each([
    ['note at the root', 'n.md', 'Attachments/a b.png', 'Attachments/a%20b.png'],
    ['note two folders deep', 'Notes/Week/n.md', 'Attachments/a b.png', '../../Attachments/a%20b.png'],
    ['same folder', 'Notes/n.md', 'Notes/x.png', 'x.png'],
    ['shared parent', 'A/B/n.md', 'A/C/x.png', '../C/x.png'],
    ['target named like the note folder', 'A/n.md', 'A', '../A'],
  ])('relativeLink: %s', (_name, note, target, expected) => {
    expect(relativeLink(note, target)).toBe(expected);
  });

  it.each([
    ['relative', 'A/n.md', 'img/x%20y.png', 'A/img/x y.png'],
    ['climbing', 'A/B/n.md', '../../x.png', 'x.png'],
    ['dots and empty segments, backslashes', 'A/n.md', '.\\img//./x.png', 'A/img/x.png'],
    ['above the root stays as written', 'A/n.md', '../../x.png', '../../x.png'],
    ['absolute stays', 'A/n.md', '/etc/x.png', '/etc/x.png'],
    ['drive path stays', 'A/n.md', 'C:/x.png', 'C:/x.png'],
    ['file address loses its scheme', 'A/n.md', 'file://img/x.png', 'A/img/x.png'],
    ['absolute file address stays', 'A/n.md', 'file:///C:/x.png', 'file:///C:/x.png'],
    ['absolute file address outside the workspace stays', 'A/n.md', 'file:///etc/x.png', 'file:///etc/x.png'],
    ['https stays', 'A/n.md', 'https://e.com/x.png', 'https://e.com/x.png'],
    ['data stays', 'A/n.md', 'data:image/png;base64,AA', 'data:image/png;base64,AA'],
    ['malformed escape is kept undecoded', 'n.md', 'a%zz.png', 'a%zz.png'],
  ])('resolveNoteLink: %s', (_name, note, reference, expected) => {
    expect(resolveNoteLink(note, reference)).toBe(expected);
  });

  it.each([
    ['inside the workspace', '/home/me/Work', 'file:///home/me/Work/Clips/a%20b.mp4', 'Clips/a b.mp4'],
    ['outside it', '/home/me/Work', 'file:///etc/x.png', 'file:///etc/x.png'],
    ['a folder sharing the name’s start', '/home/me/Work', 'file:///home/me/Work2/x.png', 'file:///home/me/Work2/x.png'],
    ['the workspace folder itself', '/home/me/Work', 'file:///home/me/Work', 'file:///home/me/Work'],
    ['climbing out through ..', '/home/me/Work', 'file:///home/me/Work/../x.png', 'file:///home/me/Work/../x.png'],
    ['a drive path, any letter case', 'C:\\Users\\me\\Work', 'file:///c:/users/me/work/img/x.png', 'img/x.png'],
  ])('resolveNoteLink of an absolute file address %s', (_name, workspace, reference, expected) => {
    expect(resolveNoteLink('A/n.md', reference, workspace)).toBe(expected);
  });
});

describe('rebaseLinks', () => {
  it.each([
    ['an image one folder deeper', '![](../img/x.png)', 'A/n.md', 'A/B/n.md', undefined, '![](../../img/x.png)'],
    ['a link with a title and a section', '[s](../doc.md#part "T")', 'A/n.md', 'n.md', undefined, '[s](doc.md#part "T")'],
    ['an angle-bracketed target', '![](<img/a b.png>)', 'A/n.md', 'B/n.md', undefined, '![](<../A/img/a%20b.png>)'],
    ['https, own section, rooted and above-root targets', '![](https://e.com/x.png) [a](#sec) [r](/x.md) ![](../../../u.png)', 'A/n.md', 'A/B/n.md', undefined, '![](https://e.com/x.png) [a](#sec) [r](/x.md) ![](../../../u.png)'],
    ['inline code and escaped links', '`![](x.png)` \\![](x.png) ![](x.png)', 'A/n.md', 'n.md', undefined, '`![](x.png)` \\![](x.png) ![](A/x.png)'],
    ['a fenced block, closed only by its own character', '```\n![](x.png)\n~~~\n![](y.png)\n```\n![](z.png)', 'A/n.md', 'n.md', undefined, '```\n![](x.png)\n~~~\n![](y.png)\n```\n![](A/z.png)'],
    ['folder A moved into Z', '![](sub/p.png) ![](../x.png)', 'A/n.md', 'Z/A/n.md', { from: 'A', to: 'Z/A' }, '![](sub/p.png) ![](../../x.png)'],
    ['note whose folder did not change', '![](x y.png)', 'A/n.md', 'A/m.md', undefined, '![](x y.png)'],
  ])('%s', (_name, text, from, to, moved, expected) => {
    expect(rebaseLinks(text, from, to, moved)).toBe(expected);
  });
});
