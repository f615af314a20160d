// Test helper: a SqlConnection over a database file, served by one long-lived
// sqlite3 command-line process, so that it behaves as one connection (pragmas
// and open transactions carry over between calls, as with the host's facility).
// Values are written into the text as SQL literals, which is fine for tests and
// nothing else. Each call goes to the tool as one line, so that, as with the
// host, the first failing statement ends the call.

import { execFileSync, spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { copyFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { RepositoryDatabase } from '../sqlScript';

function literal(value: unknown): string {
  if (value === null || value === undefined) return 'NULL';
  if (typeof value === 'number') return Number.isFinite(value) ? String(value) : 'NULL';
  if (typeof value === 'boolean') return value ? '1' : '0';
  const text = typeof value === 'string' ? value : JSON.stringify(value);
  return `'${text.replace(/'/g, "''")}'`;
}

function bind(sql: string, values: unknown[]): string {
  return sql.replace(/\$(\d+)/g, (whole, n: string) => (Number(n) <= values.length ? literal(values[Number(n) - 1]) : whole));
}

/**
 * The tool runs input line by line and, after an error, goes on with the next
 * line. Comments go and line breaks outside quotes become spaces, so one call
 * is one unit of input.
 */
function oneLine(sql: string): string {
  let out = '';
  for (let i = 0; i < sql.length; i++) {
    const c = sql[i];
    const close = c === "'" || c === '"' || c === '`' ? c : c === '[' ? ']' : null;
    if (close) {
      const end = sql.indexOf(close, i + 1);
      const stop = end < 0 ? sql.length : end + 1;
      out += sql.slice(i, stop);
      i = stop - 1;
    } else if (c === '-' && sql[i + 1] === '-') {
      const end = sql.indexOf('\n', i);
      i = (end < 0 ? sql.length : end) - 1;
    } else if (c === '/' && sql[i + 1] === '*') {
      const end = sql.indexOf('*/', i + 2);
      i = (end < 0 ? sql.length : end + 2) - 1;
      out += ' ';
    } else {
      out += c === '\n' || c === '\r' ? ' ' : c;
    }
  }
  return out;
}

const ERROR_LINE = /^(?:(?:Parse|Runtime) error near line \d+: |Error: (?:near line \d+: )?)(.*)$/;

export interface CliDatabase extends RepositoryDatabase {
  file: string;
  /** Every SQL text sent through execute and select, in order. */
  log: string[];
  /** Runs SQL in a separate run of the tool (outside the connection) and answers its JSON rows. */
  query<T = Record<string, unknown>>(sql: string): T[];
  dispose(): void;
}

/**
 * A fresh database file, a copy of `from`, or the existing `file` itself (left
 * in place by `dispose`); `foreignKeys` switches them on for the connection.
 */
export function openCliDatabase(options: { foreignKeys?: boolean; from?: string; file?: string } = {}): CliDatabase {
  const dir = mkdtempSync(join(tmpdir(), 'zemro-sql-'));
  const file = options.file ?? join(dir, 'zemro.db');
  if (options.from && !options.file) copyFileSync(options.from, file);
  const log: string[] = [];
  let shell: ChildProcessWithoutNullStreams | null = null;
  let buffer = '';
  let waiting: ((output: string) => void) | null = null;
  let calls = 0;
  let queue: Promise<unknown> = Promise.resolve();
  let disposed = false;

  function process(): ChildProcessWithoutNullStreams {
    if (shell) return shell;
    // Errors and rows in one ordered stream.
    shell = spawn('sh', ['-c', 'exec sqlite3 -json "$0" 2>&1', file]);
    shell.stdout.setEncoding('utf8');
    shell.stdout.on('data', (chunk: string) => {
      buffer += chunk;
      waiting?.(buffer);
    });
    if (options.foreignKeys) shell.stdin.write('PRAGMA foreign_keys = ON;\n');
    return shell;
  }

  function call(sql: string): Promise<{ rows: unknown[]; changes: number; lastId: number }> {
    const run = queue.then(
      () =>
        new Promise<{ rows: unknown[]; changes: number; lastId: number }>((resolve, reject) => {
          // Work a test left running may still ask after the database went: it gets an error, as from a closed host.
          if (disposed) {
            reject(new Error('the database is closed'));
            return;
          }
          const marker = `zemro-cli-${++calls}`;
          const end = `[{"m":"${marker}"`;
          waiting = (output) => {
            const at = output.indexOf(end);
            if (at < 0) return;
            const close = output.indexOf('\n', at);
            if (close < 0) return;
            waiting = null;
            buffer = output.slice(close + 1);
            const [tail] = JSON.parse(output.slice(at, close)) as { c: number; id: number }[];
            const rows: unknown[] = [];
            let error: string | null = null;
            let json = '';
            for (const line of output.slice(0, at).split('\n')) {
              const failed = ERROR_LINE.exec(line);
              if (failed) {
                error ??= failed[1];
                continue;
              }
              json += `${line}\n`;
              if (/\]\s*$/.test(line)) {
                rows.push(...(JSON.parse(json) as unknown[]));
                json = '';
              }
            }
            if (error !== null) reject(new Error(error));
            else resolve({ rows, changes: tail.c, lastId: tail.id });
          };
          process().stdin.write(`${oneLine(sql)}\n;\nSELECT '${marker}' AS m, changes() AS c, last_insert_rowid() AS id;\n`);
          waiting(buffer);
        }),
    );
    queue = run.catch(() => {});
    return run;
  }

  return {
    file,
    log,
    async execute(sql, values = []) {
      log.push(sql);
      const { changes, lastId } = await call(bind(sql, values));
      return { rowsAffected: changes, lastInsertId: lastId };
    },
    async select<T>(sql: string, values: unknown[] = []) {
      log.push(sql);
      return (await call(bind(sql, values))).rows as T[];
    },
    // The tool names no columns of an empty result; the host's facility would.
    async selectLists(sql: string, values: unknown[] = []) {
      log.push(sql);
      const rows = (await call(bind(sql, values))).rows as Record<string, unknown>[];
      const columns = rows.length > 0 ? Object.keys(rows[0]) : [];
      return { columns, rows: rows.map((row) => columns.map((column) => row[column])) };
    },
    query<T>(sql: string) {
      // Waits for a write lock the connection holds (work still running), as the program's own connections do.
      const output = execFileSync('sqlite3', ['-bail', '-json', '-cmd', '.timeout 5000', file], { input: sql, encoding: 'utf8' }).trim();
      return output === '' ? [] : (JSON.parse(output) as T[]);
    },
    dispose() {
      disposed = true;
      shell?.stdin.end();
      shell?.kill();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
