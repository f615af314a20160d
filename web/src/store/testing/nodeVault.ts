// Test helpers: a temporary vault on disk served the way the host serves it
// (`read_wiki_pages`, `stat_wiki_pages` and the file-system facility, over
// Node's fs), and a desktop repository over it and a real zemro.db.

import { constants as fsConstants, cpSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import * as fsp from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { DesktopRepository } from '../desktop/repository';
import { isPageName, type PageEntries, type PageRef, type RepositoryFs } from '../desktop/platform';
import { prepareDatabase } from '../schema';
import type { RepositoryDatabase } from '../sqlScript';
import { openCliDatabase, type CliDatabase } from './sqliteCli';

function code(error: unknown): string | undefined {
  return (error as NodeJS.ErrnoException | null)?.code;
}

/** `read_wiki_pages`: "" for no file or a bad name, null for a file that cannot be read. */
export function readWikiPages(wikiRoot: string, pages: PageRef[]): PageEntries {
  return pages.map(([tree, id]) => {
    if (!isPageName(tree) || !isPageName(id)) return '';
    try {
      return readFileSync(join(wikiRoot, tree, `${id}.md`)).toString('utf8');
    } catch (error) {
      return code(error) === 'ENOENT' ? '' : null;
    }
  });
}

/** `stat_wiki_pages`: nanoseconds of the last change, a colon and the size. */
export function statWikiPages(wikiRoot: string, pages: PageRef[]): PageEntries {
  return pages.map(([tree, id]) => {
    if (!isPageName(tree) || !isPageName(id)) return '';
    try {
      const status = statSync(join(wikiRoot, tree, `${id}.md`), { bigint: true });
      const modified = status.mtimeNs < 0n ? 0n : status.mtimeNs;
      return `${modified}:${status.size}`;
    } catch (error) {
      return code(error) === 'ENOENT' ? '' : null;
    }
  });
}

/** The host's file-system facility over Node's fs. */
export const nodeRepositoryFs: RepositoryFs = {
  async exists(path) {
    try {
      await fsp.stat(path);
      return true;
    } catch {
      return false;
    }
  },
  async mkdir(path, options) {
    await fsp.mkdir(path, options);
  },
  readTextFile: (path) => fsp.readFile(path, 'utf8'),
  readDir: (path) => fsp.readdir(path),
  writeTextFile: (path, text) => fsp.writeFile(path, text, 'utf8'),
  async remove(path) {
    const status = await fsp.lstat(path);
    if (status.isDirectory()) await fsp.rmdir(path);
    else await fsp.unlink(path);
  },
  rename: (from, to) => fsp.rename(from, to),
  copyFile: (from, to) => fsp.copyFile(from, to),
  async stat(path) {
    const status = await fsp.stat(path);
    const readonly = await fsp.access(path, fsConstants.W_OK).then(
      () => false,
      () => true,
    );
    return { size: status.size, mtime: status.mtimeMs, readonly };
  },
};

let template: string | null = null;
let templateDb: CliDatabase | null = null;

/** A prepared database file to copy, so that each test opens a current schema quickly. */
async function preparedTemplate(): Promise<string> {
  if (template) return template;
  templateDb = openCliDatabase();
  await prepareDatabase(templateDb);
  await templateDb.execute('SELECT 1');
  template = templateDb.file;
  return template;
}

/** Who the repository is: its application instance, window and page load, and the windows it sees open. */
export interface RepositoryOptions {
  app?: string;
  label?: string;
  pageLoad?: string;
  openWindows?: () => Promise<string[]>;
  fs?: RepositoryFs;
}

export interface TestVault {
  /** Holds the vault folder; files outside the vault land here if anything escapes. */
  dir: string;
  folder: string;
  wikiRoot: string;
  sourcesRoot: string;
  db: CliDatabase;
  /** Every reference asked through `read_wiki_pages` / `stat_wiki_pages`, per call. */
  reads: PageRef[][];
  stats: PageRef[][];
  /** Makes a repository over this vault and database, as one window would. */
  repository(options?: RepositoryOptions): DesktopRepository;
  file(...parts: string[]): string;
  dispose(): void;
}

/**
 * A repository over a vault's roots and an open database, as one window would
 * make it; the page-file calls it makes are logged when `log` is given.
 */
export function vaultRepository(
  roots: { wikiRoot: string; sourcesRoot: string },
  db: RepositoryDatabase,
  options: RepositoryOptions = {},
  log: { reads: PageRef[][]; stats: PageRef[][] } = { reads: [], stats: [] },
): DesktopRepository {
  const { wikiRoot } = roots;
  return new DesktopRepository(
    async () => ({ ...roots }),
    async (pages) => {
      log.reads.push(pages);
      return readWikiPages(wikiRoot, pages);
    },
    async () => options.app ?? '123456789',
    () => options.label ?? 'main',
    options.pageLoad ?? 'ltest',
    async (pages) => {
      log.stats.push(pages);
      return statWikiPages(wikiRoot, pages);
    },
    options.openWindows ?? (async () => ['main']),
    {
      openDatabase: async () => {
        await prepareDatabase(db);
        return db;
      },
      fs: options.fs ?? nodeRepositoryFs,
    },
  );
}

/** A vault's database and folder as they were at one moment, as a backup of the data folder holds them. */
export interface VaultCopy {
  db: string;
  folder: string;
  dispose(): void;
}

export async function copyTestVault(vault: TestVault): Promise<VaultCopy> {
  const dir = mkdtempSync(join(tmpdir(), 'zemro-vault-copy-'));
  const db = join(dir, 'zemro.db');
  await vault.db.execute(`VACUUM INTO '${db.replace(/'/g, "''")}'`);
  const folder = join(dir, 'Zemro');
  cpSync(vault.folder, folder, { recursive: true });
  return { db, folder, dispose: () => rmSync(dir, { recursive: true, force: true }) };
}

/** A fresh vault, or one put back from a copy. */
export async function openTestVault(copy?: VaultCopy): Promise<TestVault> {
  const from = copy?.db ?? (await preparedTemplate());
  const dir = mkdtempSync(join(tmpdir(), 'zemro-vault-'));
  const folder = join(dir, 'Zemro');
  if (copy) cpSync(copy.folder, folder, { recursive: true });
  const wikiRoot = join(folder, 'Wiki');
  const sourcesRoot = join(folder, 'Sources');
  const db = openCliDatabase({ from, foreignKeys: true });
  const reads: PageRef[][] = [];
  const stats: PageRef[][] = [];
  return {
    dir,
    folder,
    wikiRoot,
    sourcesRoot,
    db,
    reads,
    stats,
    repository: (options = {}) => vaultRepository({ wikiRoot, sourcesRoot }, db, options, { reads, stats }),
    file: (...parts) => join(wikiRoot, ...parts),
    dispose() {
      db.dispose();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

export function disposeTemplate(): void {
  templateDb?.dispose();
  templateDb = null;
  template = null;
}
