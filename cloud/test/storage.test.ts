import { randomUUID } from "node:crypto";
import { readdirSync, statSync } from "node:fs";
import { connect } from "node:net";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it, onTestFinished, vi } from "vitest";
import { cloud, fetchFrom, ownerPool, ownService, signedInUser, withSetting, type OwnService } from "./service.js";

// The service runs in this test's process: a stream error nobody listens to would end it here.
let service: OwnService;
beforeAll(async () => {
  service = await ownService({}, "storage");
});
afterAll(() => service.close());

/** An account of the shared database, signed in on this file's service. */
const signedInHere = (tag: string) => signedInUser(tag, service);

/** The library's form around `bytes`, as supabase-js sends a Blob. */
function formOf(bytes: Buffer, type = "application/octet-stream") {
  const boundary = "----zemro-test-boundary";
  const head = `--${boundary}\r\ncontent-disposition: form-data; name="cacheControl"\r\n\r\n3600\r\n--${boundary}\r\ncontent-disposition: form-data; name=""; filename="blob"\r\ncontent-type: ${type}\r\n\r\n`;
  return { body: Buffer.concat([Buffer.from(head), bytes, Buffer.from(`\r\n--${boundary}--\r\n`)]), type: `multipart/form-data; boundary=${boundary}` };
}

/**
 * An upload sent byte by byte at the test's pace, its body of `declared` length or chunked when
 * that is null; `answer` settles with the service's answer whenever it comes, even mid-body.
 */
function rawUpload(path: string, headers: Record<string, string>, declared: number | null) {
  const { port } = new URL(service.url);
  const socket = connect(Number(port), "127.0.0.1");
  socket.on("error", () => undefined);
  const length = declared === null ? "transfer-encoding: chunked" : `content-length: ${declared}`;
  socket.write([`POST ${path} HTTP/1.1`, `host: 127.0.0.1:${port}`, length, ...Object.entries(headers).map(([k, v]) => `${k}: ${v}`), "", ""].join("\r\n"));
  let text = "";
  const answer = new Promise<{ status: number; body: string }>((resolve) => {
    socket.on("data", (d) => {
      text += d;
      const [head, body = ""] = text.split("\r\n\r\n", 2) as [string, string?];
      const size = /\r\ncontent-length: (\d+)/i.exec(head)?.[1];
      if (size !== undefined && Buffer.byteLength(body) >= Number(size)) resolve({ status: Number(head.split(" ")[1]), body });
    });
  });
  const closed = new Promise<void>((resolve) => socket.on("close", () => resolve()));
  return {
    answer,
    /** Sends `bytes`; resolves once they were handed to the system. */
    send: (bytes: Buffer) =>
      new Promise<void>((resolve) => {
        // An empty chunk would end a chunked body.
        const piece = declared === null && bytes.length > 0 ? Buffer.concat([Buffer.from(`${bytes.length.toString(16)}\r\n`), bytes, Buffer.from("\r\n")]) : declared === null ? Buffer.alloc(0) : bytes;
        socket.write(piece, () => resolve());
      }),
    end: () => void (declared === null && socket.write("0\r\n\r\n")),
    /** Goes away: with a reset, or with an ordinary close; resolves once the socket is closed. */
    leave: (reset: boolean) => {
      if (reset) socket.resetAndDestroy();
      else socket.destroy();
      return closed;
    },
  };
}

type Cut = "before the body" | "in the body" | "after the body";

/** A POST whose client goes away before the answer: after the head, halfway through the body, or with a reset once all of it was sent. */
async function hangUp(path: string, headers: Record<string, string>, body: Buffer, cut: Cut): Promise<void> {
  const upload = rawUpload(path, headers, body.length);
  await upload.send(cut === "before the body" ? Buffer.alloc(0) : cut === "in the body" ? body.subarray(0, body.length >> 1) : body);
  await upload.leave(cut === "after the body");
}

describe("uploads whose client goes away", () => {
  it("end only their own request: 100 of each kind, raw and form, with and without a session, keep nothing half-written, fail nothing of the service and leave it answering", async () => {
    const crashes: unknown[] = [];
    const crashed = (err: unknown) => crashes.push(err);
    process.on("uncaughtException", crashed);
    // What the service writes of a request that failed it (a 500).
    const failures: string[] = [];
    const logged = vi.spyOn(console, "error").mockImplementation((line: unknown) => void failures.push(String(line)));
    try {
      const user = await signedInHere("hangup");
      // An anonymous body stays under the 64 KiB every anonymous call is held to, so it reaches storage.
      const kinds = [
        { name: "raw, session", session: true, form: false, bytes: Buffer.alloc(256 * 1024, 7) },
        { name: "raw, anon key", session: false, form: false, bytes: Buffer.alloc(48 * 1024, 7) },
        { name: "form, session", session: true, form: true, bytes: Buffer.alloc(256 * 1024, 7) },
        { name: "form, anon key", session: false, form: true, bytes: Buffer.alloc(48 * 1024, 7) },
      ];
      const cuts: Cut[] = ["before the body", "in the body", "after the body"];
      const uploads = kinds.flatMap((kind) =>
        Array.from({ length: 100 }, (_, i) => () => {
          const form = formOf(kind.bytes);
          const headers = {
            apikey: service.anonKey,
            ...(kind.session ? { authorization: `Bearer ${user.token}` } : {}),
            "content-type": kind.form ? form.type : "application/octet-stream",
          };
          return hangUp(`/storage/v1/object/backups/${user.id}/${kind.form ? "form" : "raw"}-${i}.bin`, headers, kind.form ? form.body : kind.bytes, cuts[i % cuts.length]!);
        }),
      );
      for (let i = 0; i < uploads.length; i += 40) await Promise.all(uploads.slice(i, i + 40).map((u) => u()));
      // The anonymous uploads came from one address, which takes turns with every other: an
      // anonymous call from another is answered however many of them the service still works
      // through, never refused as busy for them.
      const anonymous = await fetchFrom("127.0.35.1")(`${service.url}/storage/v1/object/list/backups`, { method: "POST", headers: { apikey: service.anonKey, "content-type": "application/json" }, body: "{}" });
      expect(anonymous.status).toBe(200);

      // The service may still be working through the uploads whose clients left: a client whose
      // body it has not read yet looks alive to it, so the account's session's line may be full
      // and refuse a call as busy, to be asked again. A call that gets in line waits behind them
      // at every step, so once the line answers they are all but done.
      const pastTheFlood = <T extends { error: unknown }>(call: () => Promise<T>) =>
        vi.waitFor(async () => {
          const answer = await call();
          expect((answer.error as { status?: number } | null)?.status).not.toBe(429);
          return answer;
        }, { timeout: 15000, interval: 200 });
      const upload = await pastTheFlood(() => user.client.storage.from("backups").upload(`${user.id}/after.bin`, new Uint8Array([1, 2, 3]), { contentType: "application/octet-stream" }));
      expect(upload.error).toBeNull();
      const download = await user.client.storage.from("backups").download(`${user.id}/after.bin`);
      expect([...new Uint8Array(await download.data!.arrayBuffer())]).toEqual([1, 2, 3]);
      const tmp = join(cloud().storageRoot, "tmp");
      await vi.waitFor(() => expect(readdirSync(tmp)).toEqual([]), { timeout: 10000 });
    } finally {
      process.off("uncaughtException", crashed);
      logged.mockRestore();
    }
    expect(crashes).toEqual([]);
    expect(failures).toEqual([]);
  });

  it.each([
    { name: "the anon key on a bucket only accounts write", bucket: "backups", session: false, status: 403 },
    { name: "an account outside its own folder", bucket: "backups", session: true, folder: "other", status: 403 },
    { name: "an account on a volume it does not own", bucket: "volumes", session: true, status: 403 },
  ])("refuses $name before reading any of the body", async ({ bucket, session, folder, status }) => {
    const user = await signedInHere("early");
    const owner = folder === "other" ? "00000000-0000-4000-8000-000000000000" : bucket === "volumes" ? "11111111-1111-4111-8111-111111111111" : user.id;
    // A head that promises a body (under what an anonymous call may send), and not one byte of
    // it: the answer can only come from the head.
    const upload = rawUpload(`/storage/v1/object/${bucket}/${owner}/x.json`, {
      apikey: service.anonKey,
      ...(session ? { authorization: `Bearer ${user.token}` } : {}),
      "content-type": "application/json",
    }, 60 * 1024);
    const { status: answered } = await upload.answer;
    await upload.leave(false);
    expect(answered).toBe(status);
  });
});

describe("downloads", () => {
  it("racing overwrites of the same object answer the old bytes or the new, never an error", async () => {
    const user = await signedInHere("race");
    const name = `${user.id}/kb.json`;
    const put = (n: number) => user.client.storage.from("backups").upload(name, JSON.stringify({ n }), { contentType: "application/json", upsert: true, cacheControl: "0" });
    expect((await put(0)).error).toBeNull();
    const signed = await user.client.storage.from("backups").createSignedUrl(name, 600);
    const addresses = [
      signed.data!.signedUrl,
      `${service.url}/storage/v1/object/backups/${name}`,
      `${service.url}/storage/v1/object/authenticated/backups/${name}`,
    ];
    const headers = { apikey: service.anonKey, authorization: `Bearer ${user.token}` };
    const answers: { status: number; body: string }[] = [];
    let overwriting = true;
    const overwrites = (async () => {
      for (let n = 1; n <= 50; n++) expect((await put(n)).error).toBeNull();
      overwriting = false;
    })();
    // Downloads of each kind of address in a loop of its own, for as long as the overwrites run.
    const downloads = addresses.flatMap((address) =>
      Array.from({ length: 2 }, async () => {
        while (overwriting || answers.length < 300) {
          const response = await fetch(address, { headers });
          answers.push({ status: response.status, body: await response.text() });
        }
      }),
    );
    await Promise.all([overwrites, ...downloads]);
    expect(answers.filter((a) => a.status !== 200)).toEqual([]);
    for (const a of answers) expect(JSON.parse(a.body)).toEqual({ n: expect.any(Number) });
  });
});

describe("object answers", () => {
  // A page of the stranger's choosing, served from the service's own origin, must not run there.
  it.each([
    { type: "text/html", attachment: true },
    { type: "text/html; charset=utf-8", attachment: true },
    { type: "TEXT/HTML", attachment: true },
    { type: "image/svg+xml", attachment: true },
    { type: "application/xml", attachment: true },
    { type: "text/xml", attachment: true },
    { type: "application/xhtml+xml", attachment: true },
    { type: "application/x-made-up", attachment: true },
    // Refused as a request's content type, but a form's file part may carry it.
    { type: "text/plain,text/html", attachment: true, form: true },
    { type: "application/json", attachment: false },
    { type: "application/gzip", attachment: false },
  ])("serve $type sandboxed and unsniffed on every address that answers its bytes", async ({ type, attachment, form }) => {
    const user = await signedInHere("headers");
    const name = `${user.id}/page-${Math.random().toString(36).slice(2)}`;
    const page = Buffer.from("<script>parent.postMessage(location.hash, '*')</script>");
    const body = form ? formOf(page, type) : { body: page, type };
    const uploaded = await fetch(`${service.url}/storage/v1/object/backups/${name}`, {
      method: "POST",
      headers: { apikey: service.anonKey, authorization: `Bearer ${user.token}`, "content-type": body.type },
      body: body.body,
    });
    expect(uploaded.status).toBe(200);
    const signed = await user.client.storage.from("backups").createSignedUrl(name, 60);
    const bearer = { apikey: service.anonKey, authorization: `Bearer ${user.token}` };
    const answers = [
      await fetch(signed.data!.signedUrl),
      await fetch(`${service.url}/storage/v1/object/backups/${name}`, { headers: bearer }),
      await fetch(`${service.url}/storage/v1/object/authenticated/backups/${name}`, { headers: bearer }),
      await fetch(signed.data!.signedUrl, { method: "HEAD" }),
    ];
    for (const answer of answers) {
      expect(answer.status).toBe(200);
      expect(answer.headers.get("x-content-type-options")).toBe("nosniff");
      expect(answer.headers.get("content-security-policy")).toBe("sandbox; default-src 'none'");
      expect(answer.headers.get("content-disposition")).toBe(attachment ? "attachment" : null);
    }
  });
});

describe("quotas", () => {
  const pool = ownerPool();
  afterAll(() => pool.end());
  const KiB = 1024;
  const tmpBytes = () => readdirSync(join(cloud().storageRoot, "tmp")).reduce((sum, f) => sum + statSync(join(cloud().storageRoot, "tmp", f)).size, 0);

  it.each([
    // Each states its whole length up front: four of them take the 1 MiB left, the rest are refused unread.
    { name: "stating their length", declared: 256 * KiB, first: 64 * KiB, count: 8, refused: 4, message: /^backup quota exceeded: a total of \d+ bytes exceeds the 1048576 byte limit$/ },
    // Chunked, of no stated length: reserved as they arrive, and the one that passes what is left goes.
    { name: "of unstated length", declared: null, first: 300 * KiB, count: 4, refused: 1, message: /^backup quota exceeded: the object passed what is left of the 1048576 byte limit$/ },
  ])("hold uploads in flight $name to what the account's quota has left", async ({ declared, first, count, refused, message }) => {
    const user = await signedInHere("held");
    await withSetting(pool, "backup_folder_byte_limit", 1024 * KiB, async () => {
      const whole = declared ?? first;
      const held = Array.from({ length: count }, (_, i) =>
        rawUpload(`/storage/v1/object/backups/${user.id}/held-${i}.bin`, { apikey: service.anonKey, authorization: `Bearer ${user.token}`, "content-type": "application/octet-stream" }, declared),
      );
      onTestFinished(() => Promise.all(held.map((u) => u.leave(false))).then(() => undefined));
      const answered: { i: number; status: number; body: string }[] = [];
      held.forEach((u, i) => void u.answer.then((a) => answered.push({ i, ...a })));
      await Promise.all(held.map((u) => u.send(Buffer.alloc(first, 1))));
      await vi.waitFor(() => expect(answered).toHaveLength(refused), { timeout: 15000 });
      for (const a of answered) expect({ status: a.status, message: JSON.parse(a.body).message }).toEqual({ status: 413, message: expect.stringMatching(message) });
      expect(tmpBytes()).toBeLessThanOrEqual(1024 * KiB);

      const kept = held.filter((_, i) => !answered.some((a) => a.i === i));
      await Promise.all(kept.map((u) => u.send(Buffer.alloc(whole - first, 1))));
      kept.forEach((u) => u.end());
      expect((await Promise.all(kept.map((u) => u.answer))).map((a) => a.status)).toEqual(kept.map(() => 200));
      const listed = await user.client.storage.from("backups").list(user.id);
      expect(listed.data?.map((o) => o.metadata?.size)).toEqual(kept.map(() => whole));
    });
  });

  it("caps the uploads one account runs at once, and frees a place as one ends", async () => {
    const user = await signedInHere("cap");
    await withSetting(pool, "uploads_in_flight_per_account", 3, async () => {
      const held = Array.from({ length: 4 }, (_, i) =>
        rawUpload(`/storage/v1/object/backups/${user.id}/cap-${i}.bin`, { apikey: service.anonKey, authorization: `Bearer ${user.token}`, "content-type": "application/octet-stream" }, 2),
      );
      onTestFinished(() => Promise.all(held.map((u) => u.leave(false))).then(() => undefined));
      await Promise.all(held.map((u) => u.send(Buffer.from([1]))));
      // One of the four, whichever came last, is refused from its head alone.
      const refused = await Promise.race(held.map((u) => u.answer.then((a) => ({ u, ...a }))));
      expect({ status: refused.status, error: JSON.parse(refused.body).error }).toEqual({ status: 429, error: "too_many_requests" });
      const running = held.filter((u) => u !== refused.u);
      await running[0]!.send(Buffer.from([2]));
      expect((await running[0]!.answer).status).toBe(200);
      // That one ended: its place takes another upload.
      expect((await user.client.storage.from("backups").upload(`${user.id}/next.bin`, new Uint8Array([3]))).error).toBeNull();
      await Promise.all(running.slice(1).map((u) => u.send(Buffer.from([2]))));
      expect((await Promise.all(running.slice(1).map((u) => u.answer))).map((a) => a.status)).toEqual([200, 200]);
    });
  });

  it("counts every volume an account publishes against the account's volume quota", async () => {
    const author = await signedInHere("author");
    const other = await signedInHere("other-author");
    const volume = async (who: typeof author) => {
      const id = randomUUID();
      const row = { id, owner_id: who.id, slug: `v-${id.slice(0, 8)}`, title: "V", status: "published" };
      expect((await who.client.from("volumes").insert(row)).error).toBeNull();
      return id;
    };
    const publish = (who: typeof author, path: string, bytes: number, form = false) =>
      who.client.storage.from("volumes").upload(path, form ? new Blob([new Uint8Array(bytes)], { type: "application/json" }) : new Uint8Array(bytes), { contentType: "application/json" });
    await withSetting(pool, "volume_account_byte_limit", 1000, async () => {
      const [first, second, theirs] = [await volume(author), await volume(author), await volume(other)];
      expect((await publish(author, `${first}/v1-aaaaaaaa.json`, 600)).error).toBeNull();
      const over = await publish(author, `${second}/v1-bbbbbbbb.json`, 500);
      expect(over.error).toMatchObject({ status: 413, message: "volume quota exceeded: a total of 1100 bytes exceeds the 1000 byte limit" });
      const overAsForm = await publish(author, `${first}/v2-cccccccc.json`, 500, true);
      expect(overAsForm.error).toMatchObject({ status: 413, message: "volume quota exceeded: the object passed what is left of the 1000 byte limit" });
      expect((await publish(author, `${second}/v1-dddddddd.json`, 400)).error).toBeNull();
      // Another account's quota is its own.
      expect((await publish(other, `${theirs}/v1-eeeeeeee.json`, 900)).error).toBeNull();
    });
  });
});

describe("what an account keeps in storage", () => {
  const pool = ownerPool();
  afterAll(() => pool.end());
  const volumeOf = async (who: Awaited<ReturnType<typeof signedInHere>>) => {
    const id = randomUUID();
    expect((await who.client.from("volumes").insert({ id, owner_id: who.id, slug: `kept-${id.slice(0, 8)}`, title: "Kept", status: "published" })).error).toBeNull();
    return id;
  };
  /** The account's running totals beside what its objects hold, counted afresh. */
  const totals = async (account: string) => {
    const kept = await pool.query("select bucket_id, objects::int, bytes::int from zemro_private.object_totals where account = $1 and objects > 0 order by bucket_id", [account]);
    const counted = await pool.query(
      `select o.bucket_id, count(*)::int as objects, sum((o.metadata ->> 'size')::bigint)::int as bytes from storage.objects o
        where zemro_private.object_account(o.bucket_id, o.name) = $1 group by o.bucket_id order by o.bucket_id`,
      [account],
    );
    expect(kept.rows).toEqual(counted.rows);
    return kept.rows;
  };

  it("keeps a volume that holds snapshots, and its id, until the snapshots are gone", async () => {
    const author = await signedInHere("keeper");
    const id = await volumeOf(author);
    const snapshot = `${id}/v1-aaaaaaaa.json`;
    expect((await author.client.storage.from("volumes").upload(snapshot, new Uint8Array(600), { contentType: "application/json" })).error).toBeNull();
    expect((await author.client.from("volumes").delete().eq("id", id)).error).toMatchObject({ code: "23503" });
    expect((await author.client.from("volumes").update({ id: randomUUID() }).eq("id", id)).error).toMatchObject({ code: "22023" });
    expect(await totals(author.id)).toEqual([{ bucket_id: "volumes", objects: 1, bytes: 600 }]);
    const signed = await author.client.storage.from("volumes").createSignedUrl(snapshot, 60);

    expect((await author.client.storage.from("volumes").remove([snapshot])).error).toBeNull();
    expect((await author.client.from("volumes").delete().eq("id", id)).error).toBeNull();
    expect(await totals(author.id)).toEqual([]);
    expect((await fetch(signed.data!.signedUrl)).status).toBe(400);
  });

  it("holds an account to its count of objects, counting an overwrite as none and a removal as one fewer", async () => {
    const user = await signedInHere("counted");
    const bucket = user.client.storage.from("backups");
    await withSetting(pool, "objects_per_account", 3, async () => {
      for (const n of [1, 2, 3]) expect((await bucket.upload(`${user.id}/o${n}.bin`, new Uint8Array(n))).error).toBeNull();
      const refused = await bucket.upload(`${user.id}/o4.bin`, new Uint8Array(4));
      expect(refused.error).toMatchObject({ status: 413, message: "backup quota exceeded: the account keeps 3 objects, the limit" });
      expect((await bucket.upload(`${user.id}/o3.bin`, new Uint8Array(30), { upsert: true })).error).toBeNull();
      expect((await bucket.remove([`${user.id}/o1.bin`])).error).toBeNull();
      expect((await bucket.upload(`${user.id}/o4.bin`, new Uint8Array(4))).error).toBeNull();
    });
    expect(await totals(user.id)).toEqual([{ bucket_id: "backups", objects: 3, bytes: 36 }]);
  });

  it("removes every object of a removed account, in its folder and in its volumes, and their files", async () => {
    const user = await signedInHere("leaving");
    const id = await volumeOf(user);
    expect((await user.client.storage.from("volumes").upload(`${id}/v1-bbbbbbbb.json`, new Uint8Array(10), { contentType: "application/json" })).error).toBeNull();
    expect((await user.client.storage.from("backups").upload(`${user.id}/kept.bin`, new Uint8Array(20))).error).toBeNull();
    const versions = (await pool.query("select version from storage.objects where owner = $1", [user.id])).rows.map((r) => r.version as string);
    expect(versions).toHaveLength(2);
    const response = await fetch(`${service.url}/api/delete-account`, { method: "POST", headers: { authorization: `Bearer ${user.token}` } });
    expect(response.status).toBe(200);
    expect((await pool.query("select 1 from storage.objects where owner = $1 or name like $2", [user.id, `${id}/%`])).rowCount).toBe(0);
    expect((await pool.query("select 1 from zemro_private.object_totals where account = $1", [user.id])).rowCount).toBe(0);
    const files = readdirSync(join(cloud().storageRoot, "objects"), { recursive: true }).map(String);
    for (const version of versions) expect(files.some((f) => f.endsWith(version))).toBe(false);
  });

  it.each([
    { removal: "the user", bucket: "backups", status: 400 },
    { removal: "an admin", bucket: "backups", status: 400 },
    // The volume went with the account: the rules refuse the row.
    { removal: "an admin", bucket: "volumes", status: 403 },
  ])("keeps no row and no file of an upload whose account $removal removed while its body came in ($bucket)", async ({ removal, bucket, status }) => {
    const user = await signedInHere("removed");
    const folder = bucket === "volumes" ? await volumeOf(user) : user.id;
    const name = `${folder}/in-flight.bin`;
    const files = () => new Set(readdirSync(join(cloud().storageRoot, "objects"), { recursive: true }).map(String).filter((f) => f.includes("/")));
    const before = files();
    const body = Buffer.alloc(64 * 1024, 5);
    const upload = rawUpload(`/storage/v1/object/${bucket}/${name}`, { apikey: service.anonKey, authorization: `Bearer ${user.token}`, "content-type": "application/octet-stream" }, body.length);
    onTestFinished(() => upload.leave(false));
    await upload.send(body.subarray(0, body.length / 2));
    // The upload is under way: its temporary file holds the first half.
    await vi.waitFor(() => expect(readdirSync(join(cloud().storageRoot, "tmp")).length).toBeGreaterThan(0));
    const removed = removal === "the user"
      ? await fetch(`${service.url}/api/delete-account`, { method: "POST", headers: { authorization: `Bearer ${user.token}` } })
      : await fetch(`${service.url}/auth/v1/admin/users/${user.id}`, { method: "DELETE", headers: { authorization: `Bearer ${service.serviceRoleKey}` } });
    expect(removed.status).toBe(200);
    await upload.send(body.subarray(body.length / 2));
    expect((await upload.answer).status).toBe(status);
    expect((await pool.query("select 1 from storage.objects where name = $1", [name])).rowCount).toBe(0);
    expect([...files()].filter((f) => !before.has(f))).toEqual([]);
    expect(readdirSync(join(cloud().storageRoot, "tmp"))).toEqual([]);
  });

  // The removal has taken the volume's row when the snapshot's row comes to it, and commits while
  // that row waits: the rules were read before, and saw the volume.
  it.each([
    { removal: "the volume", steps: [["delete from public.volumes where id = $1", "volume"]] },
    { removal: "the account", steps: [["select from auth.users where id = $1 for update", "account"], ["delete from auth.users where id = $1", "account"]] },
  ] as const)("keeps no snapshot whose row is written while $removal is removed", async ({ steps }) => {
    const user = await signedInHere("racing");
    const volume = await volumeOf(user);
    const name = `${volume}/v1-racing.json`;
    const files = () => new Set(readdirSync(join(cloud().storageRoot, "objects"), { recursive: true }).map(String).filter((f) => f.includes("/")));
    const before = files();
    const upload = rawUpload(`/storage/v1/object/volumes/${name}`, { apikey: service.anonKey, authorization: `Bearer ${user.token}`, "content-type": "application/json" }, 2);
    onTestFinished(() => upload.leave(false));
    await upload.send(Buffer.from("{"));
    await vi.waitFor(() => expect(readdirSync(join(cloud().storageRoot, "tmp")).length).toBeGreaterThan(0));
    const removal = await pool.connect();
    try {
      await removal.query("begin");
      for (const [step, of] of steps) await removal.query(step, [of === "volume" ? volume : user.id]);
      await upload.send(Buffer.from("}"));
      // The snapshot's row waits for the removal's.
      await vi.waitFor(async () => {
        const waiting = await pool.query("select 1 from pg_stat_activity where wait_event_type = 'Lock' and query like 'insert into storage.objects%'");
        expect(waiting.rowCount).toBe(1);
      });
      await removal.query("commit");
    } catch (err) {
      await removal.query("rollback");
      throw err;
    } finally {
      removal.release();
    }
    expect((await upload.answer).status).toBe(400);
    expect((await pool.query("select 1 from storage.objects where name = $1", [name])).rowCount).toBe(0);
    expect([...files()].filter((f) => !before.has(f))).toEqual([]);
  });

  it.each([
    { field: "cacheControl", value: "3600\r\nSet-Cookie: taken=1" },
    // A folded part header keeps its line break in the value.
    { field: "file type", value: "text/plain\r\n\tX-Injected: 1" },
    { field: "file type", value: "text/plain\u0001" },
    // No header can carry it: every download of the object answered 500.
    { field: "cacheControl", value: "3600\u0100" },
  ])("refuses a form upload whose $field holds a control character or one above U+00FF, keeping nothing", async ({ field, value }) => {
    const user = await signedInHere("header-text");
    const boundary = "----zemro-test-boundary";
    const cacheControl = field === "cacheControl" ? value : "3600";
    const type = field === "file type" ? value : "text/plain";
    const body = Buffer.from(
      `--${boundary}\r\ncontent-disposition: form-data; name="cacheControl"\r\n\r\n${cacheControl}\r\n--${boundary}\r\ncontent-disposition: form-data; name=""; filename="blob"\r\ncontent-type: ${type}\r\n\r\nhello\r\n--${boundary}--\r\n`,
    );
    const name = `${user.id}/text-${randomUUID()}.txt`;
    const response = await fetch(`${service.url}/storage/v1/object/backups/${name}`, {
      method: "POST",
      headers: { apikey: service.anonKey, authorization: `Bearer ${user.token}`, "content-type": `multipart/form-data; boundary=${boundary}` },
      body,
    });
    expect(response.status).toBe(400);
    expect((await pool.query("select 1 from storage.objects where name = $1", [name])).rowCount).toBe(0);
  });

  it("leaves out of every download a stored cache control that no header can carry", async () => {
    const user = await signedInHere("old-header");
    const name = `${user.id}/kept-${randomUUID()}.bin`;
    expect((await user.client.storage.from("backups").upload(name, new Uint8Array([1, 2]))).error).toBeNull();
    // As an older service kept it, unchecked.
    await pool.query("update storage.objects set metadata = jsonb_set(metadata, '{cacheControl}', to_jsonb($2::text)) where name = $1", [name, "max-age=3600\u0100"]);
    const response = await fetch(`${service.url}/storage/v1/object/backups/${name}`, { headers: { apikey: service.anonKey, authorization: `Bearer ${user.token}` } });
    expect(response.status).toBe(200);
    expect(response.headers.get("cache-control")).toBeNull();
    expect([...new Uint8Array(await response.arrayBuffer())]).toEqual([1, 2]);
  });
});
