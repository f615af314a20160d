// Whole-base restores on the desktop as journalled runs. The new page texts go
// to temp files beside the live files first; one transaction then swaps every
// row and marks the run committed; the journal's file steps (move each temp file
// over its live file, remove the files that are gone) are carried out after
// that and retried until they are all done. Any window can finish a committed
// run, and any window can undo a preparing run whose owner is gone.

import type {
  Annotation,
  DailyStat,
  InternalizedEvent,
  Quiz,
  ReviewLogEntry,
  Source,
  Tombstone,
  Translation,
  Volume,
  WikiNode,
} from '../../model/types';
import { addRunCommit, assertReplaceable, deleteSteps, heldPageWrites, runningPageWrites, STEP_ROW, stepExists, writePageTemp } from './journal';
import { bodyOfText, IN_LIST_SIZE, PAGE_BATCH_SIZE, slices, type DesktopPageRepository } from './pages';
import { runPool } from './pool';
import { assertPageName, isPageName, type PageEntries, type PageRef, type RepositoryFs } from './platform';
import {
  ANNOTATION_UPSERT,
  annotationValues,
  HISTORY_ROW,
  NODE_UPSERT,
  nodeValues,
  QUIZ_UPSERT_ROW,
  quizValues,
  REVIEW_ROW,
  reviewValues,
  SOURCE_UPSERT,
  sourceValues,
  TOMBSTONE_ROW,
  TRANSLATION_UPSERT,
  translationValues,
  TREE_UPSERT,
  treeValues,
  volumeOf,
} from './rows';
import { bodyHash, conflictCopyName, frontMatterWriter, joinWikiRoot, liveSignature, restoreTempName, volumeFolder } from '../pageFile';
import { executeScript, SqlScript, type SqlConnection } from '../sqlScript';
import { BodyNotLoadedError, isBodyUnloaded, withoutMark } from '../bodyMark';

// ---- Constants, errors and the knowledge base taken in ----

/** How long a preparing run of another window of this application gets before it counts as dead. */
export const deadRunGraceMs = 1_500;
/** Retries of a run that still has page files to move. */
export const RESTORE_RETRY_MS = 30_000;
/** How often a restore looks whether the page writes it waits for have ended. */
export const PAGE_WRITE_POLL_MS = 20;
/** Finished steps deleted per statement. */
export const STEP_DELETE_CHUNK = 5_000;

export const UNFINISHED_DETAIL = 'an earlier restore still has page files to move';

export class RestoreInProgressError extends Error {
  constructor() {
    super('Another restore is still running. Try again once it has finished');
    this.name = 'RestoreInProgressError';
  }
}

export class RestoreUnfinishedError extends Error {
  constructor(detail: string = UNFINISHED_DETAIL) {
    super(`A restore is not finished yet (${detail}). Close any program holding the page files; Zemro finishes it on its own`);
    this.name = 'RestoreUnfinishedError';
  }
}

/** Everything a restore puts in place; lists left out count as empty. */
export interface KnowledgeBaseInput {
  nodes: WikiNode[];
  trees?: Volume[];
  sources?: Source[];
  quizzes?: Quiz[];
  translations?: Translation[];
  annotations?: Annotation[];
  reviewLog?: ReviewLogEntry[];
  dailyStats?: DailyStat[];
  internalizedEvents?: InternalizedEvent[];
  tombstones?: Tombstone[];
}

/** "r", the time in base 36 and up to six random base-36 characters. */
export function newRunId(now: number = Date.now()): string {
  return `r${now.toString(36)}${Math.random().toString(36).slice(2, 8)}`;
}

// ---- Owners ----

interface Owner {
  app: string;
  label: string;
  pageLoad: string;
}

/** An instance id is "app instance|label|page load"; anything else names nobody. */
function parseOwner(owner: string): Owner | null {
  const parts = owner.split('|');
  if (parts.length < 3) return null;
  const pageLoad = parts.pop()!;
  const label = parts.pop()!;
  return { app: parts.join('|'), label, pageLoad };
}

// ---- Paths ----

function pathParts(path: string): string[] {
  return path.split(/[\\/]+/).filter((part) => part !== '' && part !== '.');
}

/** Whether the path lies below the folder, compared part by part; a ".." anywhere counts as outside. */
export function liesInside(path: string, folder: string): boolean {
  const inner = pathParts(path);
  const outer = pathParts(folder);
  if (inner.includes('..') || outer.includes('..') || inner.length <= outer.length) return false;
  if (path.startsWith('/') !== folder.startsWith('/')) return false;
  return outer.every((part, i) => inner[i] === part);
}

function isTempFile(path: string): boolean {
  return path.endsWith('.restore-tmp');
}

/** The folder a file lies in. */
function folderOf(path: string): string {
  return path.slice(0, Math.max(0, path.lastIndexOf('/'), path.lastIndexOf('\\')));
}

interface StepRow {
  step: number;
  kind: string;
  src: string;
  dst: string | null;
  page_id: string;
  live_sig: string | null;
}

/** The page or source file a step acts on; a temp file's removal has none. */
function liveFileOf(step: Pick<StepRow, 'kind' | 'src' | 'dst'>): string | null {
  if (step.kind === 'move') return step.dst;
  return isTempFile(step.src) ? null : step.src;
}

interface RunRow {
  id: string;
  state: string;
  owner: string;
  created_dirs: string;
}

function jsonList(text: unknown): string[] {
  try {
    const value: unknown = JSON.parse(String(text));
    return Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : [];
  } catch {
    return [];
  }
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** A single-row template with `?` placeholders, for `SqlScript.addRows`. */
function rowTemplate(statement: string): string {
  return statement.replace(/\$\d+/g, '?');
}

const PAGE_STAT_ROW = 'INSERT OR REPLACE INTO page_stat (id, tree_id, stat, body_hash, updated_at) VALUES (?, ?, ?, ?, ?)';

/** What a restore needs of the repository besides its pages. */
export interface RestoreHost extends DesktopPageRepository {
  /** Where a stored source summary path points; null when it names no file. */
  sourcesPath(stored: string): Promise<string | null>;
}

interface PagePlan {
  page: WikiNode;
  volume: string;
  dir: string;
  temp: string;
  live: string;
  text: string;
}

interface SettlePass {
  waiting: string[];
  tookOver: boolean;
  again: boolean;
  /** No run was found. */
  none: boolean;
}

/**
 * The restore runs of one repository. The repository hands its own members
 * over; what it keeps to itself (the file system) comes in separately.
 */
export class RestoreRuns {
  private readonly repo: RestoreHost;
  private readonly fs: RepositoryFs;
  private retryTimer: ReturnType<typeof setInterval> | null = null;
  private settling: Promise<unknown> = Promise.resolve();

  constructor(repo: RestoreHost, fs: RepositoryFs) {
    this.repo = repo;
    this.fs = fs;
  }

  // ---- Replacing the knowledge base ----

  async replaceKnowledgeBase(kb: KnowledgeBaseInput): Promise<void> {
    const nodes = kb.nodes ?? [];
    for (const page of nodes) if (isBodyUnloaded(page) && page.bodyMd !== '') throw new BodyNotLoadedError(page.id);
    // Every id of the backup names a file or folder: a bad one refuses the whole backup before anything changes.
    for (const page of nodes) {
      assertPageName('page', page.id, 'restore');
      assertPageName('volume', volumeOf(page.treeId), 'restore');
    }
    for (const volume of kb.trees ?? []) assertPageName('volume', volume.id, 'restore');

    const repo = this.repo;
    const db = await repo.db();
    await this.settleRuns(db);
    const [left] = await db.select<{ state: string }>('SELECT state FROM restore_run LIMIT 1');
    if (left) throw left.state === 'committed' ? new RestoreUnfinishedError(UNFINISHED_DETAIL) : new RestoreInProgressError();

    const existing = await db.select<{ id: string; tree_id: string }>('SELECT id, tree_id FROM nodes');
    const ids = [...new Set([...existing.map((row) => String(row.id)), ...nodes.map((page) => page.id)])];
    for (const id of ids) {
      repo.marks.set(id, repo.writeMark(id) + 1);
      repo.unfinished.set(id, (repo.unfinished.get(id) ?? 0) + 1);
    }
    const running = this.replaceAll(db, kb, existing);
    repo.inflight.add(running);
    try {
      await running;
    } finally {
      repo.inflight.delete(running);
      for (const id of ids) {
        const count = (repo.unfinished.get(id) ?? 1) - 1;
        if (count > 0) repo.unfinished.set(id, count);
        else repo.unfinished.delete(id);
      }
    }
  }

  /** The replacement itself; `existing` are the page rows before it. */
  async replaceAll(db: SqlConnection, kb: KnowledgeBaseInput, existing: { id: string; tree_id: string }[]): Promise<void> {
    const repo = this.repo;
    // The page texts as the restore began: one that another window saves before the run is announced
    // (checking and planning thousands of pages takes a while) is kept beside the page, below.
    const textsBefore = await this.savedTexts(db);
    const { wikiRoot } = await repo.roots();
    const sourceRows = await db.select<{ summary_md_path: string }>('SELECT summary_md_path FROM sources');
    const volumeRows = await db.select<{ id: string }>('SELECT id FROM trees');
    const incoming = new Map<string, WikiNode>();
    for (const page of kb.nodes ?? []) incoming.set(page.id, page);

    const runId = newRunId();
    const plans: PagePlan[] = [];
    for (const given of incoming.values()) {
      const volume = volumeOf(given.treeId);
      const page: WikiNode = { ...withoutMark(given), treeId: volume };
      const dir = await repo.volumeDir(volume);
      plans.push({
        page,
        volume,
        dir,
        temp: joinWikiRoot(dir, [restoreTempName(page.id, runId)]),
        live: await repo.nodeFile(volume, page.id),
        text: frontMatterWriter(page),
      });
    }

    // Files that go: pages not coming back in the same volume, and exported source summaries inside the wiki.
    const staying = new Set(plans.map((plan) => `${plan.volume}/${plan.page.id}`));
    const removals: { file: string; pageId: string }[] = [];
    for (const row of existing) {
      const volume = volumeOf(row.tree_id);
      // A row whose ids cannot name a file has no file of its own.
      if (!isPageName(volume) || !isPageName(row.id) || staying.has(`${volume}/${row.id}`)) continue;
      removals.push({ file: await repo.nodeFile(volume, row.id), pageId: String(row.id) });
    }
    for (const row of sourceRows) {
      const file = await repo.sourcesPath(String(row.summary_md_path ?? ''));
      if (file !== null && liesInside(file, wikiRoot)) removals.push({ file, pageId: '' });
    }

    // Nothing is kept, announced or written for a restore that could not put every page in place.
    await assertReplaceable(
      this.fs,
      plans.map((plan) => ({ file: plan.live, pageId: plan.page.id, title: plan.page.title })),
    );
    await this.keepUnrecordedEdits(db, existing);

    const incomingDirs = [...new Set(plans.map((plan) => plan.dir))];
    const createdDirs: string[] = [];
    for (const dir of incomingDirs) if (!repo.madeDirs.has(dir) && !(await this.fs.exists(dir))) createdDirs.push(dir);
    // Folders of volumes the new base still uses stay, even when empty: windows remember them as made.
    const oldDirs = volumeRows
      .map((row) => String(row.id))
      .filter(isPageName)
      .map((id) => volumeFolder(wikiRoot, id))
      .filter((dir) => !incomingDirs.includes(dir));

    // Announce: the table holds one run at most.
    const announced = await db.execute(
      "INSERT INTO restore_run (id, state, started_at, owner, lease_until, created_dirs, old_dirs) SELECT $1, 'preparing', $2, $3, '', $4, $5 " +
        'WHERE NOT EXISTS (SELECT 1 FROM restore_run)',
      [runId, new Date().toISOString(), repo.instance, JSON.stringify(createdDirs), JSON.stringify(oldDirs)],
    );
    if (announced.rowsAffected !== 1) throw new RestoreInProgressError();
    repo.onRestoreStarted?.();

    const written: string[] = [];
    try {
      // Writes that began before the announcement did not see it: they end before the swap.
      const earlierWrites = await runningPageWrites(db);
      const journal = new SqlScript().add('BEGIN IMMEDIATE');
      journal.addRows(STEP_ROW, [
        ...plans.map((plan) => [runId, 'move', plan.temp, plan.live, plan.page.id]),
        ...removals.map((removal) => [runId, 'remove', removal.file, null, removal.pageId]),
      ]);
      await executeScript(db, journal.add('COMMIT'));

      for (const dir of incomingDirs) await repo.ensureDir(dir);
      await runPool(plans, async (plan) => {
        written.push(plan.temp);
        await writePageTemp(this.fs, plan.temp, plan.live, plan.text, plan.page.id, plan.page.title);
      });

      for (let left = earlierWrites; left.length > 0; left = await heldPageWrites(db, left)) await sleep(PAGE_WRITE_POLL_MS);
      await this.keepTextsSavedSince(db, textsBefore, plans);

      await executeScript(db, this.swapScript(runId, kb, plans));
    } catch (error) {
      await this.undoOwnRun(db, runId, written, createdDirs);
      throw error;
    }

    for (const id of [...existing.map((row) => String(row.id)), ...incoming.keys()]) {
      repo.known.delete(id);
      repo.unloaded.delete(id);
      // What this window believed the old files held no longer says anything about the new ones.
      repo.baseBody.delete(id);
    }
    repo.onKnowledgeBaseReplaced?.(false);

    let waiting: string[];
    try {
      waiting = await this.finishRun(db, runId);
    } catch (error) {
      console.warn('[restore] page files not all settled yet; retried', error);
      waiting = await this.journalWaiting(db, runId).catch(() => []);
    }
    try {
      await this.reportPending(db, waiting);
    } catch (error) {
      console.warn('[restore] could not report pending files', error);
    }
  }

  /** Every row out, every incoming row in, the run committed, page stats and sync marks rebuilt: one transaction. */
  private swapScript(runId: string, kb: KnowledgeBaseInput, plans: PagePlan[]): SqlScript {
    const now = new Date().toISOString();
    const script = new SqlScript().add('BEGIN IMMEDIATE');
    // The triggers stay silent: the whole base counts as changed once, below.
    script.add("INSERT INTO sync_meta (key, value) VALUES ('suspend', 1) ON CONFLICT(key) DO UPDATE SET value = 1");
    script.add('DELETE FROM edges WHERE src_id IN (SELECT id FROM nodes) OR dst_id IN (SELECT id FROM nodes)');
    script.add('DELETE FROM pending_links WHERE src_id IN (SELECT id FROM nodes)');
    for (const table of ['quiz', 'review_log', 'node_versions', 'node_translations', 'annotations']) {
      script.add(`DELETE FROM ${table} WHERE node_id IN (SELECT id FROM nodes)`);
    }
    for (const table of ['nodes', 'sources', 'trees', 'tombstones', 'internalize_history']) script.add(`DELETE FROM ${table}`);

    // Rows that hang on a page the backup does not hold cannot be stored (their page is their foreign key).
    const pageIds = new Set(plans.map((plan) => plan.page.id));
    const ofPages = <T extends { nodeId: string }>(list: readonly T[] | undefined): T[] => (list ?? []).filter((r) => pageIds.has(r.nodeId));
    const quizzes = ofPages(kb.quizzes);
    const translations = ofPages(kb.translations);
    const annotations = ofPages(kb.annotations);
    const reviewLog = ofPages(kb.reviewLog);
    const dropped =
      (kb.quizzes?.length ?? 0) +
      (kb.translations?.length ?? 0) +
      (kb.annotations?.length ?? 0) +
      (kb.reviewLog?.length ?? 0) -
      quizzes.length -
      translations.length -
      annotations.length -
      reviewLog.length;
    if (dropped > 0) console.warn(`[restore] left out ${dropped} records of pages the backup does not hold`);

    script.addRows(rowTemplate(TREE_UPSERT), (kb.trees ?? []).map(treeValues));
    script.addRows(
      rowTemplate(SOURCE_UPSERT),
      (kb.sources ?? []).map((source) => sourceValues(source, '')),
    );
    script.addRows(
      rowTemplate(NODE_UPSERT),
      plans.map((plan) => nodeValues(plan.page)),
    );
    const quizPages = [...new Set(quizzes.map((quiz) => quiz.nodeId))];
    if (quizPages.length > 0) script.add('DELETE FROM quiz WHERE node_id IN (SELECT value FROM json_each($1))', [JSON.stringify(quizPages)]);
    script.addRows(
      QUIZ_UPSERT_ROW,
      quizzes.map((quiz) => quizValues(quiz, now)),
    );
    script.addRows(rowTemplate(TRANSLATION_UPSERT), translations.map(translationValues));
    script.addRows(rowTemplate(ANNOTATION_UPSERT), annotations.map(annotationValues));
    script.addRows(
      REVIEW_ROW,
      reviewLog.map(reviewValues),
    );
    script.addRows(HISTORY_ROW, [
      ...(kb.dailyStats ?? []).map((stat) => [stat.id, 'dailyStat', JSON.stringify(stat)]),
      ...(kb.internalizedEvents ?? []).map((event) => [event.id, 'event', JSON.stringify(event)]),
    ]);
    script.addRows(
      TOMBSTONE_ROW,
      (kb.tombstones ?? []).map((tombstone) => [tombstone.id, tombstone.kind, tombstone.deletedAt]),
    );

    addRunCommit(script, runId, this.repo.instance);

    script.add('DELETE FROM page_stat');
    script.addRows(
      PAGE_STAT_ROW,
      plans.map((plan) => [plan.page.id, plan.volume, '', bodyHash(plan.page.bodyMd), plan.page.updatedAt]),
    );
    script.add('DELETE FROM sync_mark');
    // The replaced base agrees with no cloud head any more: the next round pulls and merges everything.
    script.add('DELETE FROM sync_head');
    script.add("INSERT INTO sync_meta (key, value) VALUES ('seq', 1) ON CONFLICT(key) DO UPDATE SET value = value + 1");
    script.add("INSERT INTO sync_mark (kind, tree_id, node_id, seq) SELECT 'all', '', '', value FROM sync_meta WHERE key = 'seq'");
    // Counted, so that a window can tell a page text it saw before this restore from the restored one.
    script.add("INSERT INTO sync_meta (key, value) VALUES ('restored', 1) ON CONFLICT(key) DO UPDATE SET value = value + 1");
    script.add("UPDATE sync_meta SET value = 0 WHERE key = 'suspend'");
    return script.add('COMMIT');
  }

  /**
   * Before anything is announced: a page file that another program changed
   * since it was last recorded is kept whole in a conflict copy, since the
   * restore will replace it.
   */
  private async keepUnrecordedEdits(db: SqlConnection, existing: { id: string; tree_id: string }[]): Promise<void> {
    const recorded = new Map(
      (await db.select<{ id: string; stat: string; body_hash: string }>('SELECT id, stat, body_hash FROM page_stat WHERE body_hash IS NOT NULL')).map(
        (row) => [String(row.id), row],
      ),
    );
    const refs: PageRef[] = existing
      .filter((row) => recorded.has(String(row.id)) && isPageName(String(row.id)) && isPageName(volumeOf(row.tree_id)))
      .map((row) => [volumeOf(row.tree_id), String(row.id)]);
    if (refs.length === 0) return;

    let stamps: PageEntries;
    try {
      stamps = [];
      for (const slice of slices(refs, PAGE_BATCH_SIZE)) stamps.push(...(await this.repo.statPages(slice)));
    } catch {
      stamps = refs.map(() => null);
    }
    const changed = refs.map((ref, i) => ({ ref, stamp: stamps[i] ?? null })).filter(({ ref, stamp }) => !stamp || stamp !== recorded.get(ref[1])!.stat);
    if (changed.length === 0) return;

    const texts: PageEntries = [];
    for (const slice of slices(changed, PAGE_BATCH_SIZE)) texts.push(...(await this.repo.readPages(slice.map((entry) => entry.ref))));
    for (let i = 0; i < changed.length; i++) {
      const { ref, stamp } = changed[i];
      const text = texts[i] ?? null;
      if (text === null || (text === '' && !stamp)) continue;
      if (bodyHash(bodyOfText(text)) === recorded.get(ref[1])!.body_hash) continue;
      const live = await this.repo.nodeFile(ref[0], ref[1]);
      const copy = await conflictCopyName(live, new Date(), (path) => this.fs.exists(path));
      await this.fs.writeTextFile(copy, text);
    }
  }

  /** The recorded text hash of every page: a page write records its own, an outside edit none. */
  private async savedTexts(db: SqlConnection): Promise<Map<string, string>> {
    const rows = await db.select<{ id: string; body_hash: string }>('SELECT id, body_hash FROM page_stat WHERE body_hash IS NOT NULL');
    return new Map(rows.map((row) => [String(row.id), String(row.body_hash)]));
  }

  /**
   * Keeps in a conflict copy of its file every page text saved since `before`
   * was read and before the run was announced (later writes are refused and
   * kept by the writer), unless the restore brings the same text: the restore
   * replaces the page, and the text would otherwise be gone without a trace.
   */
  private async keepTextsSavedSince(db: SqlConnection, before: ReadonlyMap<string, string>, plans: readonly PagePlan[]): Promise<void> {
    const incoming = new Map(plans.map((plan) => [plan.page.id, bodyHash(plan.page.bodyMd)]));
    const rows = await db.select<{ id: string; tree_id: string; body_hash: string }>('SELECT id, tree_id, body_hash FROM page_stat WHERE body_hash IS NOT NULL');
    const saved: PageRef[] = rows
      .filter((row) => before.get(String(row.id)) !== String(row.body_hash) && incoming.get(String(row.id)) !== String(row.body_hash))
      .filter((row) => isPageName(String(row.id)) && isPageName(volumeOf(row.tree_id)))
      .map((row) => [volumeOf(row.tree_id), String(row.id)]);
    for (const slice of slices(saved, PAGE_BATCH_SIZE)) {
      const texts = await this.repo.readPages(slice);
      for (const [i, [volume, id]] of slice.entries()) {
        const text = texts[i];
        if (!text) continue;
        const live = await this.repo.nodeFile(volume, id);
        await this.fs.writeTextFile(await conflictCopyName(live, new Date(), (path) => this.fs.exists(path)), text);
      }
    }
  }

  /**
   * A run of this window that failed before it committed: its temp files and
   * new folders go. When temp files cannot be removed, the run is left without
   * an owner for a later settling pass; otherwise it is dropped.
   */
  private async undoOwnRun(db: SqlConnection, runId: string, written: string[], createdDirs: string[]): Promise<void> {
    try {
      const left = await this.removeTempFiles(written);
      await this.removeFolders(createdDirs);
      if (left.length > 0) await db.execute("UPDATE restore_run SET owner = '' WHERE id = $1", [runId]);
      else await db.execute('DELETE FROM restore_step WHERE run_id = $1; DELETE FROM restore_run WHERE id = $1', [runId]);
    } catch {
      // The settling passes find the run.
    }
  }

  /** Removes the files (16 at a time); answers those still there. */
  private async removeTempFiles(files: readonly string[]): Promise<string[]> {
    const left: string[] = [];
    await runPool(files, async (file) => {
      try {
        await this.fs.remove(file);
      } catch {
        if (await this.fs.exists(file).catch(() => true)) left.push(file);
      }
    });
    return left;
  }

  /**
   * The temporaries of the run's own file writes that a write cut off left
   * behind: the host writes every file beside it as ".<file>.zemro-<hex>.tmp",
   * so those of the run's temp files carry ".<run id>.restore-tmp." in their
   * name. Only these go; other temporaries in the folders are not the run's,
   * and the host's start-up sweep leaves these to the run.
   */
  private async removeRunTemporaries(runId: string, folders: Iterable<string>): Promise<void> {
    const marker = `.${runId}.restore-tmp.`;
    for (const folder of new Set(folders)) {
      let names: string[];
      try {
        names = await this.fs.readDir(folder);
      } catch {
        continue;
      }
      const ours = names.filter((name) => name.startsWith('.') && name.includes(marker) && name.endsWith('.tmp'));
      await this.removeTempFiles(ours.map((name) => joinWikiRoot(folder, [name])));
    }
  }

  /** Only empty folders go; a removed one is forgotten as made. */
  private async removeFolders(folders: readonly string[]): Promise<void> {
    for (const folder of folders) {
      try {
        await this.fs.remove(folder);
        this.repo.madeDirs.delete(folder);
      } catch {
        // Not empty, or gone already.
        if (!(await this.fs.exists(folder).catch(() => true))) this.repo.madeDirs.delete(folder);
      }
    }
  }

  // ---- Finishing a committed run ----

  /** Carries out the run's file steps; answers the live files still waiting ([] once the run is done). */
  async finishRun(db: SqlConnection, runId: string): Promise<string[]> {
    const steps = await db.select<StepRow>(
      'SELECT rowid AS step, kind, src, dst, page_id, live_sig FROM restore_step WHERE run_id = $1 ORDER BY rowid',
      [runId],
    );
    const fs = this.fs;
    const stat = (path: string) => fs.stat(path);
    const done: number[] = [];
    const moved: StepRow[] = [];
    const signatures: [string, number][] = [];
    const waiting = new Set<string>();
    const exists = (path: string) => fs.exists(path).catch(() => true);

    // A page's file goes only while its removal step is still there: a page write may have taken it over
    // meanwhile, deleted the step and written the file anew. Asked for a slice of the steps before their
    // pool starts, and for each file again right before it goes, since a write can land while the
    // slice's other files are being removed.
    const isPageRemoval = (step: StepRow) => step.kind === 'remove' && step.page_id !== '' && liveFileOf(step) !== null;

    const carryOut = async (step: StepRow) => {
      const live = liveFileOf(step);
      let signed = step.live_sig !== null;
      if (live !== null && step.live_sig !== null) {
        const kept = await this.keepOutsideEdit(live, step.live_sig, (signature) => signatures.push([signature, step.step]));
        if (!kept) {
          waiting.add(live);
          return;
        }
      }
      const holdOn = async (file: string) => {
        waiting.add(file);
        if (!signed) {
          signatures.push([await liveSignature(file, stat), step.step]);
          signed = true;
        }
      };

      if (step.kind === 'move' && step.dst !== null) {
        try {
          await fs.rename(step.src, step.dst);
          done.push(step.step);
          moved.push(step);
        } catch {
          // Moved before (by another window, or by a pass that died before it wrote that down).
          if (!(await exists(step.src)) && (await exists(step.dst))) done.push(step.step);
          else await holdOn(step.dst);
        }
        return;
      }

      if (isPageRemoval(step) && !(await stepExists(db, step.step))) return;
      try {
        await fs.remove(step.src);
        done.push(step.step);
      } catch {
        if (!(await exists(step.src))) done.push(step.step);
        else if (live !== null) await holdOn(live);
        // A temp file that stays just keeps its step.
      }
    };
    await runPool(
      steps.filter((step) => !isPageRemoval(step)),
      carryOut,
    );
    for (const slice of slices(steps.filter(isPageRemoval), IN_LIST_SIZE)) {
      const still = await db.select<{ step: number }>(
        "SELECT rowid AS step FROM restore_step WHERE kind = 'remove' AND rowid IN (SELECT value FROM json_each($1))",
        [JSON.stringify(slice.map((step) => step.step))],
      );
      const kept = new Set(still.map((row) => Number(row.step)));
      await runPool(
        slice.filter((step) => kept.has(step.step)),
        carryOut,
      );
    }

    for (const [signature, step] of signatures) await db.execute('UPDATE restore_step SET live_sig = $1 WHERE rowid = $2', [signature, step]);
    for (const chunk of slices(done, STEP_DELETE_CHUNK)) await deleteSteps(db, chunk);

    // A page write that put a newer text into a temp file while it was being moved.
    for (const step of moved) {
      if (!(await fs.exists(step.src).catch(() => false))) continue;
      try {
        await fs.rename(step.src, step.dst!);
      } catch {
        if (await exists(step.src)) {
          await db.execute(
            "INSERT INTO restore_step (run_id, kind, src, dst, page_id) SELECT $1, 'move', $2, $3, $4 WHERE EXISTS (SELECT 1 FROM restore_run WHERE id = $1)",
            [runId, step.src, step.dst, step.page_id],
          );
          waiting.add(step.dst!);
        }
      }
    }

    const [left] = await db.select<{ n: number }>('SELECT count(*) AS n FROM restore_step WHERE run_id = $1', [runId]);
    if (Number(left?.n ?? 0) === 0) {
      // A page write into a temp file that was cut off while the run moved them.
      await this.removeRunTemporaries(runId, steps.filter((step) => step.kind === 'move').map((step) => folderOf(step.src)));
      const [run] = await db.select<{ old_dirs: string }>('SELECT old_dirs FROM restore_run WHERE id = $1', [runId]);
      if (run) await this.removeFolders(jsonList(run.old_dirs));
      await db.execute('DELETE FROM restore_run WHERE id = $1', [runId]);
      return [];
    }
    return [...waiting];
  }

  /**
   * A held live file whose signature changed since a pass recorded it was
   * changed by another program: its text goes to a conflict copy first.
   * Answers whether the step may go on.
   */
  private async keepOutsideEdit(live: string, recorded: string, record: (signature: string) => void): Promise<boolean> {
    const stat = (path: string) => this.fs.stat(path);
    const signature = await liveSignature(live, stat);
    if (signature === '' || signature === recorded) return true;
    try {
      const copy = await conflictCopyName(live, new Date(), (path) => this.fs.exists(path));
      await this.fs.copyFile(live, copy);
    } catch (error) {
      console.warn('[restore] could not keep a page file changed outside Zemro; retried', live, error);
      return false;
    }
    record(signature);
    return (await liveSignature(live, stat)) === signature;
  }

  // ---- Settling runs left behind ----

  /**
   * Finishes committed runs, undoes preparing runs whose owner is gone, and
   * reports the live files still waiting. Passes of one window run one after
   * the other.
   */
  async settleRuns(db?: SqlConnection): Promise<string[]> {
    // The database first, outside the queue: opening settles too.
    const conn = db ?? (await this.repo.db());
    const run = this.settling.then(() => this.settle(conn));
    this.settling = run.catch(() => {});
    return run;
  }

  private async settle(db: SqlConnection): Promise<string[]> {
    for (;;) {
      const pass = await this.settlePass(db);
      if (pass.again) continue;
      if (pass.tookOver) this.repo.onKnowledgeBaseReplaced?.(true);
      // No run and no retries running: nothing to start or stop, so every start spares a second look.
      if (pass.none && this.retryTimer === null) this.repo.onRestorePending?.([]);
      else await this.reportPending(db, pass.waiting);
      return pass.waiting;
    }
  }

  private async settlePass(db: SqlConnection): Promise<SettlePass> {
    const pass: SettlePass = { waiting: [], tookOver: false, again: false, none: false };
    const runs = await db.select<RunRow>('SELECT id, state, owner, created_dirs FROM restore_run');
    if (runs.length === 0) return { ...pass, none: true };
    const me = this.repo.instance;
    const self = parseOwner(me);
    const sameApp = (owner: Owner | null) => owner !== null && self !== null && owner.app === self.app;

    // The open windows, only when another window of this application owns a run.
    let open: Set<string> | null = null;
    if (runs.some((run) => sameApp(parseOwner(run.owner)) && parseOwner(run.owner)!.label !== self!.label)) {
      try {
        open = new Set(await this.repo.openWindows());
      } catch {
        open = null;
      }
    }
    const alive = (ownerText: string): boolean => {
      const owner = parseOwner(ownerText);
      if (!sameApp(owner)) return false;
      if (owner!.label === self!.label) return owner!.pageLoad === self!.pageLoad;
      return open === null || open.has(owner!.label);
    };

    for (const run of runs) {
      try {
        if (run.state === 'committed') {
          if (!alive(run.owner)) {
            const taken = await db.execute("UPDATE restore_run SET owner = $1 WHERE id = $2 AND owner = $3 AND state = 'committed'", [
              me,
              run.id,
              run.owner,
            ]);
            if (taken.rowsAffected === 1) pass.tookOver = true;
          }
          try {
            pass.waiting.push(...(await this.finishRun(db, run.id)));
          } catch (error) {
            pass.waiting.push(...(await this.journalWaiting(db, run.id).catch(() => [])));
            throw error;
          }
          continue;
        }
        if (run.state !== 'preparing' || alive(run.owner)) continue;
        if (sameApp(parseOwner(run.owner))) {
          // Its window may be committing right now.
          await sleep(deadRunGraceMs);
          const [now] = await db.select<RunRow>('SELECT id, state, owner, created_dirs FROM restore_run WHERE id = $1', [run.id]);
          if (!now) continue;
          if (now.state === 'committed') {
            pass.again = true;
            break;
          }
          if (now.state !== 'preparing' || now.owner !== run.owner) continue;
        }
        const taken = await db.execute("UPDATE restore_run SET owner = $1 WHERE id = $2 AND owner = $3 AND state = 'preparing'", [
          me,
          run.id,
          run.owner,
        ]);
        if (taken.rowsAffected !== 1) continue;
        const temps = (await db.select<{ src: string }>("SELECT src FROM restore_step WHERE run_id = $1 AND kind = 'move'", [run.id])).map((row) => String(row.src));
        const left = await this.removeTempFiles(temps);
        // Before the folders: a write cut off in a folder the run made would keep it from going.
        await this.removeRunTemporaries(run.id, temps.map(folderOf));
        await this.removeFolders(jsonList(run.created_dirs));
        if (left.length > 0) await db.execute("UPDATE restore_run SET owner = '' WHERE id = $1", [run.id]);
        else await db.execute('DELETE FROM restore_step WHERE run_id = $1; DELETE FROM restore_run WHERE id = $1', [run.id]);
      } catch (error) {
        console.warn('[restore] could not settle an interrupted restore; retried later', run.id, error);
      }
    }
    pass.waiting = [...new Set(pass.waiting)];
    return pass;
  }

  /** Tells the windows what waits; keeps retrying while a run exists, and announces the end of the last one. */
  async reportPending(db: SqlConnection, waiting: string[]): Promise<void> {
    this.repo.onRestorePending?.(waiting);
    const [run] = await db.select('SELECT 1 AS x FROM restore_run LIMIT 1');
    if (run && this.retryTimer === null) {
      this.retryTimer = setInterval(() => {
        this.settleRuns().catch(() => {});
      }, RESTORE_RETRY_MS);
    } else if (!run && this.retryTimer !== null) {
      clearInterval(this.retryTimer);
      this.retryTimer = null;
      this.repo.onWrite?.({ trees: true, nodes: [] });
    }
  }

  /** Whether the retries run. */
  get retrying(): boolean {
    return this.retryTimer !== null;
  }

  // ---- Journal lookups ----

  /** The live files of every step of committed runs (of that run only, when given). */
  async journalWaiting(db: SqlConnection, runId?: string): Promise<string[]> {
    const rows = await db.select<Pick<StepRow, 'kind' | 'src' | 'dst'>>(
      'SELECT s.kind, s.src, s.dst FROM restore_step s JOIN restore_run r ON r.id = s.run_id ' +
        `WHERE r.state = 'committed'${runId === undefined ? '' : ' AND s.run_id = $1'} ORDER BY s.rowid`,
      runId === undefined ? [] : [runId],
    );
    const files = new Set<string>();
    for (const row of rows) {
      const live = liveFileOf(row);
      if (live !== null) files.add(live);
    }
    return [...files];
  }

  /** Those of the paths that a committed run still has to move or remove. */
  async stillWaiting(paths: string[]): Promise<string[]> {
    if (paths.length === 0) return [];
    const waiting = new Set(await this.journalWaiting(await this.repo.db()));
    return paths.filter((path) => waiting.has(path));
  }
}
