/**
 * Reads the PostgREST query forms supabase-js sends (select lists, column filters, `or`/`and`
 * trees, `order`, `limit`, `offset`) into SQL text with numbered parameters. Every name is checked
 * against the table's columns and quoted; every value travels as a parameter, so no part of a
 * request becomes SQL text of its own. A malformed request raises `QueryError` (PGRST100/42703).
 */

export class QueryError extends Error {
  constructor(
    readonly code: string,
    message: string,
    readonly details: string | null = null,
    readonly status = 400,
  ) {
    super(message);
  }
}

export type Table = { name: string; columns: Set<string>; primaryKey: string[] };

/** Collects parameter values and hands out their `$n` placeholders. */
export class Params {
  readonly values: unknown[] = [];
  add(value: unknown): string {
    this.values.push(value);
    return `$${this.values.length}`;
  }
}

export const quoteIdent = (name: string) => `"${name.replace(/"/g, '""')}"`;

export function column(table: Table, name: string): string {
  if (!table.columns.has(name)) {
    throw new QueryError("42703", `column ${table.name}.${name} does not exist`);
  }
  return `_t.${quoteIdent(name)}`;
}

/** Splits at top-level commas, leaving parentheses and double-quoted values whole. */
export function splitTopLevel(text: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let quoted = false;
  let current = "";
  for (let i = 0; i < text.length; i++) {
    const ch = text[i]!;
    if (quoted) {
      current += ch;
      if (ch === "\\" && i + 1 < text.length) current += text[++i];
      else if (ch === '"') quoted = false;
      continue;
    }
    if (ch === '"') quoted = true;
    else if (ch === "(") depth++;
    else if (ch === ")") depth--;
    if (depth < 0) throw new QueryError("PGRST100", `unbalanced parentheses in "${text}"`);
    if (ch === "," && depth === 0) {
      parts.push(current);
      current = "";
    } else current += ch;
  }
  if (quoted || depth !== 0) throw new QueryError("PGRST100", `unbalanced quotes or parentheses in "${text}"`);
  parts.push(current);
  return parts;
}

function unquote(value: string): string {
  if (value.length >= 2 && value.startsWith('"') && value.endsWith('"')) {
    return value.slice(1, -1).replace(/\\(.)/g, "$1");
  }
  return value;
}

/** The select list: `*`, `col` or `alias:col`; embedded resources are not served. */
export function selectList(table: Table, select: string | undefined): string {
  const text = (select ?? "*").trim();
  if (text === "" || text === "*") return "_t.*";
  return splitTopLevel(text)
    .map((item) => {
      const entry = item.trim();
      if (entry === "*") return "_t.*";
      if (entry.includes("(")) throw new QueryError("PGRST100", `embedded resources are not served: "${entry}"`);
      const m = /^(?:([A-Za-z_][A-Za-z0-9_]*):)?([A-Za-z_][A-Za-z0-9_]*)$/.exec(entry);
      if (!m) throw new QueryError("PGRST100", `"${entry}" is not a column`);
      const name = m[2]!;
      return `${column(table, name)} as ${quoteIdent(m[1] ?? name)}`;
    })
    .join(", ");
}

const COMPARISONS: Record<string, string> = { eq: "=", neq: "<>", gt: ">", gte: ">=", lt: "<", lte: "<=", like: "like", ilike: "ilike" };
const IS_VALUES: Record<string, string> = { null: "null", true: "true", false: "false", unknown: "unknown" };

/** One `op.value` (optionally `not.op.value`) applied to a column. */
export function condition(table: Table, name: string, expression: string, params: Params): string {
  let rest = expression;
  let negate = false;
  if (rest.startsWith("not.")) {
    negate = true;
    rest = rest.slice(4);
  }
  const dot = rest.indexOf(".");
  if (dot < 0) throw new QueryError("PGRST100", `"${expression}" has no operator`);
  const op = rest.slice(0, dot);
  const value = rest.slice(dot + 1);
  const col = column(table, name);
  let sql: string;
  if (op in COMPARISONS) {
    const v = op === "like" || op === "ilike" ? unquote(value).replace(/\*/g, "%") : unquote(value);
    sql = `${col} ${COMPARISONS[op]} ${params.add(v)}`;
  } else if (op === "is") {
    const keyword = IS_VALUES[value.toLowerCase()];
    if (!keyword) throw new QueryError("PGRST100", `"is" takes null, true, false or unknown, not "${value}"`);
    sql = `${col} is ${keyword}`;
  } else if (op === "in") {
    if (!value.startsWith("(") || !value.endsWith(")")) throw new QueryError("PGRST100", `"in" needs a list in parentheses`);
    const inner = value.slice(1, -1);
    const items = inner === "" ? [] : splitTopLevel(inner).map((v) => unquote(v.trim()));
    sql = `${col} = any(${params.add(items)})`;
  } else {
    throw new QueryError("PGRST100", `operator "${op}" is not served`);
  }
  return negate ? `not (${sql})` : sql;
}

/** A logic tree: the inside of `or=(…)` / `and=(…)`, items `col.op.value` or nested `and(…)`. */
export function logicTree(table: Table, joiner: "and" | "or", inner: string, params: Params): string {
  const items = splitTopLevel(inner).map((item) => {
    let entry = item.trim();
    let negate = false;
    if (entry.startsWith("not.")) {
      const after = entry.slice(4);
      if (/^(and|or)\(/.test(after)) {
        negate = true;
        entry = after;
      }
    }
    const nested = /^(and|or)\((.*)\)$/s.exec(entry);
    if (nested) {
      const sql = logicTree(table, nested[1] as "and" | "or", nested[2]!, params);
      return negate ? `not ${sql}` : sql;
    }
    const dot = entry.indexOf(".");
    if (dot < 0) throw new QueryError("PGRST100", `"${entry}" is not a filter`);
    return condition(table, entry.slice(0, dot), entry.slice(dot + 1), params);
  });
  if (items.length === 0) throw new QueryError("PGRST100", "an empty logic tree");
  return `(${items.join(` ${joiner} `)})`;
}

const RESERVED = new Set(["select", "order", "limit", "offset", "on_conflict", "columns"]);

/** The WHERE text of every filter in the query (true when there are none). */
export function whereClause(table: Table, query: Record<string, string | string[] | undefined>, params: Params): string {
  const parts: string[] = [];
  for (const [key, raw] of Object.entries(query)) {
    if (RESERVED.has(key) || raw === undefined) continue;
    for (const value of Array.isArray(raw) ? raw : [raw]) {
      const logic = /^(not\.)?(and|or)$/.exec(key);
      if (logic) {
        if (!value.startsWith("(") || !value.endsWith(")")) throw new QueryError("PGRST100", `"${key}" needs a list in parentheses`);
        const sql = logicTree(table, logic[2] as "and" | "or", value.slice(1, -1), params);
        parts.push(logic[1] ? `not ${sql}` : sql);
      } else {
        parts.push(condition(table, key, value, params));
      }
    }
  }
  return parts.length ? parts.join(" and ") : "true";
}

export function orderClause(table: Table, order: string | undefined): string {
  if (!order) return "";
  const terms = splitTopLevel(order).map((term) => {
    const [name, ...modifiers] = term.trim().split(".");
    let sql = column(table, name ?? "");
    for (const modifier of modifiers) {
      if (modifier === "asc" || modifier === "desc") sql += ` ${modifier}`;
      else if (modifier === "nullsfirst") sql += " nulls first";
      else if (modifier === "nullslast") sql += " nulls last";
      else throw new QueryError("PGRST100", `unknown order modifier "${modifier}"`);
    }
    return sql;
  });
  return ` order by ${terms.join(", ")}`;
}

export function count(value: string | undefined, what: string): number | null {
  if (value === undefined) return null;
  if (!/^\d{1,9}$/.test(value)) throw new QueryError("PGRST100", `${what} must be a whole number`);
  return Number(value);
}

/** Column names of a write: the `columns` parameter when given, else every key of the rows. */
export function writeColumns(table: Table, columnsParam: string | undefined, rows: Record<string, unknown>[]): string[] {
  const names = columnsParam
    ? splitTopLevel(columnsParam).map((c) => unquote(c.trim()))
    : [...new Set(rows.flatMap((r) => Object.keys(r)))];
  for (const name of names) column(table, name);
  return names;
}
