/**
 * Applies the platform stand-in and then every migration not yet recorded in
 * `supabase_migrations.schema_migrations`, each in its own transaction, in file-name order.
 * Running it again applies nothing; a failing migration leaves no trace of itself.
 */
import { readdirSync, readFileSync } from "node:fs";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import type pg from "pg";

const here = dirname(fileURLToPath(import.meta.url));
/** cloud/ from src/ and from dist/src/ alike. */
export const CLOUD_ROOT = here.includes(`${"/dist/"}`) ? join(here, "..", "..") : join(here, "..");
export const MIGRATIONS_DIR = join(CLOUD_ROOT, "supabase", "migrations");
export const PLATFORM_SQL = join(CLOUD_ROOT, "platform", "platform.sql");

const MIGRATION_FILE = /^(\d{14})_([a-z0-9_]+)\.sql$/;

export type Applied = { version: string; name: string };

export async function migrate(client: pg.ClientBase, migrationsDir = MIGRATIONS_DIR): Promise<Applied[]> {
  await client.query(readFileSync(PLATFORM_SQL, "utf8"));
  const done = new Set((await client.query("select version from supabase_migrations.schema_migrations")).rows.map((r) => r.version as string));
  const applied: Applied[] = [];
  for (const file of readdirSync(migrationsDir).sort()) {
    const m = MIGRATION_FILE.exec(file);
    if (!m || done.has(m[1]!)) continue;
    const sql = readFileSync(join(migrationsDir, file), "utf8");
    await client.query("begin");
    try {
      await client.query(sql);
      await client.query("insert into supabase_migrations.schema_migrations (version, name, statements) values ($1, $2, $3)", [m[1], m[2], [sql]]);
      await client.query("commit");
    } catch (err) {
      await client.query("rollback");
      throw new Error(`migration ${file} failed: ${(err as Error).message}`);
    }
    applied.push({ version: m[1]!, name: m[2]! });
  }
  return applied;
}
