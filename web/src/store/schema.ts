// The local database: its tables and indexes, the column migrations that bring
// an older database up to date, the triggers that record every change for the
// cloud sync, and the version rule that runs them only when the texts changed.

import { fnv1a32 } from './pageFile';
import { executeScript, SqlScript, type SqlConnection } from './sqlScript';
import { errorText } from '../model/values';

/** The program's database file, `zemro.db` in its data folder. */
export const DATABASE_URL = 'sqlite:zemro.db';

export const SCHEMA_SQL = `
-- Pages. The body lives in the page file named by md_path.
CREATE TABLE IF NOT EXISTS nodes (
  id TEXT NOT NULL PRIMARY KEY,
  title TEXT NOT NULL,
  category_path TEXT NOT NULL,
  summary TEXT NOT NULL DEFAULT '',
  tags TEXT NOT NULL DEFAULT '[]',
  links TEXT NOT NULL DEFAULT '[]',
  aliases TEXT NOT NULL DEFAULT '[]',
  source_ids TEXT NOT NULL DEFAULT '[]',
  tree_id TEXT NOT NULL DEFAULT 't_0001',
  source_ref TEXT,
  md_path TEXT NOT NULL,
  provenance TEXT NOT NULL DEFAULT 'llm_unverified',
  locked INTEGER NOT NULL DEFAULT 0,
  flag TEXT NOT NULL DEFAULT 'none',
  r REAL NOT NULL DEFAULT 0.0,
  s REAL NOT NULL DEFAULT 1.0,
  d REAL NOT NULL DEFAULT 5.0,
  view_count INTEGER NOT NULL DEFAULT 0,
  last_reviewed_at TEXT,
  last_viewed_at TEXT,
  last_verified_at TEXT,
  prev_body_md TEXT,
  deleted_at TEXT,
  first_viewed_at TEXT,
  last_imported_at TEXT,
  sort_order INTEGER,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

-- Volumes; exactly one is active.
CREATE TABLE IF NOT EXISTS trees (
  id TEXT NOT NULL PRIMARY KEY,
  name TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'active',
  created_at TEXT NOT NULL,
  archived_at TEXT,
  updated_at TEXT,
  empty_categories TEXT NOT NULL DEFAULT '[]',
  category_order TEXT NOT NULL DEFAULT '{}',
  published_volume_id TEXT,
  activated_at TEXT,
  answered_days TEXT
);

CREATE TABLE IF NOT EXISTS edges (
  src_id TEXT NOT NULL,
  dst_id TEXT NOT NULL,
  type TEXT NOT NULL DEFAULT 'related',
  PRIMARY KEY (src_id, dst_id, type),
  FOREIGN KEY (src_id) REFERENCES nodes(id) ON DELETE CASCADE,
  FOREIGN KEY (dst_id) REFERENCES nodes(id) ON DELETE CASCADE
);

-- Links to titles that have no page yet.
CREATE TABLE IF NOT EXISTS pending_links (
  src_id TEXT NOT NULL,
  dst_title TEXT NOT NULL,
  PRIMARY KEY (src_id, dst_title),
  FOREIGN KEY (src_id) REFERENCES nodes(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS quiz (
  id TEXT NOT NULL PRIMARY KEY,
  node_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  prompt TEXT NOT NULL,
  answer TEXT NOT NULL,
  options TEXT,
  explanation TEXT,
  created_at TEXT NOT NULL,
  FOREIGN KEY (node_id) REFERENCES nodes(id) ON DELETE CASCADE
);

-- The row id is the order of answers.
CREATE TABLE IF NOT EXISTS review_log (
  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
  node_id TEXT NOT NULL,
  quiz_id TEXT,
  reviewed_at TEXT NOT NULL,
  correct INTEGER NOT NULL,
  FOREIGN KEY (node_id) REFERENCES nodes(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS sources (
  id TEXT NOT NULL PRIMARY KEY,
  imported_at TEXT NOT NULL,
  title TEXT,
  summary_md_path TEXT NOT NULL,
  summary TEXT NOT NULL DEFAULT '',
  refs TEXT NOT NULL DEFAULT '[]',
  created_at TEXT NOT NULL,
  updated_at TEXT,
  trace TEXT
);

CREATE TABLE IF NOT EXISTS tombstones (
  id TEXT NOT NULL,
  kind TEXT NOT NULL,
  deleted_at TEXT NOT NULL,
  PRIMARY KEY (kind, id)
);

-- Kept so that every database has the same table set; nothing reads it.
CREATE TABLE IF NOT EXISTS page_analysis (
  id TEXT NOT NULL PRIMARY KEY,
  node_id TEXT NOT NULL,
  mode TEXT NOT NULL,
  input_hash TEXT NOT NULL,
  prompt TEXT NOT NULL DEFAULT '',
  findings_json TEXT NOT NULL DEFAULT '[]',
  created_at TEXT NOT NULL,
  FOREIGN KEY (node_id) REFERENCES nodes(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS node_versions (
  id TEXT NOT NULL PRIMARY KEY,
  node_id TEXT NOT NULL,
  title TEXT NOT NULL DEFAULT '',
  summary TEXT NOT NULL DEFAULT '',
  body_md TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  source TEXT,
  intent TEXT,
  FOREIGN KEY (node_id) REFERENCES nodes(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS node_translations (
  id TEXT NOT NULL PRIMARY KEY,
  node_id TEXT NOT NULL,
  lang TEXT NOT NULL,
  summary TEXT NOT NULL DEFAULT '',
  body_md TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  FOREIGN KEY (node_id) REFERENCES nodes(id) ON DELETE CASCADE
);

-- The colour column arrives through the migrations.
CREATE TABLE IF NOT EXISTS annotations (
  id TEXT NOT NULL PRIMARY KEY,
  node_id TEXT NOT NULL,
  lang TEXT,
  quote TEXT NOT NULL,
  prefix TEXT NOT NULL DEFAULT '',
  suffix TEXT NOT NULL DEFAULT '',
  note TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  FOREIGN KEY (node_id) REFERENCES nodes(id) ON DELETE CASCADE
);

-- Daily stats and internalized events, each record whole as JSON.
CREATE TABLE IF NOT EXISTS internalize_history (
  id TEXT NOT NULL,
  kind TEXT NOT NULL,
  json TEXT NOT NULL,
  PRIMARY KEY (kind, id)
);

-- The journal of a whole-base restore; at most one run.
CREATE TABLE IF NOT EXISTS restore_run (
  id TEXT NOT NULL PRIMARY KEY,
  state TEXT NOT NULL,
  started_at TEXT NOT NULL,
  owner TEXT NOT NULL,
  lease_until TEXT NOT NULL,
  created_dirs TEXT NOT NULL,
  old_dirs TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS restore_step (
  run_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  src TEXT NOT NULL,
  dst TEXT,
  page_id TEXT NOT NULL,
  live_sig TEXT
);

-- Page writes running now, marked before they look for a restore (see beginPageWrite).
CREATE TABLE IF NOT EXISTS page_write (
  token TEXT NOT NULL PRIMARY KEY,
  owner TEXT NOT NULL,
  started_at INTEGER NOT NULL
);

-- One entry per handled inbox message, with the inverses of what it applied.
CREATE TABLE IF NOT EXISTS action_log (
  id TEXT NOT NULL PRIMARY KEY,
  volume_id TEXT NOT NULL,
  at INTEGER NOT NULL,
  source TEXT NOT NULL DEFAULT '',
  intent TEXT,
  envelope_type TEXT NOT NULL,
  inverses_json TEXT NOT NULL DEFAULT '[]',
  kind TEXT NOT NULL DEFAULT 'accept',
  item TEXT,
  applied TEXT,
  items TEXT
);

CREATE TABLE IF NOT EXISTS agent_inbox (
  id TEXT NOT NULL PRIMARY KEY,
  source TEXT NOT NULL,
  created_at TEXT NOT NULL,
  payload TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'pending',
  -- 1 once the user undid the message: it is never imported by itself again.
  reopened INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS agent_chat (
  id TEXT NOT NULL PRIMARY KEY,
  workspace TEXT NOT NULL,
  title TEXT NOT NULL,
  custom_title TEXT,
  session_id TEXT,
  provider TEXT,
  items TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

-- A chat's transcript items, one row each in the order of pos (chats saved
-- before hold theirs in agent_chat.items until saved again).
CREATE TABLE IF NOT EXISTS agent_chat_item (
  chat_id TEXT NOT NULL,
  key TEXT NOT NULL,
  pos INTEGER NOT NULL,
  item TEXT NOT NULL,
  PRIMARY KEY (chat_id, key)
);

-- Earlier texts of workspace files.
CREATE TABLE IF NOT EXISTS file_version (
  id TEXT NOT NULL PRIMARY KEY,
  workspace TEXT NOT NULL,
  path TEXT NOT NULL,
  content TEXT NOT NULL,
  source TEXT,
  created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS pdf_annotation (
  id TEXT NOT NULL PRIMARY KEY,
  fingerprint TEXT NOT NULL,
  page INTEGER NOT NULL,
  rects TEXT NOT NULL,
  quote TEXT NOT NULL,
  color TEXT NOT NULL,
  note TEXT NOT NULL DEFAULT '',
  path TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS file_annotation (
  id TEXT NOT NULL PRIMARY KEY,
  workspace TEXT NOT NULL,
  path TEXT NOT NULL,
  quote TEXT NOT NULL,
  prefix TEXT NOT NULL DEFAULT '',
  suffix TEXT NOT NULL DEFAULT '',
  color TEXT NOT NULL,
  note TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

-- What changed since the cloud sync last pushed, one row per changed piece.
CREATE TABLE IF NOT EXISTS sync_mark (
  kind TEXT NOT NULL,
  tree_id TEXT NOT NULL DEFAULT '',
  node_id TEXT NOT NULL DEFAULT '',
  seq INTEGER NOT NULL,
  PRIMARY KEY (kind, tree_id, node_id)
);

CREATE TABLE IF NOT EXISTS sync_meta (
  key TEXT NOT NULL PRIMARY KEY,
  value INTEGER NOT NULL
);

-- What this device and the cloud last agreed on, per sync part: the part's hash and what the merge needs of it.
CREATE TABLE IF NOT EXISTS sync_base (
  part TEXT NOT NULL PRIMARY KEY,
  hash TEXT NOT NULL,
  json TEXT NOT NULL
);

-- The head this device last agreed with per account and the parts to push again; written with the rows they stand for.
CREATE TABLE IF NOT EXISTS sync_head (
  account TEXT NOT NULL PRIMARY KEY,
  head TEXT,
  repush TEXT NOT NULL DEFAULT '[]',
  behind TEXT NOT NULL DEFAULT '{}'
);

-- The stamp and body hash of each page file when this program last saw it.
CREATE TABLE IF NOT EXISTS page_stat (
  id TEXT NOT NULL PRIMARY KEY,
  tree_id TEXT NOT NULL,
  stat TEXT NOT NULL,
  body_hash TEXT,
  updated_at TEXT
);

CREATE INDEX IF NOT EXISTS idx_nodes_category ON nodes(category_path);
CREATE INDEX IF NOT EXISTS idx_nodes_flag ON nodes(flag);
CREATE INDEX IF NOT EXISTS idx_quiz_node ON quiz(node_id);
CREATE INDEX IF NOT EXISTS idx_review_node ON review_log(node_id);
CREATE INDEX IF NOT EXISTS idx_page_analysis_node ON page_analysis(node_id);
CREATE INDEX IF NOT EXISTS idx_node_versions_node ON node_versions(node_id);
CREATE INDEX IF NOT EXISTS idx_node_translations_node ON node_translations(node_id);
CREATE INDEX IF NOT EXISTS idx_annotations_node ON annotations(node_id);
CREATE INDEX IF NOT EXISTS idx_restore_step_run ON restore_step(run_id);
CREATE INDEX IF NOT EXISTS idx_action_log_volume ON action_log(volume_id, at);
CREATE INDEX IF NOT EXISTS idx_agent_chat_workspace ON agent_chat(workspace, updated_at);
CREATE INDEX IF NOT EXISTS idx_file_version_path ON file_version(workspace, path, created_at);
CREATE INDEX IF NOT EXISTS idx_pdf_annotation_doc ON pdf_annotation(fingerprint, page);
CREATE INDEX IF NOT EXISTS idx_file_annotation_file ON file_annotation(workspace, path);
CREATE INDEX IF NOT EXISTS idx_sync_mark_seq ON sync_mark(seq);
`;

function addColumn(table: string, column: string, definition: string): string {
  return `ALTER TABLE ${table} ADD COLUMN ${column} ${definition}`;
}

/** In order; on a current database every column add except `annotations.color` meets an existing column. */
export const COLUMN_MIGRATIONS: readonly string[] = [
  addColumn('nodes', 'source_ids', "TEXT NOT NULL DEFAULT '[]'"),
  addColumn('sources', 'refs', "TEXT NOT NULL DEFAULT '[]'"),
  addColumn('sources', 'summary', "TEXT NOT NULL DEFAULT ''"),
  addColumn('nodes', 'tree_id', "TEXT NOT NULL DEFAULT 't_0001'"),
  'CREATE INDEX IF NOT EXISTS idx_nodes_tree ON nodes(tree_id)',
  addColumn('quiz', 'explanation', 'TEXT'),
  addColumn('nodes', 'view_count', 'INTEGER NOT NULL DEFAULT 0'),
  addColumn('nodes', 'aliases', "TEXT NOT NULL DEFAULT '[]'"),
  addColumn('nodes', 'last_verified_at', 'TEXT'),
  addColumn('nodes', 'prev_body_md', 'TEXT'),
  addColumn('sources', 'updated_at', 'TEXT'),
  addColumn('trees', 'updated_at', 'TEXT'),
  'UPDATE sources SET updated_at = imported_at WHERE updated_at IS NULL',
  'UPDATE trees SET updated_at = created_at WHERE updated_at IS NULL',
  addColumn('trees', 'empty_categories', "TEXT NOT NULL DEFAULT '[]'"),
  addColumn('nodes', 'deleted_at', 'TEXT'),
  addColumn('nodes', 'sort_order', 'INTEGER'),
  addColumn('trees', 'category_order', "TEXT NOT NULL DEFAULT '{}'"),
  addColumn('trees', 'published_volume_id', 'TEXT'),
  addColumn('trees', 'activated_at', 'TEXT'),
  addColumn('node_versions', 'source', 'TEXT'),
  addColumn('node_versions', 'intent', 'TEXT'),
  addColumn('action_log', 'kind', "TEXT NOT NULL DEFAULT 'accept'"),
  addColumn('action_log', 'item', 'TEXT'),
  addColumn('action_log', 'applied', 'TEXT'),
  addColumn('action_log', 'items', 'TEXT'),
  addColumn('annotations', 'color', "TEXT NOT NULL DEFAULT ''"),
  addColumn('nodes', 'first_viewed_at', 'TEXT'),
  addColumn('nodes', 'last_imported_at', 'TEXT'),
  addColumn('agent_chat', 'custom_title', 'TEXT'),
  addColumn('agent_chat', 'provider', 'TEXT'),
  addColumn('sources', 'trace', 'TEXT'),
  addColumn('trees', 'answered_days', 'TEXT'),
  addColumn('restore_step', 'live_sig', 'TEXT'),
  addColumn('page_stat', 'body_hash', 'TEXT'),
  addColumn('page_stat', 'updated_at', 'TEXT'),
  addColumn('agent_inbox', 'reopened', 'INTEGER NOT NULL DEFAULT 0'),
];

// ---- Change-tracking triggers ----

const SEQ = "(SELECT value FROM sync_meta WHERE key = 'seq')";
const UPSERT_MARK = 'ON CONFLICT(kind, tree_id, node_id) DO UPDATE SET seq = excluded.seq';
const RAISE_SEQ = "INSERT INTO sync_meta (key, value) VALUES ('seq', 1) ON CONFLICT(key) DO UPDATE SET value = value + 1";
const NOT_SUSPENDED = "NOT EXISTS (SELECT 1 FROM sync_meta WHERE key = 'suspend' AND value <> 0)";

function volumeOf(treeId: string): string {
  return `COALESCE(NULLIF(${treeId}, ''), 't_0001')`;
}

/** Mark n of the page row `row` (NEW or OLD). */
function pageRowMark(row: string): string {
  return `INSERT INTO sync_mark (kind, tree_id, node_id, seq) VALUES ('n', ${volumeOf(`${row}.tree_id`)}, ${row}.id, ${SEQ}) ${UPSERT_MARK}`;
}

/** Mark o of a page id, written only when rows still hang on that id. */
function childRowsMark(id: string): string {
  const hasRows = ['quiz', 'review_log', 'node_translations', 'annotations']
    .map((table) => `EXISTS (SELECT 1 FROM ${table} WHERE node_id = ${id})`)
    .join(' OR ');
  return `INSERT INTO sync_mark (kind, tree_id, node_id, seq) SELECT 'o', '', ${id}, ${SEQ} WHERE ${hasRows} ${UPSERT_MARK}`;
}

/** Mark n of the page `id` when it exists now, else mark o. */
function pageMark(id: string): string[] {
  return [
    `INSERT INTO sync_mark (kind, tree_id, node_id, seq) SELECT 'n', ${volumeOf('tree_id')}, id, ${SEQ} FROM nodes WHERE id = ${id} ${UPSERT_MARK}`,
    `INSERT INTO sync_mark (kind, tree_id, node_id, seq) SELECT 'o', '', ${id}, ${SEQ} WHERE NOT EXISTS (SELECT 1 FROM nodes WHERE id = ${id}) ${UPSERT_MARK}`,
  ];
}

const GLOBAL_MARK = `INSERT INTO sync_mark (kind, tree_id, node_id, seq) VALUES ('g', '', '', ${SEQ}) ${UPSERT_MARK}`;

/** Mark m of the volume named in a history record's JSON. */
function historyMark(json: string): string {
  const volume = `CASE WHEN json_valid(${json}) THEN CASE WHEN json_type(${json}, '$.treeId') = 'text' THEN json_extract(${json}, '$.treeId') ELSE '' END ELSE '' END`;
  return `INSERT INTO sync_mark (kind, tree_id, node_id, seq) VALUES ('m', ${volume}, '', ${SEQ}) ${UPSERT_MARK}`;
}

type Operation = 'insert' | 'update' | 'delete';

const TRIGGER_MARKS: ReadonlyArray<[string, Record<Operation, string[]>]> = [
  [
    'nodes',
    {
      insert: [pageRowMark('NEW'), childRowsMark('NEW.id')],
      update: [pageRowMark('OLD'), pageRowMark('NEW')],
      delete: [pageRowMark('OLD'), childRowsMark('OLD.id')],
    },
  ],
  ...['quiz', 'review_log', 'node_translations', 'annotations'].map(
    (table): [string, Record<Operation, string[]>] => [
      table,
      {
        insert: pageMark('NEW.node_id'),
        update: [...pageMark('OLD.node_id'), ...pageMark('NEW.node_id')],
        delete: pageMark('OLD.node_id'),
      },
    ],
  ),
  ...['trees', 'sources', 'tombstones'].map(
    (table): [string, Record<Operation, string[]>] => [
      table,
      { insert: [GLOBAL_MARK], update: [GLOBAL_MARK], delete: [GLOBAL_MARK] },
    ],
  ),
  [
    'internalize_history',
    {
      insert: [historyMark('NEW.json')],
      update: [historyMark('OLD.json'), historyMark('NEW.json')],
      delete: [historyMark('OLD.json')],
    },
  ],
];

function triggerStatements(): string[] {
  const statements: string[] = [];
  for (const [table, marks] of TRIGGER_MARKS) {
    for (const operation of ['insert', 'update', 'delete'] as const) {
      const name = `sync_${table}_${operation}`;
      const body = [RAISE_SEQ, ...marks[operation]].map((statement) => `  ${statement};`).join('\n');
      statements.push(`DROP TRIGGER IF EXISTS ${name}`);
      statements.push(
        `CREATE TRIGGER ${name} AFTER ${operation.toUpperCase()} ON ${table} FOR EACH ROW WHEN ${NOT_SUSPENDED}\nBEGIN\n${body}\nEND`,
      );
    }
  }
  return statements;
}

export const SYNC_TRIGGERS: readonly string[] = [
  "INSERT OR IGNORE INTO sync_meta (key, value) VALUES ('seq', 0)",
  "INSERT OR IGNORE INTO sync_meta (key, value) VALUES ('pushed', 0)",
  "INSERT OR IGNORE INTO sync_meta (key, value) VALUES ('suspend', 0)",
  ...triggerStatements(),
  // The first installation counts the whole knowledge base as changed once.
  `INSERT OR REPLACE INTO sync_mark (kind, tree_id, node_id, seq) SELECT 'all', '', '', COALESCE(${SEQ}, 0) + 1 WHERE NOT EXISTS (SELECT 1 FROM sync_meta WHERE key = 'installed')`,
  "UPDATE sync_meta SET value = value + 1 WHERE key = 'seq' AND NOT EXISTS (SELECT 1 FROM sync_meta WHERE key = 'installed')",
  "INSERT OR IGNORE INTO sync_meta (key, value) VALUES ('installed', 1)",
];

/** Derived from the three texts, so any change to them upgrades existing databases once. */
export const schemaVersion: number = (() => {
  const text = `${SCHEMA_SQL}\n${COLUMN_MIGRATIONS.join('\n')}\n${SYNC_TRIGGERS.join('\n')}`;
  return fnv1a32(text) | 0 || 1;
})();

/** The table and index statements of `SCHEMA_SQL`, without comments. */
export function schemaStatements(sql: string = SCHEMA_SQL): string[] {
  return sql
    .replace(/--[^\n]*/g, '')
    .split(';')
    .map((statement) => statement.trim())
    .filter((statement) => statement !== '');
}

const COLUMN_ADD = /^ALTER TABLE (\w+) ADD COLUMN (\w+) /;
const TABLE_TEXT = /^CREATE TABLE IF NOT EXISTS (\w+) \(([\s\S]*)\)$/;
const NOT_A_COLUMN = /^(PRIMARY|FOREIGN|UNIQUE|CHECK|CONSTRAINT)\b/i;

/** The columns each table statement of the schema text creates. */
function createdColumns(statements: readonly string[]): Map<string, Set<string>> {
  const tables = new Map<string, Set<string>>();
  for (const statement of statements) {
    const match = TABLE_TEXT.exec(statement);
    if (!match) continue;
    const columns = new Set<string>();
    let depth = 0;
    let start = 0;
    const body = match[2];
    for (let i = 0; i <= body.length; i++) {
      const ch = body[i];
      if (ch === '(') depth++;
      else if (ch === ')') depth--;
      else if ((ch === ',' && depth === 0) || i === body.length) {
        const part = body.slice(start, i).trim();
        if (part && !NOT_A_COLUMN.test(part)) columns.add(part.split(/\s/)[0]);
        start = i + 1;
      }
    }
    tables.set(match[1], columns);
  }
  return tables;
}

/**
 * The whole upgrade as one script, in one transaction: the table texts, the
 * migrations without the column adds that would meet an existing column, the
 * triggers and the version. Null when the present columns cannot be read.
 */
async function upgradeScript(db: SqlConnection): Promise<SqlScript | null> {
  let rows: { tbl: string; col: string }[];
  try {
    rows = await db.select<{ tbl: string; col: string }>(
      "SELECT m.name AS tbl, p.name AS col FROM sqlite_master AS m JOIN pragma_table_info(m.name) AS p WHERE m.type = 'table'",
    );
  } catch {
    return null;
  }
  const present = new Map<string, Set<string>>();
  for (const { tbl, col } of rows) {
    if (!present.has(tbl)) present.set(tbl, new Set());
    present.get(tbl)!.add(col);
  }
  const tables = schemaStatements();
  const created = createdColumns(tables);
  const script = new SqlScript().add('BEGIN IMMEDIATE');
  for (const statement of tables) script.add(statement);
  for (const statement of COLUMN_MIGRATIONS) {
    const add = COLUMN_ADD.exec(statement);
    if (add && (present.get(add[1]) ?? created.get(add[1]))?.has(add[2])) continue;
    script.add(statement);
  }
  for (const statement of SYNC_TRIGGERS) script.add(statement);
  return script.add(`PRAGMA user_version = ${schemaVersion}`).add('COMMIT');
}

/** True when the upgrade went through as one script; false leaves the database as it was. */
async function upgradeInOneScript(db: SqlConnection): Promise<boolean> {
  const script = await upgradeScript(db);
  if (!script) return false;
  try {
    await executeScript(db, script);
    return true;
  } catch {
    return false;
  }
}

/** Clears the sync triggers' suspension that a restore which died mid-way may have left on. */
const CLEAR_SUSPENSION = "UPDATE sync_meta SET value = 0 WHERE key = 'suspend' AND value <> 0";

/**
 * A warm start's whole opening in one call: keys on, the suspension cleared,
 * the version read. It fails where `sync_meta` does not exist yet (a new
 * database) or the write lock is held elsewhere; the opening then goes step by step.
 */
const OPENING = `PRAGMA foreign_keys = ON;\n${CLEAR_SUSPENSION};\nPRAGMA user_version`;

/**
 * Brings an opened database to the current schema. Runs the schema texts only
 * when the stored version differs, as one script in one transaction; when that
 * fails, statement by statement: a failing table or index statement fails the
 * opening, failed migrations and triggers are retried at the next opening.
 */
export async function prepareDatabase(db: SqlConnection): Promise<void> {
  const opened = await db.select<{ user_version: number }>(OPENING).catch(() => null);
  if (opened && Number(opened[0]?.user_version) === schemaVersion) return;
  await db.execute('PRAGMA foreign_keys = ON');
  const rows = await db.select<{ user_version: number }>('PRAGMA user_version');
  if (Number(rows[0]?.user_version) !== schemaVersion && !(await upgradeInOneScript(db))) {
    for (const statement of schemaStatements()) await db.execute(statement);
    let failed = false;
    for (const statement of COLUMN_MIGRATIONS) {
      try {
        await db.execute(statement);
      } catch (error) {
        if (/duplicate column/i.test(errorText(error))) continue;
        console.warn('[schema] migration failed; retried on the next start', statement, error);
        failed = true;
      }
    }
    for (const statement of SYNC_TRIGGERS) {
      try {
        await db.execute(statement);
      } catch (error) {
        console.warn('[schema] sync trigger failed; retried on the next start', statement, error);
        failed = true;
      }
    }
    if (!failed) await db.execute(`PRAGMA user_version = ${schemaVersion}`);
  }
  try {
    await db.execute(CLEAR_SUSPENSION);
  } catch (error) {
    console.warn('[schema] could not check the sync marks', error);
  }
}
