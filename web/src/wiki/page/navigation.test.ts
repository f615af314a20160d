// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { backControl, breadcrumb, followRedirects, hashTarget, hopState, pageTrail, readNavState } from './navigation';
import {
  CHAPTER_NAV_TOP_KEY,
  DETAILS_COLLAPSED_KEY,
  PAGE_LANG_KEY,
  readChapterNavTop,
  readDetailsCollapsed,
  readPageLang,
  ViewClock,
  writeDetailsCollapsed,
  writePageLang,
} from './pageStorage';

afterEach(() => localStorage.clear());

const entry = (id: string) => ({ id, title: `T${id}` });

describe('navigation state', () => {
  it('keeps only well-formed fields', () => {
    expect(readNavState({ from: 'toc', viaTrail: [entry('a'), { id: 'b' }, 'c', { id: 1, title: 'x' }, { ...entry('d'), extra: 1 }], edit: true })).toEqual({
      from: 'toc',
      viaTrail: [entry('a'), entry('d')],
      edit: true,
    });
    expect(readNavState({ from: 'elsewhere', edit: 'yes' })).toEqual({});
    expect(readNavState(null)).toEqual({});
  });

  it('drops missing and current pages from the trail and keeps its last five', () => {
    const nav = { viaTrail: ['1', '2', 'gone', '3', '4', '5', '6', 'here'].map(entry) };
    const trail = pageTrail(nav, (id) => id !== 'gone', 'here');
    expect(trail.map((e) => e.id)).toEqual(['2', '3', '4', '5', '6']);
  });

  it.each([
    [{}, [], { to: '/toc', labelKey: 'node.backToToc' }],
    [{ from: 'graph' as const }, [], { to: '/', labelKey: 'node.backToGraph' }],
    [{ from: 'report' as const }, [], { to: '/?assistant=report', labelKey: 'node.backToReport' }],
    [{ from: 'internalize' as const }, [], { to: '/internalize', labelKey: 'node.backToInternalize' }],
    [{ from: 'ingest' as const }, [], { to: '/ingest', labelKey: 'node.backToIngest' }],
    [{ from: 'node' as const }, [], { to: '/toc', labelKey: 'node.backToToc' }],
    [{}, [entry('a')], { to: '/node/a', labelKey: 'node.back', state: { from: 'node' }, page: entry('a') }],
    [{ from: 'graph' as const }, [entry('a'), entry('b')], { to: '/node/b', labelKey: 'node.back', state: { from: 'graph', viaTrail: [entry('a')] }, page: entry('b') }],
  ])('goes back from %j with trail %j', (nav, trail, expected) => {
    expect(backControl(nav, trail)).toEqual(expected);
  });

  it('adds the current page to the trail of a followed link, keeping five', () => {
    const trail = ['1', '2', '3', '4', '5'].map(entry);
    expect(hopState({ from: 'toc' }, trail, entry('6'))).toEqual({ from: 'toc', viaTrail: ['2', '3', '4', '5', '6'].map(entry) });
    expect(hopState({}, [], entry('x'))).toEqual({ from: 'node', viaTrail: [entry('x')] });
  });

  it('follows merge redirects to a live page, and gives up on a circle or a dead end', () => {
    const live = new Set(['d']);
    const isLive = (id: string) => live.has(id);
    expect(followRedirects('a', { a: 'b', b: 'c', c: 'd' }, isLive)).toBe('d');
    expect(followRedirects('a', { a: 'b', b: 'a' }, isLive)).toBeNull();
    expect(followRedirects('a', { a: 'b' }, isLive)).toBeNull();
    expect(followRedirects('toString', {}, isLive)).toBeNull();
  });

  it('reads a heading link, treating a malformed one as plain text', () => {
    expect(hashTarget('#caf%C3%A9')).toBe('café');
    expect(hashTarget('#%E0%A4%A')).toBeNull();
    expect(hashTarget('#')).toBeNull();
    expect(hashTarget('/node/x')).toBeNull();
    expect(breadcrumb(' Cloud / /Networking ')).toEqual([
      { label: 'Cloud', path: 'Cloud' },
      { label: 'Networking', path: 'Cloud/Networking' },
    ]);
  });
});

describe('interface keys', () => {
  it('reads the chapter tab position with its default and limits', () => {
    expect(readChapterNavTop(1000)).toBe(380);
    for (const bad of ['x', '-5', '0', '']) {
      localStorage.setItem(CHAPTER_NAV_TOP_KEY, bad);
      expect(readChapterNavTop(1000), bad).toBe(380);
    }
    localStorage.setItem(CHAPTER_NAV_TOP_KEY, '900');
    expect(readChapterNavTop(1000)).toBe(826);
    localStorage.setItem(CHAPTER_NAV_TOP_KEY, '10');
    expect(readChapterNavTop(1000)).toBe(64);
  });

  it('remembers the details choice and the language per page', () => {
    expect(readDetailsCollapsed()).toBe(false);
    writeDetailsCollapsed(true);
    expect(localStorage.getItem(DETAILS_COLLAPSED_KEY)).toBe('1');
    writeDetailsCollapsed(false);
    expect(localStorage.getItem(DETAILS_COLLAPSED_KEY)).toBe('0');

    localStorage.setItem(PAGE_LANG_KEY, '["de"]');
    expect(readPageLang('a')).toBeNull();
    writePageLang('a', 'de');
    writePageLang('b', 'fr');
    writePageLang('b', null);
    expect(JSON.parse(localStorage.getItem(PAGE_LANG_KEY)!)).toEqual({ a: 'de' });
    localStorage.setItem(PAGE_LANG_KEY, '{broken');
    expect(readPageLang('a')).toBeNull();
  });

  it('sums only the spans it runs, and starts again after each hand-over', () => {
    let now = 0;
    const clock = new ViewClock(() => now);
    clock.run(true);
    now = 3000;
    clock.run(false);
    now = 9000;
    clock.run(true);
    now = 10_900;
    expect(clock.take()).toBe(4900);
    now = 12_000;
    expect(clock.total()).toBe(1100);
  });
});
