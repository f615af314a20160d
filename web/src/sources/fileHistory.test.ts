import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import {
  deleteFileVersions,
  keepFileVersion,
  keepOtherVersion,
  listFileVersions,
  moveFileVersions,
  setFileHistoryRepository,
  VERSIONS_PER_FILE,
  type FileVersion,
  type FileVersionRepository,
} from './fileHistory';

/** Rows as the desktop repository keeps them: newest first, trimmed on add. */
function memoryVersions(): FileVersionRepository & { rows: Map<string, FileVersion[]> } {
  const rows = new Map<string, FileVersion[]>();
  const key = (workspace: string, path: string) => `${workspace}\n${path}`;
  const covered = (path: string, under: string) => path === under || path.startsWith(`${under}/`);
  return {
    rows,
    listFileVersions: async (w, p) => [...(rows.get(key(w, p)) ?? [])].sort((a, b) => b.createdAt.localeCompare(a.createdAt) || b.id.localeCompare(a.id)),
    async addFileVersion(w, version, keep) {
      const list = [version, ...(rows.get(key(w, version.path)) ?? [])].sort((a, b) => b.createdAt.localeCompare(a.createdAt));
      rows.set(key(w, version.path), list.slice(0, keep));
    },
    async moveFileVersions(w, from, to) {
      for (const [k, list] of [...rows]) {
        const [ws, path] = k.split('\n');
        if (ws !== w || !covered(path, from)) continue;
        const next = to + path.slice(from.length);
        rows.delete(k);
        rows.set(key(w, next), list.map((v) => ({ ...v, path: next })));
      }
    },
    async deleteFileVersions(w, path) {
      for (const k of [...rows.keys()]) if (k.startsWith(`${w}\n`) && covered(k.split('\n')[1], path)) rows.delete(k);
    },
  };
}

const W = '/home/u/ws';
const T0 = Date.parse('2026-03-01T10:00:00Z');
let repo: ReturnType<typeof memoryVersions>;

beforeEach(() => {
  repo = memoryVersions();
  setFileHistoryRepository(repo);
});
afterEach(() => setFileHistoryRepository(null));

describe('keepFileVersion', () => {
  it('keeps one version for two saves within two minutes, and another once two minutes passed', async () => {
    expect(await keepFileVersion(W, 'a.md', 'one', undefined, T0)).toBe(true);
    expect(await keepFileVersion(W, 'a.md', 'two', undefined, T0 + 119_999)).toBe(false);
    expect(await keepFileVersion(W, 'a.md', 'three', 'claude', T0 + 120_000)).toBe(true);
    const versions = await listFileVersions(W, 'a.md');
    expect(versions.map((v) => [v.content, v.source])).toEqual([
      ['three', 'claude'],
      ['one', null],
    ]);
    expect(versions[0].id).toMatch(/^fv_\d+_[0-9a-z]{1,6}$/);
  });

  it('keeps nothing when the newest version holds the same text, however old', async () => {
    await keepFileVersion(W, 'a.md', 'same', undefined, T0);
    expect(await keepFileVersion(W, 'a.md', 'same', undefined, T0 + 10 * 60_000)).toBe(false);
    expect(await keepOtherVersion(W, 'a.md', 'same', T0 + 10 * 60_000)).toBe(false);
    expect(await listFileVersions(W, 'a.md')).toHaveLength(1);
  });

  it.each([
    ['a 3 Mi-character .csv', 'big.csv', 3 * 1024 * 1024, false],
    ['a 3,000,000-character .md', 'big.md', 3_000_000, false],
    ['a 3,000,000-character .excalidraw', 'big.excalidraw', 3_000_000, true],
    ['a 2 Mi-character .TXT, exactly at the limit', 'edge.TXT', 2 * 1024 * 1024, true],
    ['a .pdf', 'paper.pdf', 10, false],
    ['a .docx', 'letter.docx', 10, false],
    ['a .py', 'tool.py', 10, true],
  ])('%s: kept %s', async (_, path, length, kept) => {
    expect(await keepFileVersion(W, path, 'x'.repeat(length), undefined, T0)).toBe(kept);
    expect(await listFileVersions(W, path)).toHaveLength(kept ? 1 : 0);
  });

  it('drops the oldest when an eleventh version is kept', async () => {
    for (let i = 0; i < 11; i++) await keepOtherVersion(W, 'n.md', `text ${i}`, T0 + i * 1000);
    const versions = await listFileVersions(W, 'n.md');
    expect(versions).toHaveLength(VERSIONS_PER_FILE);
    expect(versions.at(-1)?.content).toBe('text 1');
    expect(versions[0].content).toBe('text 10');
  });

  it('runs keeps one after another, so two at once still keep one version', async () => {
    const both = await Promise.all([keepFileVersion(W, 'a.md', 'first', undefined, T0), keepFileVersion(W, 'a.md', 'second', undefined, T0 + 1)]);
    expect(both).toEqual([true, false]);
  });

  it('goes on after a failed call', async () => {
    const failing = { ...repo, listFileVersions: () => Promise.reject(new Error('disk')) };
    setFileHistoryRepository(failing);
    await expect(keepFileVersion(W, 'a.md', 'x', undefined, T0)).rejects.toThrow('disk');
    setFileHistoryRepository(repo);
    expect(await keepFileVersion(W, 'a.md', 'x', undefined, T0)).toBe(true);
  });
});

describe('moving and deleting with files', () => {
  it('moves and deletes the history of a folder with everything under it, and nothing beside it', async () => {
    await keepOtherVersion(W, 'd/a.md', 'a', T0);
    await keepOtherVersion(W, 'd/e/b.md', 'b', T0);
    await keepOtherVersion(W, 'dd.md', 'c', T0);
    await moveFileVersions(W, 'd', 'x/d');
    expect((await listFileVersions(W, 'x/d/e/b.md'))[0].path).toBe('x/d/e/b.md');
    expect(await listFileVersions(W, 'd/a.md')).toEqual([]);
    await deleteFileVersions(W, 'x/d');
    expect(await listFileVersions(W, 'x/d/a.md')).toEqual([]);
    expect(await listFileVersions(W, 'dd.md')).toHaveLength(1);
  });

  it('does nothing without a repository', async () => {
    setFileHistoryRepository(null);
    expect(await keepFileVersion(W, 'a.md', 'x', undefined, T0)).toBe(false);
    expect(await listFileVersions(W, 'a.md')).toEqual([]);
    await expect(deleteFileVersions(W, 'a.md')).resolves.toBeUndefined();
  });
});
