// The desktop repository: the local database `zemro.db` plus one Markdown file
// per page. Pages, their files and outside edits are in pages.ts;
// here are the record tables, the desktop's own tables and the sync's reads.
// Every write that other windows must reload is announced through `onWrite`
// after its statements succeeded.

import { shardIndex } from '../../cloud/shard';
import { DEFAULT_VOLUME_ID } from '../../model/ids';
import { isPlainObject } from '../../model/values';
import type {
  ActionLogEntry,
  Annotation,
  DailyStat,
  InternalizedEvent,
  NodeVersion,
  Quiz,
  ReviewLogEntry,
  Source,
  Tombstone,
  Translation,
  Volume,
  WikiNode,
} from '../../model/types';
import { InvalidRecordIdError, isPageName, PageUnreadableError, type ChangeNotice, type PageRef } from './platform';
import { addSyncBookkeeping, DesktopBatchRepository, MAX_NODE_VERSIONS } from './batch';
import { addSyncMarks, bodyOfText, byId } from './pages';
import {
  ACTION_LOG_PUT,
  actionLogFromRow,
  actionLogValues,
  agentInboxFromRow,
  ANNOTATION_UPSERT,
  annotationFromRow,
  annotationValues,
  fileAnnotationFromRow,
  fileVersionFromRow,
  nodeFromRow,
  parseJson,
  pdfAnnotationFromRow,
  QUIZ_UPSERT_ROW,
  quizFromRow,
  quizValues,
  reviewEntryFromRow,
  SOURCE_UPSERT,
  sourceFromRow,
  sourceValues,
  tombstoneFromRow,
  TRANSLATION_UPSERT,
  translationFromRow,
  translationValues,
  TREE_UPSERT,
  treeFromRow,
  treeValues,
  VERSION_PUT,
  versionFromRow,
  versionValues,
  volumeOf,
  type AgentChatContent,
  type AgentChatRecord,
  type AgentChatSummary,
  type AgentInboxRecord,
  type FileAnnotation,
  type FileVersion,
  type PdfAnnotation,
  type Row,
} from './rows';
import type {
  ExportedReviewEntry,
  NodeRecords,
  Repository,
  StoredEdge,
  SyncExportRequest,
  SyncExportRows,
  SyncAgreement,
  SyncBaseRecord,
  SyncBookkeeping,
  SyncMarkKey,
  SyncMarksAfter,
  TombstoneKey,
} from '../repository';
import { executeScript, SqlScript, type SqlConnection } from '../sqlScript';
import { ChatItemRows } from './chatItems';
import { oweRemoval, pendingBodies, pendingTarget, type PendingBody, type PendingTarget } from './journal';
import { RestoreRuns, type KnowledgeBaseInput } from './restore';

export { MAX_NODE_VERSIONS };

type HistoryKind = 'dailyStat' | 'event';

/** The reason shown for an agent message whose stored payload does not parse. */
export const UNREADABLE_PAYLOAD = 'payload is not valid JSON';

/** A path and everything below it: equal to it, or it and a slash and more. Exact, so "%" and "_" are plain characters. */
const COVERED_PATH = '(path = $2 OR substr(path, 1, length($2) + 1) = $2 || \'/\')';

export class DesktopRepository extends DesktopBatchRepository implements Repository {
  protected notify(notice: ChangeNotice): void {
    this.onWrite?.(notice);
  }

  // ---- Restore runs ----

  private restoreRuns?: RestoreRuns;

  /** The journalled whole-base replacements of this repository. */
  get restores(): RestoreRuns {
    this.restoreRuns ??= new RestoreRuns(this, this.fs);
    return this.restoreRuns;
  }

  /** Replaces the whole knowledge base as one restore run that survives a crash half way. */
  replaceKnowledgeBase(kb: KnowledgeBaseInput): Promise<void> {
    return this.restores.replaceKnowledgeBase(kb);
  }

  override settleRuns(db?: SqlConnection): Promise<string[]> {
    return this.restores.settleRuns(db);
  }

  stillWaiting(paths: string[]): Promise<string[]> {
    return this.restores.stillWaiting(paths);
  }

  override finishRun(db: SqlConnection, runId: string): Promise<string[]> {
    return this.restores.finishRun(db, runId);
  }

  journalWaiting(db: SqlConnection, runId?: string): Promise<string[]> {
    return this.restores.journalWaiting(db, runId);
  }

  pendingBodies(db: SqlConnection): Promise<Map<string, PendingBody>> {
    return pendingBodies(db);
  }

  pendingTarget(db: SqlConnection, pageId: string, live: string | null): Promise<PendingTarget> {
    return pendingTarget(db, pageId, live);
  }

  oweRemoval(db: SqlConnection, runId: string, file: string, pageId: string): Promise<void> {
    return oweRemoval(db, runId, file, pageId);
  }

  // ---- Volumes, sources, edges ----

  async loadTrees(): Promise<Volume[]> {
    const db = await this.db();
    return (await db.select<Row>('SELECT * FROM trees ORDER BY id')).map(treeFromRow);
  }

  async upsertTree(volume: Volume): Promise<void> {
    // A volume id becomes a folder name; one that cannot is refused before it is stored.
    if (!isPageName(volume.id)) throw new InvalidRecordIdError('volume', volume.id);
    const db = await this.db();
    await db.execute(TREE_UPSERT, treeValues(volume));
    this.notify({ trees: true });
  }

  async deleteTree(id: string): Promise<void> {
    const db = await this.db();
    await db.execute('DELETE FROM trees WHERE id = $1', [id]);
    this.notify({ trees: true });
    if (!isPageName(id)) return;
    const folder = await this.volumeDir(id);
    this.madeDirs.delete(folder);
    // Only an empty folder goes.
    await this.fs.remove(folder).catch(() => {});
  }

  async loadSources(): Promise<Source[]> {
    const db = await this.db();
    return (await db.select<Row>('SELECT * FROM sources ORDER BY id')).map(sourceFromRow);
  }

  async upsertSource(source: Source): Promise<void> {
    const db = await this.db();
    const [stored] = await db.select<{ summary_md_path: string }>('SELECT summary_md_path FROM sources WHERE id = $1', [source.id]);
    await db.execute(SOURCE_UPSERT, sourceValues(source, stored?.summary_md_path ?? ''));
  }

  async sourceFilePath(id: string): Promise<string | null> {
    const db = await this.db();
    const [row] = await db.select<{ summary_md_path: string }>('SELECT summary_md_path FROM sources WHERE id = $1', [id]);
    return row ? this.sourcesPath(String(row.summary_md_path ?? '')) : null;
  }

  async deleteSource(id: string): Promise<void> {
    const db = await this.db();
    const file = await this.sourceFilePath(id);
    await db.execute('DELETE FROM sources WHERE id = $1', [id]);
    if (file) await this.fs.remove(file).catch(() => {});
  }

  async loadEdges(): Promise<StoredEdge[]> {
    const db = await this.db();
    const rows = await db.select<Row>('SELECT src_id, dst_id, type FROM edges');
    return rows.map((row) => ({ srcId: String(row.src_id), dstId: String(row.dst_id), type: String(row.type) }));
  }

  // ---- Quizzes, translations, annotations, review log ----

  async loadQuizzes(): Promise<Quiz[]> {
    const db = await this.db();
    return (await db.select<Row>('SELECT * FROM quiz ORDER BY id')).map(quizFromRow);
  }

  /** One transaction: a failure half-way leaves the old quizzes. */
  async replaceNodeQuizzes(nodeId: string, quizzes: Quiz[]): Promise<void> {
    const db = await this.db();
    const writtenAt = new Date().toISOString();
    const script = new SqlScript().add('BEGIN IMMEDIATE').add('DELETE FROM quiz WHERE node_id = $1', [nodeId]);
    script.addRows(
      QUIZ_UPSERT_ROW,
      quizzes.map((quiz) => quizValues(quiz, writtenAt)),
    );
    script.add('COMMIT');
    await executeScript(db, script);
    this.notify({ quizzes: [nodeId] });
  }

  async loadTranslations(): Promise<Translation[]> {
    const db = await this.db();
    return (await db.select<Row>('SELECT * FROM node_translations ORDER BY id')).map(translationFromRow);
  }

  async upsertTranslation(translation: Translation): Promise<void> {
    const db = await this.db();
    await db.execute(TRANSLATION_UPSERT, translationValues(translation));
    this.notify({ translations: [translation.id] });
  }

  async deleteTranslation(id: string): Promise<void> {
    const db = await this.db();
    await db.execute('DELETE FROM node_translations WHERE id = $1', [id]);
    this.notify({ translations: [id] });
  }

  async loadAnnotations(): Promise<Annotation[]> {
    const db = await this.db();
    return (await db.select<Row>('SELECT * FROM annotations ORDER BY id')).map(annotationFromRow);
  }

  async upsertAnnotation(annotation: Annotation): Promise<void> {
    const db = await this.db();
    await db.execute(ANNOTATION_UPSERT, annotationValues(annotation));
    this.notify({ annotations: [annotation.id] });
  }

  async deleteAnnotation(id: string): Promise<void> {
    const db = await this.db();
    await db.execute('DELETE FROM annotations WHERE id = $1', [id]);
    this.notify({ annotations: [id] });
  }

  async loadReviewLog(): Promise<ReviewLogEntry[]> {
    const db = await this.db();
    return (await db.select<Row>('SELECT * FROM review_log ORDER BY id')).map(reviewEntryFromRow);
  }

  async loadReviewLogFor(ids: string[]): Promise<ReviewLogEntry[]> {
    const rows = await this.rowsForNodes('review_log', ids);
    return rows.sort((a, b) => Number(a.id) - Number(b.id)).map(reviewEntryFromRow);
  }

  async appendReviewLog(entry: ReviewLogEntry): Promise<void> {
    const db = await this.db();
    await db.execute('INSERT INTO review_log (node_id, quiz_id, reviewed_at, correct) VALUES ($1, $2, $3, $4)', [
      entry.nodeId,
      entry.quizId,
      entry.reviewedAt,
      entry.correct === true ? 1 : 0,
    ]);
    this.notify({ reviewLog: [entry.nodeId] });
  }

  async deleteReviewLogForQuiz(quizId: string): Promise<void> {
    const db = await this.db();
    const pages = this.onWrite
      ? (await db.select<{ node_id: string }>('SELECT DISTINCT node_id FROM review_log WHERE quiz_id = $1', [quizId])).map((row) =>
          String(row.node_id),
        )
      : [];
    await db.execute('DELETE FROM review_log WHERE quiz_id = $1', [quizId]);
    if (pages.length > 0) this.notify({ reviewLog: pages });
  }

  async deleteReviewLogForNode(nodeId: string): Promise<void> {
    const db = await this.db();
    await db.execute('DELETE FROM review_log WHERE node_id = $1', [nodeId]);
    this.notify({ reviewLog: [nodeId] });
  }

  // ---- The sync's agreed copy ----

  async loadSyncBase(parts: readonly string[]): Promise<SyncBaseRecord[]> {
    if (parts.length === 0) return [];
    const db = await this.db();
    const rows = await db.select<Row>('SELECT part, hash, json FROM sync_base WHERE part IN (SELECT value FROM json_each($1))', [JSON.stringify(parts)]);
    return rows.map((row) => ({ part: String(row.part), hash: String(row.hash), json: String(row.json) }));
  }

  async putSyncBase(rows: readonly SyncBaseRecord[]): Promise<void> {
    await this.putSyncBookkeeping({ base: [...rows] });
  }

  async loadSyncAgreement(account: string): Promise<SyncAgreement | null> {
    const db = await this.db();
    const [row] = await db.select<Row>('SELECT head, repush, behind FROM sync_head WHERE account = $1', [account]);
    if (!row) return null;
    const repush = parseJson(row.repush);
    const behind = parseJson(row.behind);
    return {
      account,
      head: typeof row.head === 'string' ? row.head : null,
      repush: Array.isArray(repush) ? repush.filter((name): name is string => typeof name === 'string') : [],
      behind: isPlainObject(behind) ? Object.fromEntries(Object.entries(behind).filter((entry): entry is [string, string] => typeof entry[1] === 'string')) : {},
    };
  }

  async putSyncBookkeeping(entry: SyncBookkeeping): Promise<void> {
    const script = new SqlScript().add('BEGIN IMMEDIATE');
    if (!addSyncBookkeeping(script, entry)) return;
    await executeScript(await this.db(), script.add('COMMIT'));
  }

  // ---- Tombstones and history ----

  async loadTombstones(): Promise<Tombstone[]> {
    const db = await this.db();
    return (await db.select<Row>('SELECT id, kind, deleted_at FROM tombstones')).map(tombstoneFromRow);
  }

  async putTombstone(tombstone: Tombstone): Promise<void> {
    const db = await this.db();
    await db.execute('INSERT OR REPLACE INTO tombstones (id, kind, deleted_at) VALUES ($1, $2, $3)', [
      tombstone.id,
      tombstone.kind,
      tombstone.deletedAt,
    ]);
  }

  async clearTombstones(): Promise<void> {
    const db = await this.db();
    await db.execute('DELETE FROM tombstones');
  }

  async deleteTombstones(keys: TombstoneKey[]): Promise<void> {
    const db = await this.db();
    for (const key of keys) await db.execute('DELETE FROM tombstones WHERE kind = $1 AND id = $2', [key.kind, key.id]);
  }

  /** The records of one kind, ordered by id; a row whose JSON does not parse is left out. */
  async loadHistory<T>(kind: HistoryKind): Promise<T[]> {
    const db = await this.db();
    const rows = await db.select<{ json: string }>('SELECT json FROM internalize_history WHERE kind = $1 ORDER BY id', [kind]);
    const records: T[] = [];
    for (const row of rows) {
      const record = parseJson(row.json);
      if (record !== undefined) records.push(record as T);
    }
    return records;
  }

  async putHistory(kind: HistoryKind, id: string, record: unknown): Promise<void> {
    const db = await this.db();
    await db.execute(
      'INSERT INTO internalize_history (id, kind, json) VALUES ($1, $2, $3) ON CONFLICT(kind, id) DO UPDATE SET json = excluded.json',
      [id, kind, JSON.stringify(record)],
    );
  }

  loadDailyStats(): Promise<DailyStat[]> {
    return this.loadHistory<DailyStat>('dailyStat');
  }

  loadInternalizedEvents(): Promise<InternalizedEvent[]> {
    return this.loadHistory<InternalizedEvent>('event');
  }

  upsertDailyStat(stat: DailyStat): Promise<void> {
    return this.putHistory('dailyStat', stat.id, stat);
  }

  async putInternalizedEvents(events: InternalizedEvent[]): Promise<void> {
    for (const event of events) await this.putHistory('event', event.id, event);
  }

  async deleteInternalizedEvents(ids: string[]): Promise<void> {
    const db = await this.db();
    for (const id of ids) await db.execute("DELETE FROM internalize_history WHERE kind = 'event' AND id = $1", [id]);
  }

  async clearInternalizeHistory(): Promise<void> {
    const db = await this.db();
    await db.execute("DELETE FROM internalize_history WHERE kind IN ('dailyStat', 'event')");
  }

  // ---- Page versions and the action log ----

  /** The version and the pruning to the page's newest ten go in one transaction. */
  async addNodeVersion(version: NodeVersion): Promise<void> {
    const db = await this.db();
    const script = new SqlScript().add('BEGIN IMMEDIATE').add(VERSION_PUT, versionValues(version));
    script.add(
      'DELETE FROM node_versions WHERE node_id = $1 AND id NOT IN ' +
        '(SELECT id FROM node_versions WHERE node_id = $1 ORDER BY created_at DESC, id DESC LIMIT $2)',
      [version.nodeId, MAX_NODE_VERSIONS],
    );
    script.add('COMMIT');
    await executeScript(db, script);
  }

  async listNodeVersions(nodeId: string): Promise<NodeVersion[]> {
    const db = await this.db();
    const rows = await db.select<Row>('SELECT * FROM node_versions WHERE node_id = $1 ORDER BY created_at DESC, id DESC LIMIT $2', [
      nodeId,
      MAX_NODE_VERSIONS,
    ]);
    return rows.map(versionFromRow);
  }

  async deleteNodeVersionsForNode(nodeId: string): Promise<void> {
    const db = await this.db();
    await db.execute('DELETE FROM node_versions WHERE node_id = $1', [nodeId]);
  }

  async putActionLog(entry: ActionLogEntry): Promise<void> {
    const db = await this.db();
    await db.execute(ACTION_LOG_PUT, actionLogValues(entry));
  }

  async listActionLog(volumeId: string): Promise<ActionLogEntry[]> {
    const db = await this.db();
    return (await db.select<Row>('SELECT * FROM action_log WHERE volume_id = $1 ORDER BY at DESC', [volumeId])).map(actionLogFromRow);
  }

  async deleteActionLog(id: string): Promise<void> {
    const db = await this.db();
    await db.execute('DELETE FROM action_log WHERE id = $1', [id]);
  }

  // ---- Agent inbox and chats ----

  /** Oldest first; an item whose payload does not parse is left out. */
  async loadAgentInbox(): Promise<AgentInboxRecord[]> {
    const db = await this.db();
    const rows = await db.select<Row>('SELECT * FROM agent_inbox ORDER BY created_at');
    return rows.map(agentInboxFromRow).filter((item): item is AgentInboxRecord => item !== null);
  }

  /** Pending items whose payload is no JSON: never applied, but shown so that the user can discard them. */
  async loadUnreadableAgentInbox(): Promise<{ id: string; source: string; reason: string }[]> {
    const db = await this.db();
    const rows = await db.select<Row>(
      "SELECT id, source FROM agent_inbox WHERE status = 'pending' AND NOT json_valid(payload) ORDER BY created_at",
    );
    return rows.map((row) => ({ id: String(row.id), source: String(row.source ?? ''), reason: UNREADABLE_PAYLOAD }));
  }

  async putAgentInbox(item: AgentInboxRecord): Promise<void> {
    const db = await this.db();
    await db.execute('INSERT OR REPLACE INTO agent_inbox (id, source, created_at, payload, status, reopened) VALUES ($1, $2, $3, $4, $5, $6)', [
      item.id,
      item.source,
      item.createdAt,
      JSON.stringify(item.payload),
      item.status ?? 'pending',
      item.reopened ? 1 : 0,
    ]);
    this.notify({ agentInbox: true });
  }

  /** Supersedes a pending item (payload null) or rewrites its payload; answers whether it was still pending. */
  async retirePendingAgentInbox(id: string, payload: unknown): Promise<boolean> {
    const db = await this.db();
    const result =
      payload === null
        ? await db.execute("UPDATE agent_inbox SET status = 'superseded' WHERE id = $1 AND status = 'pending'", [id])
        : await db.execute("UPDATE agent_inbox SET payload = $2 WHERE id = $1 AND status = 'pending'", [id, JSON.stringify(payload)]);
    const changed = result.rowsAffected > 0;
    if (changed) this.notify({ agentInbox: true });
    return changed;
  }

  async setAgentInboxStatus(id: string, status: AgentInboxRecord['status'], reopened = false): Promise<void> {
    const db = await this.db();
    // Once reopened, always reopened: the fact outlives this run of the program.
    await db.execute('UPDATE agent_inbox SET status = $2, reopened = max(reopened, $3) WHERE id = $1', [id, status, reopened ? 1 : 0]);
    this.notify(reopened ? { agentInbox: true, agentInboxReopened: [id] } : { agentInbox: true });
  }

  /** The workspace's chats with the provider (a chat without one is Claude's), most recently updated first. */
  async listAgentChats(workspace: string, provider = 'claude'): Promise<AgentChatSummary[]> {
    const db = await this.db();
    const rows = await db.select<Row>(
      "SELECT id, title, custom_title, updated_at FROM agent_chat WHERE workspace = $1 AND COALESCE(provider, 'claude') = $2 ORDER BY updated_at DESC",
      [workspace, provider],
    );
    return rows.map((row) => {
      const custom = typeof row.custom_title === 'string' && row.custom_title !== '' ? row.custom_title : null;
      return custom !== null
        ? { id: String(row.id), title: custom, named: true as const, updatedAt: String(row.updated_at) }
        : { id: String(row.id), title: String(row.title), updatedAt: String(row.updated_at) };
    });
  }

  async renameAgentChat(id: string, title: string): Promise<void> {
    const db = await this.db();
    const trimmed = title.trim();
    await db.execute('UPDATE agent_chat SET custom_title = $2 WHERE id = $1', [id, trimmed === '' ? null : trimmed]);
  }

  async loadAgentChat(id: string): Promise<AgentChatContent | null> {
    const db = await this.db();
    const [row] = await db.select<Row>('SELECT session_id, provider, items FROM agent_chat WHERE id = $1', [id]);
    if (!row) return null;
    const items = (await this.chatItems.load(db, id)) ?? parseJson(row.items);
    return {
      sessionId: typeof row.session_id === 'string' ? row.session_id : null,
      provider: typeof row.provider === 'string' ? row.provider : null,
      items: items === undefined ? [] : items,
    };
  }

  /** Each chat's items as this page last saved or loaded them, so that a save writes only what changed. */
  private chatItems = new ChatItemRows();

  /**
   * A chat that exists keeps its workspace, the user's name for it and its
   * creation time. Its items go to their own rows (chatItems.ts), only those
   * new or changed since the last save; the row's own list stays empty.
   */
  async putAgentChat(chat: AgentChatRecord): Promise<void> {
    const db = await this.db();
    const now = new Date().toISOString();
    const items = Array.isArray(chat.items) ? chat.items : [];
    await this.chatItems.save(db, chat.id, items, (script) =>
      script.add(
        'INSERT INTO agent_chat (id, workspace, title, custom_title, session_id, provider, items, created_at, updated_at) ' +
          "VALUES ($1, $2, $3, $4, $5, $6, '[]', $7, $7) ON CONFLICT(id) DO UPDATE SET title = excluded.title, " +
          "session_id = excluded.session_id, provider = excluded.provider, items = '[]', updated_at = excluded.updated_at",
        [chat.id, chat.workspace, chat.title, chat.customTitle ?? null, chat.sessionId ?? null, chat.provider ?? null, now],
      ),
    );
  }

  async deleteAgentChat(id: string): Promise<void> {
    const db = await this.db();
    await this.chatItems.remove(db, id);
    await db.execute('DELETE FROM agent_chat WHERE id = $1', [id]);
  }

  // ---- Workspace file versions and annotations ----

  async listFileVersions(workspace: string, path: string): Promise<FileVersion[]> {
    const db = await this.db();
    const rows = await db.select<Row>(
      'SELECT id, path, content, source, created_at FROM file_version WHERE workspace = $1 AND path = $2 ORDER BY created_at DESC, id DESC',
      [workspace, path],
    );
    return rows.map(fileVersionFromRow);
  }

  /** The version and the pruning to the newest `keep` go in one transaction. */
  async addFileVersion(workspace: string, version: FileVersion, keep: number): Promise<void> {
    const db = await this.db();
    const limit = Number.isFinite(keep) ? Math.max(0, Math.trunc(keep)) : 0;
    const script = new SqlScript().add('BEGIN IMMEDIATE');
    script.add('INSERT INTO file_version (id, workspace, path, content, source, created_at) VALUES ($1, $2, $3, $4, $5, $6)', [
      version.id,
      workspace,
      version.path,
      version.content,
      version.source ?? null,
      version.createdAt,
    ]);
    script.add(
      'DELETE FROM file_version WHERE workspace = $1 AND path = $2 AND id NOT IN ' +
        '(SELECT id FROM file_version WHERE workspace = $1 AND path = $2 ORDER BY created_at DESC, id DESC LIMIT $3)',
      [workspace, version.path, limit],
    );
    script.add('COMMIT');
    await executeScript(db, script);
  }

  async moveFileVersions(workspace: string, from: string, to: string): Promise<void> {
    const db = await this.db();
    await db.execute(`UPDATE file_version SET path = $3 || substr(path, length($2) + 1) WHERE workspace = $1 AND ${COVERED_PATH}`, [
      workspace,
      from,
      to,
    ]);
  }

  async deleteFileVersions(workspace: string, path: string): Promise<void> {
    const db = await this.db();
    await db.execute(`DELETE FROM file_version WHERE workspace = $1 AND ${COVERED_PATH}`, [workspace, path]);
  }

  /** Fails when a stored annotation's rectangles do not parse. */
  async listPdfAnnotations(fingerprint: string): Promise<PdfAnnotation[]> {
    const db = await this.db();
    const rows = await db.select<Row>('SELECT * FROM pdf_annotation WHERE fingerprint = $1 ORDER BY page, created_at, id', [fingerprint]);
    return rows.map(pdfAnnotationFromRow);
  }

  async putPdfAnnotation(a: PdfAnnotation): Promise<void> {
    const db = await this.db();
    await db.execute(
      'INSERT OR REPLACE INTO pdf_annotation (id, fingerprint, page, rects, quote, color, note, path, created_at, updated_at) ' +
        'VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)',
      [a.id, a.fingerprint, a.page, JSON.stringify(a.rects), a.quote, a.color, a.note ?? '', a.path ?? '', a.createdAt, a.updatedAt],
    );
  }

  async deletePdfAnnotation(id: string): Promise<void> {
    const db = await this.db();
    await db.execute('DELETE FROM pdf_annotation WHERE id = $1', [id]);
  }

  async listFileAnnotations(workspace: string, path: string): Promise<FileAnnotation[]> {
    const db = await this.db();
    const rows = await db.select<Row>('SELECT * FROM file_annotation WHERE workspace = $1 AND path = $2 ORDER BY created_at, id', [workspace, path]);
    return rows.map(fileAnnotationFromRow);
  }

  async putFileAnnotation(a: FileAnnotation): Promise<void> {
    const db = await this.db();
    await db.execute(
      'INSERT OR REPLACE INTO file_annotation (id, workspace, path, quote, prefix, suffix, color, note, created_at, updated_at) ' +
        'VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)',
      [a.id, a.workspace, a.path, a.quote, a.prefix ?? '', a.suffix ?? '', a.color, a.note ?? '', a.createdAt, a.updatedAt],
    );
  }

  async deleteFileAnnotation(id: string): Promise<void> {
    const db = await this.db();
    await db.execute('DELETE FROM file_annotation WHERE id = $1', [id]);
  }

  async deleteFileAnnotations(workspace: string, path: string): Promise<void> {
    const db = await this.db();
    await db.execute(`DELETE FROM file_annotation WHERE workspace = $1 AND ${COVERED_PATH}`, [workspace, path]);
  }

  async annotatedFiles(workspace: string): Promise<string[]> {
    const db = await this.db();
    const rows = await db.select<{ path: string }>('SELECT DISTINCT path FROM file_annotation WHERE workspace = $1 ORDER BY path', [workspace]);
    return rows.map((row) => String(row.path));
  }

  async moveFileAnnotations(workspace: string, from: string, to: string): Promise<void> {
    const db = await this.db();
    await db.execute(`UPDATE file_annotation SET path = $3 || substr(path, length($2) + 1) WHERE workspace = $1 AND ${COVERED_PATH}`, [
      workspace,
      from,
      to,
    ]);
  }

  // ---- Sync ----

  async loadSyncMarks(after: number): Promise<SyncMarksAfter> {
    const db = await this.db();
    const rows = await db.select<Row>('SELECT kind, tree_id, node_id, seq FROM sync_mark WHERE seq > $1 ORDER BY seq, kind, tree_id, node_id', [after]);
    const [pushed] = await db.select<{ value: number }>("SELECT value FROM sync_meta WHERE key = 'pushed'");
    return {
      marks: rows.map((row) => ({
        kind: String(row.kind) as SyncMarksAfter['marks'][number]['kind'],
        treeId: String(row.tree_id),
        nodeId: String(row.node_id),
        seq: Number(row.seq),
      })),
      pushedThrough: pushed ? Number(pushed.value) : 0,
    };
  }

  /** The pushed watermark only rises. */
  async markSyncPushed(seq: number): Promise<void> {
    await this.putSyncBookkeeping({ pushed: seq });
  }

  async markSync(marks: SyncMarkKey[]): Promise<void> {
    if (marks.length === 0) return;
    const db = await this.db();
    const script = new SqlScript().add('BEGIN IMMEDIATE');
    addSyncMarks(script, marks);
    await executeScript(db, script.add('COMMIT'));
  }

  /** The rows the sync must push: everything, or the wanted shards of each volume and optionally the orphans. */
  async exportSyncRows(request: SyncExportRequest): Promise<SyncExportRows> {
    const db = await this.db();
    let pageRows: Row[];
    if (request.all) {
      pageRows = await db.select<Row>('SELECT * FROM nodes ORDER BY id');
    } else {
      const chosen = new Map<string, Row>();
      for (const [volume, shards] of request.volumes) {
        const wanted = new Set(shards);
        const rows = await db.select<Row>(
          volume === DEFAULT_VOLUME_ID
            ? "SELECT * FROM nodes WHERE tree_id = $1 OR tree_id = '' ORDER BY id"
            : 'SELECT * FROM nodes WHERE tree_id = $1 ORDER BY id',
          [volume],
        );
        for (const row of rows) if (wanted.has(shardIndex(String(row.id)))) chosen.set(String(row.id), row);
      }
      pageRows = byId([...chosen.values()] as (Row & { id: string })[]);
    }
    const refs: PageRef[] = pageRows.map((row) => [volumeOf(row.tree_id), String(row.id)]);
    const texts = await this.readPageTexts(db, refs);
    const nodes: WikiNode[] = pageRows.map((row, i) => {
      const text = texts[i];
      if (text === null || text === undefined) throw new PageUnreadableError(String(row.id));
      return nodeFromRow(row, bodyOfText(text));
    });
    const asExported = (row: Row): ExportedReviewEntry => ({ key: Number(row.id), ...reviewEntryFromRow(row) });

    if (request.all) {
      const [quizzes, translations, annotations, reviewLog] = await Promise.all([
        this.loadQuizzes(),
        this.loadTranslations(),
        this.loadAnnotations(),
        db.select<Row>('SELECT * FROM review_log ORDER BY id'),
      ]);
      return { nodes, quizzes, translations, annotations, reviewLog: reviewLog.map(asExported) };
    }

    const ids = nodes.map((node) => node.id);
    const orphans = async (table: string): Promise<Row[]> =>
      request.orphans ? db.select<Row>(`SELECT * FROM ${table} WHERE node_id NOT IN (SELECT id FROM nodes) ORDER BY id`) : [];
    const records: NodeRecords = await this.loadNodeRecords(ids);
    const reviewRows = (await this.rowsForNodes('review_log', ids)).sort((a, b) => Number(a.id) - Number(b.id));
    return {
      nodes,
      quizzes: [...records.quizzes, ...(await orphans('quiz')).map(quizFromRow)],
      translations: [...records.translations, ...(await orphans('node_translations')).map(translationFromRow)],
      annotations: [...records.annotations, ...(await orphans('annotations')).map(annotationFromRow)],
      reviewLog: [...reviewRows, ...(await orphans('review_log'))].map(asExported),
    };
  }
}

