import { readdirSync } from 'node:fs';
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { disposeTemplate, openTestVault, type TestVault } from '../store/testing/nodeVault';
import { contractPage } from '../store/testing/repositoryContract';
import { ADDED, newBase, oldBase } from '../store/testing/restoreFixture';
import { backupText, exportBackup, importBackup } from './backup';

vi.setConfig({ testTimeout: 60_000, hookTimeout: 60_000 });
afterAll(() => disposeTemplate());

let vault: TestVault;
beforeEach(async () => {
  vault = await openTestVault();
});
afterEach(() => vault.dispose());

/** The fixture's newer base with its one page id a backup may not carry (outside the plain-name set) renamed. */
const plainBase = () => JSON.parse(JSON.stringify(newBase()).replaceAll(ADDED, 'n_0004_added'));

describe('backups over the desktop repository', () => {
  it('export, import and export again give the same text', async () => {
    const repo = vault.repository();
    await repo.replaceKnowledgeBase(plainBase());
    const first = backupText(await exportBackup(repo));

    const other = vault.repository({ label: 'second' });
    await other.replaceKnowledgeBase(oldBase());
    await importBackup(other, JSON.parse(first));
    expect(backupText(await exportBackup(other))).toBe(first);
    expect(first).toContain('\n  "nodes": [');
  });

  it('exports the same text from two bases that hold the same records written in other orders', async () => {
    const set = plainBase();
    const answers = [
      { nodeId: 'n_0001_keep', quizId: 'n_0001_keep_q2', reviewedAt: '2024-06-02T08:00:00.000Z', correct: true },
      { nodeId: 'n_0001_keep', quizId: '', reviewedAt: '2024-06-03T08:00:00.000Z', correct: false },
      { nodeId: 'n_0001_keep', quizId: 'n_0001_keep_q2', reviewedAt: '2024-06-01T09:00:00.000Z', correct: false },
      ...set.reviewLog,
    ];
    const tombstones = [
      { id: 'n_0009_gone', kind: 'node' as const, deletedAt: '2024-06-01T08:00:00.000Z' },
      { id: 'n_0001_keep', kind: 'reviewLog' as const, deletedAt: '2024-05-01T08:00:00.000Z' },
      { id: 's_0009_gone', kind: 'source' as const, deletedAt: '2024-06-01T08:00:00.000Z' },
    ];
    const texts: string[] = [];
    for (const [label, order] of [['first', (list: unknown[]) => list], ['second', (list: unknown[]) => [...list].reverse()]] as const) {
      const repo = vault.repository({ label });
      await repo.replaceKnowledgeBase({ ...set, reviewLog: [], tombstones: [] });
      for (const entry of order(answers) as typeof answers) await repo.appendReviewLog(entry);
      for (const tombstone of order(tombstones) as typeof tombstones) await repo.putTombstone(tombstone);
      texts.push(backupText(await exportBackup(repo)));
    }
    expect(texts[1]).toBe(texts[0]);
    const exported = JSON.parse(texts[0]);
    expect(exported.reviewLog.map((e: { quizId: string; reviewedAt: string }) => `${e.quizId}@${e.reviewedAt.slice(5, 13)}`)).toEqual([
      '@06-01T08',
      '@06-03T08',
      'n_0001_keep_q2@06-01T09',
      'n_0001_keep_q2@06-02T08',
      'n_0004_added_q1@06-01T08',
    ]);
    expect(exported.tombstones.map((t: { kind: string; id: string }) => `${t.kind}:${t.id}`)).toEqual([
      'node:n_0009_gone',
      'reviewLog:n_0001_keep',
      'source:s_0009_gone',
    ]);
  });

  it('refuses a page id that leaves the wiki folder, before anything changes', async () => {
    const repo = vault.repository();
    await repo.replaceKnowledgeBase(oldBase());
    const before = backupText(await exportBackup(repo));
    const evil = JSON.parse(before);
    evil.nodes.push(contractPage('../x', { bodyMd: 'escaped' }));
    await expect(importBackup(repo, evil)).rejects.toThrow('Invalid backup: bad id ../x');
    expect(backupText(await exportBackup(repo))).toBe(before);
    expect(readdirSync(vault.folder).sort()).toEqual(['Sources', 'Wiki']);
    expect(readdirSync(vault.dir)).toEqual(['Zemro']);
  });
});
