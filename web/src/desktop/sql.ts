// The host's SQL facility: one SQLite connection per database, shared by every
// window of the program. Placeholders are `$1`, `$2`, ... numbered across the
// whole text, which may hold several statements separated by semicolons.
import { invokeDeflated } from './deflated';
import { invoke } from './ipc';
import type { RowLists } from '../store/sqlScript';

export type SqlValue = string | number | boolean | null | undefined | object;

export interface QueryResult {
  // Rows inserted, updated or deleted by the statements themselves (not by triggers).
  rowsAffected: number;
  lastInsertId: number;
}

export default class Database {
  private constructor(readonly path: string) {}

  // Opens (or creates) the program's database, for example "sqlite:zemro.db".
  // Rejects with the facility's error text.
  static async load(path: string): Promise<Database> {
    const name = await invoke<string>('plugin:sql|load', { db: path });
    return new Database(name);
  }

  // Runs one text of statements in order; a failure rejects with the database's
  // error text and rolls back a transaction the text itself opened.
  async execute(query: string, bindValues: SqlValue[] = []): Promise<QueryResult> {
    return invoke<QueryResult>('plugin:sql|execute', { db: this.path, query, values: bindValues.map(toBound) });
  }

  // Runs one query and answers its rows keyed by column name: integers and reals
  // as numbers, texts as strings, NULL as null, blobs as arrays of bytes.
  async select<T = Record<string, unknown>>(query: string, bindValues: SqlValue[] = []): Promise<T[]> {
    return invoke<T[]>('plugin:sql|select', { db: this.path, query, values: bindValues.map(toBound) });
  }

  // The same rows as value lists in column order, with the column names once:
  // at thousands of rows a fraction of the records' size and reading time.
  // They cross compressed where the page can inflate them.
  // A stored JSON list in a column named in `listColumns` comes as the list.
  async selectLists(query: string, bindValues: SqlValue[] = [], listColumns: readonly string[] = []): Promise<RowLists> {
    const args = { db: this.path, query, values: bindValues.map(toBound), shape: 'lists', lists: listColumns };
    return invokeDeflated<RowLists>('plugin:sql|select', args);
  }

  // Closes the connection; the next `load` opens it again.
  async close(): Promise<boolean> {
    return invoke<boolean>('plugin:sql|close', { db: this.path });
  }
}

export { Database };

// undefined travels as NULL; objects and arrays are bound as their JSON text.
function toBound(value: SqlValue): string | number | boolean | null {
  if (value === undefined || value === null) return null;
  if (typeof value === 'object') return JSON.stringify(value);
  return value;
}
