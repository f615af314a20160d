import { describe, expect, it } from 'vitest';
import { oneActiveVolume } from './activeVolume';
import type { Volume } from './types';

const NOW = '2026-05-01T00:00:00.000Z';
const volume = (id: string, status: Volume['status'], fields: Partial<Volume> = {}): Volume => ({
  id,
  name: '',
  status,
  createdAt: '2026-01-01T00:00:00.000Z',
  archivedAt: status === 'archived' ? '2026-02-01T00:00:00.000Z' : null,
  updatedAt: '2026-01-01T00:00:00.000Z',
  ...fields,
});

describe('oneActiveVolume', () => {
  it.each([
    {
      case: 'two active: the one switched to last stays, whichever order they come in',
      volumes: [volume('t_a', 'active', { activatedAt: '2026-03-02T00:00:00.000Z' }), volume('t_b', 'active', { activatedAt: '2026-03-01T00:00:00.000Z', updatedAt: '2026-04-01T00:00:00.000Z' })],
      active: 't_a',
    },
    {
      case: 'a volume never switched to (a device\'s own default) gives way to one switched to',
      volumes: [volume('t_0001', 'active', { updatedAt: '2026-04-01T00:00:00.000Z' }), volume('t_b', 'active', { activatedAt: '2026-03-01T00:00:00.000Z' })],
      active: 't_b',
    },
    {
      case: 'switched at the same time: the one changed last, then the greater id',
      volumes: [volume('t_a', 'active', { activatedAt: NOW }), volume('t_c', 'active', { activatedAt: NOW }), volume('t_b', 'archived')],
      active: 't_c',
    },
    {
      case: 'the account\'s switch stays before one made here since, switched to later or not',
      volumes: [volume('t_a', 'active', { activatedAt: '2026-03-01T00:00:00.000Z' }), volume('t_b', 'active', { activatedAt: '2026-03-02T00:00:00.000Z' }), volume('t_0001', 'active')],
      brought: ['t_a', 't_0001'],
      active: 't_a',
    },
    {
      case: 'the account\'s default, never switched to, stays before a volume this device made active',
      volumes: [volume('t_0001', 'active'), volume('t_b', 'active', { activatedAt: '2026-03-02T00:00:00.000Z' })],
      brought: ['t_0001', 't_x'],
      active: 't_0001',
    },
    {
      case: 'none active: this device\'s current one',
      volumes: [volume('t_a', 'archived', { updatedAt: '2026-04-01T00:00:00.000Z' }), volume('t_b', 'archived')],
      current: 't_b',
      brought: ['t_a'],
      active: 't_b',
    },
    { case: 'none active, the current one gone: the one changed last', volumes: [volume('t_a', 'archived', { updatedAt: '2026-04-01T00:00:00.000Z' }), volume('t_b', 'archived')], current: 't_x', active: 't_a' },
  ] as { case: string; volumes: Volume[]; brought?: string[]; current?: string; active: string }[])('$case', ({ volumes, brought, current, active }) => {
    const preferred = { brought: new Set(brought ?? []), current };
    const changed = oneActiveVolume(volumes, NOW, preferred);
    const after = volumes.map((v) => changed.find((c) => c.id === v.id) ?? v);
    expect(after.filter((v) => v.status === 'active').map((v) => v.id)).toEqual([active]);
    for (const v of changed) {
      expect(v.updatedAt).toBe(NOW);
      expect(v.archivedAt).toBe(v.status === 'active' ? null : NOW);
    }
    // The same choice from the records in any order, and nothing more to change after it.
    expect(oneActiveVolume([...volumes].reverse(), NOW, preferred)).toEqual(changed.length > 1 ? [...changed].reverse() : changed);
    expect(oneActiveVolume(after, NOW, preferred)).toEqual([]);
  });

  it('changes nothing where one is active or there is no volume', () => {
    expect(oneActiveVolume([volume('t_a', 'active'), volume('t_b', 'archived')], NOW, { brought: new Set(['t_b']) })).toEqual([]);
    expect(oneActiveVolume([], NOW, { current: 't_a' })).toEqual([]);
  });
});
