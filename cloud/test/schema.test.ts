import { afterAll, describe, expect, it } from "vitest";
import { readdirSync } from "node:fs";
import { MIGRATIONS_DIR, migrate } from "../src/migrate.js";
import { ownerPool } from "./service.js";

const pool = ownerPool();
afterAll(() => pool.end());

// Everything a migration could change: tables with their columns and rule switches, rules,
// procedures, triggers, buckets, grants and the ledger.
const CATALOG = `
  select 'table ' || n.nspname || '.' || c.relname || ' rls=' || c.relrowsecurity || ' cols=' ||
         (select string_agg(a.attname || ':' || format_type(a.atttypid, a.atttypmod), ',' order by a.attnum)
            from pg_attribute a where a.attrelid = c.oid and a.attnum > 0 and not a.attisdropped) as item
    from pg_class c join pg_namespace n on n.oid = c.relnamespace
   where c.relkind in ('r', 'p', 'v') and n.nspname in ('public', 'auth', 'storage', 'zemro_private', 'supabase_migrations')
  union all select 'policy ' || schemaname || '.' || tablename || ' ' || policyname || ' ' || cmd || ' ' || coalesce(qual, '') || ' ' || coalesce(with_check, '') from pg_policies
  union all select 'function ' || n.nspname || '.' || p.proname || '(' || pg_get_function_arguments(p.oid) || ') ' || md5(p.prosrc)
    from pg_proc p join pg_namespace n on n.oid = p.pronamespace where n.nspname in ('public', 'auth', 'storage', 'zemro_private', 'zemro_answers')
  union all select 'trigger ' || tgrelid::regclass || ' ' || tgname from pg_trigger where not tgisinternal
  union all select 'index ' || schemaname || '.' || indexname || ' ' || indexdef from pg_indexes
   where schemaname in ('public', 'auth', 'storage', 'zemro_private', 'supabase_migrations')
  union all select 'bucket ' || id || ' ' || coalesce(file_size_limit::text, '') || ' ' || public from storage.buckets
  union all select 'grant ' || grantee || ' ' || table_schema || '.' || table_name || ' ' || privilege_type from information_schema.role_table_grants
  union all select 'setting ' || key || '=' || value::text from zemro_private.settings
  union all select 'migration ' || version from supabase_migrations.schema_migrations
  order by 1`;

describe("the schema", () => {
  it("guards every exposed table with row-level security", async () => {
    const { rows } = await pool.query(`
      select c.relname from pg_class c join pg_namespace n on n.oid = c.relnamespace
       where n.nspname in ('public', 'storage') and c.relkind in ('r', 'p') and not c.relrowsecurity`);
    expect(rows.map((r) => r.relname)).toEqual([]);
    const views = await pool.query("select table_name from information_schema.views where table_schema = 'public'");
    expect(views.rows).toEqual([]);
  });

  it("keeps the private schema out of every request role's reach", async () => {
    const { rows } = await pool.query(`
      select r.rolname from pg_roles r
       where r.rolname in ('anon', 'authenticated', 'authenticator') and has_schema_privilege(r.rolname, 'zemro_private', 'usage')`);
    expect(rows).toEqual([]);
  });

  // Removing an account (an expired sign-up among them) looks up every row that names it, and the
  // rows those name in turn: each such column is the first of an index, in every schema.
  it("indexes every column that names another table's row", async () => {
    const { rows } = await pool.query(`
      select c.conrelid::regclass || ' (' || (select string_agg(a.attname, ', ') from pg_attribute a where a.attrelid = c.conrelid and a.attnum = any(c.conkey))
             || ') -> ' || c.confrelid::regclass as reference
        from pg_constraint c join pg_namespace n on n.oid = c.connamespace
       where c.contype = 'f' and n.nspname not in ('pg_catalog', 'information_schema')
         and not exists (
           select from pg_index i
            where i.indrelid = c.conrelid
              and (select array_agg(k order by k) from unnest((i.indkey::int2[])[0:cardinality(c.conkey) - 1]) k)
                = (select array_agg(k order by k) from unnest(c.conkey) k))
       order by 1`);
    expect(rows.map((r) => r.reference)).toEqual([]);
  });

  it("changes nothing when the migrations are applied again", async () => {
    const before = (await pool.query(CATALOG)).rows.map((r) => r.item);
    const client = await pool.connect();
    try {
      expect(await migrate(client)).toEqual([]);
    } finally {
      client.release();
    }
    const after = (await pool.query(CATALOG)).rows.map((r) => r.item);
    expect(after).toEqual(before);
    expect(before.filter((i: string) => i.startsWith("migration "))).toHaveLength(readdirSync(MIGRATIONS_DIR).filter((f) => f.endsWith(".sql")).length);
  });
});
