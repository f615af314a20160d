// The desktop repository's pages: a row of `nodes` plus one Markdown file per
// page under the wiki root. Bodies are read on demand in batches; writes keep
// what another program changed in a page file, adopting it when only the file
// changed and keeping it in a conflict copy when both sides did.

import { DEFAULT_VOLUME_ID, mergeById } from '../../model/ids';
import type { Annotation, Quiz, Translation, WikiNode } from '../../model/types';
import {
  assertPageName,
  currentWindowLabel,
  hostAppInstance,
  hostLoadRoots,
  hostOpenWindows,
  hostPlatform,
  hostReadPages,
  hostStatPages,
  isPageName,
  PAGE_LOAD_ID,
  PageUnreadableError,
  type AppInstance,
  type ChangeNotice,
  type LoadRoots,
  type OpenWindows,
  type PageEntries,
  type PageRef,
  type ReadPages,
  type RepositoryFs,
  type RepositoryPlatform,
  type StatPages,
  type VaultRoots,
  type WindowLabel,
} from './platform';
import {
  beginPageWrite,
  deleteSteps,
  endPageWrite,
  oweRemoval,
  PageRestorePendingError,
  pendingBodies,
  pendingTarget,
  type PendingBody,
  ReadOnlyPageFileError,
  restorePreparing,
  stepExists,
} from './journal';
import {
  annotationFromRow,
  NODE_COLUMNS,
  NODE_UPSERT,
  nodeFromRow,
  nodeListReader,
  nodeValues,
  quizFromRow,
  translationFromRow,
  volumeOf,
  type Row,
} from './rows';
import { bodyHash, conflictCopyName, frontMatterParser, frontMatterWriter, joinWikiRoot, volumeFolder } from '../pageFile';
import type { IndexScope, NodeRecords, RowsById, RowsByIdRequest } from '../repository';
import { executeScript, SqlScript, type RepositoryDatabase, type SqlConnection } from '../sqlScript';
import { BodyNotLoadedError, isBodyUnloaded, markUnloaded, unloadedCopy, withoutMark } from '../bodyMark';

/** Ids per IN list. */
export const IN_LIST_SIZE = 500;
/** A condition's tail that matches the values of the JSON array given as `$1`, however many. */
export const IN_JSON_LIST = 'IN (SELECT value FROM json_each($1))';
/** Page references per host call. */
export const PAGE_BATCH_SIZE = 1000;

/** What a page record is read from. */
const INDEX_COLUMNS = NODE_COLUMNS.filter((column) => column !== 'md_path');

/** Columns of JSON lists, which a compact read hands over already read. */
const LIST_COLUMNS = ['tags', 'links', 'aliases', 'source_ids'];

/** The index is read in this many parts (a power of two: rows go by their rowid's low bits). */
const INDEX_PARTS = 4;

export function slices<T>(list: readonly T[], size: number): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < list.length; i += size) out.push(list.slice(i, i + size));
  return out;
}

export function byId<T extends { id: string }>(list: T[]): T[] {
  return list.sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
}

/** Later of two ISO times; `now` wins only when it is later than both, else the later plus 1 ms. */
export function laterTime(now: string, ...times: string[]): string {
  const nowMs = Date.parse(now);
  const latest = Math.max(...times.map((time) => Date.parse(time)).filter(Number.isFinite));
  if (!Number.isFinite(latest) || nowMs > latest) return now;
  return new Date(latest + 1).toISOString();
}

function isOlder(a: string, b: string): boolean {
  const [x, y] = [Date.parse(a), Date.parse(b)];
  return Number.isFinite(x) && Number.isFinite(y) ? x < y : a < b;
}

/** The body of a page file text as `read_wiki_pages` answers it ("" = no file). */
export function bodyOfText(text: string): string {
  return text === '' ? '' : frontMatterParser(text);
}

/** Raises the sequence number once and writes the marks with it. */
export function addSyncMarks(script: SqlScript, marks: { kind: string; treeId: string; nodeId: string }[]): void {
  if (marks.length === 0) return;
  script.add("INSERT INTO sync_meta (key, value) VALUES ('seq', 1) ON CONFLICT(key) DO UPDATE SET value = value + 1");
  script.add(
    'INSERT OR REPLACE INTO sync_mark (kind, tree_id, node_id, seq) SELECT json_extract(value, \'$[0]\'), ' +
      "json_extract(value, '$[1]'), json_extract(value, '$[2]'), (SELECT value FROM sync_meta WHERE key = 'seq') FROM json_each($1)",
    [JSON.stringify(marks.map((mark) => [mark.kind, mark.treeId, mark.nodeId]))],
  );
}

/** A stored summary path that names a file: absolute, or relative to the sources root. */
function isAbsolutePath(path: string): boolean {
  return /^[A-Za-z]:[\\/]/.test(path) || path.startsWith('\\\\') || path.startsWith('/');
}

/** Removes the pages' rows and every row that hangs on them, one statement per table. */
export function addPageRemovals(script: SqlScript, ids: readonly string[]): void {
  if (ids.length === 0) return;
  const list = JSON.stringify(ids);
  script.add(`DELETE FROM edges WHERE src_id ${IN_JSON_LIST} OR dst_id ${IN_JSON_LIST}`, [list]);
  for (const table of ['pending_links', 'quiz', 'review_log', 'node_versions', 'node_translations', 'annotations']) {
    script.add(`DELETE FROM ${table} WHERE ${table === 'pending_links' ? 'src_id' : 'node_id'} ${IN_JSON_LIST}`, [list]);
  }
  script.add(`DELETE FROM nodes WHERE id ${IN_JSON_LIST}`, [list]);
}

interface StatRow {
  id: string;
  tree_id: string;
  stat: string;
  body_hash: string | null;
  updated_at: string | null;
}

export const PAGE_STAT_PUT = 'INSERT OR REPLACE INTO page_stat (id, tree_id, stat, body_hash, updated_at) VALUES ($1, $2, $3, $4, $5)';

export class DesktopPageRepository {
  readonly loadRoots: LoadRoots;
  readonly readPages: ReadPages;
  readonly appInstance: AppInstance;
  readonly windowLabel: WindowLabel;
  readonly pageLoad: string;
  readonly statPages: StatPages;
  readonly openWindows: OpenWindows;
  protected readonly platform: RepositoryPlatform;

  protected dbPromise: Promise<RepositoryDatabase> | null = null;
  protected rootsPromise: Promise<VaultRoots> | null = null;
  readonly madeDirs = new Set<string>();
  readonly unloaded = new Set<string>();
  readonly known = new Set<string>();
  readonly baseBody = new Map<string, string>();
  /** Run and live file → the conflict copy holding the text a restore refused. */
  private readonly refusedCopies = new Map<string, string>();
  /** The restore count (`restoreCount`) when `baseBody` of the page was taken. */
  private readonly baseEpoch = new Map<string, number>();
  onWrite?: (notice: ChangeNotice) => void;
  onOutsideEdits?: (ids: string[]) => void;
  onRestorePending?: (paths: string[]) => void;
  onRestoreStarted?: () => void;
  onKnowledgeBaseReplaced?: (tookOver: boolean) => void;
  instance = '';
  readonly marks = new Map<string, number>();
  readonly unfinished = new Map<string, number>();
  readonly inflight = new Set<Promise<unknown>>();
  protected lookQueue: Promise<unknown> = Promise.resolve();

  /** Finishes or undoes restore runs left by others; supplied by the restore runs. */
  settleRuns?(db?: SqlConnection): Promise<string[]>;
  /** Carries out a committed run's file steps; supplied by the restore runs. */
  finishRun?(db: SqlConnection, runId: string): Promise<string[]>;

  constructor(
    loadRoots: LoadRoots = hostLoadRoots,
    readPages: ReadPages = hostReadPages,
    appInstance: AppInstance = hostAppInstance,
    windowLabel: WindowLabel = currentWindowLabel,
    pageLoad: string = PAGE_LOAD_ID,
    statPages: StatPages = hostStatPages,
    openWindows: OpenWindows = hostOpenWindows,
    platform: Partial<RepositoryPlatform> = {},
  ) {
    this.loadRoots = loadRoots;
    this.readPages = readPages;
    this.appInstance = appInstance;
    this.windowLabel = windowLabel;
    this.pageLoad = pageLoad;
    this.statPages = statPages;
    this.openWindows = openWindows;
    this.platform = { ...hostPlatform, ...platform };
  }

  protected get fs(): RepositoryFs {
    return this.platform.fs;
  }

  // ---- Opening ----

  /** The open database; the first call opens it, a failed opening stays failed. */
  db(): Promise<RepositoryDatabase> {
    this.dbPromise ??= this.init();
    return this.dbPromise;
  }

  async init(): Promise<RepositoryDatabase> {
    // The database, the vault's folders and the instance id are host calls that wait for nothing of each other.
    const [db, , instance] = await Promise.all([
      this.platform.openDatabase(),
      this.roots().then((roots) => Promise.all([this.ensureDir(roots.wikiRoot), this.ensureDir(roots.sourcesRoot)])),
      this.appInstance(),
    ]);
    this.instance = `${instance}|${this.windowLabel()}|${this.pageLoad}`;
    if (this.settleRuns) {
      try {
        await this.settleRuns(db);
      } catch (error) {
        console.warn('[restore] start-up check of interrupted restores failed', error);
      }
    }
    const active = await db.select("SELECT 1 AS x FROM trees WHERE status = 'active' LIMIT 1");
    if (active.length === 0) {
      const now = new Date().toISOString();
      await db.execute(
        "INSERT OR REPLACE INTO trees (id, name, status, created_at, updated_at, archived_at) VALUES ($1, '', 'active', $2, $2, NULL)",
        [DEFAULT_VOLUME_ID, now],
      );
    }
    return db;
  }

  // ---- Paths ----

  roots(): Promise<VaultRoots> {
    this.rootsPromise ??= this.loadRoots();
    return this.rootsPromise;
  }

  /** The volume's folder under the wiki root; refuses an id that is not a file name. */
  async volumeDir(volumeId: string): Promise<string> {
    assertPageName('volume', volumeId, 'use');
    return volumeFolder((await this.roots()).wikiRoot, volumeId);
  }

  /** The live page file. */
  async nodeFile(volumeId: string, pageId: string): Promise<string> {
    assertPageName('page', pageId, 'use');
    return joinWikiRoot(await this.volumeDir(volumeId), [`${pageId}.md`]);
  }

  /** Where an older program exported a source's summary; null when the stored path names no file. */
  async sourcesPath(stored: string): Promise<string | null> {
    if (!stored.endsWith('.md')) return null;
    if (isAbsolutePath(stored)) return stored;
    return joinWikiRoot((await this.roots()).sourcesRoot, stored.split('/'));
  }

  async ensureDir(folder: string): Promise<void> {
    if (this.madeDirs.has(folder)) return;
    if (!(await this.fs.exists(folder))) await this.fs.mkdir(folder, { recursive: true });
    this.madeDirs.add(folder);
  }

  // ---- Page texts ----

  /**
   * Page file texts in order, reading a committed restore's temp file where it still holds the newest text;
   * `known` is that restore's pending files when the caller read them already.
   */
  async readPageTexts(db: SqlConnection, refs: PageRef[], known?: Map<string, PendingBody>): Promise<PageEntries> {
    const pending = known ?? (await pendingBodies(db));
    const texts: PageEntries = [];
    for (const slice of slices(refs, PAGE_BATCH_SIZE)) texts.push(...(await this.readPages(slice)));
    if (pending.size === 0) return texts;
    const again: number[] = [];
    for (let i = 0; i < refs.length; i++) {
      const move = pending.get(refs[i][1]);
      if (!move) continue;
      try {
        texts[i] = await this.fs.readTextFile(move.temp);
      } catch {
        // Gone means the move happened meanwhile: the live file is the one to read.
        if (await this.fs.exists(move.temp).catch(() => true)) texts[i] = null;
        else again.push(i);
      }
    }
    if (again.length > 0) {
      const live = await this.readPages(again.map((i) => refs[i]));
      again.forEach((at, k) => (texts[at] = live[k] ?? null));
    }
    return texts;
  }

  // ---- Reading rows ----

  async nodeRows(): Promise<Row[]> {
    const db = await this.db();
    return db.select<Row>('SELECT * FROM nodes ORDER BY id');
  }

  /** Every row whose column is one of the ids, asked in slices. The table and column are ours, never input. */
  async rowsWhereIn(table: string, column: string, ids: readonly string[]): Promise<Row[]> {
    const unique = [...new Set(ids)];
    if (unique.length === 0) return [];
    const db = await this.db();
    const rows: Row[] = [];
    for (const slice of slices(unique, IN_LIST_SIZE)) {
      const placeholders = slice.map((_, i) => `$${i + 1}`).join(', ');
      rows.push(...(await db.select<Row>(`SELECT * FROM ${table} WHERE ${column} IN (${placeholders})`, slice)));
    }
    return rows;
  }

  rowsForNodes(table: string, ids: readonly string[]): Promise<Row[]> {
    return this.rowsWhereIn(table, 'node_id', ids);
  }

  markKnown(id: string): void {
    this.known.add(id);
    this.unloaded.delete(id);
  }

  /** An unloaded page for the store's index; ids whose body this object never had become unloaded. */
  protected indexPage(row: Row): WikiNode {
    return this.indexed(unloadedCopy(nodeFromRow(row)));
  }

  private indexed(page: WikiNode): WikiNode {
    if (!this.known.has(page.id)) this.unloaded.add(page.id);
    return page;
  }

  // ---- Loading pages ----

  async loadNodes(): Promise<WikiNode[]> {
    const db = await this.db();
    const rows = await db.select<Row>('SELECT * FROM nodes ORDER BY id');
    const texts = await this.readPageTexts(db, rows.map((row) => [volumeOf(row.tree_id), String(row.id)]));
    return rows.map((row, i) => {
      const text = texts[i];
      if (text === null || text === undefined) throw new PageUnreadableError(String(row.id));
      return nodeFromRow(row, bodyOfText(text));
    });
  }

  /**
   * Every page as an unloaded page, ordered by id. The rows come as value lists
   * with the column names once, without `md_path` (it follows from the ids): at
   * ten thousand pages a record per row with every column named was most of the
   * start. The table is read in its stored order and the parts merged here: in
   * id order the database looks each row up through the key's index. The parts
   * are asked at once, so the host reads one while the page takes in the one before.
   */
  async loadNodeIndex(scope?: IndexScope): Promise<WikiNode[]> {
    const db = await this.db();
    // The low bits of the rowid, unlike a remainder, also place a negative rowid in a part.
    let query = `SELECT ${INDEX_COLUMNS.join(', ')} FROM nodes WHERE (rowid & ${INDEX_PARTS - 1}) = $1`;
    const bound: unknown[] = [];
    if (scope) {
      // The volume as `volumeOf` reads it, so that the two scopes split the pages exactly.
      const volume = "CASE WHEN typeof(tree_id) = 'text' AND tree_id <> '' THEN tree_id ELSE $3 END";
      query += ` AND ${volume} ${'only' in scope ? 'IN' : 'NOT IN'} (SELECT value FROM json_each($2))`;
      bound.push(JSON.stringify('only' in scope ? scope.only : scope.except), DEFAULT_VOLUME_ID);
    }
    const parts = await Promise.all(
      Array.from({ length: INDEX_PARTS }, (_, part) =>
        db.selectLists(query, [part, ...bound], LIST_COLUMNS).then(({ columns, rows }) => {
          const read = nodeListReader(columns);
          // Each page is this read's own, so it is marked in place rather than copied.
          return rows.map((values) => this.indexed(markUnloaded(read(values))));
        }),
      ),
    );
    // A row another window wrote anew between two parts' reads can come in both.
    return mergeById(parts);
  }

  async loadBodies(ids: string[]): Promise<Map<string, string>> {
    const bodies = new Map<string, string>();
    if (ids.length === 0) return bodies;
    const db = await this.db();
    const volumes = new Map<string, string>();
    const lookUp = async () => {
      for (const slice of slices([...new Set(ids)], IN_LIST_SIZE)) {
        const placeholders = slice.map((_, i) => `$${i + 1}`).join(', ');
        const rows = await db.select<Row>(`SELECT id, tree_id FROM nodes WHERE id IN (${placeholders})`, slice);
        for (const row of rows) volumes.set(String(row.id), volumeOf(row.tree_id));
      }
    };
    // Counted before the texts are read: a restore in between makes them count as older, never newer.
    // Asked beside the volumes, as are a committed restore's pending files: at start a query asked
    // after them would wait behind the rest of the index.
    const [, epoch, pending] = await Promise.all([lookUp(), this.restoreCount(db), pendingBodies(db)]);
    const refs: PageRef[] = [...volumes].map(([id, volume]) => [volume, id]);
    const texts = await this.readPageTexts(db, refs, pending);
    refs.forEach(([, id], i) => {
      const text = texts[i];
      if (text === null || text === undefined) return;
      const body = bodyOfText(text);
      bodies.set(id, body);
      this.setBase(id, bodyHash(body), epoch);
      this.markKnown(id);
    });
    return bodies;
  }

  async loadRowsById(request: RowsByIdRequest): Promise<RowsById> {
    const [nodes, quizzes, translations, annotations] = await Promise.all([
      this.rowsWhereIn('nodes', 'id', request.nodes ?? []),
      this.rowsForNodes('quiz', request.quizNodes ?? []),
      this.rowsWhereIn('node_translations', 'id', request.translations ?? []),
      this.rowsWhereIn('annotations', 'id', request.annotations ?? []),
    ]);
    return {
      nodes: byId(nodes.map((row) => this.indexPage(row))),
      quizzes: byId(quizzes.map(quizFromRow)),
      translations: byId(translations.map(translationFromRow)),
      annotations: byId(annotations.map(annotationFromRow)),
    };
  }

  async loadNodeRecords(ids: string[]): Promise<NodeRecords> {
    if (ids.length === 0) return { quizzes: [], translations: [], annotations: [] };
    const [quizzes, translations, annotations] = await Promise.all([
      this.rowsForNodes('quiz', ids),
      this.rowsForNodes('node_translations', ids),
      this.rowsForNodes('annotations', ids),
    ]);
    return {
      quizzes: byId<Quiz>(quizzes.map(quizFromRow)),
      translations: byId<Translation>(translations.map(translationFromRow)),
      annotations: byId<Annotation>(annotations.map(annotationFromRow)),
    };
  }

  // ---- Tracked page writes ----

  writeMark(id: string): number {
    return this.marks.get(id) ?? 0;
  }

  writing(id: string): boolean {
    return (this.unfinished.get(id) ?? 0) > 0;
  }

  /** Resolves when every page write and restore running now has ended; failures are not its concern. */
  async idle(): Promise<void> {
    await Promise.allSettled([...this.inflight]);
  }

  /** Counts the write for `writeMark` and `writing`, and announces the page once it is written. */
  async pageWrite(id: string, work: () => Promise<void>): Promise<void> {
    this.marks.set(id, this.writeMark(id) + 1);
    this.unfinished.set(id, (this.unfinished.get(id) ?? 0) + 1);
    const running = work();
    this.inflight.add(running);
    try {
      await running;
      this.onWrite?.({ nodes: [id] });
    } finally {
      this.inflight.delete(running);
      const left = (this.unfinished.get(id) ?? 1) - 1;
      if (left > 0) this.unfinished.set(id, left);
      else this.unfinished.delete(id);
    }
  }

  upsertNode(page: WikiNode): Promise<void> {
    return this.pageWrite(page.id, () => this.writeMarked(page));
  }

  /** A page write under a mark in the database: a restore announced meanwhile waits for it before it commits. */
  private async writeMarked(page: WikiNode): Promise<void> {
    const db = await this.db();
    const token = await beginPageWrite(db, this.instance);
    try {
      await this.writeNode(page);
    } finally {
      await endPageWrite(db, token);
    }
  }

  deleteNode(id: string): Promise<void> {
    return this.pageWrite(id, () => this.removeMarked(id));
  }

  /** A delete under the same mark as a write: one that ran across a restore's commit could remove the restored file. */
  private async removeMarked(id: string): Promise<void> {
    const db = await this.db();
    const token = await beginPageWrite(db, this.instance);
    try {
      if ((await restorePreparing(db)) !== null) throw new PageRestorePendingError(id);
      await this.removeNode(id);
    } finally {
      await endPageWrite(db, token);
    }
  }

  // ---- Writing a page ----

  async writeNode(page: WikiNode): Promise<void> {
    const volume = volumeOf(page.treeId);
    // Ids reach here from backups, sync and agents: check them before they name a file.
    assertPageName('page', page.id);
    assertPageName('volume', volume);
    const marked = isBodyUnloaded(page);
    if (marked && page.bodyMd !== '') throw new BodyNotLoadedError(page.id);
    const db = await this.db();
    const epoch = await this.restoreCount(db);
    let node: WikiNode = { ...withoutMark(page), treeId: volume };
    const bodyAtHand = !marked && !(this.unloaded.has(page.id) && page.bodyMd === '');

    if (!bodyAtHand) {
      const [row] = await db.select<Row>('SELECT * FROM nodes WHERE id = $1', [page.id]);
      const rowVolume = row ? volumeOf(row.tree_id) : volume;
      if (row && rowVolume === volume) {
        const headerOnly = (n: WikiNode) => frontMatterWriter({ ...n, bodyMd: '' });
        if (headerOnly(nodeFromRow(row)) === headerOnly(node)) {
          // Nothing in the file would change.
          await db.execute(NODE_UPSERT, nodeValues(node));
          return;
        }
      }
      if (!isPageName(rowVolume)) throw new PageUnreadableError(page.id);
      const [text] = await this.readPageTexts(db, [[rowVolume, page.id]]);
      if (text === null || text === undefined) throw new PageUnreadableError(page.id);
      node = { ...node, bodyMd: bodyOfText(text) };
    } else {
      this.markKnown(page.id);
    }

    const dir = await this.volumeDir(volume);
    await this.ensureDir(dir);
    const live = await this.nodeFile(volume, page.id);
    // A restore replaces the page: a text written now would vanish under it.
    const preparing = await restorePreparing(db);
    if (preparing !== null) throw bodyAtHand ? await this.keepRefused(node, live, preparing) : new PageRestorePendingError(page.id, null, page.title);
    const target = await pendingTarget(db, page.id, live);
    // Moved files still to come: only a text made from the restored one may go into its temp file.
    if (target.write && !(await this.sawRestoredText(db, node, volume))) {
      throw bodyAtHand ? await this.keepRefused(node, live, target.runId ?? '') : new PageRestorePendingError(page.id, null, page.title);
    }
    let adopted = false;
    if (!target.write) {
      const guarded = await this.guardOutsideEdit(db, node, volume, live);
      node = guarded.node;
      adopted = guarded.adopted;
    }
    await deleteSteps(db, target.stale);

    const text = frontMatterWriter(node);
    try {
      if (target.write) {
        await this.fs.writeTextFile(target.write.temp, text);
        if (!(await stepExists(db, target.write.step))) {
          // The run moved its files meanwhile: the live file is the page now.
          await this.fs.writeTextFile(live, text);
          await this.fs.remove(target.write.temp).catch(() => {});
        }
      } else {
        await this.fs.writeTextFile(live, text);
      }
    } catch (error) {
      if (target.stale.length > 0 && target.runId) await oweRemoval(db, target.runId, live, page.id);
      // A file the user may not write is told apart from other failures, so callers can leave the page out.
      if (!target.write && (await this.fs.stat(live).catch(() => null))?.readonly) throw new ReadOnlyPageFileError(live, page.id, node.title);
      throw error;
    }

    await db.execute(NODE_UPSERT, nodeValues(node));
    // A restore announced while this was written replaces it.
    const announced = target.write ? null : await restorePreparing(db);
    if (announced !== null) throw bodyAtHand ? await this.keepRefused(node, live, announced) : new PageRestorePendingError(page.id, null, page.title);
    const written = bodyHash(node.bodyMd);
    if (!adopted) this.setBase(page.id, written, epoch);
    if (!target.write) await this.recordStamp(db, node, volume, written);
    // Not in place yet: its hash stands for the file the run will move there, as for the restore's own texts.
    else await db.execute(PAGE_STAT_PUT, [node.id, volume, '', written, node.updatedAt]);
    if (adopted) this.onOutsideEdits?.([page.id]);
  }

  /** How many whole-base restores this vault has committed, as the restores count them. */
  async restoreCount(db: SqlConnection): Promise<number> {
    const [row] = await db.select<{ value: number }>("SELECT value FROM sync_meta WHERE key = 'restored'");
    return Number(row?.value ?? 0);
  }

  /** The page text this window last saw, and when: later restores make it stale. */
  setBase(id: string, hash: string, epoch: number): void {
    this.baseBody.set(id, hash);
    this.baseEpoch.set(id, epoch);
  }

  /** Whether this window's idea of the page's text comes from before a restore replaced it. */
  private async baseBeforeRestore(db: SqlConnection, id: string): Promise<boolean> {
    if (!this.baseBody.has(id)) return false;
    return (this.baseEpoch.get(id) ?? 0) < (await this.restoreCount(db));
  }

  /** Whether the text was made from the restored one a committed run is still moving in (or is that text). */
  private async sawRestoredText(db: SqlConnection, node: WikiNode, volume: string): Promise<boolean> {
    const [text] = await this.readPageTexts(db, [[volume, node.id]]);
    if (text === null || text === undefined) return false;
    const restored = bodyHash(bodyOfText(text));
    return bodyHash(node.bodyMd) === restored || this.baseBody.get(node.id) === restored;
  }

  /**
   * Keeps a refused page text in a conflict copy beside the page; the error
   * names the copy. Later refusals of the page during the same run (an editor
   * saving as the user types) update that copy rather than add more.
   */
  private async keepRefused(node: WikiNode, live: string, runId: string): Promise<PageRestorePendingError> {
    const key = `${runId}\u0000${live}`;
    try {
      let copy = this.refusedCopies.get(key);
      if (copy === undefined || !(await this.fs.exists(copy))) {
        copy = await conflictCopyName(live, new Date(), (path) => this.fs.exists(path));
        this.refusedCopies.set(key, copy);
      }
      await this.fs.writeTextFile(copy, frontMatterWriter(node));
      return new PageRestorePendingError(node.id, copy, node.title);
    } catch (error) {
      console.warn('[persist] could not keep a page text refused during a restore', error);
      return new PageRestorePendingError(node.id, null, node.title);
    }
  }

  /** Remembers how the file looked after this write; a failure only means the next check reads it again. */
  protected async recordStamp(db: SqlConnection, node: WikiNode, volume: string, hash: string): Promise<void> {
    try {
      const [stamp] = await this.statPages([[volume, node.id]]);
      if (typeof stamp === 'string' && stamp !== '') await db.execute(PAGE_STAT_PUT, [node.id, volume, stamp, hash, node.updatedAt]);
    } catch {
      // Nothing recorded.
    }
  }

  /**
   * Decides what to write when the page file may have changed outside the
   * program since this window (or any window) last saw it.
   */
  async guardOutsideEdit(
    db: SqlConnection,
    node: WikiNode,
    volume: string,
    live: string,
  ): Promise<{ node: WikiNode; adopted: boolean }> {
    const keep = { node, adopted: false };
    const [row] = await db.select<{ updated_at: string }>('SELECT updated_at FROM nodes WHERE id = $1', [node.id]);
    if (!row) return keep;
    const [stat] = await db.select<StatRow>('SELECT * FROM page_stat WHERE id = $1', [node.id]);
    const recorded = stat && stat.body_hash !== null && stat.updated_at === row.updated_at ? stat.body_hash : null;
    const base = this.baseBody.get(node.id) ?? recorded;
    if (!base) return keep;

    let fresh: string | null = null;
    try {
      fresh = (await this.statPages([[volume, node.id]]))[0] ?? null;
    } catch {
      fresh = null;
    }
    let diskText: string | null | undefined;
    const readDisk = async (): Promise<string | null> => {
      if (diskText === undefined) diskText = (await this.readPageTexts(db, [[volume, node.id]]))[0] ?? null;
      return diskText;
    };

    // An unchanged stamp does not prove unchanged text: `cp -p` and `rsync -t`
    // keep the size and the modification time. The text is read and hashed, so
    // an edit under the same stamp is adopted or kept like any other.
    const text = await readDisk();
    if (text === null || (text === '' && !fresh)) return keep;
    const diskHash = bodyHash(bodyOfText(text));

    const ownHash = bodyHash(node.bodyMd);
    if (diskHash === base) {
      if (ownHash === diskHash && isOlder(node.updatedAt, row.updated_at)) return { node: { ...node, updatedAt: row.updated_at }, adopted: false };
      return keep;
    }
    // The file changed outside since it was last seen.
    if (ownHash === base || ownHash === diskHash) {
      const updatedAt = laterTime(new Date().toISOString(), node.updatedAt, row.updated_at);
      return { node: { ...node, bodyMd: bodyOfText(text), updatedAt }, adopted: true };
    }
    // Both sides changed. A restored text this window never saw stays, and this window's text goes beside it.
    if (await this.baseBeforeRestore(db, node.id)) throw await this.keepRefused(node, live, `restore ${await this.restoreCount(db)}`);
    // Else the other program's text goes beside the page, whole.
    const copy = await conflictCopyName(live, new Date(), (path) => this.fs.exists(path));
    await this.fs.writeTextFile(copy, text);
    return keep;
  }

  // ---- Deleting a page ----

  async removeNode(id: string): Promise<void> {
    const db = await this.db();
    const { runId } = await pendingTarget(db, id, null);
    const [row] = await db.select<Row>('SELECT tree_id FROM nodes WHERE id = $1', [id]);
    const script = new SqlScript().add('BEGIN IMMEDIATE');
    addPageRemovals(script, [id]);
    await executeScript(db, script.add('COMMIT'));
    this.onWrite?.({ reviewLog: [id] });

    // A row whose id cannot name a file has no file of its own to remove.
    const volume = row ? volumeOf(row.tree_id) : null;
    if (volume === null || !isPageName(volume) || !isPageName(id)) return;
    const live = await this.nodeFile(volume, id);
    if (runId) await oweRemoval(db, runId, live, id);
    await this.fs.remove(live).catch(() => {});
  }

  // ---- Outside edits ----

  /** Queues a check of the volume's page files (all volumes without one); resolves to the pages found changed. */
  markExternalEdits(volumeId?: string): Promise<number> {
    const run = this.lookQueue.then(() => this.lookForOutsideEdits(volumeId));
    this.lookQueue = run.catch(() => {});
    return run;
  }

  protected async lookForOutsideEdits(volumeId?: string): Promise<number> {
    const db = await this.db();
    const pages =
      volumeId === undefined
        ? await db.select<Row>('SELECT id, tree_id, updated_at FROM nodes ORDER BY id')
        : await db.select<Row>(
            volumeId === DEFAULT_VOLUME_ID
              ? "SELECT id, tree_id, updated_at FROM nodes WHERE tree_id = $1 OR tree_id = '' ORDER BY id"
              : 'SELECT id, tree_id, updated_at FROM nodes WHERE tree_id = $1 ORDER BY id',
            [volumeId],
          );
    if (pages.length === 0) return 0;
    const refs: PageRef[] = pages.map((row) => [volumeOf(row.tree_id), String(row.id)]);
    const stamps: PageEntries = [];
    for (const slice of slices(refs, PAGE_BATCH_SIZE)) stamps.push(...(await this.statPages(slice)));
    const statRows =
      volumeId === undefined
        ? await db.select<StatRow>('SELECT * FROM page_stat')
        : await db.select<StatRow>('SELECT * FROM page_stat WHERE tree_id = $1', [volumeId]);
    const recorded = new Map(statRows.map((row) => [row.id, row]));

    const changed: number[] = [];
    const toRead: number[] = [];
    refs.forEach(([, id], i) => {
      const stamp = stamps[i] ?? null;
      const rec = recorded.get(id);
      if (stamp === null || stamp !== rec?.stat) changed.push(i);
      if (stamp !== null && (stamp !== rec?.stat || rec?.body_hash === null || rec?.body_hash === undefined)) toRead.push(i);
    });
    if (changed.length === 0 && toRead.length === 0) return 0;

    const texts = await this.readPageTexts(
      db,
      toRead.map((i) => refs[i]),
    );
    const now = new Date().toISOString();
    const stampRows: unknown[][] = [];
    const edited: { id: string; volume: string; stamp: string; hash: string; from: string; to: string }[] = [];
    toRead.forEach((i, k) => {
      const [volume, id] = refs[i];
      const stamp = stamps[i] as string;
      const text = texts[k] ?? null;
      const rowUpdatedAt = String(pages[i].updated_at);
      if (text === null || (text === '' && stamp === '')) {
        stampRows.push([id, volume, stamp, null, null]);
        return;
      }
      const hash = bodyHash(bodyOfText(text));
      const rec = recorded.get(id);
      if (rec && rec.body_hash !== null && rec.body_hash !== hash && rec.updated_at === rowUpdatedAt) {
        edited.push({ id, volume, stamp, hash, from: rowUpdatedAt, to: laterTime(now, rowUpdatedAt) });
      } else {
        stampRows.push([id, volume, stamp, hash, rowUpdatedAt]);
      }
    });

    const script = new SqlScript().add('BEGIN IMMEDIATE');
    addSyncMarks(
      script,
      changed.map((i) => ({ kind: 'n', treeId: refs[i][0], nodeId: refs[i][1] })),
    );
    script.addRows('INSERT OR REPLACE INTO page_stat (id, tree_id, stat, body_hash, updated_at) VALUES (?, ?, ?, ?, ?)', stampRows);
    for (const page of edited) {
      // Only when no window wrote the page since: its write is newer than the file.
      script.add('UPDATE nodes SET updated_at = $1 WHERE id = $2 AND updated_at = $3', [page.to, page.id, page.from]);
      script.add('INSERT OR REPLACE INTO page_stat (id, tree_id, stat, body_hash, updated_at) SELECT $1, $2, $3, $4, $5 WHERE changes() > 0', [
        page.id,
        page.volume,
        page.stamp,
        page.hash,
        page.to,
      ]);
    }
    script.add('COMMIT');
    if (script.statements.length > 2) await executeScript(db, script);
    if (edited.length > 0) this.onOutsideEdits?.(edited.map((page) => page.id));
    return changed.length;
  }
}
