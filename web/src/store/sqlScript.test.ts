import { afterAll, afterEach, describe, expect, it, vi } from 'vitest';
import { SqlScript, confirmRolledBack, executeScript, type SqlConnection } from './sqlScript';
import { openCliDatabase, type CliDatabase } from './testing/sqliteCli';

// Each opening sends some 140 statements to a sqlite3 process; allow for a busy machine.
vi.setConfig({ testTimeout: 60_000, hookTimeout: 60_000 });

const opened: CliDatabase[] = [];
afterAll(() => opened.forEach((db) => db.dispose()));
afterEach(() => vi.restoreAllMocks());

function rowsOf(count: number, width: number): number[][] {
  return Array.from({ length: count }, (_, r) => Array.from({ length: width }, (_, c) => r * width + c));
}

function placeholderCounts(script: SqlScript): number[] {
  return script.statements.map((s) => (s.match(/\$\d+/g) ?? []).length);
}

describe('SqlScript', () => {
  it.each([
    // [values per row, rows, rows per statement]
    [28, 100, 35],
    [1000, 3, 1],
    [999, 2, 1],
    [1, 2000, 999],
    [3, 7, 333],
  ])('rows of %i values: %i rows go %i to a statement', (width, count, perStatement) => {
    const script = new SqlScript().addRows(`INSERT INTO t (c) VALUES (${Array(width).fill('?').join(', ')})`, rowsOf(count, width));
    const expected = [];
    for (let left = count; left > 0; left -= perStatement) expected.push(Math.min(left, perStatement) * width);
    expect(placeholderCounts(script)).toEqual(expected);
    expect(script.values).toEqual(rowsOf(count, width).flat());
  });

  it('numbers placeholders across the whole script and keeps the template tail', () => {
    const script = new SqlScript()
      .add('BEGIN IMMEDIATE')
      .add('DELETE FROM t WHERE a = $1 OR b = $2', ['x', 'y'])
      .addRows('INSERT INTO t (a, b) VALUES (?,?) ON CONFLICT(a) DO UPDATE SET b = excluded.b', [
        [1, 2],
        [3, 4],
      ])
      .add('UPDATE t SET b = $2 WHERE a = $1', ['k', 'v'])
      .add('COMMIT');
    expect(script.toSql()).toBe(
      [
        'BEGIN IMMEDIATE',
        'DELETE FROM t WHERE a = $1 OR b = $2',
        'INSERT INTO t (a, b) VALUES ($3, $4), ($5, $6) ON CONFLICT(a) DO UPDATE SET b = excluded.b',
        'UPDATE t SET b = $8 WHERE a = $7',
        'COMMIT',
      ].join(';\n'),
    );
    expect(script.values).toEqual(['x', 'y', 1, 2, 3, 4, 'k', 'v']);
  });

  it.each([
    'INSERT INTO t (a) SELECT 1',
    'INSERT INTO t (a) VALUES ($1)',
    'INSERT INTO t (a) VALUES ()',
    'INSERT INTO t (a) VALUES (?, 1)',
    'UPDATE t SET a = ?',
  ])('refuses the template %j', (template) => {
    expect(() => new SqlScript().addRows(template, [[1]])).toThrow(new Error(`Not a single-row INSERT template: ${template}`));
  });

  it('does nothing for no rows', () => {
    const script = new SqlScript().addRows('not a template', []);
    expect(script.statements).toEqual([]);
    expect(script.values).toEqual([]);
  });
});

describe('executeScript on SQLite', () => {
  async function table(): Promise<CliDatabase> {
    const db = openCliDatabase();
    opened.push(db);
    await db.execute('CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT, c REAL)');
    return db;
  }

  it('writes a large batch in one call', async () => {
    const db = await table();
    const rows = Array.from({ length: 700 }, (_, i) => [i, `row ${i}; with 'quotes'`, i / 2]);
    const script = new SqlScript().add('BEGIN IMMEDIATE').addRows('INSERT INTO t (a, b, c) VALUES (?, ?, ?)', rows);
    script.add('UPDATE t SET b = $1 WHERE a = $2', ['changed', 5]).add('COMMIT');
    await executeScript(db, script);
    expect(db.log).toHaveLength(2);
    expect(db.query('SELECT count(*) AS n, sum(c) AS s FROM t')).toEqual([{ n: 700, s: 122325 }]);
    expect(db.query('SELECT b FROM t WHERE a IN (5, 6) ORDER BY a')).toEqual([{ b: 'changed' }, { b: "row 6; with 'quotes'" }]);
  });

  it('leaves the database as it was when a statement fails, and reports that error', async () => {
    const db = await table();
    await db.execute("INSERT INTO t (a, b) VALUES (1, 'kept')");
    const script = new SqlScript()
      .add('BEGIN IMMEDIATE')
      .add('DELETE FROM t')
      .addRows('INSERT INTO t (a, b) VALUES (?, ?)', [
        [2, 'x'],
        [2, 'duplicate'],
      ])
      .add('COMMIT');
    await expect(executeScript(db, script)).rejects.toThrow(/UNIQUE constraint failed/);
    // The connection is usable and no transaction is left open on it.
    await db.execute("INSERT INTO t (a, b) VALUES (3, 'after')");
    expect(db.query('SELECT a, b FROM t ORDER BY a')).toEqual([
      { a: 1, b: 'kept' },
      { a: 3, b: 'after' },
    ]);
  });
});

describe('rollback check', () => {
  /** A connection whose ROLLBACK and BEGIN succeed only as told. */
  function fake(rollbackOk: (n: number) => boolean, beginOk: (n: number) => boolean) {
    const calls: string[] = [];
    let rollbacks = 0;
    let begins = 0;
    const db: SqlConnection = {
      async execute(sql) {
        calls.push(sql);
        if (sql === 'ROLLBACK' && !rollbackOk(++rollbacks)) throw new Error('cannot rollback - no transaction is active');
        if (sql.startsWith('BEGIN IMMEDIATE') && !beginOk(++begins)) throw new Error('database is locked');
        if (sql.startsWith('INSERT')) throw new Error('script failed');
        return { rowsAffected: 0 };
      },
      async select() {
        return [];
      },
    };
    return { db, calls };
  }

  it('stops once an immediate transaction opens and closes again', async () => {
    const { db, calls } = fake((n) => n === 3, (n) => n === 2);
    expect(await confirmRolledBack(db)).toBe(true);
    // Pass 1: ROLLBACK fails twice, succeeds, BEGIN fails; pass 2: ROLLBACK fails twelve times, BEGIN succeeds.
    expect(calls).toEqual([
      ...Array(3).fill('ROLLBACK'),
      'BEGIN IMMEDIATE;\nROLLBACK',
      ...Array(12).fill('ROLLBACK'),
      'BEGIN IMMEDIATE;\nROLLBACK',
    ]);
  });

  it('gives up after six passes, logs it, and the script still fails with its own error', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { db, calls } = fake(() => false, () => false);
    await expect(executeScript(db, new SqlScript().add('INSERT INTO t VALUES (1)'))).rejects.toThrow('script failed');
    expect(calls).toHaveLength(1 + 6 * 13);
    expect(warn).toHaveBeenCalledWith("[restore] a failed restore's transaction could not be confirmed rolled back");
  });
});
