// What the desktop repository needs of the host, as small replaceable
// functions: the vault roots, the batched page-file reads and stamps, the
// file-system facility, the window's identity and the open windows. The
// defaults go through the host; tests pass stand-ins over a temporary folder.

import * as hostFs from '../../desktop/fs';
import { invokeDeflated } from '../../desktop/deflated';
import { invoke } from '../../desktop/ipc';
import { currentWindowLabel } from '../../desktop/window';
import { openDesktopDatabase } from './database';
import type { RepositoryDatabase } from '../sqlScript';

/** [volume id, page id]: the page file `<wiki root>/<volume>/<page>.md`. */
export type PageRef = [tree: string, id: string];

/**
 * One entry per reference, in order: the text (or stamp), "" when there is no
 * such file or a name is invalid, null when the file may exist but could not
 * be read.
 */
export type PageEntries = (string | null)[];

export interface VaultRoots {
  wikiRoot: string;
  sourcesRoot: string;
}

export type LoadRoots = () => Promise<VaultRoots>;
export type ReadPages = (pages: PageRef[]) => Promise<PageEntries>;
export type StatPages = (pages: PageRef[]) => Promise<PageEntries>;
export type AppInstance = () => Promise<string>;
export type WindowLabel = () => string;
export type OpenWindows = () => Promise<string[]>;

/** The file-system operations the repository uses, with the host facility's meaning. */
export interface RepositoryFs {
  exists(path: string): Promise<boolean>;
  mkdir(path: string, options: { recursive: boolean }): Promise<void>;
  readTextFile(path: string): Promise<string>;
  writeTextFile(path: string, text: string): Promise<void>;
  /** A file, or a folder only when it is empty. */
  remove(path: string): Promise<void>;
  rename(from: string, to: string): Promise<void>;
  copyFile(from: string, to: string): Promise<void>;
  /** Follows links; `mtime` in milliseconds since 1970, null when unknown; `readonly`: the user may not write it. */
  stat(path: string): Promise<{ size: number; mtime: number | null; readonly: boolean }>;
  /** The names of a folder's entries. */
  readDir(path: string): Promise<string[]>;
}

/** Where the database and the files come from; tests replace both. */
export interface RepositoryPlatform {
  /** Opens `zemro.db` and brings it to the current schema. */
  openDatabase: () => Promise<RepositoryDatabase>;
  fs: RepositoryFs;
}

// ---- Defaults over the host ----

interface VaultStatusAnswer {
  wikiRoot: string;
  sourcesRoot: string;
}

export const hostLoadRoots: LoadRoots = async () => {
  const status = await invoke<VaultStatusAnswer>('vault_status');
  return { wikiRoot: status.wikiRoot, sourcesRoot: status.sourcesRoot };
};

/**
 * From this many pages a read crosses compressed (a volume's texts at start); a
 * small one would pay the inflating stream's own cost for little to carry.
 */
export const PACKED_READ_PAGES = 100;

export const hostReadPages: ReadPages = (pages) =>
  pages.length >= PACKED_READ_PAGES
    ? invokeDeflated<PageEntries>('read_wiki_pages', { pages })
    : invoke<PageEntries>('read_wiki_pages', { pages });
export const hostStatPages: StatPages = (pages) => invoke<PageEntries>('stat_wiki_pages', { pages });
export const hostAppInstance: AppInstance = () => invoke<string>('app_instance_id');
export const hostOpenWindows: OpenWindows = () => invoke<string[]>('app_window_labels');

export const hostRepositoryFs: RepositoryFs = {
  exists: hostFs.exists,
  mkdir: (path, options) => hostFs.mkdir(path, options),
  readTextFile: hostFs.readTextFile,
  writeTextFile: (path, text) => hostFs.writeTextFile(path, text),
  remove: (path) => hostFs.remove(path),
  rename: hostFs.rename,
  copyFile: hostFs.copyFile,
  stat: hostFs.stat,
  readDir: async (path) => (await hostFs.readDir(path)).map((entry) => entry.name),
};

export const hostPlatform: RepositoryPlatform = {
  openDatabase: openDesktopDatabase,
  fs: hostRepositoryFs,
};

export { currentWindowLabel };

/** "l", the time in base 36 and up to six random base-36 characters; made once per page load. */
export function newPageLoadId(now: number = Date.now()): string {
  return `l${now.toString(36)}${Math.random().toString(36).slice(2, 8)}`;
}

/** Made once when the front end starts in this window. */
export const PAGE_LOAD_ID = newPageLoadId();

// ---- Names that become paths ----

const utf8 = new TextEncoder();

/**
 * The host's rule for a volume folder or page file name: 1 to 255 bytes of
 * UTF-8, not "." or "..", and none of "/", "\", ":" or NUL. It keeps every page
 * inside its volume folder and every volume inside the wiki root.
 */
export function isPageName(name: unknown): name is string {
  if (typeof name !== 'string' || name === '' || name === '.' || name === '..') return false;
  if (/[/\\:\0]/.test(name)) return false;
  return utf8.encode(name).length <= 255;
}

/** A record whose id cannot name a file; nothing of it was written. */
export class InvalidRecordIdError extends Error {
  readonly recordId: string;

  constructor(kind: 'page' | 'volume', id: unknown, action = 'write') {
    super(
      `Refusing to ${action} ${kind} ${JSON.stringify(String(id))}: a ${kind} id must be 1 to 255 bytes long, ` +
        `not "." or "..", and hold no "/", "\\", ":" or NUL`,
    );
    this.name = 'InvalidRecordIdError';
    this.recordId = String(id);
  }
}

export function assertPageName(kind: 'page' | 'volume', id: unknown, action?: string): asserts id is string {
  if (!isPageName(id)) throw new InvalidRecordIdError(kind, id, action);
}

// ---- Errors and notices ----

export class PageUnreadableError extends Error {
  readonly pageId: string;

  constructor(pageId: string) {
    super(`Page ${pageId} could not be read from disk; nothing was written. Close any program holding it and try again`);
    this.name = 'PageUnreadableError';
    this.pageId = pageId;
  }
}

/** Which rows a write changed, so that the other windows reload just those. */
export interface ChangeNotice {
  nodes?: string[];
  quizzes?: string[];
  translations?: string[];
  annotations?: string[];
  reviewLog?: string[];
  trees?: boolean;
  agentInbox?: boolean;
  agentInboxReopened?: string[];
}
