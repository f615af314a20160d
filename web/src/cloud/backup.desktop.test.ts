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
