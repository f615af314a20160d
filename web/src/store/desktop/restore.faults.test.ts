// Restores interrupted after each of their phases by a window that dies (a
// process killed outright, or one whose run is abandoned half done): the next
// window to open the vault settles the run, and the vault is then wholly the old
// knowledge base or wholly the new one, as the database and the file tree show.

import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import type { RestoreChildSettings, RestorePhase } from '../testing/restoreChild';
import { disposeTemplate, openTestVault } from '../testing/nodeVault';
import {
  expectedBookkeeping,
  expectedRows,
  expectedTree,
  fileTree,
  newBase,
  oldBase,
  restoreBookkeeping,
  storedBase,
} from '../testing/restoreFixture';

vi.setConfig({ testTimeout: 120_000, hookTimeout: 120_000 });

let work: string;
let child: string;

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), 'zemro-restore-child-'));
  child = join(work, 'restoreChild.mjs');
  const { rolldown } = await import('rolldown');
  const bundle = await rolldown({ input: fileURLToPath(new URL('../testing/restoreChild.ts', import.meta.url)), platform: 'node', logLevel: 'silent' });
  await bundle.write({ file: child, format: 'esm' });
  await bundle.close();
});

afterAll(() => {
  rmSync(work, { recursive: true, force: true });
  disposeTemplate();
});

const cases: [RestorePhase, string, 'old' | 'new', number | null][] = [
  // phase, how the child ends, the base the vault must hold afterwards, the signal
  ['journal', 'killed once the journal is written', 'old', 9],
  ['some-temp-files', 'killed half way through the temp files', 'old', 9],
  ['temp-files', 'killed with every temp file written, before the swap', 'old', 9],
  ['abandon', 'abandoning its run after the temp files, without any cleanup', 'old', null],
  ['swap', 'killed once the swap is committed', 'new', 9],
  ['finish', 'killed after the first file moved into place', 'new', 9],
];

describe('a restore interrupted after each phase', () => {
  it.each(cases)('%s: a window %s leaves the vault wholly the %s base once the next window settles', async (phase, _how, outcome, signal) => {
    const vault = await openTestVault();
    try {
      const setup = vault.repository({ pageLoad: 'lsetup' });
      await setup.replaceKnowledgeBase(oldBase());

      const settingsFile = join(work, `${phase}.json`);
      const settings: RestoreChildSettings = {
        dbFile: vault.db.file,
        wikiRoot: vault.wikiRoot,
        sourcesRoot: vault.sourcesRoot,
        phase,
        base: newBase(),
      };
      writeFileSync(settingsFile, JSON.stringify(settings));
      const ran = spawnSync(process.execPath, [child, settingsFile], { encoding: 'utf8', timeout: 60_000 });
      expect(ran.error).toBeUndefined();
      if (signal === null) {
        expect(ran.stdout).toBe('failed: injected failure\n');
      } else {
        expect(ran.signal, ran.stderr).toBe('SIGKILL');
      }
      // The dead window left its run behind.
      expect(vault.db.query('SELECT count(*) AS n FROM restore_run')).toEqual([{ n: 1 }]);

      // A fresh window opens the vault: opening settles the run.
      const next = vault.repository({ app: 'next-app', pageLoad: 'lnext' });
      const replaced: boolean[] = [];
      next.onKnowledgeBaseReplaced = (tookOver) => replaced.push(tookOver);
      await next.db();

      const base = outcome === 'old' ? oldBase() : newBase();
      expect(storedBase(vault.db.query)).toEqual(expectedRows(base));
      // No file of the run is left, the temporaries of a write cut off included.
      expect(fileTree(vault.wikiRoot)).toEqual(expectedTree(base));
      expect(restoreBookkeeping(vault.db.query)).toEqual(expectedBookkeeping(base));
      // Taking over a committed run makes every window reload the knowledge base.
      expect(replaced).toEqual(outcome === 'new' ? [true] : []);
      const bodies = await next.loadBodies(base.nodes.map((page) => page.id));
      expect(Object.fromEntries(bodies)).toEqual(Object.fromEntries(base.nodes.map((page) => [page.id, page.bodyMd])));

      // And the vault takes the next restore.
      await next.replaceKnowledgeBase(outcome === 'old' ? newBase() : oldBase());
      expect(storedBase(vault.db.query)).toEqual(expectedRows(outcome === 'old' ? newBase() : oldBase()));
    } finally {
      vault.dispose();
    }
  });
});
