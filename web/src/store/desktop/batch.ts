// Writes that are stored together or not at all: pages with their files,
// removals of pages (and their files), sources, volumes, quiz lists, answers,
// translations, annotations, statistics, tombstones and page versions. The
// rows go to the database in one transaction, each kind in one statement or a
// few; every page file's former text is held until that transaction is
// committed, and a removed page's file goes only after it, so a failure
// anywhere puts the files back and the database never saw any of it.

import type { WikiNode } from '../../model/types';
import { addRunCommit, assertReplaceable, BATCH_RUN_PREFIX, PageRestorePendingError, restorePreparing, STEP_ROW, writePageTemp } from './journal';
import { assertPageName, isPageName, type PageRef } from './platform';
import { addPageRemovals, DesktopPageRepository, IN_JSON_LIST, PAGE_STAT_PUT } from './pages';
import { runPool } from './pool';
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
  VERSION_PUT,
  versionValues,
  volumeOf,
} from './rows';
import { bodyHash, frontMatterWriter, joinWikiRoot, restoreTempName } from '../pageFile';
import type { PageOrder, RepositoryBatch, SyncBookkeeping } from '../repository';
import { executeScript, SqlScript, type SqlConnection } from '../sqlScript';
import { BodyNotLoadedError, isBodyUnloaded } from '../bodyMark';

/** Versions kept per page, as the store's page history shows them. */
export const MAX_NODE_VERSIONS = 10;

export { PageRestorePendingError };

const PLACEHOLDERS = / VALUES \(((?:\$\d+|\?)(?:,\s*(?:\$\d+|\?))*)\)/;

/**
 * Turns a single-row statement ("... VALUES ($1, $2) ...") into one that takes
 * all rows from one JSON value, so a batch of any size binds a few values.
 */
export function addJsonRows(script: SqlScript, statement: string, rows: readonly (readonly unknown[])[]): void {
  if (rows.length === 0) return;
  const match = PLACEHOLDERS.exec(statement);
  if (!match) throw new Error(`Not a single-row statement: ${statement}`);
  const count = match[1].split(',').length;
  const columns = Array.from({ length: count }, (_, i) => `json_extract(value, '$[${i}]')`).join(', ');
  // "WHERE 1" keeps an upsert clause after the SELECT from being read as a join.
  const sql = statement.replace(PLACEHOLDERS, () => ` SELECT ${columns} FROM json_each($1) WHERE 1`);
  script.add(sql, [JSON.stringify(rows.map((row) => row.map((value) => (value === undefined ? null : value))))]);
}

/**
 * Adds the sync's bookkeeping to a transaction: the account's agreement, the
 * agreed copy's extracts, the pushed watermark (which only rises). Whether
 * there was anything to add.
 */
export function addSyncBookkeeping(script: SqlScript, entry: SyncBookkeeping | undefined): boolean {
  if (!entry) return false;
  const { agreement, base = [], pushed } = entry;
  addJsonRows(script, 'INSERT OR REPLACE INTO sync_base (part, hash, json) VALUES ($1, $2, $3)', base.map((row) => [row.part, row.hash, row.json]));
  if (agreement) {
    script.add('INSERT OR REPLACE INTO sync_head (account, head, repush, behind) VALUES ($1, $2, $3, $4)', [
      agreement.account,
      agreement.head,
      JSON.stringify([...new Set(agreement.repush)]),
      JSON.stringify(agreement.behind),
    ]);
  }
  if (pushed !== undefined) {
    script.add("INSERT INTO sync_meta (key, value) VALUES ('pushed', $1) ON CONFLICT(key) DO UPDATE SET value = MAX(value, excluded.value)", [pushed]);
  }
  return base.length > 0 || agreement !== undefined || pushed !== undefined;
}

function lastOfEach<T>(list: readonly T[], key: (item: T) => string): T[] {
  const byKey = new Map<string, T>();
  for (const item of list) {
    const k = key(item);
    byKey.delete(k);
    byKey.set(k, item);
  }
  return [...byKey.values()];
}

interface WrittenPage {
  node: WikiNode;
  volume: string;
  adopted: boolean;
}

interface StagedPage {
  page: WrittenPage;
  /** Where the text waits until the run has committed. */
  temp: string;
  live: string;
}

/** Files and folders a batch's removals leave behind, to go once its rows are committed. */
interface Leftovers {
  /** Page files, each with its page. */
  pageFiles: { file: string; pageId: string }[];
  /** Folders of removed volumes; only an empty one goes. */
  folders: string[];
  /** Summaries older programs exported for removed sources. */
  sourceFiles: string[];
}

export class DesktopBatchRepository extends DesktopPageRepository {
  async writeBatch(batch: RepositoryBatch): Promise<void> {
    const pages = lastOfEach(batch.nodes ?? [], (page) => page.id);
    for (const page of pages) {
      assertPageName('page', page.id);
      assertPageName('volume', volumeOf(page.treeId));
      // Every page of a batch carries its body: a stored body that was never read is not replaced blind.
      if (isBodyUnloaded(page) || (this.unloaded.has(page.id) && page.bodyMd === '')) throw new BodyNotLoadedError(page.id);
    }
    // A volume id becomes a folder name, as in upsertTree.
    for (const volume of batch.trees ?? []) assertPageName('volume', volume.id);
    const ids = pages.map((page) => page.id);
    const gone = [...new Set(batch.removed?.nodes ?? [])];
    const both = gone.find((id) => ids.includes(id));
    if (both !== undefined) throw new Error(`Page ${both} is both written and removed in one batch`);
    const touched = [...ids, ...gone];
    const titleOf = (id: string) => pages.find((page) => page.id === id)?.title ?? '';
    const db = await this.db();
    if (touched.length > 0 && (await restorePreparing(db)) !== null) throw new PageRestorePendingError(touched[0], null, titleOf(touched[0]));
    if (touched.length > 0) {
      const [held] = await db.select<{ page_id: string }>(
        'SELECT s.page_id FROM restore_step s JOIN restore_run r ON r.id = s.run_id ' +
          "WHERE r.state = 'committed' AND s.page_id IN (SELECT value FROM json_each($1)) LIMIT 1",
        [JSON.stringify(touched)],
      );
      if (held) throw new PageRestorePendingError(String(held.page_id), null, titleOf(String(held.page_id)));
    }

    const epoch = await this.restoreCount(db);
    for (const id of touched) {
      this.marks.set(id, this.writeMark(id) + 1);
      this.unfinished.set(id, (this.unfinished.get(id) ?? 0) + 1);
    }
    const running = this.storeBatch(db, pages, batch);
    this.inflight.add(running);
    let written: WrittenPage[];
    try {
      written = await running;
    } finally {
      this.inflight.delete(running);
      for (const id of touched) {
        const left = (this.unfinished.get(id) ?? 1) - 1;
        if (left > 0) this.unfinished.set(id, left);
        else this.unfinished.delete(id);
      }
    }

    for (const { node, adopted } of written) {
      this.markKnown(node.id);
      if (!adopted) this.setBase(node.id, bodyHash(node.bodyMd), epoch);
    }
    const removed = batch.removed ?? {};
    const distinct = (list: readonly string[]) => [...new Set(list)];
    const quizNodes = distinct((batch.quizzes ?? []).map((list) => list.nodeId));
    const translations = distinct([...(batch.translations ?? []).map((t) => t.id), ...(removed.translations ?? [])]);
    const annotations = distinct([...(batch.annotations ?? []).map((a) => a.id), ...(removed.annotations ?? [])]);
    const answerNodes = distinct([...(batch.reviewLog ?? []).map((list) => list.nodeId), ...gone]);
    const trees = (batch.trees ?? []).length > 0 || (removed.trees ?? []).length > 0;
    if (touched.length > 0 || quizNodes.length > 0 || translations.length > 0 || annotations.length > 0 || answerNodes.length > 0 || trees) {
      this.onWrite?.({
        ...(touched.length ? { nodes: touched } : {}),
        ...(quizNodes.length ? { quizzes: quizNodes } : {}),
        ...(translations.length ? { translations } : {}),
        ...(annotations.length ? { annotations } : {}),
        ...(answerNodes.length ? { reviewLog: answerNodes } : {}),
        ...(trees ? { trees: true } : {}),
      });
    }
    const adopted = written.filter((page) => page.adopted).map((page) => page.node.id);
    if (adopted.length > 0) this.onOutsideEdits?.(adopted);
  }

  /**
   * The order is a row field only (the page file does not hold it), so
   * thousands of pages are filled by one statement in one transaction. Refused
   * while a restore prepares, which replaces the rows anyway.
   */
  async fillSortOrders(orders: readonly PageOrder[]): Promise<void> {
    if (orders.length === 0) return;
    const db = await this.db();
    if ((await restorePreparing(db)) !== null) throw new PageRestorePendingError(orders[0].id);
    const script = new SqlScript().add('BEGIN IMMEDIATE');
    script.add(
      "UPDATE nodes SET sort_order = json_extract(o.value, '$[1]') FROM json_each($1) AS o " +
        "WHERE nodes.id = json_extract(o.value, '$[0]') AND nodes.sort_order IS NULL",
      [JSON.stringify(orders.map((order) => [order.id, order.sortOrder]))],
    );
    await executeScript(db, script.add('COMMIT'));
    this.onWrite?.({ nodes: orders.map((order) => order.id) });
  }

  /**
   * Crash-safe like a restore run: the page texts go to temp files under a
   * journalled run, one transaction stores the rows and commits the run, then
   * the temp files are moved over the live files and the removed pages' files
   * go. A start after a crash undoes a run that never committed and finishes
   * one that did.
   */
  private async storeBatch(db: SqlConnection, pages: WikiNode[], batch: RepositoryBatch): Promise<WrittenPage[]> {
    const leftovers = await this.leftoversOf(db, batch);
    if (pages.length === 0 && leftovers.pageFiles.length === 0 && leftovers.folders.length === 0) {
      await executeScript(db, await this.batchScript(db, [], batch, null));
      await this.removeSourceFiles(leftovers.sourceFiles);
      return [];
    }
    const runId = `${BATCH_RUN_PREFIX}${Date.now().toString(36)}${Math.random().toString(36).slice(2, 8)}`;
    const staged: StagedPage[] = [];
    // Only a page that has a row can have a file changed outside the program; one query finds them.
    const stored = new Set(
      pages.length === 0
        ? []
        : (await db.select<{ id: string }>('SELECT id FROM nodes WHERE id IN (SELECT value FROM json_each($1))', [JSON.stringify(pages.map((page) => page.id))])).map(
            (row) => String(row.id),
          ),
    );
    const dirs = new Map<string, string>();
    for (const page of pages) {
      const volume = volumeOf(page.treeId);
      let dir = dirs.get(volume);
      if (dir === undefined) {
        dir = await this.volumeDir(volume);
        await this.ensureDir(dir);
        dirs.set(volume, dir);
      }
      const live = await this.nodeFile(volume, page.id);
      const node = { ...page, treeId: volume };
      const guarded = stored.has(page.id) ? await this.guardOutsideEdit(db, node, volume, live) : { node, adopted: false };
      staged.push({
        page: { node: guarded.node, volume, adopted: guarded.adopted },
        temp: joinWikiRoot(dir, [restoreTempName(page.id, runId)]),
        live,
      });
    }
    const written = staged.map((entry) => entry.page);
    await assertReplaceable(
      this.fs,
      staged.map((entry) => ({ file: entry.live, pageId: entry.page.node.id, title: entry.page.node.title })),
    );

    const journal = new SqlScript().add('BEGIN IMMEDIATE');
    journal.add(
      "INSERT INTO restore_run (id, state, started_at, owner, lease_until, created_dirs, old_dirs) VALUES ($1, 'preparing', $2, $3, '', '[]', $4)",
      [runId, new Date().toISOString(), this.instance, JSON.stringify(leftovers.folders)],
    );
    journal.addRows(STEP_ROW, [
      ...staged.map((entry) => [runId, 'move', entry.temp, entry.live, entry.page.node.id]),
      ...leftovers.pageFiles.map((removal) => [runId, 'remove', removal.file, null, removal.pageId]),
    ]);
    await executeScript(db, journal.add('COMMIT'));

    const temps: string[] = [];
    try {
      await runPool(staged, async (entry) => {
        temps.push(entry.temp);
        await writePageTemp(this.fs, entry.temp, entry.live, frontMatterWriter(entry.page.node), entry.page.node.id, entry.page.node.title);
      });
      await executeScript(db, await this.batchScript(db, written, batch, runId));
    } catch (error) {
      await this.undoBatchRun(db, runId, temps);
      throw error;
    }

    // Committed: the files move (and go) now, or at the next settling pass.
    let waiting: string[] = [];
    try {
      waiting = (await this.finishRun?.(db, runId)) ?? [];
    } catch (error) {
      console.warn('[persist] page files of a stored batch not all moved yet; retried', error);
      waiting = ['?'];
    }
    if (waiting.length > 0) void this.settleRuns?.().catch(() => {});
    else await this.recordStamps(db, written);
    await this.removeSourceFiles(leftovers.sourceFiles);
    return written;
  }

  /** The files and folders the batch's removals leave, read before its rows go. */
  private async leftoversOf(db: SqlConnection, batch: RepositoryBatch): Promise<Leftovers> {
    const removed = batch.removed ?? {};
    const leftovers: Leftovers = { pageFiles: [], folders: [], sourceFiles: [] };
    const ids = [...new Set(removed.nodes ?? [])];
    if (ids.length > 0) {
      const rows = await db.select<{ id: string; tree_id: string }>('SELECT id, tree_id FROM nodes WHERE id IN (SELECT value FROM json_each($1))', [
        JSON.stringify(ids),
      ]);
      for (const row of rows) {
        const [id, volume] = [String(row.id), volumeOf(row.tree_id)];
        // A row whose ids cannot name a file has no file of its own.
        if (isPageName(id) && isPageName(volume)) leftovers.pageFiles.push({ file: await this.nodeFile(volume, id), pageId: id });
      }
    }
    for (const id of new Set(removed.trees ?? [])) if (isPageName(id)) leftovers.folders.push(await this.volumeDir(id));
    const sources = [...new Set(removed.sources ?? [])];
    if (sources.length > 0) {
      const rows = await db.select<{ summary_md_path: string }>('SELECT summary_md_path FROM sources WHERE id IN (SELECT value FROM json_each($1))', [
        JSON.stringify(sources),
      ]);
      for (const row of rows) {
        const file = await this.sourcesPath(String(row.summary_md_path ?? ''));
        if (file) leftovers.sourceFiles.push(file);
      }
    }
    return leftovers;
  }

  /** Exported summaries of removed sources go as `deleteSource` lets them go: after the rows, a failure ignored. */
  private async removeSourceFiles(files: readonly string[]): Promise<void> {
    for (const file of files) await this.fs.remove(file).catch(() => {});
  }

  /** How each moved file looks now, so the next look for outside edits knows this text as the program's own. */
  private async recordStamps(db: SqlConnection, written: WrittenPage[]): Promise<void> {
    const refs: PageRef[] = written.map(({ node, volume }) => [volume, node.id]);
    try {
      const stamps = await this.statPages(refs);
      const rows = written.flatMap(({ node, volume }, i) => {
        const stamp = stamps[i];
        return typeof stamp === 'string' && stamp !== '' ? [[node.id, volume, stamp, bodyHash(node.bodyMd), node.updatedAt]] : [];
      });
      const script = new SqlScript().add('BEGIN IMMEDIATE');
      addJsonRows(script, PAGE_STAT_PUT, rows);
      if (rows.length > 0) await executeScript(db, script.add('COMMIT'));
    } catch {
      // Nothing recorded: the next look reads the files again.
    }
  }

  /** A run that failed before it committed: its temp files go, then its journal; a temp file that stays leaves the run to a settling pass. */
  private async undoBatchRun(db: SqlConnection, runId: string, temps: string[]): Promise<void> {
    let left = false;
    for (const temp of temps) {
      try {
        await this.fs.remove(temp);
      } catch {
        if (await this.fs.exists(temp).catch(() => true)) left = true;
      }
    }
    try {
      if (left) await db.execute("UPDATE restore_run SET owner = '' WHERE id = $1", [runId]);
      else await db.execute('DELETE FROM restore_step WHERE run_id = $1; DELETE FROM restore_run WHERE id = $1', [runId]);
    } catch (error) {
      console.warn('[persist] could not drop the journal of a failed batch; the next start does', error);
    }
  }

  private async batchScript(db: SqlConnection, written: WrittenPage[], batch: RepositoryBatch, runId: string | null): Promise<SqlScript> {
    const script = new SqlScript().add('BEGIN IMMEDIATE');
    // The run commits with the rows.
    if (runId !== null) addRunCommit(script, runId, this.instance);
    const removed = batch.removed ?? {};
    const inList = (list: readonly unknown[]) => [JSON.stringify([...new Set(list)])];

    const sources = lastOfEach(batch.sources ?? [], (source) => source.id);
    if (sources.length > 0) {
      const stored = await db.select<{ id: string; summary_md_path: string }>(
        'SELECT id, summary_md_path FROM sources WHERE id IN (SELECT value FROM json_each($1))',
        [JSON.stringify(sources.map((source) => source.id))],
      );
      const paths = new Map(stored.map((row) => [String(row.id), String(row.summary_md_path ?? '')]));
      addJsonRows(script, SOURCE_UPSERT, sources.map((source) => sourceValues(source, paths.get(source.id) ?? '')));
    }
    if ((removed.sources ?? []).length > 0) script.add(`DELETE FROM sources WHERE id ${IN_JSON_LIST}`, inList(removed.sources ?? []));

    addJsonRows(script, TREE_UPSERT, lastOfEach(batch.trees ?? [], (volume) => volume.id).map(treeValues));
    addPageRemovals(script, [...new Set(removed.nodes ?? [])]);
    addJsonRows(script, NODE_UPSERT, written.map(({ node }) => nodeValues(node)));
    // The files are not in place yet: their hashes stand for them until the moves are stamped.
    addJsonRows(
      script,
      PAGE_STAT_PUT,
      written.map(({ node, volume }) => [node.id, volume, '', bodyHash(node.bodyMd), node.updatedAt]),
    );

    const writtenAt = new Date().toISOString();
    const quizLists = lastOfEach(batch.quizzes ?? [], (list) => list.nodeId);
    if (quizLists.length > 0) script.add(`DELETE FROM quiz WHERE node_id ${IN_JSON_LIST}`, inList(quizLists.map((list) => list.nodeId)));
    addJsonRows(script, QUIZ_UPSERT_ROW, quizLists.flatMap((list) => list.quizzes.map((quiz) => quizValues(quiz, writtenAt))));

    addJsonRows(script, TRANSLATION_UPSERT, lastOfEach(batch.translations ?? [], (t) => t.id).map(translationValues));
    if ((removed.translations ?? []).length > 0) script.add(`DELETE FROM node_translations WHERE id ${IN_JSON_LIST}`, inList(removed.translations ?? []));
    addJsonRows(script, ANNOTATION_UPSERT, lastOfEach(batch.annotations ?? [], (a) => a.id).map(annotationValues));
    if ((removed.annotations ?? []).length > 0) script.add(`DELETE FROM annotations WHERE id ${IN_JSON_LIST}`, inList(removed.annotations ?? []));

    const answers = lastOfEach(batch.reviewLog ?? [], (list) => list.nodeId);
    if (answers.length > 0) {
      script.add(`DELETE FROM review_log WHERE node_id ${IN_JSON_LIST}`, inList(answers.map((list) => list.nodeId)));
      addJsonRows(script, REVIEW_ROW, answers.flatMap((list) => list.entries.map(reviewValues)));
    }

    const versions = batch.versions ?? [];
    addJsonRows(script, VERSION_PUT, versions.map(versionValues));
    for (const nodeId of new Set(versions.map((version) => version.nodeId))) {
      script.add(
        'DELETE FROM node_versions WHERE node_id = $1 AND id NOT IN ' +
          '(SELECT id FROM node_versions WHERE node_id = $1 ORDER BY created_at DESC, id DESC LIMIT $2)',
        [nodeId, MAX_NODE_VERSIONS],
      );
    }

    addJsonRows(script, HISTORY_ROW, [
      ...lastOfEach(batch.dailyStats ?? [], (stat) => stat.id).map((stat) => [stat.id, 'dailyStat', JSON.stringify(stat)]),
      ...lastOfEach(batch.internalizedEvents ?? [], (event) => event.id).map((event) => [event.id, 'event', JSON.stringify(event)]),
    ]);
    if ((removed.internalizedEvents ?? []).length > 0) {
      script.add(`DELETE FROM internalize_history WHERE kind = 'event' AND id ${IN_JSON_LIST}`, inList(removed.internalizedEvents ?? []));
    }

    const gone = removed.tombstones ?? [];
    if (gone.length > 0) {
      script.add(
        'DELETE FROM tombstones WHERE EXISTS (SELECT 1 FROM json_each($1) AS k ' +
          "WHERE json_extract(k.value, '$[0]') = tombstones.kind AND json_extract(k.value, '$[1]') = tombstones.id)",
        [JSON.stringify(gone.map((key) => [key.kind, key.id]))],
      );
    }
    addJsonRows(
      script,
      TOMBSTONE_ROW,
      lastOfEach(batch.tombstones ?? [], (t) => `${t.kind}:${t.id}`).map((t) => [t.id, t.kind, t.deletedAt]),
    );
    // Volumes go once their pages have gone.
    if ((removed.trees ?? []).length > 0) script.add(`DELETE FROM trees WHERE id ${IN_JSON_LIST}`, inList(removed.trees ?? []));
    addSyncBookkeeping(script, batch.sync);
    return script.add('COMMIT');
  }
}
