/**
 * `/rest/v1`: table reads and writes and procedure calls as PostgREST answers them to supabase-js.
 * Each request is one transaction as the caller's role with its claims set (see db.ts), so what a
 * caller may see or change is decided by the row rules alone.
 */
import type { FastifyInstance, FastifyReply, FastifyRequest } from "fastify";
import type pg from "pg";
import { asCaller, inCallersTurn, type Asked, type Db } from "../db.js";
import { askedBy, checkCallerFirst, isPgError, JsonText, readJsonBodies } from "../http.js";
import type { Claims } from "../keys.js";
import { sendRestError } from "./errors.js";
import { Params, QueryError, column, count, orderClause, quoteIdent, selectList, whereClause, writeColumns, type Table } from "./query.js";
import { SchemaCache } from "./schema.js";

type Query = Record<string, string | string[] | undefined>;

function prefer(request: FastifyRequest): Set<string> {
  const raw = request.headers.prefer;
  const joined = Array.isArray(raw) ? raw.join(",") : raw ?? "";
  return new Set(joined.split(",").map((s) => s.trim()).filter(Boolean));
}

const wantsObject = (request: FastifyRequest) => String(request.headers.accept ?? "").startsWith("application/vnd.pgrst.object+json");
const single = (q: Query, key: string) => (Array.isArray(q[key]) ? (q[key] as string[])[0] : (q[key] as string | undefined));

/** Rows one write may carry; the program writes one at a time. Checked before any row is looked at. */
const MAX_ROWS = 1000;
/**
 * Rows one read answers: `DEFAULT_PAGE` when it names no limit, at most `MAX_PAGE` when it does
 * (a larger limit reads a page of that size), as PostgREST's `db-max-rows` does. Rows can be
 * large (an outline, an envelope), so a read without a limit must not answer a whole table.
 */
export const DEFAULT_PAGE = 100;
export const MAX_PAGE = 1000;

const MiB = 1024 * 1024;
/**
 * The most an answer's rows may come to, in bytes of JSON: for a session or the service role, room
 * for the program's largest read (a page of a hundred pending inbox envelopes with their originals,
 * 256 KiB each, is about 50 MiB); for the anon key, with which the program reads nothing, less.
 * The rows are measured in the database as they are made, and none past the budget is made.
 */
export const ANSWER_BYTES = 64 * MiB;
export const ANONYMOUS_ANSWER_BYTES = 8 * MiB;

const budgetOf = (claims: Claims) => (claims.role === "anon" ? ANONYMOUS_ANSWER_BYTES : ANSWER_BYTES);
const overBudget = (budget: number) =>
  new QueryError("54000", `the answer would pass ${budget} bytes; ask for fewer rows or columns`, null, 400);

/**
 * SQL answering each row of `rows` as JSON text (`j`), measured as the database makes it: the row
 * that takes the answer past the budget `$budget` names ends the statement (`isPastBudget`), so the
 * database makes no row after it.
 */
const measured = (rows: string, budget: string) =>
  `select case when _run <= ${budget}::bigint then _j else zemro_answers.past_budget(${budget}::bigint) end as j from (
     select _j, sum(octet_length(_j)) over (rows between unbounded preceding and current row) as _run
       from (select row_to_json(_r)::text as _j from (${rows}) _r) _x) _y`;

/** Whether the database ended a `measured` answer at its budget. */
const isPastBudget = (err: unknown) => isPgError(err) && err.code === "54000" && err.detail === "answer budget";

/** Runs `query`; the end of a `measured` answer at its budget becomes the caller's refusal. */
async function withinBudget<T>(budget: number, query: () => Promise<T>): Promise<T> {
  try {
    return await query();
  } catch (err) {
    throw isPastBudget(err) ? overBudget(budget) : err;
  }
}

/** Rows a cursor hands over first, and at most at a time. */
const FIRST_FETCH = 10;
const MOST_FETCHED = MAX_PAGE;

/**
 * The rows of a read, as JSON texts, within `budget`. Read through a cursor, so the database makes
 * no more rows than are fetched: after the first few, as many as the rest of the budget holds at
 * the size of the rows so far (the budget itself ends a fetch whose rows turn out larger).
 */
async function readWithin(c: pg.PoolClient, rows: string, params: Params, budget: number): Promise<string[]> {
  await c.query(`declare _answer no scroll cursor for ${measured(rows, params.add(budget))}`, params.values);
  const pieces: string[] = [];
  let size = 0;
  for (let count = FIRST_FETCH; ; ) {
    const fetched = (await withinBudget(budget, () => c.query(`fetch ${count} from _answer`))).rows as { j: string }[];
    for (const row of fetched) {
      pieces.push(row.j);
      size += row.j.length;
    }
    if (fetched.length < count) return pieces;
    count = Math.max(1, Math.min(MOST_FETCHED, Math.floor((budget - size) / (size / pieces.length))));
  }
}

function rowsOf(body: unknown): Record<string, unknown>[] {
  const rows = Array.isArray(body) ? body : [body];
  if (rows.length > MAX_ROWS) throw new QueryError("PGRST102", `a write may carry at most ${MAX_ROWS} rows`, null, 413);
  if (rows.length === 0 || rows.some((r) => !r || typeof r !== "object" || Array.isArray(r))) {
    throw new QueryError("PGRST102", "the body must be a JSON object or a list of objects");
  }
  return rows as Record<string, unknown>[];
}

/** Sends rows (each a JSON text) as an array, or as one object when the caller asked for exactly one. */
function sendRows(reply: FastifyReply, request: FastifyRequest, status: number, rows: string[], total: number | null) {
  reply.header("content-range", `${rows.length ? `0-${rows.length - 1}` : "*"}/${total ?? "*"}`);
  if (wantsObject(request)) {
    if (rows.length !== 1) {
      throw new QueryError("PGRST116", "JSON object requested, multiple (or no) rows returned", `The result contains ${rows.length} rows`, 406);
    }
    return reply.code(status).type("application/vnd.pgrst.object+json; charset=utf-8").send(rows[0]);
  }
  return reply.code(status).type("application/json; charset=utf-8").send(`[${rows.join(",")}]`);
}

/** Registers the routes in `app`, a scope of their own: its caller check runs before every body. */
export function registerRest(app: FastifyInstance, db: Db, secret: string): SchemaCache {
  const schema = new SchemaCache(db.owner);
  checkCallerFirst(app, secret, (reply) => reply.code(401).send({ code: "PGRST301", message: "JWT could not be verified", details: null, hint: null }));
  readJsonBodies(app, "text");

  /**
   * Runs the route's `work` for the request's caller once the call has its turn for the database:
   * its JSON body and its query are parsed only then, so while it waits it holds their text alone,
   * never what that parses to (a line of waiting calls would otherwise hold many times their bytes).
   */
  async function handle(request: FastifyRequest, reply: FastifyReply, work: (claims: Claims, asked: Asked) => Promise<unknown>) {
    const claims = request.claims!;
    const profile = request.headers["accept-profile"] ?? request.headers["content-profile"];
    if (profile !== undefined && profile !== "public") {
      return reply.code(406).send({ code: "PGRST106", message: "The schema must be one of the following: public", details: null, hint: null });
    }
    try {
      return await inCallersTurn(db, askedBy(request, reply), (asked) => {
        const body = request.body;
        if (body instanceof JsonText) request.body = body.parse();
        return work(claims, asked);
      });
    } catch (err) {
      if (sendRestError(reply, err, claims.role)) return reply;
      throw err;
    }
  }

  /**
   * Runs a write that returns `_t.*` rows; answers them when asked for, else nothing (201 or 204).
   * An answer past the caller's budget is refused and the write taken back.
   */
  async function sendWrite(request: FastifyRequest, reply: FastifyReply, claims: Claims, asked: Asked, table: Table, write: string, params: Params, status: 200 | 201) {
    if (!prefer(request).has("return=representation")) {
      await asCaller(db, asked, (c) => c.query(`with _w as (${write}) select count(*) from _w`, params.values));
      return reply.code(status === 201 ? 201 : 204).send();
    }
    const budget = budgetOf(claims);
    const rows = `select ${selectList(table, single(request.query as Query, "select"))} from _w as _t`;
    const answer = await asCaller(db, asked, async (c) => {
      const made = (await withinBudget(budget, () => c.query(`with _w as (${write}) ${measured(rows, params.add(budget))}`, params.values))).rows as { j: string }[];
      return made.map((row) => row.j);
    });
    return sendRows(reply, request, status, answer, null);
  }

  async function tableOf(name: string): Promise<Table> {
    const table = await schema.table(name);
    if (!table) throw new QueryError("PGRST205", `Could not find the table 'public.${name}' in the schema cache`, null, 404);
    return table;
  }

  app.get("/rest/v1/:table", (request, reply) =>
    handle(request, reply, async (claims, asked) => {
      const table = await tableOf((request.params as { table: string }).table);
      const q = request.query as Query;
      const params = new Params();
      const where = whereClause(table, q, params);
      const limit = Math.min(count(single(q, "limit"), "limit") ?? DEFAULT_PAGE, MAX_PAGE);
      const offset = count(single(q, "offset"), "offset");
      const rows = `select ${selectList(table, single(q, "select"))} from public.${quoteIdent(table.name)} as _t
           where ${where}${orderClause(table, single(q, "order"))}
           limit ${limit} ${offset === null ? "" : `offset ${offset}`}`;
      const wantCount = [...prefer(request)].some((p) => p.startsWith("count="));
      const { answer, total } = await asCaller(db, asked, async (c) => {
        const answer = await readWithin(c, rows, params, budgetOf(claims));
        let total: number | null = null;
        if (wantCount) {
          const countParams = new Params();
          const countWhere = whereClause(table, q, countParams);
          total = (await c.query(`select count(*)::int as n from public.${quoteIdent(table.name)} as _t where ${countWhere}`, countParams.values)).rows[0].n;
        }
        return { answer, total };
      });
      return sendRows(reply, request, 200, answer, total);
    }),
  );

  app.post("/rest/v1/:table", (request, reply) =>
    handle(request, reply, async (claims, asked) => {
      const table = await tableOf((request.params as { table: string }).table);
      const q = request.query as Query;
      const rows = rowsOf(request.body);
      const names = writeColumns(table, single(q, "columns"), rows);
      const prefs = prefer(request);
      const params = new Params();
      const payload = params.add(JSON.stringify(names.length ? rows : rows.map(() => null)));
      const cols = names.map(quoteIdent).join(", ");
      let conflict = "";
      if (prefs.has("resolution=merge-duplicates") || prefs.has("resolution=ignore-duplicates")) {
        const onConflict = single(q, "on_conflict");
        const target = onConflict ? onConflict.split(",").map((s) => s.trim()) : table.primaryKey;
        if (target.length === 0) throw new QueryError("PGRST100", "an upsert needs on_conflict or a primary key");
        for (const name of target) column(table, name);
        const updates = names.filter((n) => !target.includes(n)).map((n) => `${quoteIdent(n)} = excluded.${quoteIdent(n)}`);
        conflict = ` on conflict (${target.map(quoteIdent).join(", ")}) ` +
          (prefs.has("resolution=ignore-duplicates") || updates.length === 0 ? "do nothing" : `do update set ${updates.join(", ")}`);
      }
      // Rows without a column (`{}`) take every default, one row each, as PostgREST inserts them.
      const insert = names.length
        ? `insert into public.${quoteIdent(table.name)} as _t (${cols}) select ${cols} from json_populate_recordset(null::public.${quoteIdent(table.name)}, ${payload}::json)${conflict} returning _t.*`
        : `insert into public.${quoteIdent(table.name)} as _t select from json_array_elements(${payload}::json)${conflict} returning _t.*`;
      return sendWrite(request, reply, claims, asked, table, insert, params, 201);
    }),
  );

  app.patch("/rest/v1/:table", (request, reply) =>
    handle(request, reply, async (claims, asked) => {
      const table = await tableOf((request.params as { table: string }).table);
      const q = request.query as Query;
      const [row] = rowsOf(request.body);
      if (Array.isArray(request.body)) throw new QueryError("PGRST102", "an update takes one JSON object");
      const names = writeColumns(table, undefined, [row!]);
      if (names.length === 0) throw new QueryError("PGRST102", "an update needs at least one column");
      const params = new Params();
      const payload = params.add(JSON.stringify(row));
      const where = whereClause(table, q, params);
      const sets = names.map((n) => `${quoteIdent(n)} = _p.${quoteIdent(n)}`).join(", ");
      const update = `update public.${quoteIdent(table.name)} as _t set ${sets}
            from json_populate_record(null::public.${quoteIdent(table.name)}, ${payload}::json) as _p
           where ${where} returning _t.*`;
      return sendWrite(request, reply, claims, asked, table, update, params, 200);
    }),
  );

  app.delete("/rest/v1/:table", (request, reply) =>
    handle(request, reply, async (claims, asked) => {
      const table = await tableOf((request.params as { table: string }).table);
      const q = request.query as Query;
      const params = new Params();
      const where = whereClause(table, q, params);
      const remove = `delete from public.${quoteIdent(table.name)} as _t where ${where} returning _t.*`;
      return sendWrite(request, reply, claims, asked, table, remove, params, 200);
    }),
  );

  app.post("/rest/v1/rpc/:fn", (request, reply) =>
    handle(request, reply, async (_claims, asked) => {
      const name = (request.params as { fn: string }).fn;
      const body = (request.body ?? {}) as Record<string, unknown>;
      if (typeof body !== "object" || Array.isArray(body)) throw new QueryError("PGRST102", "the arguments must be a JSON object");
      const given = Object.keys(body);
      const fn = (await schema.functionsNamed(name)).find(
        (f) => given.every((g) => f.args.some((a) => a.name === g)) && f.args.slice(0, f.required).every((a) => given.includes(a.name)),
      );
      if (!fn) {
        throw new QueryError("PGRST202", `Could not find the function public.${name}(${given.join(", ")}) in the schema cache`, null, 404);
      }
      const params = new Params();
      const args = given.map((g) => {
        const arg = fn.args.find((a) => a.name === g)!;
        const value = body[g];
        const text = value === null || value === undefined ? null
          : /^jsonb?$/.test(arg.type) || typeof value === "object" ? JSON.stringify(value) : String(value);
        return `${quoteIdent(g)} => ${params.add(text)}::${arg.type}`;
      });
      const call = `public.${quoteIdent(fn.name)}(${args.join(", ")})`;
      const sql = fn.returnsVoid
        ? `select ${call}`
        : fn.returnsSet
          ? `select coalesce(json_agg(_r), '[]')::text as body from ${call} _r`
          : `select to_json(${call})::text as body`;
      const r = await asCaller(db, asked, async (c) => (await c.query(sql, params.values)).rows[0]);
      if (fn.returnsVoid) return reply.code(204).send();
      return reply.code(200).type("application/json; charset=utf-8").send(r.body ?? "null");
    }),
  );

  return schema;
}
