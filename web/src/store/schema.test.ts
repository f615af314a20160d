import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { COLUMN_MIGRATIONS, SCHEMA_SQL, SYNC_TRIGGERS, prepareDatabase, schemaStatements, schemaVersion } from './schema';
import type { SqlConnection } from './sqlScript';
import { openCliDatabase, type CliDatabase } from './testing/sqliteCli';

// Each opening sends some 140 statements to a sqlite3 process; allow for a busy machine.
vi.setConfig({ testTimeout: 60_000, hookTimeout: 60_000 });

const opened: CliDatabase[] = [];

function track(db: CliDatabase): CliDatabase {
  opened.push(db);
  return db;
}

afterAll(() => {
  for (const db of opened) db.dispose();
});

afterEach(() => {
  vi.restoreAllMocks();
});

interface Mark {
  kind: string;
  tree_id: string;
  node_id: string;
  seq: number;
}

function meta(db: CliDatabase): Record<string, number> {
  return Object.fromEntries(db.query<{ key: string; value: number }>('SELECT key, value FROM sync_meta').map((r) => [r.key, r.value]));
}

function marks(db: CliDatabase, after = 0): Mark[] {
  return db.query<Mark>(`SELECT kind, tree_id, node_id, seq FROM sync_mark WHERE seq > ${after} ORDER BY kind, tree_id, node_id`);
}

/** Wraps a connection so that chosen statements fail with a given error. */
function failing(db: SqlConnection, fails: (sql: string) => string | null): SqlConnection {
  return {
    execute: async (sql, values) => {
      // A statement fails wherever it is sent, alone or inside a script.
      const message = fails(sql);
      if (message) throw new Error(message);
      return db.execute(sql, values);
    },
    select: (sql, values) => db.select(sql, values),
  };
}

describe('opening an empty database', () => {
  let db: CliDatabase;

  beforeAll(async () => {
    db = track(openCliDatabase());
    await prepareDatabase(db);
  });

  it('creates 28 tables, 16 indexes and 27 triggers', () => {
    const count = (type: string) =>
      db.query<{ n: number }>(`SELECT count(*) AS n FROM sqlite_master WHERE type = '${type}' AND name NOT LIKE 'sqlite_%'`)[0].n;
    expect(count('table')).toBe(28);
    expect(count('index')).toBe(16);
    expect(count('trigger')).toBe(27);
    const triggers = db.query<{ name: string; tbl_name: string }>("SELECT name, tbl_name FROM sqlite_master WHERE type = 'trigger'");
    for (const { name, tbl_name } of triggers) expect(name).toMatch(new RegExp(`^sync_${tbl_name}_(insert|update|delete)$`));
  });

  it('gives every table its columns, the colour of annotations included', () => {
    const columns = (table: string) => db.query<{ name: string }>(`PRAGMA table_info(${table})`).map((c) => c.name);
    expect(columns('annotations')).toEqual([
      'id', 'node_id', 'lang', 'quote', 'prefix', 'suffix', 'note', 'created_at', 'updated_at', 'color',
    ]);
    expect(columns('nodes')).toHaveLength(28);
    expect(columns('nodes').slice(-4)).toEqual(['last_imported_at', 'sort_order', 'created_at', 'updated_at']);
    expect(columns('page_stat')).toEqual(['id', 'tree_id', 'stat', 'body_hash', 'updated_at']);
  });

  it('installs the sync bookkeeping with one "all" mark and stores the version', () => {
    expect(meta(db)).toEqual({ seq: 1, pushed: 0, suspend: 0, installed: 1 });
    expect(marks(db)).toEqual([{ kind: 'all', tree_id: '', node_id: '', seq: 1 }]);
    expect(db.query('PRAGMA user_version')).toEqual([{ user_version: schemaVersion }]);
  });

  it('sends the whole schema as one script in one transaction', () => {
    const sent = db.log.filter((sql) => !/^(PRAGMA|SELECT|UPDATE sync_meta SET value = 0)/.test(sql));
    expect(sent).toHaveLength(1);
    expect(sent[0]).toMatch(/^BEGIN IMMEDIATE;\n[\s\S]*;\nPRAGMA user_version = -?\d+;\nCOMMIT$/);
  });

  it('opens a second time in one call, with no schema statement', async () => {
    const again = track(openCliDatabase({ from: db.file }));
    await prepareDatabase(again);
    expect(again.log).toEqual(["PRAGMA foreign_keys = ON;\nUPDATE sync_meta SET value = 0 WHERE key = 'suspend' AND value <> 0;\nPRAGMA user_version"]);
    expect(await again.select('PRAGMA foreign_keys')).toEqual([{ foreign_keys: 1 }]);
    expect(marks(again)).toEqual([{ kind: 'all', tree_id: '', node_id: '', seq: 1 }]);
  });

  it('goes step by step when the one call is refused, and still clears the suspension', async () => {
    const locked = track(openCliDatabase({ from: db.file }));
    locked.query("UPDATE sync_meta SET value = 1 WHERE key = 'suspend'");
    const refusing: SqlConnection = {
      execute: (sql, values) => locked.execute(sql, values),
      select: (sql, values) => (sql.includes(';') ? Promise.reject(new Error('database is locked')) : locked.select(sql, values)),
    };
    await prepareDatabase(refusing);
    expect(locked.log).toEqual(['PRAGMA foreign_keys = ON', 'PRAGMA user_version', "UPDATE sync_meta SET value = 0 WHERE key = 'suspend' AND value <> 0"]);
    expect(meta(locked).suspend).toBe(0);
  });

  it('re-runs the texts harmlessly when the version differs', async () => {
    const older = track(openCliDatabase({ from: db.file }));
    older.query('PRAGMA user_version = 7');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await prepareDatabase(older);
    expect(warn).not.toHaveBeenCalled();
    expect(meta(older)).toEqual({ seq: 1, pushed: 0, suspend: 0, installed: 1 });
    expect(marks(older)).toHaveLength(1);
    expect(older.query('PRAGMA user_version')).toEqual([{ user_version: schemaVersion }]);
  });

  it('clears a suspension left by an interrupted restore', async () => {
    const interrupted = track(openCliDatabase({ from: db.file }));
    interrupted.query("UPDATE sync_meta SET value = 1 WHERE key = 'suspend'");
    await prepareDatabase(interrupted);
    expect(meta(interrupted).suspend).toBe(0);
  });
});

describe('upgrades and failures', () => {
  it('adds the columns an older database lacks and keeps its rows', async () => {
    const db = track(openCliDatabase());
    db.query(`
      CREATE TABLE nodes (id TEXT NOT NULL PRIMARY KEY, title TEXT NOT NULL, category_path TEXT NOT NULL,
        summary TEXT NOT NULL DEFAULT '', tags TEXT NOT NULL DEFAULT '[]', links TEXT NOT NULL DEFAULT '[]',
        md_path TEXT NOT NULL, provenance TEXT NOT NULL DEFAULT 'llm_unverified', locked INTEGER NOT NULL DEFAULT 0,
        flag TEXT NOT NULL DEFAULT 'none', r REAL NOT NULL DEFAULT 0.0, s REAL NOT NULL DEFAULT 1.0,
        d REAL NOT NULL DEFAULT 5.0, last_reviewed_at TEXT, last_viewed_at TEXT, created_at TEXT NOT NULL,
        updated_at TEXT NOT NULL);
      CREATE TABLE annotations (id TEXT NOT NULL PRIMARY KEY, node_id TEXT NOT NULL, lang TEXT, quote TEXT NOT NULL,
        prefix TEXT NOT NULL DEFAULT '', suffix TEXT NOT NULL DEFAULT '', note TEXT NOT NULL DEFAULT '',
        created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
      CREATE TABLE trees (id TEXT NOT NULL PRIMARY KEY, name TEXT NOT NULL DEFAULT '', status TEXT NOT NULL DEFAULT 'active',
        created_at TEXT NOT NULL, archived_at TEXT);
      INSERT INTO nodes (id, title, category_path, md_path, created_at, updated_at)
        VALUES ('n_0001_aaaa', 'Old page', 'A', 't_0001/n_0001_aaaa.md', '2020-01-01T00:00:00.000Z', '2020-01-01T00:00:00.000Z');
      INSERT INTO annotations (id, node_id, quote, created_at, updated_at) VALUES ('a1', 'n_0001_aaaa', 'q', 'x', 'x');
      INSERT INTO trees (id, created_at) VALUES ('t_0001', '2020-01-01T00:00:00.000Z');
      CREATE TABLE agent_inbox (id TEXT NOT NULL PRIMARY KEY, source TEXT NOT NULL, created_at TEXT NOT NULL,
        payload TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'pending');
      INSERT INTO agent_inbox (id, source, created_at, payload) VALUES ('local_agent_1', 'claude', 'x', '{}');
    `);
    await prepareDatabase(db);
    expect(db.query('SELECT tree_id, aliases, view_count, sort_order FROM nodes')).toEqual([
      { tree_id: 't_0001', aliases: '[]', view_count: 0, sort_order: null },
    ]);
    expect(db.query('SELECT color FROM annotations')).toEqual([{ color: '' }]);
    expect(db.query('SELECT id, status, reopened FROM agent_inbox')).toEqual([{ id: 'local_agent_1', status: 'pending', reopened: 0 }]);
    expect(db.query('SELECT updated_at, category_order FROM trees')).toEqual([
      { updated_at: '2020-01-01T00:00:00.000Z', category_order: '{}' },
    ]);
    expect(db.query("SELECT name FROM sqlite_master WHERE name = 'idx_nodes_tree'")).toHaveLength(1);
    expect(db.query('PRAGMA user_version')).toEqual([{ user_version: schemaVersion }]);
    // In one script, adding only the columns that were missing.
    expect(db.log.filter((sql) => sql.startsWith('BEGIN IMMEDIATE'))).toHaveLength(1);
    expect(db.log.filter((sql) => sql.startsWith('ALTER TABLE'))).toEqual([]);
  });

  it.each([
    ['a migration', COLUMN_MIGRATIONS[26], '[schema] migration failed; retried on the next start'],
    ['a trigger', SYNC_TRIGGERS[4], '[schema] sync trigger failed; retried on the next start'],
  ])('keeps going after %s fails, leaves the version unset and retries next time', async (_, broken, warning) => {
    const db = track(openCliDatabase());
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await prepareDatabase(failing(db, (sql) => (sql.includes(broken) ? 'disk I/O error' : null)));
    expect(warn).toHaveBeenCalledWith(warning, broken, expect.any(Error));
    expect(db.query('PRAGMA user_version')).toEqual([{ user_version: 0 }]);
    // Everything after the failed statement still ran.
    expect(meta(db).installed).toBe(1);
    warn.mockClear();
    await prepareDatabase(db);
    expect(warn).not.toHaveBeenCalled();
    expect(db.query('PRAGMA user_version')).toEqual([{ user_version: schemaVersion }]);
    expect(db.query("SELECT count(*) AS n FROM sqlite_master WHERE type = 'trigger'")).toEqual([{ n: 27 }]);
  });

  it('fails the opening when a table statement fails', async () => {
    const db = track(openCliDatabase());
    const broken = schemaStatements()[3];
    await expect(prepareDatabase(failing(db, (sql) => (sql.includes(broken) ? 'database is locked' : null)))).rejects.toThrow(
      'database is locked',
    );
    expect(db.query('PRAGMA user_version')).toEqual([{ user_version: 0 }]);
  });

  it('splits the schema text into its statements without comments', () => {
    const statements = schemaStatements();
    expect(statements).toHaveLength(28 + 15);
    expect(statements.every((s) => /^CREATE (TABLE|INDEX) IF NOT EXISTS /.test(s))).toBe(true);
    expect(statements.some((s) => s.includes('--'))).toBe(false);
    expect(SCHEMA_SQL).toContain("'t_0001'");
  });

  it('derives a non-zero signed 32-bit version from the texts', () => {
    expect(Number.isInteger(schemaVersion)).toBe(true);
    expect(schemaVersion).not.toBe(0);
    expect(schemaVersion).toBeGreaterThanOrEqual(-(2 ** 31));
    expect(schemaVersion).toBeLessThan(2 ** 31);
  });
});

describe('sync triggers', () => {
  let template: CliDatabase;

  beforeAll(async () => {
    template = track(openCliDatabase());
    await prepareDatabase(template);
    template.query(`
      INSERT INTO trees (id, created_at) VALUES ('t_0001', 'c'), ('t_0002', 'c');
      INSERT INTO nodes (id, title, category_path, md_path, tree_id, created_at, updated_at) VALUES
        ('A', 'A', '', 't_0001/A.md', 't_0001', 'c', 'c'),
        ('B', 'B', '', 't_0002/B.md', 't_0002', 'c', 'c'),
        ('E', 'E', '', 't_0001/E.md', '', 'c', 'c');
      INSERT INTO quiz (id, node_id, kind, prompt, answer, created_at) VALUES ('A_q1', 'A', 'truefalse', 'p', 'true', 'c');
      INSERT INTO review_log (node_id, quiz_id, reviewed_at, correct) VALUES ('A', 'A_q1', 'r', 1);
      INSERT INTO node_translations (id, node_id, lang, body_md, created_at, updated_at) VALUES ('B:de', 'B', 'de', 'b', 'c', 'c');
      INSERT INTO annotations (id, node_id, quote, created_at, updated_at) VALUES ('an1', 'B', 'q', 'c', 'c');
      INSERT INTO sources (id, imported_at, summary_md_path, created_at) VALUES ('s1', 'i', '', 'i');
      INSERT INTO tombstones (id, kind, deleted_at) VALUES ('n_x', 'node', 'd');
      INSERT INTO internalize_history (id, kind, json) VALUES ('d1', 'dailyStat', '{"treeId":"t_0001"}');
    `);
  });

  // [case, statement, marks written by it (kind, tree_id, node_id), number of trigger firings]
  const cases: [string, string, [string, string, string][], number][] = [
    ['a new page', "INSERT INTO nodes (id, title, category_path, md_path, tree_id, created_at, updated_at) VALUES ('C', 'C', '', 'p', 't_0002', 'c', 'c')", [['n', 't_0002', 'C']], 1],
    ['a new page without volume', "INSERT INTO nodes (id, title, category_path, md_path, tree_id, created_at, updated_at) VALUES ('C', 'C', '', 'p', '', 'c', 'c')", [['n', 't_0001', 'C']], 1],
    ['a changed page', "UPDATE nodes SET title = 'A2' WHERE id = 'A'", [['n', 't_0001', 'A']], 1],
    ['a page moved to another volume', "UPDATE nodes SET tree_id = 't_0002' WHERE id = 'A'", [['n', 't_0001', 'A'], ['n', 't_0002', 'A']], 1],
    ['a deleted page with quizzes', "DELETE FROM nodes WHERE id = 'A'", [['n', 't_0001', 'A'], ['o', '', 'A']], 1],
    ['a deleted page without rows', "DELETE FROM nodes WHERE id = 'E'", [['n', 't_0001', 'E']], 1],
    ['a new quiz', "INSERT INTO quiz (id, node_id, kind, prompt, answer, created_at) VALUES ('B_q1', 'B', 'mcq', 'p', 'x', 'c')", [['n', 't_0002', 'B']], 1],
    ['a quiz of a page without volume', "INSERT INTO quiz (id, node_id, kind, prompt, answer, created_at) VALUES ('E_q1', 'E', 'mcq', 'p', 'x', 'c')", [['n', 't_0001', 'E']], 1],
    ['a quiz whose page does not exist', "INSERT INTO quiz (id, node_id, kind, prompt, answer, created_at) VALUES ('Z_q1', 'Z', 'mcq', 'p', 'x', 'c')", [['o', '', 'Z']], 1],
    ['a quiz moved to another page', "UPDATE quiz SET node_id = 'B' WHERE id = 'A_q1'", [['n', 't_0001', 'A'], ['n', 't_0002', 'B']], 1],
    ['a deleted quiz', "DELETE FROM quiz WHERE id = 'A_q1'", [['n', 't_0001', 'A']], 1],
    ['a review entry', "INSERT INTO review_log (node_id, quiz_id, reviewed_at, correct) VALUES ('B', '', 'r', 0)", [['n', 't_0002', 'B']], 1],
    ['a review entry without page', "INSERT INTO review_log (node_id, quiz_id, reviewed_at, correct) VALUES ('Z', '', 'r', 0)", [['o', '', 'Z']], 1],
    ['a deleted review entry', "DELETE FROM review_log WHERE node_id = 'A'", [['n', 't_0001', 'A']], 1],
    ['a changed translation', "UPDATE node_translations SET body_md = 'x' WHERE id = 'B:de'", [['n', 't_0002', 'B']], 1],
    ['a deleted annotation', "DELETE FROM annotations WHERE id = 'an1'", [['n', 't_0002', 'B']], 1],
    ['a new volume', "INSERT INTO trees (id, created_at) VALUES ('t_0003', 'c')", [['g', '', '']], 1],
    ['a changed source', "UPDATE sources SET title = 't' WHERE id = 's1'", [['g', '', '']], 1],
    ['a deleted tombstone', 'DELETE FROM tombstones', [['g', '', '']], 1],
    ['two volumes changed at once', "UPDATE trees SET name = 'x'", [['g', '', '']], 2],
    ['a daily stat of a volume', `INSERT INTO internalize_history (id, kind, json) VALUES ('d2', 'dailyStat', '{"treeId":"t_0002"}')`, [['m', 't_0002', '']], 1],
    ['a daily stat without volume', `INSERT INTO internalize_history (id, kind, json) VALUES ('d2', 'dailyStat', '{"date":"2024-01-01"}')`, [['m', '', '']], 1],
    ['an event whose volume is not text', `INSERT INTO internalize_history (id, kind, json) VALUES ('e1', 'event', '{"treeId":7}')`, [['m', '', '']], 1],
    ['a record that is not JSON', "INSERT INTO internalize_history (id, kind, json) VALUES ('e1', 'event', 'not json')", [['m', '', '']], 1],
    ['a stat moved between volumes', `UPDATE internalize_history SET json = '{"treeId":"t_0002"}' WHERE id = 'd1'`, [['m', 't_0001', ''], ['m', 't_0002', '']], 1],
    ['a deleted stat', "DELETE FROM internalize_history WHERE id = 'd1'", [['m', 't_0001', '']], 1],
  ];

  it.each(cases)('%s', (_, statement, expected, firings) => {
    const db = track(openCliDatabase({ from: template.file }));
    const before = meta(db).seq;
    db.query(statement);
    const seq = meta(db).seq;
    expect(seq).toBe(before + firings);
    // Every mark of the last firing carries the new number.
    expect(marks(db, before)).toEqual(
      expected.map(([kind, tree_id, node_id]) => ({ kind, tree_id, node_id, seq })).sort((a, b) =>
        `${a.kind}|${a.tree_id}|${a.node_id}`.localeCompare(`${b.kind}|${b.tree_id}|${b.node_id}`),
      ),
    );
  });

  it('marks the page and its rows when the foreign keys cascade a page deletion', async () => {
    const db = track(openCliDatabase({ from: template.file, foreignKeys: true }));
    const before = meta(db).seq;
    await db.execute("DELETE FROM nodes WHERE id = 'A'");
    expect(db.query("SELECT count(*) AS n FROM quiz WHERE node_id = 'A'")).toEqual([{ n: 0 }]);
    expect(db.query("SELECT count(*) AS n FROM review_log WHERE node_id = 'A'")).toEqual([{ n: 0 }]);
    const written = marks(db, before).map((m) => `${m.kind}:${m.tree_id}:${m.node_id}`);
    expect(written).toContain('n:t_0001:A');
    expect(written).toContain('o::A');
  });

  it('replaces an older mark of the same piece', () => {
    const db = track(openCliDatabase({ from: template.file }));
    db.query("UPDATE nodes SET title = 'x' WHERE id = 'B'");
    db.query("UPDATE nodes SET title = 'y' WHERE id = 'B'");
    const seq = meta(db).seq;
    expect(db.query("SELECT seq FROM sync_mark WHERE kind = 'n' AND node_id = 'B'")).toEqual([{ seq }]);
  });

  it('writes nothing while suspended', () => {
    const db = track(openCliDatabase({ from: template.file }));
    db.query("UPDATE sync_meta SET value = 1 WHERE key = 'suspend'");
    const before = meta(db).seq;
    const count = db.query<{ n: number }>('SELECT count(*) AS n FROM sync_mark')[0].n;
    db.query(`
      UPDATE nodes SET title = 'x';
      INSERT INTO quiz (id, node_id, kind, prompt, answer, created_at) VALUES ('B_q9', 'B', 'mcq', 'p', 'x', 'c');
      DELETE FROM trees WHERE id = 't_0002';
      INSERT INTO internalize_history (id, kind, json) VALUES ('d9', 'dailyStat', '{}');
    `);
    expect(meta(db).seq).toBe(before);
    expect(db.query<{ n: number }>('SELECT count(*) AS n FROM sync_mark')[0].n).toBe(count);
  });
});
