import { describe, expect, it } from 'vitest';

import { testNode } from '../../model/testing/node';
import type { WikiNode } from '../../model/types';
import { chapterSummary, guessDiscipline, isNumberingTag, overviewLanguage, volumeOverview } from './volumeOverview';

const page = (title: string, categoryPath = '', tags: string[] = [], over: Partial<WikiNode> = {}) => testNode({ title, categoryPath, tags, ...over });
const pagesIn = (chapter: string, count: number, prefix = chapter) => Array.from({ length: count }, (_, i) => page(`${prefix} ${i + 1}`, chapter));

describe('volumeOverview titles', () => {
  it.each([
    { name: '7 of 10 pages in one chapter name the volume', pages: [...pagesIn('Physics', 7), ...pagesIn('Chemistry', 3)], title: 'Physics' },
    { name: 'a 5/5 split joins both names', pages: [...pagesIn('Physics', 5), ...pagesIn('Chemistry', 5)], title: 'Physics and Chemistry' },
    { name: 'one named chapter among loose pages', pages: [...pagesIn('Optics', 1), ...pagesIn('', 4, 'Loose')], title: 'Optics' },
    { name: 'a single loose page gives its title', pages: [page('Only page')], title: 'Only page' },
    { name: 'several loose pages give none', pages: [page('A'), page('B')], title: '' },
    { name: 'chapters compare without case', pages: [...pagesIn('physics', 2), ...pagesIn(' Physics ', 2), ...pagesIn('Bio', 2)], title: 'physics' },
    { name: 'trashed pages do not count', pages: [...pagesIn('Bio', 2), ...pagesIn('Chem', 3).map((p) => ({ ...p, deletedAt: 'x' }))], title: 'Bio' },
  ])('$name', ({ pages, title }) => {
    expect(volumeOverview(pages, 'en').title).toBe(title);
  });

  it('an empty volume proposes nothing', () => {
    expect(volumeOverview([], 'de')).toEqual({ title: '', description: '', tags: [], discipline: 'Others' });
  });
});

describe('volumeOverview descriptions', () => {
  const three = [
    page('Newton', 'Physics/Mechanics'),
    page('Lenses', 'Physics/Optics'),
    page('Heat', 'Physics/Thermo'),
    page('Acids', 'Chemistry'),
    page('Cells', 'Biology/Cells'),
    page('Loose page'),
  ];
  it.each([
    ['en', three, 'Covers Physics (Mechanics and Optics), Chemistry and Biology (Cells). 6 pages, including Newton, Acids, Cells, Lenses and Heat.'],
    ['zh', three, '涵盖Physics(Mechanics和Optics)、Chemistry和Biology(Cells)。共 6 页,包括Newton、Acids、Cells、Lenses和Heat。'],
    ['de', three, 'Behandelt Physics (Mechanics und Optics), Chemistry und Biology (Cells). 6 Seiten, darunter Newton, Acids, Cells, Lenses und Heat.'],
    ['en', [page('Solo', 'Optics')], 'Covers Optics in 1 page, including Solo.'],
    ['de', [page('A'), page('B')], '2 Seiten, darunter A und B.'],
    ['zh', [page('甲'), page('乙'), page('丙')], '共 3 页,包括甲、乙和丙。'],
  ] as const)('%s: %s', (language, pages, want) => {
    expect(volumeOverview(pages, language).description).toBe(want);
  });

  it('takes at most five leads, round-robin across named chapters', () => {
    const pages = [...pagesIn('A', 6, 'a'), ...pagesIn('B', 6, 'b')];
    expect(volumeOverview(pages, 'en').description).toBe('Covers A and B. 12 pages, including a 1, b 1, a 2, b 2 and a 3.');
  });

  it('summarises chapters with leads, first spellings and distinct second levels', () => {
    const summary = chapterSummary([page('x', 'Math/Algebra'), page('y', 'math/algebra'), page('z', 'Math/Topology'), page('w', 'Art')]);
    expect(summary).toEqual([
      { name: 'Math', pages: 3, leads: ['x', 'y', 'z'], subs: ['Algebra', 'Topology'] },
      { name: 'Art', pages: 1, leads: ['w'], subs: [] },
    ]);
  });
});

describe('volumeOverview tags', () => {
  it.each([
    { name: 'counted without case, ties by first appearance', tags: [['biology', 'Memory'], ['memory', 'cells'], ['biology']], want: ['biology', 'Memory', 'cells'] },
    { name: 'at most five by frequency', tags: [['a', 'b', 'c', 'd', 'e', 'f'], ['f']], want: ['f', 'a', 'b', 'c', 'd'] },
    { name: 'numbering-only tags fall back to chapter names', tags: [['Chapter 1', 'ch. 2'], ['第3章', '12', 'Appendix']], want: ['Physics'] },
  ])('$name', ({ tags, want }) => {
    const pages = tags.map((list, i) => page(`p${i}`, 'Physics', list));
    expect(volumeOverview(pages, 'en').tags).toEqual(want);
  });

  it.each([
    ['Chapter 1', true],
    ['ch. 2', true],
    ['Part-3', true],
    ['Kapitel 4', true],
    ['第十二章', true],
    ['第3节', true],
    ['前言', true],
    ['Preface', true],
    ['42', true],
    ['Chapter of life', false],
    ['week', false],
    ['unit testing', false],
    ['第一性原理', false],
  ])('%s numbers a part: %s', (tag, numbering) => {
    expect(isNumberingTag(tag)).toBe(numbering);
  });
});

describe('guessDiscipline', () => {
  it.each([
    { name: 'art and history are two hits against one for law', pages: [page('Law basics'), page('Art history')], want: 'History & Culture' },
    { name: 'law and art alone tie at one hit', pages: [page('Law'), page('Art')], want: 'Others' },
    { name: 'smart does not count as art; pharmacology counts as pharmac*', pages: [page('Smart pharmacology', 'Clinical')], want: 'Medicine' },
    { name: 'smart alone is nothing', pages: [page('Smart ideas', '', ['history'])], want: 'Others' },
    { name: 'CJK keywords match inside text', pages: [page('深度学习入门', '机器学习')], want: 'AI & ML' },
    { name: 'tags and chapters count', pages: [page('Intro', 'Databases', ['compiler', 'circuit design'])], want: 'Engineering' },
    { name: 'a Latin-1 letter before a keyword blocks it', pages: [page('élaw éart')], want: 'Others' },
  ])('$name', ({ pages, want }) => {
    expect(guessDiscipline(pages)).toBe(want);
  });
});

describe('overviewLanguage', () => {
  it.each([
    ['中文', 'en', 'zh'],
    ['Mandarin Chinese', 'de', 'zh'],
    ['zh', 'en', 'zh'],
    ['Deutsch', 'en', 'de'],
    ['de', 'zh-CN', 'de'],
    ['英文', 'de', 'en'],
    ['English', 'zh', 'en'],
    ['Français', 'de-AT', 'de'],
    ['', 'zh-Hans', 'zh'],
    [null, 'fr', 'en'],
    ['denglish', 'zh', 'en'],
  ] as const)('%s with interface %s gives %s', (knowledge, ui, want) => {
    expect(overviewLanguage(knowledge, ui)).toBe(want);
  });
});
