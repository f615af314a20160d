import { describe, expect, it, vi } from 'vitest';

vi.mock('../../shell/window/workspaceSwitch', () => ({ switchWorkspace: (action: () => Promise<unknown>) => action() }));

import { createNamed, joinLocation, localDate } from './chooser';

const status = { folder: '/v', wikiRoot: '/v/Wiki', sourcesRoot: '/v/Sources', workspace: 'w', workspacePath: '/v/Sources/w' };

describe('new workspace names', () => {
  it('an empty name takes the date, then the date with the first free number', async () => {
    const taken = new Set(['2026-12-14', '2026-12-14 (1)']);
    const create = vi.fn(async (name: string) => (taken.has(name) ? ('exists' as const) : status));
    await expect(createNamed('  ', false, '2026-12-14', create)).resolves.toBeNull();
    expect(create.mock.calls.map(([name]) => name)).toEqual(['2026-12-14', '2026-12-14 (1)', '2026-12-14 (2)']);
  });

  it('a typed name that exists is refused, and the numbering stops at 99', async () => {
    const exists = vi.fn(async () => 'exists' as const);
    await expect(createNamed('Mars', true, '2026-12-14', exists)).resolves.toBe('exists');
    expect(exists).toHaveBeenCalledWith('Mars', true);
    expect(exists).toHaveBeenCalledTimes(1);
    exists.mockClear();
    await expect(createNamed('', false, '2026-12-14', exists)).resolves.toBe('exists');
    expect(exists).toHaveBeenCalledTimes(100);
    expect(exists).toHaveBeenLastCalledWith('2026-12-14 (99)', false);
  });

  it('joins the location with its own separator and pads the date', () => {
    expect(joinLocation('C:\\Users\\u\\', 'a')).toBe('C:\\Users\\u\\a');
    expect(joinLocation('/home/u/Sources//', 'a')).toBe('/home/u/Sources/a');
    expect(localDate(new Date(2026, 0, 5))).toBe('2026-01-05');
  });
});
