/**
 * `/storage/v1`: upload, signed addresses (one and many), list, remove and download, as the
 * storage server answers them to supabase-js. Rows of `storage.objects` are read and written as
 * the caller, so the bucket rules of the migrations decide; the bytes live in `ObjectFiles`. The
 * caller is checked before any body is read, and an upload the rules would refuse is refused then
 * too; an upload streams to disk as it arrives, whatever its content type, and is refused as soon
 * as it passes the bucket's `file_size_limit` or, in an account's folder, what is left of the
 * account's quota. A caller who goes away mid-upload ends only its own request.
 */
import { randomUUID } from "node:crypto";
import { Readable } from "node:stream";
import type { FastifyInstance, FastifyReply, FastifyRequest } from "fastify";
import type pg from "pg";
import { asCaller, inCallersTurn, rehearseAsCaller, type Asked, type Db } from "../db.js";
import { askedBy, checkCallerFirst, declaredLength, isPgError, JsonText, readJsonBodies, storageError } from "../http.js";
import { signToken, verifyToken, type Claims } from "../keys.js";
import { ObjectFiles, type StoredFile } from "./files.js";
import { receiveFormUpload } from "./multipart.js";
import { UploadsInFlight } from "./quota.js";
import { BUCKET_ID, objectNameFault } from "./names.js";

type Bucket = { id: string; file_size_limit: number | null };
const MAX_SIGNED_SECONDS = 365 * 86400;
/** The most a bucket without its own `file_size_limit` takes in one object. */
export const MAX_OBJECT_BYTES = 128 * 1024 * 1024;
const NOT_FOUND = "Object not found";

type Params = { bucket: string; "*": string };
type UploadMode = "insert" | "upsert" | "update";
type Received = { stored: StoredFile; mimetype: string | null; cacheControl: string | null };
type StoredObject = { version: string; metadata: Record<string, unknown> };
type Room = {
  /** Whether an object of `size` bytes may still be taken; reserves them in the account's quota if so. */
  fits(size: number): boolean;
  /** Answers an upload that no longer fitted, giving the total when its body stated its length. */
  refuse(reply: FastifyReply, declared: number | null): FastifyReply;
  /** Gives back what the upload held. */
  end(): void;
};

/**
 * What no header value may carry: a control character (a line break in it would end the answer's
 * head) or one above U+00FF (a header is written a byte a character, and such a value fails the
 * answer whole).
 */
const UNSENDABLE = /[^\u0020-\u007e\u0080-\u00ff]/;

const isForm = (request: FastifyRequest) => String(request.headers["content-type"] ?? "").startsWith("multipart/form-data");

/** Types a browser shows as data, never as a document of its own (HTML, SVG, XML) that could run. */
const SHOWN_AS_DATA = new Set(["application/json", "application/gzip", "text/plain", "image/png", "image/jpeg", "image/gif", "image/webp"]);

/**
 * Whether a stored content type is one of those: one type with at most parameters; a list of
 * types (which a browser reads as its last) or anything unparsable is not.
 */
function isShownAsData(contentType: string): boolean {
  const essence = /^\s*([a-z0-9!#$&^_.+-]+\/[a-z0-9!#$&^_.+-]+)\s*(;[^,]*)?$/i.exec(contentType)?.[1];
  return essence !== undefined && SHOWN_AS_DATA.has(essence.toLowerCase());
}

/** A list's `limit` or `offset`: `fallback` when not given, null when not a whole number (the database would refuse it). */
function wholeNumber(value: unknown, fallback: number): number | null {
  if (value === undefined || value === null) return fallback;
  const number = Number(value);
  return Number.isSafeInteger(number) ? number : null;
}

export async function registerStorage(app: FastifyInstance, db: Db, secret: string, files: ObjectFiles): Promise<void> {
  const inFlight = new UploadsInFlight();

  async function bucketOf(id: string): Promise<Bucket | null> {
    if (!BUCKET_ID.test(id)) return null;
    const { rows } = await db.owner.query("select id, file_size_limit from storage.buckets where id = $1", [id]);
    return (rows[0] as Bucket | undefined) ?? null;
  }

  /** Resolves caller, bucket and (when `withName`) the object name, or answers the error itself. */
  async function prepare(request: FastifyRequest, reply: FastifyReply, withName: boolean) {
    const claims = request.claims!;
    const params = request.params as Params;
    const bucket = await bucketOf(params.bucket);
    if (!bucket) {
      storageError(reply, 400, "Bucket not found", "Bucket not found", "404");
      return null;
    }
    const name = withName ? params["*"] ?? "" : "";
    const fault = withName ? objectNameFault(name) : null;
    if (fault) {
      storageError(reply, 400, "InvalidKey", `Invalid key: ${name} (${fault})`);
      return null;
    }
    return { claims, asked: askedBy(request, reply), bucket, name };
  }

  /** A database refusal in the storage server's words; rule codes travel in the message. */
  function sendDbError(reply: FastifyReply, err: unknown) {
    if (!isPgError(err)) throw err;
    if (err.code === "23505") return storageError(reply, 409, "Duplicate", "The resource already exists");
    if (err.code === "42501") return storageError(reply, 403, "Unauthorized", "new row violates row-level security policy", "403");
    if (err.code === "54000") return storageError(reply, 413, "Payload too large", err.message, "413");
    return storageError(reply, 400, "DatabaseError", `${err.message}; database error, code: ${err.code}`);
  }

  /**
   * What one upload may take: the bucket's limit per object and, for an object in an account's
   * quota, what the quota has left beside the account's stored objects and its other uploads in
   * flight, reserved as the upload goes; null when the account runs as many uploads as it may.
   */
  async function roomFor(bucket: Bucket, name: string, claims: Claims): Promise<Room | null> {
    const fileLimit = bucket.file_size_limit ?? MAX_OBJECT_BYTES;
    const { rows } = await db.owner.query("select account, byte_limit, label, room, uploads_in_flight from zemro_private.upload_room($1, $2)", [bucket.id, name]);
    const quota = rows[0] as { account: string | null; byte_limit: number | null; label: string | null; room: number | null; uploads_in_flight: number | null };
    const account = quota.account ?? (claims.role === "authenticated" ? claims.sub ?? null : null);
    const used = quota.room === null ? 0 : quota.byte_limit! - quota.room;
    const held = account ? inFlight.start(account, bucket.id, used, quota.room, quota.uploads_in_flight) : null;
    if (account && !held) return null;
    let overQuota = false;
    return {
      fits: (size) => {
        if (size > fileLimit) return false;
        if (held && !held.fits(size)) overQuota = true;
        return !overQuota;
      },
      // Worded as the database's own refusal, which still decides when uploads race.
      refuse: (reply, declared) => {
        if (!overQuota) return storageError(reply, 413, "Payload too large", "The object exceeded the maximum allowed size", "413");
        const { label, byte_limit: limit } = quota;
        return storageError(reply, 413, "Payload too large", declared === null
          ? `${label} quota exceeded: the object passed what is left of the ${limit} byte limit`
          : `${label} quota exceeded: a total of ${held!.totalWith(declared)} bytes exceeds the ${limit} byte limit`, "413");
      },
      end: () => held?.end(),
    };
  }

  /**
   * Streams the body to a new object file: raw bytes, or the file part of the library's form;
   * "tooLarge" with the length the body declared, if it did, once it no longer `fits`. A refused
   * body is read on to its end and dropped, so the caller gets the answer rather than a reset
   * connection.
   */
  async function receive(request: FastifyRequest, fits: (size: number) => boolean): Promise<Received | { tooLarge: true; declared: number | null } | null> {
    const contentType = String(request.headers["content-type"] ?? "application/octet-stream");
    // No body at all is an empty object.
    const body = (request.body as Readable | undefined) ?? Readable.from([]);
    const declared = declaredLength(request);
    if (isForm(request)) {
      const form = await receiveFormUpload(body, request.headers, (file) => files.receive(file, fits), (stored) => files.remove(stored.version));
      if (form === null) return null;
      if (form === "tooLarge") return { tooLarge: true, declared: null };
      return { stored: form.stored, mimetype: form.contentType, cacheControl: form.cacheControl ? `max-age=${form.cacheControl}` : null };
    }
    // Refused unread: the server drops the body once the answer is sent.
    const stored = declared !== null && !fits(declared) ? null : await files.receive(body, fits);
    if (stored) return { stored, mimetype: contentType, cacheControl: null };
    return { tooLarge: true, declared };
  }

  /**
   * Writes the object's row as the caller: a new row, or for an overwrite the row of that name
   * (locked, so two overwrites meet there); `id` null when an update found no row. An overwrite
   * that lost the race to create the row (23505) tries once more and then finds the row to replace.
   */
  async function writeRow(asked: Asked, bucket: Bucket, name: string, mode: UploadMode, version: string, metadata: Record<string, unknown>, run: typeof asCaller) {
    const owner = asked.claims.role === "authenticated" ? asked.claims.sub ?? null : null;
    const write = () =>
      run(db, asked, async (c: pg.PoolClient) => {
        const before = await c.query(
          `select id, version from storage.objects where bucket_id = $1 and name = $2${mode === "insert" ? "" : " for update"}`,
          [bucket.id, name],
        );
        const old = before.rows[0] as { id: string; version: string } | undefined;
        if (mode === "update" && !old) return { id: null, replaced: null };
        if (old && mode !== "insert") {
          await c.query(
            "update storage.objects set version = $3, metadata = $4, owner = $5::uuid, owner_id = $5::text, updated_at = now(), last_accessed_at = now() where bucket_id = $1 and name = $2",
            [bucket.id, name, version, metadata, owner],
          );
          return { id: old.id, replaced: old.version };
        }
        const { rows } = await c.query(
          "insert into storage.objects (bucket_id, name, owner, owner_id, version, metadata) values ($1, $2, $3::uuid, $3::text, $4, $5) returning id",
          [bucket.id, name, owner, version, metadata],
        );
        return { id: rows[0].id as string, replaced: null };
      });
    return write().catch((err) => {
      if (mode === "upsert" && isPgError(err) && err.code === "23505") return write();
      throw err;
    });
  }

  async function upload(request: FastifyRequest, reply: FastifyReply, mode: UploadMode) {
    const ready = await prepare(request, reply, true);
    if (!ready) return reply;
    const { claims, asked, bucket, name } = ready;
    // What the rules would answer the row, before any of the body is read: the write rehearsed
    // and taken back, with the length the body declared.
    try {
      const size = isForm(request) ? 0 : declaredLength(request) ?? 0;
      const { id } = await writeRow(asked, bucket, name, mode, randomUUID(), { size }, rehearseAsCaller);
      if (id === null) return storageError(reply, 400, "not_found", NOT_FOUND, "404");
    } catch (err) {
      return sendDbError(reply, err);
    }
    const room = await roomFor(bucket, name, claims);
    if (!room) {
      reply.header("retry-after", "1");
      return storageError(reply, 429, "too_many_requests", "Too many uploads in flight for this account; try again once one has finished", "429");
    }
    try {
      return await receiveAndWrite(request, reply, mode, asked, bucket, name, room);
    } finally {
      room.end();
    }
  }

  async function receiveAndWrite(request: FastifyRequest, reply: FastifyReply, mode: UploadMode, asked: Asked, bucket: Bucket, name: string, room: Room) {
    let received: Awaited<ReturnType<typeof receive>>;
    try {
      received = await receive(request, room.fits);
    } catch (err) {
      // The caller went away: nothing was kept, and nobody is there to answer.
      if (request.raw.destroyed) return storageError(reply, 400, "InvalidRequest", "The upload ended before its body did");
      throw err;
    }
    if (received === null) return storageError(reply, 400, "InvalidRequest", "The body is not a file upload form");
    if ("tooLarge" in received) return room.refuse(reply, received.declared);
    const { stored } = received;
    const mimetype = received.mimetype ?? "application/octet-stream";
    const cacheControl = received.cacheControl ?? String(request.headers["cache-control"] ?? "no-cache");
    // Both are answered as headers of every download.
    if (UNSENDABLE.test(mimetype) || UNSENDABLE.test(cacheControl)) {
      files.remove(stored.version);
      return storageError(reply, 400, "InvalidRequest", "The content type and cache control may hold no control characters nor any above U+00FF");
    }
    const metadata = {
      eTag: stored.eTag,
      size: stored.size,
      mimetype,
      cacheControl,
      lastModified: new Date().toUTCString(),
      contentLength: stored.size,
      httpStatusCode: 200,
    };
    try {
      const { id, replaced } = await writeRow(asked, bucket, name, mode, stored.version, metadata, asCaller);
      if (id === null) {
        files.remove(stored.version);
        return storageError(reply, 400, "not_found", NOT_FOUND, "404");
      }
      files.remove(replaced);
      return reply.send({ Id: id, Key: `${bucket.id}/${name}` });
    } catch (err) {
      files.remove(stored.version);
      return sendDbError(reply, err);
    }
  }

  async function visible(asked: Asked, bucket: string, names: string[]): Promise<Map<string, StoredObject>> {
    return asCaller(db, asked, async (c) => {
      const { rows } = await c.query("select name, version, metadata from storage.objects where bucket_id = $1 and name = any($2)", [bucket, names]);
      return new Map(rows.map((r) => [r.name as string, { version: r.version as string, metadata: r.metadata }]));
    });
  }

  /**
   * Answers the object `find` names. Its file is opened before anything is sent: an overwrite
   * removes the file it replaced right after its row commits, so a file gone between reading the
   * row and opening it means the row moved on, and it is read again.
   */
  async function sendObject(reply: FastifyReply, find: () => Promise<StoredObject | undefined>) {
    let missing: string | null = null;
    for (;;) {
      const object = await find();
      if (!object) return storageError(reply, 400, "not_found", NOT_FOUND, "404");
      if (object.version === missing) throw new Error(`the file of object version ${missing} is missing`);
      const bytes = await files.open(object.version);
      if (!bytes) {
        missing = object.version;
        continue;
      }
      const m = object.metadata ?? {};
      // Kept by an older service unchecked: a value no header can carry is left out.
      const headerValue = (v: unknown) => (v === undefined || v === null || UNSENDABLE.test(String(v)) ? null : String(v));
      const contentType = headerValue(m.mimetype) ?? "application/octet-stream";
      // The uploader chose the type, and the bytes are served from the service's own origin.
      reply.header("x-content-type-options", "nosniff");
      reply.header("content-security-policy", "sandbox; default-src 'none'");
      if (!isShownAsData(contentType)) reply.header("content-disposition", "attachment");
      reply.header("content-type", contentType);
      if (headerValue(m.cacheControl)) reply.header("cache-control", headerValue(m.cacheControl)!);
      if (m.eTag) reply.header("etag", String(m.eTag));
      if (typeof m.size === "number") reply.header("content-length", String(m.size));
      return reply.send(bytes);
    }
  }

  const download = async (request: FastifyRequest, reply: FastifyReply) => {
    const ready = await prepare(request, reply, true);
    if (!ready) return reply;
    return sendObject(reply, async () => (await visible(ready.asked, ready.bucket.id, [ready.name])).get(ready.name));
  };

  /**
   * Runs `work` with the request's JSON body once the call has its turn for the database, which
   * the transactions `work` runs as `held` reuse: while it waits the call holds the body's text
   * alone, never what that parses to (a line of waiting calls would hold many times their bytes).
   */
  function withBody<T>(request: FastifyRequest, asked: Asked, work: (body: Record<string, unknown>, held: Asked) => Promise<T>): Promise<T> {
    const read = request.body;
    return inCallersTurn(db, asked, (held) => work(((read instanceof JsonText ? read.parse() : read) ?? {}) as Record<string, unknown>, held));
  }

  function expiry(body: Record<string, unknown>): number | null {
    const seconds = Number(body.expiresIn);
    return Number.isInteger(seconds) && seconds > 0 && seconds <= MAX_SIGNED_SECONDS ? seconds : null;
  }

  async function signedPath(bucket: string, name: string, seconds: number): Promise<string> {
    const now = Math.floor(Date.now() / 1000);
    const token = await signToken(secret, { url: `${bucket}/${name}`, iat: now, exp: now + seconds });
    return `/object/sign/${bucket}/${name}?token=${token}`;
  }

  // A signed address carries its own token: no caller to check.
  app.get("/storage/v1/object/sign/:bucket/*", async (request, reply) => {
    const { bucket, "*": name } = request.params as Params;
    const token = (request.query as Record<string, string | undefined>).token ?? "";
    const claims = await verifyToken(secret, token);
    if (!claims) return storageError(reply, 400, "InvalidJWT", "The signature is invalid or has expired", "400");
    if (claims.url !== `${bucket}/${name}`) return storageError(reply, 400, "InvalidSignature", "The signature does not match this object", "400");
    return sendObject(reply, async () => {
      const { rows } = await db.owner.query("select version, metadata from storage.objects where bucket_id = $1 and name = $2", [bucket, name]);
      return rows[0] as StoredObject | undefined;
    });
  });

  await app.register(async (scope) => {
    checkCallerFirst(scope, secret, (reply) => storageError(reply, 400, "Unauthorized", "Invalid JWT", "403"));
    readJsonBodies(scope, "text");
    await scope.register(async (uploads) => {
      // Uploads are not parsed: the body streams to disk as it comes, whatever its content type.
      uploads.removeAllContentTypeParsers();
      uploads.addContentTypeParser("*", (_request, payload, done) => done(null, payload));
      uploads.post("/storage/v1/object/:bucket/*", (request, reply) =>
        upload(request, reply, String(request.headers["x-upsert"]).toLowerCase() === "true" ? "upsert" : "insert"));
      uploads.put("/storage/v1/object/:bucket/*", (request, reply) => upload(request, reply, "update"));
    });
    scope.get("/storage/v1/object/:bucket/*", download);
    scope.get("/storage/v1/object/authenticated/:bucket/*", download);

    scope.post("/storage/v1/object/sign/:bucket/*", async (request, reply) => {
      const ready = await prepare(request, reply, true);
      if (!ready) return reply;
      return withBody(request, ready.asked, async (body, held) => {
        const seconds = expiry(body);
        if (seconds === null) return storageError(reply, 400, "InvalidRequest", "expiresIn must be a whole number of seconds up to a year");
        if (!(await visible(held, ready.bucket.id, [ready.name])).has(ready.name)) {
          return storageError(reply, 400, "not_found", NOT_FOUND, "404");
        }
        return reply.send({ signedURL: await signedPath(ready.bucket.id, ready.name, seconds) });
      });
    });

    scope.post("/storage/v1/object/sign/:bucket", async (request, reply) => {
      const ready = await prepare(request, reply, false);
      if (!ready) return reply;
      const looked = await withBody(request, ready.asked, async (body, held) => {
        const seconds = expiry(body);
        const paths = body.paths;
        if (seconds === null || !Array.isArray(paths) || paths.length > 1000 || paths.some((p) => typeof p !== "string")) return null;
        return { seconds, paths: paths as string[], found: await visible(held, ready.bucket.id, paths as string[]) };
      });
      if (!looked) return storageError(reply, 400, "InvalidRequest", "paths must be a list of at most 1000 names and expiresIn a whole number of seconds");
      // Signed once the turn is given back: the database has answered all it is asked.
      const { seconds, paths, found } = looked;
      const answer = [];
      for (const path of paths) {
        const ok = objectNameFault(path) === null && found.has(path);
        answer.push({
          error: ok ? null : "Either the object does not exist or you do not have access to it",
          path,
          signedURL: ok ? await signedPath(ready.bucket.id, path, seconds) : null,
        });
      }
      return reply.send(answer);
    });

    scope.post("/storage/v1/object/list/:bucket", async (request, reply) => {
      const ready = await prepare(request, reply, false);
      if (!ready) return reply;
      return withBody(request, ready.asked, async (body, held) => {
        const [limit, offset] = [wholeNumber(body.limit, 100), wholeNumber(body.offset, 0)];
        if (limit === null || offset === null) return storageError(reply, 400, "InvalidRequest", "limit and offset must be whole numbers");
        const sortBy = (body.sortBy ?? {}) as { column?: string; order?: string };
        const sortColumn = ["name", "created_at", "updated_at", "last_accessed_at"].includes(String(sortBy.column)) ? String(sortBy.column) : "name";
        const descending = String(sortBy.order).toLowerCase() === "desc";
        const search = typeof body.search === "string" ? body.search.toLowerCase() : "";
        const trimmed = String(body.prefix ?? "").replace(/^\/+|\/+$/g, "");
        const prefix = trimmed ? `${trimmed}/` : "";
        // The entries are made in the database: the names below the prefix (a range an index on
        // the names serves: a prefix ends in "/", and "0" follows it), one entry per first segment
        // (a folder when more follows it; an object of that very name wins), sorted and cut to the
        // page there, so a folder of many objects never travels whole to the service.
        const order = sortColumn === "name"
          ? `name collate "C" ${descending ? "desc" : "asc"}`
          : `(${sortColumn} is not null) ${descending ? "desc" : "asc"}, ${sortColumn} ${descending ? "desc" : "asc"}, name collate "C" ${descending ? "desc" : "asc"}`;
        const rows = await asCaller(db, held, async (c) =>
          (await c.query(
            `with named as (
               select split_part(substr(name, length($2) + 1), '/', 1) as name, strpos(substr(name, length($2) + 1), '/') > 0 as folder,
                      id, created_at, updated_at, last_accessed_at, metadata
                 from storage.objects
                where bucket_id = $1 and ($2 = '' or (name ~>=~ $2 and name ~<~ $3))),
             entries as (
               select distinct on (name) name,
                      case when folder then null else id end as id, case when folder then null else created_at end as created_at,
                      case when folder then null else updated_at end as updated_at, case when folder then null else last_accessed_at end as last_accessed_at,
                      case when folder then null else metadata end as metadata
                 from named where $4 = '' or left(lower(name), length($4)) = $4
                order by name, folder)
             select * from entries order by ${order} limit $5 offset $6`,
            [ready.bucket.id, prefix, prefix ? `${prefix.slice(0, -1)}0` : "", search, Math.min(Math.max(limit, 1), 1000), Math.max(offset, 0)],
          )).rows,
        );
        return reply.send(rows);
      });
    });

    scope.delete("/storage/v1/object/:bucket", async (request, reply) => {
      const ready = await prepare(request, reply, false);
      if (!ready) return reply;
      try {
        return await withBody(request, ready.asked, async (body, held) => {
          const prefixes = body.prefixes;
          if (!Array.isArray(prefixes) || prefixes.length > 1000 || prefixes.some((p) => typeof p !== "string")) {
            return storageError(reply, 400, "InvalidRequest", "prefixes must be a list of at most 1000 names");
          }
          const removed = await asCaller(db, held, async (c) =>
            (await c.query(
              "delete from storage.objects where bucket_id = $1 and name = any($2) returning id, name, bucket_id, owner, version, metadata, created_at, updated_at, last_accessed_at",
              [ready.bucket.id, prefixes],
            )).rows,
          );
          for (const row of removed) files.remove(row.version);
          return reply.send(removed.map(({ version: _version, ...rest }) => rest));
        });
      } catch (err) {
        return sendDbError(reply, err);
      }
    });
  });
}
