import { describe, expect, it } from 'vitest';

import { appendAssistantText, relativePath, setPhase, toolDetail, upsertItem, withoutMcpPrefix, type TranscriptItem } from './contract';
import { conversation } from './testing/feed';

describe('the shared adapter helpers', () => {
  it.each([
    ['C:\\Work\\Space\\notes\\a.md', 'c:/work/space/', 'notes/a.md'],
    ['/work/space/a.md', '/work/space', 'a.md'],
    ['/work/spaces/a.md', '/work/space', '/work/spaces/a.md'],
    ['/work/space', '/work/space', '/work/space'],
    ['relative/a.md', '/work/space', 'relative/a.md'],
    ['/work/space/a.md', null, '/work/space/a.md'],
  ])('relative path of %s in %s is %s', (path, cwd, shown) => {
    expect(relativePath(path, cwd)).toBe(shown);
  });

  it.each([
    [{ command: 'ls -la\nrm x', file_path: '/w/a.md' }, 'ls -la'],
    [{ command: '', path: '/w/sub/b.md', pattern: '*.md' }, 'sub/b.md'],
    [{ notebook_path: '/elsewhere/n.ipynb' }, '/elsewhere/n.ipynb'],
    [{ pattern: 3, query: 'cells' }, 'cells'],
    [{ title: 'x'.repeat(300) }, 'x'.repeat(200)],
    [{ url: 'https://example.org' }, 'https://example.org'],
    [{ other: 'thing' }, ''],
    ['not an object', ''],
  ])('tool detail of %j is %j', (input, detail) => {
    expect(toolDetail(input, '/w')).toBe(detail);
  });

  it.each([
    ['mcp__zemro__zemro_save_notes', 'zemro_save_notes'],
    ['mcp__claude_ai_Zemro__zemro_search', 'zemro_search'],
    ['mcp__only', 'mcp__only'],
    ['Bash', 'Bash'],
  ])('%s is shown as %s', (name, shown) => {
    expect(withoutMcpPrefix(name)).toBe(shown);
  });

  it('upserts in place and appends streamed text with one empty line between blocks', () => {
    const items: TranscriptItem[] = [
      { id: 'a:1', kind: 'assistant', text: 'One' },
      { id: 'x', kind: 'notice', text: 'n', raw: true },
    ];
    expect(upsertItem(items, { id: 'a:1', kind: 'assistant', text: 'New' }).map((i) => i.id)).toEqual(['a:1', 'x']);
    expect(appendAssistantText(items, 'a:1', 'Two', true)[0]).toEqual({ id: 'a:1', kind: 'assistant', text: 'One\n\nTwo' });
    expect(appendAssistantText(items, 'a:1', 'Two')[0]).toEqual({ id: 'a:1', kind: 'assistant', text: 'OneTwo' });
    expect(appendAssistantText(items, 'x', 'Two', true)).toBe(items);
  });

  it('sets a phase only while busy, keeping the detail', () => {
    const busy = conversation({ activity: { phase: 'working', detail: 'Reading' } });
    expect(setPhase(busy, 'writing').activity).toEqual({ phase: 'writing', detail: 'Reading' });
    expect(setPhase(busy, 'working')).toBe(busy);
    const idle = conversation({ busy: false, activity: null });
    expect(setPhase(idle, 'thinking')).toBe(idle);
  });
});
