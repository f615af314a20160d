import { describe, expect, it } from 'vitest';

import { rebaseMovedNotes, type RebaseDeps } from './rebaseMovedNotes';

describe('rebaseMovedNotes', () => {
  /** A workspace of files; writes are logged and each runs inside a logged queue job of its path. */
  function workspace(files: Record<string, string>, failing: string[] = []) {
    const log: string[] = [];
    const deps: RebaseDeps = {
      list: async (dir) =>
        [...new Set(Object.keys(files).filter((p) => p.startsWith(`${dir}/`)).map((p) => p.slice(dir.length + 1).split('/')[0]))].map((name) => {
          const path = `${dir}/${name}`;
          return { name, path, isDir: !(path in files), modified: 0 };
        }),
      read: async (path) => files[path],
      write: async (path, text) => {
        if (failing.includes(path)) throw 'denied';
        log.push(`write ${path}`);
        files[path] = text;
      },
      queue: async (path, job) => {
        log.push(`job ${path}`);
        return job();
      },
    };
    return { files, log, deps };
  }

  it('rewrites every note under a moved folder in its own write job, leaving unchanged ones unwritten', async () => {
    const w = workspace({ 'Z/A/n.md': '![](../x.png)', 'Z/A/sub/m.markdown': '![](../../y.png)', 'Z/A/same.md': '![](pic.png)', 'Z/A/p.txt': '![](../x.png)' });
    await rebaseMovedNotes('A', 'Z/A', true, w.deps);
    expect(w.files['Z/A/n.md']).toBe('![](../../x.png)');
    expect(w.files['Z/A/sub/m.markdown']).toBe('![](../../../y.png)');
    expect(w.files['Z/A/p.txt']).toBe('![](../x.png)');
    expect(w.log.filter((l) => l.startsWith('write'))).toEqual(['write Z/A/n.md', 'write Z/A/sub/m.markdown']);
    expect(w.log.indexOf('job Z/A/n.md')).toBeLessThan(w.log.indexOf('write Z/A/n.md'));
  });

  it('rewrites a moved note only when it is Markdown, and rejects when a write fails after trying the others', async () => {
    const w = workspace({ 'B/n.md': '![](x.png)', 'B/t.txt': '![](x.png)', 'Z/A/a.md': '![](../x.png)', 'Z/A/b.md': '![](../x.png)' }, ['Z/A/a.md']);
    await rebaseMovedNotes('n.md', 'B/n.md', false, w.deps);
    await rebaseMovedNotes('t.txt', 'B/t.txt', false, w.deps);
    expect(w.files['B/n.md']).toBe('![](../x.png)');
    expect(w.files['B/t.txt']).toBe('![](x.png)');
    await expect(rebaseMovedNotes('A', 'Z/A', true, w.deps)).rejects.toBe('denied');
    expect(w.files['Z/A/b.md']).toBe('![](../../x.png)');
  });
});
