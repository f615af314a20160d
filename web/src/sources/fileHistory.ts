// The workspace file history: earlier texts of a workspace text file, kept in
// the repository's file-version rows so that the history dialog can show and
// restore them. One queue serves the whole window, so two keeps of one file
// never both see "no recent version"; a failed call does not stop the queue.
// Without a repository every call does nothing (the list answers []).
import type { FileVersion } from '../store/desktop/rows';
import { extensionOf, textKind } from './fileKinds';

export type { FileVersion } from '../store/desktop/rows';

/** The repository members the history needs (the desktop repository has them). */
export interface FileVersionRepository {
  listFileVersions(workspace: string, path: string): Promise<FileVersion[]>;
  addFileVersion(workspace: string, version: FileVersion, keep: number): Promise<void>;
  moveFileVersions(workspace: string, from: string, to: string): Promise<void>;
  deleteFileVersions(workspace: string, path: string): Promise<void>;
}

/** Versions kept per file. */
export const VERSIONS_PER_FILE = 10;
/** A version is due when the newest is at least this old (ms). */
export const VERSION_INTERVAL_MS = 120_000;
/** Text limits in UTF-16 code units. */
export const DRAWING_TEXT_LIMIT = 8 * 1024 * 1024;
export const TEXT_LIMIT = 2 * 1024 * 1024;

let repository: FileVersionRepository | null = null;
let queue: Promise<unknown> = Promise.resolve();

/** Installed once by the desktop layer; null takes it away (tests). */
export function setFileHistoryRepository(next: FileVersionRepository | null): void {
  repository = next;
}

/** Runs `job` after every earlier history call; its own failure is passed to its caller only. */
function queued<T>(job: (repo: FileVersionRepository) => Promise<T>, absent: T): Promise<T> {
  const run = queue.then(() => (repository ? job(repository) : absent));
  queue = run.catch(() => undefined);
  return run;
}

/** Whether a file of this name has a history: text kinds, ".csv" and ".excalidraw", in any case. */
export function hasFileHistory(path: string): boolean {
  const ext = extensionOf(path);
  return ext === 'csv' || ext === 'excalidraw' || textKind(path) !== null;
}

/** Whether a text of this file may be kept: a kind with history and a text within its limit. */
export function isKeptText(path: string, text: string): boolean {
  if (!hasFileHistory(path)) return false;
  return text.length <= (extensionOf(path) === 'excalidraw' ? DRAWING_TEXT_LIMIT : TEXT_LIMIT);
}

/** Whether the newest version is old enough for another keep. */
export function versionDue(newest: FileVersion | undefined, now: number): boolean {
  if (!newest) return true;
  const at = Date.parse(newest.createdAt);
  return !Number.isFinite(at) || now - at >= VERSION_INTERVAL_MS;
}

/** "fv_" + the time in ms + "_" + up to six random base-36 characters. */
export function newFileVersionId(now: number): string {
  const random = new Uint32Array(1);
  crypto.getRandomValues(random);
  return `fv_${now}_${random[0].toString(36).slice(0, 6)}`;
}

async function keep(repo: FileVersionRepository, workspace: string, path: string, text: string, timed: boolean, source: string | undefined, now: number) {
  if (!isKeptText(path, text)) return false;
  const [newest] = await repo.listFileVersions(workspace, path);
  if (newest && newest.content === text) return false;
  if (timed && !versionDue(newest, now)) return false;
  const version: FileVersion = { id: newFileVersionId(now), path, content: text, source: source ?? null, createdAt: new Date(now).toISOString() };
  await repo.addFileVersion(workspace, version, VERSIONS_PER_FILE);
  return true;
}

/**
 * Keeps the text a save or an agent edit is about to replace, unless the file
 * has no history, the text is over its limit, the newest version is less than
 * two minutes old or holds the same text. Answers whether a version was kept.
 */
export function keepFileVersion(workspace: string, path: string, text: string, source?: string, now: number = Date.now()): Promise<boolean> {
  return queued((repo) => keep(repo, workspace, path, text, true, source, now), false);
}

/** Keeps a text that came from elsewhere (another program, a restore's current text): no time rule, no source. */
export function keepOtherVersion(workspace: string, path: string, text: string, now: number = Date.now()): Promise<boolean> {
  return queued((repo) => keep(repo, workspace, path, text, false, undefined, now), false);
}

/** The file's versions, newest first. */
export function listFileVersions(workspace: string, path: string): Promise<FileVersion[]> {
  return queued((repo) => repo.listFileVersions(workspace, path), []);
}

/** Moves the history of a file, or of every file under a folder. */
export function moveFileVersions(workspace: string, from: string, to: string): Promise<void> {
  return queued((repo) => repo.moveFileVersions(workspace, from, to), undefined);
}

/** Deletes the history of a file or of everything under a folder. */
export function deleteFileVersions(workspace: string, path: string): Promise<void> {
  return queued((repo) => repo.deleteFileVersions(workspace, path), undefined);
}
