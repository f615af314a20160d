import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { FakeBus, probeWrite, writesFlow, type FakeWindow } from './testing/fakeBus';
import { createWorkspaceSwitch, PREPARE_ANSWER_MS } from './workspaceSwitch';

const settle = () => vi.advanceTimersByTimeAsync(0);
const status = { folder: '/v', wikiRoot: '/v/Wiki', sourcesRoot: '/v/Sources', workspace: 'b', workspacePath: '/v/Sources/b' };

/** Windows that answer the switch protocol, plus the switching main window. */
async function windows(bus: FakeBus, listening: string[], silent: string[] = []) {
  const main = bus.window('main');
  const all: Record<string, FakeWindow> = { main };
  for (const label of [...listening, ...silent]) all[label] = bus.window(label);
  for (const label of ['main', ...listening]) await createWorkspaceSwitch(all[label]).listenForWorkspaceSwitches();
  return { all, switcher: createWorkspaceSwitch(main) };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('switchWorkspace', () => {
  it('answers "unsaved" after 3,000 ms when a window stays silent, and releases every hold', async () => {
    const bus = new FakeBus();
    const { all, switcher } = await windows(bus, ['win-1'], ['win-2']);
    const action = vi.fn(async () => status);
    let answer: unknown;
    void switcher.switchWorkspace(action).then((a) => (answer = a));

    await vi.advanceTimersByTimeAsync(PREPARE_ANSWER_MS - 1);
    expect(answer).toBeUndefined();
    // The window that answered holds its writes meanwhile.
    expect(bus.events('workspace-prepared')).toMatchObject([{ from: 'win-1', ok: true }]);
    const held = probeWrite(all['win-1']);
    await settle();
    expect(held.ran).toBe(false);

    await vi.advanceTimersByTimeAsync(1);
    expect(answer).toBe('unsaved');
    expect(action).not.toHaveBeenCalled();
    expect(bus.events('workspace-cancel')).toEqual([{ from: 'main' }]);
    for (const label of ['main', 'win-1', 'win-2']) {
      expect(await writesFlow(all[label], settle), label).toBe(true);
      expect(all[label].reloads, label).toBe(0);
    }
    // The held write of win-1 ran once its hold was released.
    expect(held.ran).toBe(true);
  });

  it('switches once every window saved: the action runs under the holds, then every window reloads', async () => {
    const bus = new FakeBus();
    const { all, switcher } = await windows(bus, ['win-1', 'win-2']);
    const seen: boolean[] = [];
    const action = async () => {
      for (const label of ['main', 'win-1', 'win-2']) seen.push(await writesFlow(all[label], settle));
      return status;
    };
    expect(await switcher.switchWorkspace(action)).toBe(status);
    await settle();
    expect(seen).toEqual([false, false, false]);
    expect(bus.events('workspace-switched')).toEqual([{ from: 'main' }]);
    expect(bus.events('workspace-cancel')).toEqual([]);
    for (const label of ['main', 'win-1', 'win-2']) expect(all[label].reloads, label).toBe(1);
    expect(all.main.repositoryFlushes).toBe(2); // before asking the others, and before the announcement
  });

  it.each([
    ['a problem code', 'missing'],
    ['nothing', null],
  ])('cancels when the action answers %s: holds released, nobody reloads, the answer returned', async (_, result) => {
    const bus = new FakeBus();
    const { all, switcher } = await windows(bus, ['win-1']);
    expect(await switcher.switchWorkspace(async () => result)).toBe(result);
    await settle();
    expect(bus.events('workspace-cancel')).toEqual([{ from: 'main' }]);
    for (const label of ['main', 'win-1']) {
      expect(all[label].reloads).toBe(0);
      expect(await writesFlow(all[label], settle)).toBe(true);
    }
  });

  it('cancels and rethrows when the action throws', async () => {
    const bus = new FakeBus();
    const { all, switcher } = await windows(bus, ['win-1']);
    await expect(switcher.switchWorkspace(() => Promise.reject(new Error('dialog failed')))).rejects.toThrow('dialog failed');
    await settle();
    expect(bus.events('workspace-cancel')).toHaveLength(1);
    expect(await writesFlow(all['win-1'], settle)).toBe(true);
  });

  it('with the main window alone skips the exchange: flush, hold, act, announce, reload', async () => {
    const bus = new FakeBus();
    const { all, switcher } = await windows(bus, []);
    let heldDuringAction: boolean | null = null;
    await switcher.switchWorkspace(async () => {
      heldDuringAction = !(await writesFlow(all.main, settle));
      return status;
    });
    expect(heldDuringAction).toBe(true);
    expect(bus.events('workspace-prepare')).toEqual([]);
    expect(bus.events('workspace-switched')).toEqual([{ from: 'main' }]);
    expect(all.main.reloads).toBe(1);
  });

  it('answers "unsaved" without asking anyone when this window cannot save, the windows cannot be listed, or another window failed to save', async () => {
    // This window's own failed save.
    let bus = new FakeBus();
    let setup = await windows(bus, ['win-1']);
    await setup.all.main.writes.queueWrite('a.md', () => Promise.reject(new Error('locked'))).catch(() => {});
    expect(await setup.switcher.switchWorkspace(async () => status)).toBe('unsaved');
    expect(bus.events('workspace-prepare')).toEqual([]);

    // No list of windows.
    bus = new FakeBus();
    setup = await windows(bus, ['win-1']);
    bus.failLabels = true;
    expect(await setup.switcher.switchWorkspace(async () => status)).toBe('unsaved');
    expect(bus.events('workspace-prepare')).toEqual([]);

    // Another window answers that it could not save; the switch ends at once.
    bus = new FakeBus();
    setup = await windows(bus, ['win-1', 'win-2']);
    setup.all['win-2'].writes.keepUnsavedText('notes/x.md', 'draft');
    const action = vi.fn(async () => status);
    expect(await setup.switcher.switchWorkspace(action)).toBe('unsaved');
    expect(action).not.toHaveBeenCalled();
    await settle();
    expect(await writesFlow(setup.all['win-1'], settle)).toBe(true);
  });

  it('ignores answers of an earlier, timed-out switch', async () => {
    const bus = new FakeBus();
    const { switcher } = await windows(bus, [], ['win-1']);
    const late = bus.windows.get('win-1')!;
    const first = switcher.switchWorkspace(async () => status);
    await vi.advanceTimersByTimeAsync(PREPARE_ANSWER_MS);
    expect(await first).toBe('unsaved');
    const oldId = (bus.events('workspace-prepare')[0] as { id: string }).id;

    const second = switcher.switchWorkspace(async () => status);
    await settle();
    await late.emit('workspace-prepared', { id: oldId, from: 'win-1', ok: true });
    await vi.advanceTimersByTimeAsync(PREPARE_ANSWER_MS);
    expect(await second).toBe('unsaved');
  });
});

describe('a held window', () => {
  it('lets its writes through again by itself after 10 s', async () => {
    const bus = new FakeBus();
    const other = bus.window('win-1');
    await createWorkspaceSwitch(other).listenForWorkspaceSwitches();
    await bus.window('main').emit('workspace-prepare', { id: 'main:1:x', from: 'main' });
    await settle();
    expect(bus.events('workspace-prepared')).toEqual([{ id: 'main:1:x', from: 'win-1', ok: true }]);
    const held = probeWrite(other);
    await vi.advanceTimersByTimeAsync(9_999);
    expect(held.ran).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(held.ran).toBe(true);
  });
});
