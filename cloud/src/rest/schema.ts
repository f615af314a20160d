/**
 * What of the public schema is exposed: its tables (with columns and primary keys) and its
 * functions (with argument names and types), read from the catalog and reloaded when a name is
 * not found, so a migration applied while the service runs shows up.
 */
import type pg from "pg";
import type { Table } from "./query.js";

export type Fn = { name: string; args: { name: string; type: string }[]; required: number; returnsSet: boolean; returnsVoid: boolean };

export class SchemaCache {
  private tables = new Map<string, Table>();
  private functions = new Map<string, Fn[]>();
  private loaded = false;
  private loadedAt = 0;

  constructor(private readonly pool: pg.Pool) {}

  async reload(): Promise<void> {
    const cols = await this.pool.query(`
      select c.relname as table, a.attname as column, a.atttypid in ('json'::regtype, 'jsonb'::regtype) as document
        from pg_class c join pg_namespace n on n.oid = c.relnamespace
        join pg_attribute a on a.attrelid = c.oid and a.attnum > 0 and not a.attisdropped
       where n.nspname = 'public' and c.relkind in ('r', 'v', 'p', 'm')`);
    const keys = await this.pool.query(`
      select c.relname as table, a.attname as column
        from pg_index i join pg_class c on c.oid = i.indrelid join pg_namespace n on n.oid = c.relnamespace
        join pg_attribute a on a.attrelid = c.oid and a.attnum = any(i.indkey)
       where n.nspname = 'public' and i.indisprimary
       order by array_position(i.indkey::int2[], a.attnum)`);
    const fns = await this.pool.query(`
      select p.proname as name, coalesce(p.proargnames, '{}') as argnames,
             array(select format_type(t, null) from unnest(p.proargtypes) t) as argtypes,
             p.pronargs - p.pronargdefaults as required, p.proretset as returns_set,
             p.prorettype = 'void'::regtype as returns_void
        from pg_proc p join pg_namespace n on n.oid = p.pronamespace
       where n.nspname = 'public' and p.prokind = 'f'`);
    const tables = new Map<string, Table>();
    for (const r of cols.rows) {
      let t = tables.get(r.table);
      if (!t) tables.set(r.table, (t = { name: r.table, columns: new Set(), documents: new Set(), primaryKey: [] }));
      t.columns.add(r.column);
      if (r.document) t.documents.add(r.column);
    }
    for (const r of keys.rows) tables.get(r.table)?.primaryKey.push(r.column);
    const functions = new Map<string, Fn[]>();
    for (const r of fns.rows) {
      const types = r.argtypes as string[];
      const fn: Fn = {
        name: r.name,
        args: types.map((type, i) => ({ name: (r.argnames as string[])[i] ?? "", type })),
        required: r.required,
        returnsSet: r.returns_set,
        returnsVoid: r.returns_void,
      };
      functions.set(fn.name, [...(functions.get(fn.name) ?? []), fn]);
    }
    this.tables = tables;
    this.functions = functions;
    this.loaded = true;
    this.loadedAt = Date.now();
  }

  // A miss reloads at most every two seconds, so unknown names cannot keep the catalog busy.
  private async refreshOnMiss(hit: boolean): Promise<void> {
    if (!this.loaded || (!hit && Date.now() - this.loadedAt > 2000)) await this.reload();
  }

  async table(name: string): Promise<Table | undefined> {
    await this.refreshOnMiss(this.tables.has(name));
    return this.tables.get(name);
  }

  async functionsNamed(name: string): Promise<Fn[]> {
    await this.refreshOnMiss(this.functions.has(name));
    return this.functions.get(name) ?? [];
  }
}
