import { describe, expect, it } from 'vitest';

import { installOpenedFiles, OPEN_AFTER_SWITCH_KEY, type IntakeHost, type OpenedItem } from './openedFiles';

class FakeIntake implements IntakeHost {
  shown: string[] = [];
  reloads = 0;
  opened: string[] = [];
  queue: OpenedItem[][] = [];
  store = new Map<string, string>();
  saved = true;
  refuse = new Set<string>();
  fire: () => void = () => {};

  constructor(public workspace: string | null) {}

  async takeOpenedFiles() {
    return this.queue.shift() ?? [];
  }
  async openWorkspacePath() {
    return this.workspace;
  }
  async openWorkspace(path: string) {
    if (this.refuse.has(path)) throw 'missing';
    this.opened.push(path);
    this.workspace = path;
  }
  async flushAllWrites() {
    return this.saved;
  }
  async show(path: string) {
    this.shown.push(path);
  }
  storage() {
    const store = this.store;
    return {
      getItem: (k: string) => store.get(k) ?? null,
      setItem: (k: string, v: string) => void store.set(k, v),
      removeItem: (k: string) => void store.delete(k),
    };
  }
  reload() {
    this.reloads++;
  }
  async onOpenFile(handler: () => void) {
    this.fire = handler;
    return () => {};
  }
}

const A = '/home/u/Sources/a';
const B = '/home/u/Sources/b';

describe('files handed over by the operating system', () => {
  it('shows files of the open workspace by path and others by their key', async () => {
    const host = new FakeIntake(A);
    host.queue.push([
      { key: `ext:${A}/notes/x.md`, workspace: A, rel: 'notes/x.md' },
      { key: 'ext:/tmp/loose.txt' },
    ]);
    const intake = await installOpenedFiles(host);
    await intake.settled();
    expect(host.shown).toEqual(['notes/x.md', 'ext:/tmp/loose.txt']);

    // Each "open-file" runs another pass after the ones before.
    host.queue.push([{ key: 'ext:/tmp/second.txt' }]);
    host.fire();
    host.fire();
    await intake.settled();
    expect(host.shown).toEqual(['notes/x.md', 'ext:/tmp/loose.txt', 'ext:/tmp/second.txt']);
  });

  it('switches to another workspace when all is saved, keeping the rest for after the reload', async () => {
    const host = new FakeIntake(A);
    const rest = [{ key: 'ext:/tmp/later.txt' }, { key: `ext:${A}/y.md`, workspace: A, rel: 'y.md' }];
    host.queue.push([{ key: `ext:${B}/plan.md`, workspace: B, rel: 'plan.md' }, ...rest]);
    const intake = await installOpenedFiles(host);
    await intake.settled();
    expect(host.opened).toEqual([B]);
    expect(host.reloads).toBe(1);
    expect(host.shown).toEqual([]);
    expect(JSON.parse(host.store.get(OPEN_AFTER_SWITCH_KEY)!)).toEqual({ workspace: B, rel: 'plan.md', rest });

    // The reloaded main window shows the file, then goes on with the rest (y.md now lies in another workspace).
    const after = new FakeIntake(B);
    after.store = host.store;
    after.saved = false;
    await (await installOpenedFiles(after)).settled();
    expect(after.store.has(OPEN_AFTER_SWITCH_KEY)).toBe(false);
    expect(after.shown).toEqual(['plan.md', 'ext:/tmp/later.txt', `ext:${A}/y.md`]);
    expect(after.reloads).toBe(0);
  });

  it('shows the key instead of switching when an edit is unsaved or the workspace cannot be opened', async () => {
    const host = new FakeIntake(A);
    host.saved = false;
    host.queue.push([{ key: `ext:${B}/plan.md`, workspace: B, rel: 'plan.md' }]);
    await (await installOpenedFiles(host)).settled();
    expect(host.shown).toEqual([`ext:${B}/plan.md`]);
    expect(host.opened).toEqual([]);

    const refused = new FakeIntake(A);
    refused.refuse.add(B);
    refused.queue.push([{ key: `ext:${B}/plan.md`, workspace: B, rel: 'plan.md' }]);
    await (await installOpenedFiles(refused)).settled();
    expect(refused.shown).toEqual([`ext:${B}/plan.md`]);
    expect(refused.reloads).toBe(0);
  });

  it('drops a record after a switch that did not land in its workspace, or that cannot be read', async () => {
    const host = new FakeIntake(A);
    host.store.set(OPEN_AFTER_SWITCH_KEY, JSON.stringify({ workspace: B, rel: 'plan.md', rest: [{ key: 'ext:/r.txt' }] }));
    await (await installOpenedFiles(host)).settled();
    expect(host.shown).toEqual(['ext:/r.txt']);

    const broken = new FakeIntake(A);
    broken.store.set(OPEN_AFTER_SWITCH_KEY, '{not json');
    await (await installOpenedFiles(broken)).settled();
    expect(broken.shown).toEqual([]);
    expect(broken.store.has(OPEN_AFTER_SWITCH_KEY)).toBe(false);
  });
});
