import { describe, expect, it } from 'vitest';

import { contextToSend, currentContext, switchedOff, type TabsView } from './messageContext';

const view = (over: Partial<TabsView> = {}): TabsView => ({ tabs: [], openPath: null, web: {}, mentions: [], excluded: [], included: [], ...over });
const quote = { id: 'q1', source: 'file' as const, path: 'a.md', text: 'passage', locator: { line: 3 } };

describe('the context of a message', () => {
  it('two open files: the shown one is the file, the other is off until its chip is clicked', () => {
    const tabs = view({ tabs: ['a.md', 'b.md'], openPath: 'a.md' });
    const context = currentContext('/sources', tabs, null, []);
    expect(context).toEqual({ kind: 'file', path: 'a.md', mentions: ['b.md'], quotes: [] });
    expect(contextToSend(context, switchedOff(tabs))).toEqual({ kind: 'file', path: 'a.md', mentions: [], quotes: [] });
    const on = view({ tabs: ['a.md', 'b.md'], openPath: 'a.md', included: ['b.md'] });
    expect(contextToSend(currentContext('/sources', on, null, []), switchedOff(on)).mentions).toEqual(['b.md']);
  });

  it.each([
    {
      name: 'a known web tab',
      path: '/sources',
      tabs: view({ tabs: ['web:abc', 'n.md'], openPath: 'web:abc', web: { abc: { url: 'https://x.org', title: 'X' } }, included: ['n.md'] }),
      want: { kind: 'web', key: 'web:abc', url: 'https://x.org', title: 'X', mentions: ['n.md'], quotes: [] },
    },
    { name: 'an unknown web tab', path: '/sources', tabs: view({ tabs: ['web:zz'], openPath: 'web:zz' }), want: { kind: 'none', mentions: [], quotes: [] } },
    {
      name: 'mentions that are not open tabs follow the other tabs',
      path: '/sources',
      tabs: view({ tabs: ['a.md', 'web:w', 'b.md'], openPath: 'a.md', mentions: ['m.pdf'], included: ['b.md'] }),
      want: { kind: 'file', path: 'a.md', mentions: ['b.md', 'm.pdf'], quotes: [] },
    },
    {
      name: 'a page route',
      path: '/node/n_0001_abcd',
      tabs: view({ mentions: ['m.md'] }),
      want: { kind: 'page', id: 'n_0001_abcd', title: 'Cells', shelved: true, mentions: ['m.md'], quotes: [] },
    },
    { name: 'another route', path: '/toc', tabs: view({ tabs: ['a.md'], openPath: 'a.md', mentions: ['m.md'] }), want: { kind: 'none', mentions: ['m.md'], quotes: [] } },
    { name: 'a switched-off file is sent as none', path: '/sources', tabs: view({ tabs: ['a.md'], openPath: 'a.md', excluded: ['a.md', 'm.md'], mentions: ['m.md', 'k.md'] }), want: { kind: 'none', mentions: ['k.md'], quotes: [] } },
    { name: 'a switched-off page is sent as none', path: '/node/n_0001_abcd', tabs: view({ excluded: ['page:n_0001_abcd'] }), want: { kind: 'none', mentions: [], quotes: [] } },
  ])('$name', ({ path, tabs, want }) => {
    const page = { id: 'n_0001_abcd', title: 'Cells', shelved: true };
    expect(contextToSend(currentContext(path, tabs, page, []), switchedOff(tabs))).toEqual(want);
  });

  it('carries the quotes', () => {
    expect(currentContext('/toc', view(), null, [quote]).quotes).toEqual([quote]);
  });
});
