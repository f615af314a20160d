// Statement scripts for large writes: many statements and one value list sent
// to the database in a single call, and the check that a failed script left no
// transaction open behind it.

/** What the schema and the repository need of a database connection. */
export interface SqlConnection {
  /** Runs one SQL text (several statements allowed) with values bound to `$1`, `$2`, ... */
  execute(sql: string, values?: unknown[]): Promise<{ rowsAffected: number; lastInsertId?: number | null }>;
  select<T = Record<string, unknown>>(sql: string, values?: unknown[]): Promise<T[]>;
}

/** Rows as value lists in column order; `columns` is empty when the query named none. */
export interface RowLists {
  columns: string[];
  rows: unknown[][];
}

/**
 * The repository's connection: also reads many rows in the compact form. A
 * value of a column named in `listColumns` may come as the list its stored
 * JSON text holds rather than as the text.
 */
export interface RepositoryDatabase extends SqlConnection {
  selectLists(sql: string, values?: unknown[], listColumns?: readonly string[]): Promise<RowLists>;
}

/** A multi-row insert binds no more values per statement than SQLite's old default limit. */
export const MAX_VALUES_PER_STATEMENT = 999;

const SINGLE_ROW_INSERT = /^([\s\S]*?) VALUES \((\?(?:,\s*\?)*)\)([\s\S]*)$/;

export class SqlScript {
  readonly statements: string[] = [];
  readonly values: unknown[] = [];

  /** Appends a statement whose own `$1`, `$2`, ... count from its first value. */
  add(sql: string, values: unknown[] = []): this {
    const offset = this.values.length;
    this.statements.push(offset === 0 ? sql : sql.replace(/\$(\d+)/g, (_, n: string) => `$${Number(n) + offset}`));
    this.values.push(...values);
    return this;
  }

  /**
   * Appends the rows as multi-row inserts built from a single-row template such
   * as "INSERT INTO t (a, b) VALUES (?, ?) ON CONFLICT DO NOTHING".
   */
  addRows(template: string, rows: readonly (readonly unknown[])[]): this {
    if (rows.length === 0) return this;
    const match = SINGLE_ROW_INSERT.exec(template);
    if (!match) throw new Error(`Not a single-row INSERT template: ${template}`);
    const [, head, , tail] = match;
    const perStatement = Math.max(1, Math.floor(MAX_VALUES_PER_STATEMENT / rows[0].length));
    for (let start = 0; start < rows.length; start += perStatement) {
      const tuples = rows.slice(start, start + perStatement).map((row) => {
        const placeholders = row.map((value) => {
          this.values.push(value);
          return `$${this.values.length}`;
        });
        return `(${placeholders.join(', ')})`;
      });
      this.statements.push(`${head} VALUES ${tuples.join(', ')}${tail}`);
    }
    return this;
  }

  toSql(): string {
    return this.statements.join(';\n');
  }
}

/**
 * Makes sure no half-done transaction stays open after a failed script. It
 * cannot tell which state the connection is in, so it rolls back until a fresh
 * immediate transaction can be opened and closed again.
 */
export async function confirmRolledBack(db: SqlConnection): Promise<boolean> {
  for (let pass = 0; pass < 6; pass++) {
    for (let attempt = 0; attempt < 12; attempt++) {
      try {
        await db.execute('ROLLBACK');
        break;
      } catch {
        // Nothing open, or busy: try again.
      }
    }
    try {
      await db.execute('BEGIN IMMEDIATE;\nROLLBACK');
      return true;
    } catch {
      // Still inside a transaction, or another writer holds the lock.
    }
  }
  console.warn("[restore] a failed restore's transaction could not be confirmed rolled back");
  return false;
}

/** Runs the script in one call; on failure rolls back and passes the script's error on. */
export async function executeScript(db: SqlConnection, script: SqlScript): Promise<void> {
  try {
    await db.execute(script.toSql(), script.values);
  } catch (error) {
    await confirmRolledBack(db);
    throw error;
  }
}
