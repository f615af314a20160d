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

/**
 * A table as requests may name it. `documents` are its columns of whole JSON documents (an
 * outline, an envelope: up to a MiB each), which a read may answer and filter with `is` alone:
 * comparing or sorting by them reads every row's document whole.
 */
export type Table = { name: string; columns: Set<string>; documents: Set<string>; primaryKey: string[] };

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

/**
 * The select list: `*`, or `col` and `alias:col` items; embedded resources are not served. Each
 * column and each answered key comes once, so a list is never longer than the table needs (the
 * same column under many aliases multiplied an answer's size by their count).
 */
export function selectList(table: Table, select: string | undefined): string {
  const text = (select ?? "*").trim();
  if (text === "" || text === "*") return "_t.*";
  const columns = new Set<string>();
  const keys = new Set<string>();
  return splitTopLevel(text)
    .map((item) => {
      const entry = item.trim();
      if (entry === "*") throw new QueryError("PGRST100", "\"*\" names every column: it stands alone in a select list");
      if (entry.includes("(")) throw new QueryError("PGRST100", `embedded resources are not served: "${entry}"`);
      const m = /^(?:([A-Za-z_][A-Za-z0-9_]*):)?([A-Za-z_][A-Za-z0-9_]*)$/.exec(entry);
      if (!m) throw new QueryError("PGRST100", `"${entry}" is not a column`);
      const name = m[2]!;
      const key = m[1] ?? name;
      if (columns.has(name)) throw new QueryError("PGRST100", `the select list names column "${name}" twice`);
      if (keys.has(key)) throw new QueryError("PGRST100", `the select list answers "${key}" twice`);
      columns.add(name);
      keys.add(key);
      return `${column(table, name)} as ${quoteIdent(key)}`;
    })
    .join(", ");
}

// `like` and `ilike` are not served: a pattern costs each row's text times the pattern's length
// (2,500 characters over 200 published descriptions held the database 3 s), and the program sends neither.
const COMPARISONS: Record<string, string> = { eq: "=", neq: "<>", gt: ">", gte: ">=", lt: "<", lte: "<=" };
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
  if (op !== "is" && table.documents.has(name)) throw new QueryError("PGRST100", `column "${name}" holds a whole document: only "is" filters it`);
  let sql: string;
  if (op in COMPARISONS) {
    sql = `${col} ${COMPARISONS[op]} ${params.add(unquote(value))}`;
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

/**
 * How deep `and`/`or` trees may nest, the outermost counting as one. The program sends one level;
 * deeper trees are refused as they are met, before anything below the bound is read.
 */
export const MAX_LOGIC_DEPTH = 8;

/**
 * A logic tree: the inside of `or=(…)` / `and=(…)`, items `col.op.value` or nested `[not.]and(…)`
 * and `[not.]or(…)`, read in one pass from left to right: each character is looked at once (a
 * filter's value again when its operator reads it), whatever the nesting.
 */
export function logicTree(table: Table, joiner: "and" | "or", inner: string, params: Params): string {
  let at = 0;
  const opening = /(not\.)?(and|or)\(/y;
  // The items of a list that began at `depth`, up to its closing parenthesis or the text's end.
  const list = (kind: "and" | "or", depth: number, closed: boolean): string => {
    const items: string[] = [];
    for (;;) {
      skipSpaces();
      opening.lastIndex = at;
      const nested = opening.exec(inner);
      if (nested) {
        if (depth + 1 > MAX_LOGIC_DEPTH) throw new QueryError("PGRST100", `logic trees may nest at most ${MAX_LOGIC_DEPTH} levels deep`);
        at = opening.lastIndex;
        const sql = list(nested[2] as "and" | "or", depth + 1, true);
        items.push(nested[1] ? `not ${sql}` : sql);
        skipSpaces();
      } else {
        items.push(filterAt());
      }
      const next = inner[at];
      if (next === ",") {
        at++;
        continue;
      }
      if (closed ? next !== ")" : next !== undefined) throw new QueryError("PGRST100", `unbalanced parentheses in "${inner}"`);
      if (closed) at++;
      return `(${items.join(` ${kind} `)})`;
    }
  };
  const skipSpaces = () => {
    while (inner[at] === " ") at++;
  };
  // One `col.op.value`: up to the comma or parenthesis that ends it; a value's own parentheses
  // (an `in` list) and double-quoted text are part of it.
  const filterAt = (): string => {
    const start = at;
    let depth = 0;
    let quoted = false;
    for (; at < inner.length; at++) {
      const ch = inner[at];
      if (quoted) {
        if (ch === "\\") at++;
        else if (ch === '"') quoted = false;
      } else if (ch === '"') quoted = true;
      else if (ch === "(") depth++;
      else if (ch === ")") {
        if (depth === 0) break;
        depth--;
      } else if (ch === "," && depth === 0) break;
    }
    if (quoted || depth !== 0) throw new QueryError("PGRST100", `unbalanced quotes or parentheses in "${inner}"`);
    const entry = inner.slice(start, at).trim();
    if (entry === "") throw new QueryError("PGRST100", "an empty item in a logic tree");
    const dot = entry.indexOf(".");
    if (dot < 0) throw new QueryError("PGRST100", `"${entry}" is not a filter`);
    return condition(table, entry.slice(0, dot), entry.slice(dot + 1), params);
  };
  return list(joiner, 1, false);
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
    const [name = "", ...modifiers] = term.trim().split(".");
    let sql = column(table, name);
    if (table.documents.has(name)) throw new QueryError("PGRST100", `column "${name}" holds a whole document: it cannot order a read`);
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
