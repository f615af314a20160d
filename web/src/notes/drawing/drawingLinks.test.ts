import { describe, expect, it, vi } from 'vitest';

import { openWikiLink, type WikiLinkDeps } from '../links/openWikiLink';
import { drawingLink, linkOfPick, openDrawingLink, pickerInitial, type LinkOpeners } from './drawingLinks';

const isElementLink = (link: string) => /[?&]element=/.test(link);

describe('what an element link opens', () => {
  it.each<[string, ReturnType<typeof drawingLink>]>([
    ['http://127.0.0.1/?element=Xy12', { kind: 'element' }],
    ['[[Plan]]', { kind: 'note', target: 'Plan' }],
    ['[[Plan#Goals|the plan]]', { kind: 'note', target: 'Plan' }],
    ['[[ Notes/Plan.md |plan]]', { kind: 'note', target: 'Notes/Plan' }],
    ['[[#only a section]]', null],
    ['https://example.org/a?b=1', { kind: 'web', url: 'https://example.org/a?b=1' }],
    ['example.org', { kind: 'web', url: 'https://example.org/' }],
    // A note's file name looks like a host name.
    ['Plan.md', { kind: 'note', target: 'Plan' }],
    ['Weekly review', { kind: 'note', target: 'Weekly review' }],
    ['   ', null],
  ])('%s', (link, expected) => {
    expect(drawingLink(link, isElementLink)).toEqual(expected);
  });

  it.each<[string, string | null, string]>([
    ['a note link shows its target', '[[Plan#Goals]]', 'Plan#Goals'],
    ['an address shows as written', 'https://example.org', 'https://example.org'],
    ['no link shows nothing', null, ''],
  ])('the picker starts from the link: %s', (_name, link, initial) => {
    expect(pickerInitial(link)).toBe(initial);
  });

  it('keeps a picked note as a wiki link and an address as itself', () => {
    expect(linkOfPick({ kind: 'note', target: 'Notes/Plan' })).toBe('[[Notes/Plan]]');
    expect(linkOfPick({ kind: 'web', url: 'https://example.org/' })).toBe('https://example.org/');
  });
});

describe('opening an element link', () => {
  function openers(over: Partial<LinkOpeners> = {}) {
    const log: string[] = [];
    const all: LinkOpeners = {
      isElementLink,
      scrollTo: (link) => void log.push(`scroll ${link}`),
      openWikiLink: async (target, from, newTab) => {
        log.push(`note ${target} from ${from} new tab ${newTab}`);
        return null;
      },
      openLink: (url) => {
        log.push(`inside ${url}`);
        return true;
      },
      openBrowser: async (url) => void log.push(`browser ${url}`),
      ...over,
    };
    return { all, log };
  }

  it.each<[string, string, boolean, boolean, string[]]>([
    ['an element of the drawing is scrolled to', 'http://127.0.0.1/?element=Xy12', false, true, ['scroll http://127.0.0.1/?element=Xy12']],
    ['a web address opens inside the program', 'https://example.org', false, true, ['inside https://example.org/']],
    ['with Ctrl or Cmd it goes to the browser', 'https://example.org', true, true, ['browser https://example.org/']],
    ['where the program cannot show it, the browser', 'https://example.org', false, false, ['inside https://example.org/', 'browser https://example.org/']],
    ['other text names a note', 'Weekly review', false, true, ['note Weekly review from d.excalidraw new tab true']],
  ])('%s', async (_name, link, modified, inside, expected) => {
    const { all, log } = openers({
      openLink: (url) => {
        log.push(`inside ${url}`);
        return inside;
      },
    });
    openDrawingLink(link, 'd.excalidraw', modified, all);
    await Promise.resolve();
    expect(log).toEqual(expected);
  });

  it('opens the note before "#" of a labelled note link in a new tab', async () => {
    const opened: string[] = [];
    const deps: WikiLinkDeps = {
      notes: async () => ['Notes/Plan.md', 'Boards/d.excalidraw'],
      find: async () => [],
      create: async () => ({ problem: 'notFound' }),
      sources: () => ({
        tabs: ['Boards/d.excalidraw'],
        activeTab: 0,
        activate: () => {},
        open: (path) => void opened.push(`same tab ${path}`),
        openInNewTab: (path) => void opened.push(`new tab ${path}`),
        refreshTree: () => {},
      }),
    };
    const { all } = openers({ openWikiLink: (target, from, newTab) => openWikiLink(target, from, newTab, deps) });
    openDrawingLink('[[Plan#Goals|the plan]]', 'Boards/d.excalidraw', false, all);
    await vi.waitFor(() => expect(opened).toEqual(['new tab Notes/Plan.md']));
  });

  it('only logs a note that cannot be opened', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { all } = openers({ openWikiLink: async () => 'invalidName' });
    openDrawingLink('[[a:b]]', 'd.excalidraw', false, all);
    await vi.waitFor(() => expect(warn).toHaveBeenCalledWith('[sources] linked note not opened', 'invalidName'));
    warn.mockRestore();
  });
});
