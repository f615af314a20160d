import { expect, it } from 'vitest';

import type { WorkspaceEntry } from '../../sources/commands';
import { filesBreadthFirst } from './FileMenu';

const entry = (path: string, isDir = false): WorkspaceEntry => ({ name: path.split('/').pop()!, path, isDir, modified: 0 });

it('lists files folder by folder from the root, in the host order, up to the limit; an unreadable folder is skipped', async () => {
  const tree: Record<string, WorkspaceEntry[]> = {
    '': [entry('b', true), entry('z.md'), entry('a', true), entry('y.md')],
    b: [entry('b/deep', true), entry('b/1.md')],
    a: [entry('a/2.md')],
    'b/deep': [entry('b/deep/3.md')],
  };
  const list = async (dir: string) => {
    if (dir === 'a') throw new Error('notFound');
    return tree[dir] ?? [];
  };
  expect(await filesBreadthFirst(list)).toEqual(['z.md', 'y.md', 'b/1.md', 'b/deep/3.md']);
  expect(await filesBreadthFirst(list, 3)).toEqual(['z.md', 'y.md', 'b/1.md']);
});
