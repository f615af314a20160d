import { describe, expect, it } from 'vitest';

import { keepPathLinks, replyLinkTarget } from './replyLinks';

describe('reply links', () => {
  it.each([
    ['/home/u/ws', '/home/u/ws/notes/a.md', 'notes/a.md'],
    ['/home/u/ws', 'file:///home/u/ws/My%20Notes/a.md', 'My Notes/a.md'],
    ['/home/u/ws', 'notes/a.md', 'notes/a.md'],
    ['/home/u/ws', '/home/u/ws/notes/../b.md', 'b.md'],
    ['/home/u/ws', '/home/u/ws/./c.md#top', 'c.md'],
    ['/home/u/ws', '/home/u/ws/../other/a.md', null],
    ['/home/u/ws', '../ws2/a.md', null],
    ['/home/u/ws', '/home/u/ws2/a.md', null],
    ['/home/u/ws', '/home/u/WS/a.md', null],
    ['/home/u/ws', '/home/u/ws/%2e%2e/x.md', null],
    ['/home/u/ws', '#anchor', null],
    ['/home/u/ws', 'https://example.com/a', null],
    ['/home/u/ws', 'javascript:alert(1)', null],
    ['C:\\Users\\u\\ws', '/C:/Users/u/ws/a.md', 'a.md'],
    ['C:\\Users\\u\\ws', 'C:\\Users\\U\\WS\\sub\\a.md', 'sub/a.md'],
    ['C:\\Users\\u\\ws', '/D:/ws/a.md', null],
  ])('in %s, %s opens %s', (workspace, href, target) => expect(replyLinkTarget(href, workspace)).toBe(target));

  it('opens nothing without a workspace', () => expect(replyLinkTarget('a.md', null)).toBeNull());

  it.each([
    ['[a](C:\\ws\\a.md)', '[a](/C:\\ws\\a.md)'],
    ['[a](file:///C:/ws/a.md)', '[a](/C:/ws/a.md)'],
    ['[a](file:///home/u/a.md)', '[a](/home/u/a.md)'],
    ['![pic](C:\\ws\\a.png)', '![pic](C:\\ws\\a.png)'],
    ['[web](https://x.org)', '[web](https://x.org)'],
  ])('keeps %s as a link: %s', (markdown, kept) => expect(keepPathLinks(markdown)).toBe(kept));
});
