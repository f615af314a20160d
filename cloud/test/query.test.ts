// The query forms of a read as SQL: logic trees read in one pass and bounded in depth, select lists
// naming each column once. No database: the SQL text and its parameters are compared.
import { createHash } from "node:crypto";
import { describe, expect, it } from "vitest";
import { MAX_LOGIC_DEPTH, Params, QueryError, orderClause, selectList, whereClause, type Table } from "../src/rest/query.js";

const table: Table = { name: "t", columns: new Set(["a", "b", "c", "id", "doc"]), documents: new Set(["doc"]), primaryKey: ["id"] };

/** The WHERE text and parameters of one query, or "refused" (whichever of its faults is named). */
function whereOf(query: Record<string, string>): string {
  const params = new Params();
  try {
    return `${whereClause(table, query, params)}\t${JSON.stringify(params.values)}`;
  } catch (err) {
    if (err instanceof QueryError) return "refused";
    throw err;
  }
}

/** A seeded generator (mulberry32), so a failure names a tree that can be made again. */
function random(seed: number) {
  let state = seed;
  const next = () => {
    state = (state + 0x6d2b79f5) | 0;
    let t = Math.imul(state ^ (state >>> 15), 1 | state);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const pick = <T>(items: readonly T[]): T => items[Math.floor(next() * items.length)]!;
  return { next, pick };
}

const VALUES = ["1", "x", "a.b", '"with, comma"', '"(paren)"', '"quote \\" inside"', "null", "true", "*x*", ""];

/** A logic tree's inside, at most `depth` levels below this one; now and then malformed. */
function tree(r: ReturnType<typeof random>, depth: number): string {
  const spaced = (text: string) => (r.next() < 0.15 ? ` ${text} ` : text);
  const items = Array.from({ length: 1 + Math.floor(r.next() * 3) }, () => {
    if (depth > 0 && r.next() < 0.4) return spaced(`${r.pick(["", "not."])}${r.pick(["and", "or"])}(${tree(r, depth - 1)})`);
    // A column or operator that does not exist now and then.
    const column = r.next() < 0.02 ? "nope" : r.pick(["a", "b", "c", "id"]);
    const op = r.next() < 0.02 ? "made" : r.pick(["eq", "neq", "gt", "is", "in", "not.eq", "not.in"]);
    const value = op.endsWith("in") ? `(${Array.from({ length: Math.floor(r.next() * 3) }, () => r.pick(VALUES)).join(",")})` : op === "is" ? r.pick(["null", "true", "false"]) : r.pick(VALUES);
    return spaced(`${column}.${op}.${value}`);
  });
  const text = items.join(",");
  // Malformed now and then: a parenthesis or quote too many or too few, an empty item.
  const fault = r.next();
  if (fault < 0.03) return `${text})`;
  if (fault < 0.06) return `(${text}`;
  if (fault < 0.08) return `${text},`;
  if (fault < 0.1) return `${text}"`;
  return text;
}

describe("logic trees", () => {
  it("read as they were before they were read in one pass: 2,000 seeded trees within the bound, malformed ones included", () => {
    const r = random(121);
    const lines: string[] = [];
    for (let i = 0; i < 2000; i++) {
      const key = r.pick(["or", "and", "not.or", "not.and"]);
      lines.push(whereOf({ [key]: `(${tree(r, MAX_LOGIC_DEPTH - 1)})` }));
    }
    expect(lines.filter((l) => l.startsWith("refused")).length).toBeGreaterThan(100);
    expect(lines.filter((l) => !l.startsWith("refused")).length).toBeGreaterThan(1000);
    // The answers of the reader these trees were read by before, recorded.
    expect(createHash("sha256").update(lines.join("\n")).digest("hex")).toBe("8bf3c0e7dc483f72a4371ad5be0d53bf50f6d3d375035faceef5d993855aea1e");
  });

  const nested = (depth: number, innermost = "a.eq.1") => `(${"or(".repeat(depth - 1)}${innermost}${")".repeat(depth - 1)})`;

  it(`are served ${MAX_LOGIC_DEPTH} levels deep and refused one deeper, before anything below the bound is read`, () => {
    expect(whereOf({ or: nested(MAX_LOGIC_DEPTH) })).not.toMatch(/^refused/);
    expect(() => whereClause(table, { or: nested(MAX_LOGIC_DEPTH + 1) }, new Params())).toThrow(`at most ${MAX_LOGIC_DEPTH} levels`);
    // Below the bound, a column that does not exist: never reached.
    expect(() => whereClause(table, { or: nested(2000, "nope.eq.1") }, new Params())).toThrow(`at most ${MAX_LOGIC_DEPTH} levels`);
  });
});

// What a filter or an order costs the database stays near the size of what it names: no pattern
// matched against every row's text, no document read whole from every row.
describe("filters and orders", () => {
  it.each([
    ["a pattern", { a: "like.*x*" }],
    ["a pattern in any case", { a: "ilike.*x*" }],
    ["a pattern in a logic tree", { or: "(a.eq.1,b.ilike.*x*)" }],
    ["a document compared", { doc: "eq.{}" }],
    ["a document unequal", { doc: "not.neq.{}" }],
    ["a document ranged", { doc: "gt.[]" }],
    ["a document among others", { doc: "in.({},[])" }],
    ["a document in a logic tree", { and: "(a.eq.1,doc.eq.{})" }],
  ])("refuse %s", (_, query) => {
    expect(whereOf(query)).toBe("refused");
  });

  it("filter a document with is, and order by any other column", () => {
    expect(whereOf({ doc: "is.null", a: "not.is.null" })).toBe('_t."doc" is null and not (_t."a" is null)\t[]');
    expect(orderClause(table, "a.desc,id")).toBe(' order by _t."a" desc, _t."id"');
    expect(() => orderClause(table, "a,doc.desc")).toThrow(QueryError);
  });
});

describe("select lists", () => {
  it.each([
    ["the same column under two aliases", "x:a,y:a"],
    ["a column and an alias of it", "a,other:a"],
    ["a column twice", "a,a"],
    ["one key for two columns", "a:b,a"],
    ["* beside a column", "*,a"],
    ["* twice", "*,*"],
  ])("refuse %s", (_, select) => {
    expect(() => selectList(table, select)).toThrow(QueryError);
  });

  it.each([
    ["*", "_t.*"],
    ["a,b", '_t."a" as "a", _t."b" as "b"'],
    ["x:a, b", '_t."a" as "x", _t."b" as "b"'],
  ])("read %s with each column once", (select, sql) => {
    expect(selectList(table, select)).toBe(sql);
  });
});
