// The restore journal as page reads and writes see it: while a committed
// restore still has page files to move, a page's newest text is its temp file,
// and a write must not let a pending step undo it.

import type { RepositoryFs } from './platform';
import { runPool } from './pool';
import type { SqlConnection, SqlScript } from '../sqlScript';

/** One file step of a run, for `SqlScript.addRows`. */
export const STEP_ROW = 'INSERT INTO restore_step (run_id, kind, src, dst, page_id) VALUES (?, ?, ?, ?, ?)';

/**
 * Commits the run in the caller's transaction, only while it is still this
 * owner's preparing run: a run another window undid has no started_at to take,
 * and the NOT NULL column fails the whole transaction.
 */
export function addRunCommit(script: SqlScript, runId: string, owner: string): void {
  script.add(
    "INSERT INTO restore_run (id, state, started_at, owner, lease_until, created_dirs, old_dirs) SELECT $1, 'committed', " +
      "(SELECT started_at FROM restore_run WHERE id = $1 AND owner = $2 AND state = 'preparing'), $2, '', '[]', '[]' WHERE 1 " +
      "ON CONFLICT(id) DO UPDATE SET state = 'committed'",
    [runId, owner],
  );
}

/** Runs of page batches start with this; whole-base restores with "r". */
export const BATCH_RUN_PREFIX = 'b';

export const isBatchRun = (runId: string): boolean => runId.startsWith(BATCH_RUN_PREFIX);

/** How a refusal names a page to the user: its title where known, else its id. */
const pageName = (pageId: string, title = '') => title || pageId;

/**
 * A page write refused because a restore holds the page: the restore's text
 * stays, and the refused text is kept in `copy` when it could be written.
 */
export class PageRestorePendingError extends Error {
  readonly pageId: string;
  readonly copy: string | null;
  readonly textKey: string;
  readonly textValues: Record<string, string>;

  constructor(pageId: string, copy: string | null = null, title = '') {
    const page = pageName(pageId, title);
    super(
      copy === null
        ? `Page ${page} is still being restored; nothing was written, try again when the restore has finished`
        : `Page ${page} is being restored; your text was not written into it but kept in ${copy}`,
    );
    this.name = 'PageRestorePendingError';
    this.pageId = pageId;
    this.copy = copy;
    this.textKey = copy === null ? 'desktop.restore.pagePending' : 'desktop.restore.pageKept';
    this.textValues = copy === null ? { page } : { page, copy };
  }
}

/**
 * A run refused before it changed anything: one of its moves would replace a
 * page file that the user may not write (made read-only), which a write of
 * that page refuses too.
 */
export class ReadOnlyPageFileError extends Error {
  readonly file: string;
  /** The page whose file it is; empty when not known. */
  readonly pageId: string;
  readonly textKey = 'desktop.restore.readOnly';
  readonly textValues: Record<string, string>;

  constructor(file: string, pageId = '', title = '') {
    const page = pageName(pageId, title) || file;
    super(`The page file of ${page} (${file}) is read-only; nothing was changed. Make it writable and try again`);
    this.name = 'ReadOnlyPageFileError';
    this.file = file;
    this.pageId = pageId;
    this.textValues = { page, file };
  }
}

/**
 * A run refused before it committed because a page's new text could not be
 * written beside its file (a full disk, a folder the user may not write):
 * nothing changed. The reason names the page's file, not the temporary file
 * the text went to first.
 */
export class PageFileWriteError extends Error {
  readonly pageId: string;
  readonly textKey = 'desktop.restore.notWritten';
  readonly textValues: Record<string, string>;

  constructor(pageId: string, title: string, reason: string, cause: unknown) {
    const page = pageName(pageId, title);
    super(`The page ${page} could not be written (${reason}); nothing was changed`, { cause });
    this.name = 'PageFileWriteError';
    this.pageId = pageId;
    this.textValues = { page, reason };
  }
}

/** A page's file and how a refusal names it. */
export interface PageFileEntry {
  file: string;
  pageId: string;
  title: string;
}

/**
 * Refuses a run whose moves would replace a file the user may not write, before
 * the run is announced: once committed, such a move could only wait. A file
 * that is not there (or cannot be looked at) is left to the move itself.
 */
export async function assertReplaceable(fs: Pick<RepositoryFs, 'stat'>, entries: readonly PageFileEntry[]): Promise<void> {
  await runPool(entries, async ({ file, pageId, title }) => {
    const info = await fs.stat(file).catch(() => null);
    if (info?.readonly) throw new ReadOnlyPageFileError(file, pageId, title);
  });
}

/** Writes a page's new text beside its file; a failure names the page and its file, not the temporary file. */
export async function writePageTemp(fs: Pick<RepositoryFs, 'writeTextFile'>, temp: string, live: string, text: string, pageId: string, title: string): Promise<void> {
  try {
    await fs.writeTextFile(temp, text);
  } catch (error) {
    const reason = (error instanceof Error ? error.message : String(error)).split(temp).join(live);
    throw new PageFileWriteError(pageId, title, reason, error);
  }
}

/** How long a page write's mark counts: an older one was left by a window that died while writing. */
export const PAGE_WRITE_LEASE_MS = 30_000;

/**
 * Marks a page write as running, before it looks for a preparing restore: a
 * restore announced later finds the mark and waits for the write to end, and
 * a write marked after the announcement finds the restore and is refused.
 */
export async function beginPageWrite(db: SqlConnection, owner: string): Promise<string> {
  const token = `w${Date.now().toString(36)}${Math.random().toString(36).slice(2, 10)}`;
  await db.execute('INSERT INTO page_write (token, owner, started_at) VALUES ($1, $2, $3)', [token, owner, Date.now()]);
  return token;
}

export async function endPageWrite(db: SqlConnection, token: string): Promise<void> {
  try {
    await db.execute('DELETE FROM page_write WHERE token = $1', [token]);
  } catch (error) {
    // The mark lapses with its lease.
    console.warn('[persist] could not clear a page write mark', error);
  }
}

/** The marks of page writes running now; lapsed ones are dropped. */
export async function runningPageWrites(db: SqlConnection, now: number = Date.now()): Promise<string[]> {
  await db.execute('DELETE FROM page_write WHERE started_at < $1', [now - PAGE_WRITE_LEASE_MS]);
  const rows = await db.select<{ token: string }>('SELECT token FROM page_write');
  return rows.map((row) => String(row.token));
}

/** Those of the marks still held and within their lease. */
export async function heldPageWrites(db: SqlConnection, tokens: readonly string[], now: number = Date.now()): Promise<string[]> {
  if (tokens.length === 0) return [];
  const rows = await db.select<{ token: string }>(
    'SELECT token FROM page_write WHERE token IN (SELECT value FROM json_each($1)) AND started_at >= $2',
    [JSON.stringify(tokens), now - PAGE_WRITE_LEASE_MS],
  );
  return rows.map((row) => String(row.token));
}

/** The whole-base restore preparing now, if any: it replaces every page, so a page write now would be lost. */
export async function restorePreparing(db: SqlConnection): Promise<string | null> {
  const [run] = await db.select<{ id: string }>(
    "SELECT id FROM restore_run WHERE state = 'preparing' AND substr(id, 1, 1) <> $1 LIMIT 1",
    [BATCH_RUN_PREFIX],
  );
  return run ? String(run.id) : null;
}

export interface PendingBody {
  /** The temp file holding the restored text. */
  temp: string;
  /** The live page file it will replace. */
  live: string;
  /** The step's row id. */
  step: number;
}

export interface PendingTarget {
  /** Write here instead of the live file: the temp file of a pending move. */
  write: { temp: string; step: number } | null;
  /** Removal steps that would delete the live file about to be written. */
  stale: number[];
  runId: string | null;
}

interface StepRow {
  step: number;
  run_id: string;
  kind: string;
  src: string;
  dst: string | null;
}

/** Page id → temp file, live file and step of every move step of a committed run. */
export async function pendingBodies(db: SqlConnection): Promise<Map<string, PendingBody>> {
  const rows = await db.select<{ step: number; src: string; dst: string; page_id: string }>(
    'SELECT s.rowid AS step, s.src, s.dst, s.page_id FROM restore_step s JOIN restore_run r ON r.id = s.run_id ' +
      "WHERE r.state = 'committed' AND s.kind = 'move' ORDER BY s.rowid",
  );
  const pending = new Map<string, PendingBody>();
  for (const row of rows) {
    if (row.page_id !== '' && typeof row.dst === 'string') pending.set(row.page_id, { temp: row.src, live: row.dst, step: Number(row.step) });
  }
  return pending;
}

/**
 * What a committed run still holds for the page. Without a live file (a
 * deletion), or when the page now lives elsewhere, its pending move becomes a
 * removal of the temp file so that the run cannot bring the old file back.
 */
export async function pendingTarget(db: SqlConnection, pageId: string, live: string | null): Promise<PendingTarget> {
  const steps = await db.select<StepRow>(
    'SELECT s.rowid AS step, s.run_id, s.kind, s.src, s.dst FROM restore_step s JOIN restore_run r ON r.id = s.run_id ' +
      "WHERE r.state = 'committed' AND s.page_id = $1 ORDER BY s.rowid",
    [pageId],
  );
  const target: PendingTarget = { write: null, stale: [], runId: null };
  if (steps.length === 0) return target;
  target.runId = steps[0].run_id;
  for (const step of steps) {
    if (step.kind === 'remove') {
      if (live !== null && step.src === live) target.stale.push(Number(step.step));
    } else if (step.kind === 'move') {
      if (live !== null && step.dst === live) {
        target.write = { temp: step.src, step: Number(step.step) };
      } else {
        await db.execute("UPDATE restore_step SET kind = 'remove', dst = NULL WHERE rowid = $1", [step.step]);
      }
    }
  }
  return target;
}

/** Owes the run the removal of a file, only while the run exists. */
export async function oweRemoval(db: SqlConnection, runId: string, file: string, pageId: string): Promise<void> {
  await db.execute(
    "INSERT INTO restore_step (run_id, kind, src, dst, page_id) SELECT $1, 'remove', $2, NULL, $3 WHERE EXISTS (SELECT 1 FROM restore_run WHERE id = $1)",
    [runId, file, pageId],
  );
}

export async function deleteSteps(db: SqlConnection, steps: number[]): Promise<void> {
  if (steps.length === 0) return;
  await db.execute('DELETE FROM restore_step WHERE rowid IN (SELECT value FROM json_each($1))', [JSON.stringify(steps)]);
}

export async function stepExists(db: SqlConnection, step: number): Promise<boolean> {
  const rows = await db.select('SELECT 1 AS x FROM restore_step WHERE rowid = $1', [step]);
  return rows.length > 0;
}
