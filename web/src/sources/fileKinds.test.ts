import { describe, expect, it } from 'vitest';

import { fileDisplayName, fileKind, tabLabel, textKind } from './fileKinds';

describe('file kinds', () => {
  it.each([
    ['a/Notes.MD', 'note'],
    ['b.markdown', 'note'],
    ['scene.Excalidraw', 'drawing'],
    ['subs.vtt', 'text'],
    ['x.tsx', 'code'],
    ['page.HTM', 'code'],
    ['photo.JPEG', 'image'],
    ['clip.mov', 'video'],
    ['song.opus', 'audio'],
    ['paper.pdf', 'pdf'],
    ['doc.odt', 'word'],
    ['book.xlsx', 'sheet'],
    ['data.csv', 'csv'],
    ['deck.pptx', 'slides'],
    ['saved.mht', 'web'],
    ['archive.zip', 'other'],
    ['Makefile', 'other'],
    ['dir.md/file', 'other'],
  ])('%s is %s', (path, kind) => {
    expect(fileKind(path)).toBe(kind);
  });

  it('names the language of code files', () => {
    expect(textKind('a.h')).toEqual({ kind: 'code', language: 'cpp' });
    expect(textKind('run.zsh')).toEqual({ kind: 'code', language: 'bash' });
    expect(textKind('a.constructor')).toBeNull();
  });
});

describe('names', () => {
  it.each([
    ['notes/Week 1.md', 'Week 1'],
    ['a.markdown', 'a'],
    ['scene.excalidraw', 'scene'],
    ['x.excalidraw.md', 'x'],
    ['ext:/tmp/report.pdf', 'report.pdf'],
  ])('%s shows as %s', (path, name) => {
    expect(fileDisplayName(path)).toBe(name);
  });

  it('labels a web tab by title, then search words, then host', () => {
    const web = {
      t: { url: 'https://www.example.com/a', title: 'Example' },
      s: { url: 'https://www.google.com/search?q=mars%20rover', title: '' },
      h: { url: 'https://www.example.com/a', title: '' },
    };
    expect(['web:t', 'web:s', 'web:h', 'web:none'].map((key) => tabLabel(key, web))).toEqual(['Example', 'mars rover', 'example.com', '']);
  });
});
