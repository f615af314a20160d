// A window that dies in the middle of a restore, run as a process of its own by
// the fault-injection tests. It restores the knowledge base of its settings file
// into a vault and kills itself (SIGKILL: nothing of its own cleanup runs) right
// after the phase named there; "abandon" instead makes every later database
// call and file removal fail, so that the run is left behind half done.

import { readFileSync } from 'node:fs';
import type { RepositoryFs } from '../desktop/platform';
import type { KnowledgeBaseInput } from '../desktop/restore';
import type { RepositoryDatabase } from '../sqlScript';
import { nodeRepositoryFs, vaultRepository } from './nodeVault';
import { openCliDatabase } from './sqliteCli';

export type RestorePhase = 'journal' | 'some-temp-files' | 'temp-files' | 'swap' | 'finish' | 'abandon';

export interface RestoreChildSettings {
  dbFile: string;
  wikiRoot: string;
  sourcesRoot: string;
  phase: RestorePhase;
  base: KnowledgeBaseInput;
}

const settings = JSON.parse(readFileSync(process.argv[2], 'utf8')) as RestoreChildSettings;
const { phase } = settings;
const die = () => process.kill(process.pid, 'SIGKILL');
let broken = false;

const cli = openCliDatabase({ file: settings.dbFile, foreignKeys: true });
const isSwap = (sql: string) => sql.includes("'suspend', 1");

const db: RepositoryDatabase = {
  async execute(sql, values) {
    if (broken) throw new Error('injected failure');
    if (phase === 'temp-files' && isSwap(sql)) die();
    if (phase === 'abandon' && isSwap(sql)) {
      broken = true;
      throw new Error('injected failure');
    }
    const result = await cli.execute(sql, values);
    if (phase === 'journal' && sql.includes('INSERT INTO restore_step')) die();
    if (phase === 'swap' && isSwap(sql)) die();
    return result;
  },
  select: (sql, values) => (broken ? Promise.reject(new Error('injected failure')) : cli.select(sql, values)),
  selectLists: (sql, values) => (broken ? Promise.reject(new Error('injected failure')) : cli.selectLists(sql, values)),
};

let tempWrites = 0;
let renames = 0;
const fs: RepositoryFs = {
  ...nodeRepositoryFs,
  // As the host writes a file: into a temporary beside it, then renamed over it. The
  // second temp file's write is cut off between the two, leaving its temporary.
  async writeTextFile(path, text) {
    const slash = path.lastIndexOf('/');
    const temporary = `${path.slice(0, slash + 1)}.${path.slice(slash + 1)}.zemro-${Math.random().toString(16).slice(2, 14).padEnd(12, '0')}.tmp`;
    await nodeRepositoryFs.writeTextFile(temporary, text);
    if (phase === 'some-temp-files' && path.endsWith('.restore-tmp') && ++tempWrites === 2) die();
    await nodeRepositoryFs.rename(temporary, path);
  },
  async rename(from, to) {
    await nodeRepositoryFs.rename(from, to);
    if (phase === 'finish' && ++renames === 1) die();
  },
  async remove(path) {
    if (broken) throw new Error('injected failure');
    await nodeRepositoryFs.remove(path);
  },
};

const repo = vaultRepository(settings, db, { app: 'child-app', label: 'main', pageLoad: 'lchild', fs });
try {
  await repo.replaceKnowledgeBase(settings.base);
  process.stdout.write('restored\n');
} catch (error) {
  process.stdout.write(`failed: ${error instanceof Error ? error.message : String(error)}\n`);
}
cli.dispose();
