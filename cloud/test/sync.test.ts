import { afterAll, describe, expect, it } from "vitest";
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { gunzipSync } from "node:zlib";
import { commit, hashOf, uploadParts } from "./parts.js";
import { cloud, ownerPool, signedInUser, withSetting } from "./service.js";

const pool = ownerPool();
afterAll(() => pool.end());

describe("kb_commit and the head", () => {
  it("lets one of two racing commits win at version + 1 and answers the other a conflict", async () => {
    const { client, id } = await signedInUser("race");
    const a = await uploadParts(client, id, "a");
    const b = await uploadParts(client, id, "b");
    const [first, second] = await Promise.all([commit(client, id, 0, a.parts), commit(client, id, 0, b.parts)]);
    const answers = [first.data, second.data];
    expect(first.error).toBeNull();
    expect(second.error).toBeNull();
    expect(answers).toContainEqual({ ok: false, conflict: true, version: 1 });
    const won = answers.find((x) => x.ok);
    expect(won).toMatchObject({ ok: true, version: 1, outline_written: false });
    expect(won.bytes_used).toBeGreaterThan(0);

    const head = await client.from("kb_head").select("version, active_tree_id, parts").eq("user_id", id).maybeSingle();
    expect(head.data?.version).toBe(1);
    expect([a.parts, b.parts]).toContainEqual(head.data?.parts);

    // The loser pulls, then commits on the new base.
    const next = await commit(client, id, 1, head.data!.parts === a.parts ? b.parts : a.parts, [{ title: "Page", categoryPath: "A" }]);
    expect(next.data).toMatchObject({ ok: true, version: 2, outline_written: true });
    const outline = await client.from("wiki_outline").select("outline").eq("user_id", id).single();
    expect(outline.data?.outline).toEqual([{ title: "Page", categoryPath: "A" }]);
  });

  it.each([
    { name: "KB001, a commit for another account", code: "KB001", message: /ran as/ },
    { name: "P0002, parts that were never uploaded", code: "P0002", message: /objects missing: .*g-0000000000000000\.json\.gz/ },
    { name: "54000, a head over the byte limit", code: "54000", message: /a total of \d+ bytes exceeds the 10 byte limit/ },
    { name: "KB004, a client below the sync protocol the service accepts", code: "KB004", message: /protocol/ },
    { name: "22023, a parts object of the wrong shape", code: "22023", message: /invalid parts: shards of t_0001/ },
  ])("refuses with $name", async ({ code }) => {
    const { client, id } = await signedInUser("refuse");
    const { parts } = await uploadParts(client, id, "x");
    const other = await signedInUser("other");
    const run = {
      KB001: () => commit(client, other.id, 0, parts),
      P0002: () => commit(client, id, 0, { ...parts, global: "0000000000000000" }),
      "54000": () => withSetting(pool, "head_byte_limit", 10, () => commit(client, id, 0, parts)),
      KB004: () => withSetting(pool, "min_sync_protocol", 3, () => commit(client, id, 0, parts)),
      "22023": () => commit(client, id, 0, { ...parts, volumes: { t_0001: { ...parts.volumes.t_0001!, shards: ["abc"] } } }),
    }[code]!;
    const { data, error } = await run();
    expect(data).toBeNull();
    expect(error?.code).toBe(code);
    const head = await client.from("kb_head").select("version").eq("user_id", id).maybeSingle();
    expect(head.data).toBeNull();
  });

  it("refuses to remove a part the head names (KB002) but removes parts no head names", async () => {
    const { client, id } = await signedInUser("reclaim");
    const old = await uploadParts(client, id, "old");
    const current = await uploadParts(client, id, "new");
    expect((await commit(client, id, 0, current.parts)).data).toMatchObject({ ok: true });
    const refused = await client.storage.from("backups").remove([current.names[0]!, old.names[0]!]);
    expect(refused.error?.message).toMatch(/referenced by the current kb_head.*code: KB002/);
    const list = await client.storage.from("backups").list(id);
    expect(list.data?.map((e) => e.name)).toEqual(expect.arrayContaining([current.names[0]!.split("/")[1], old.names[0]!.split("/")[1]]));
    const removed = await client.storage.from("backups").remove(old.names);
    expect(removed.error).toBeNull();
    expect(removed.data?.map((o) => o.name).sort()).toEqual([...old.names].sort());
    // The next commit, naming a part the reclaim just removed, is refused as missing.
    expect((await commit(client, id, 1, old.parts)).error?.code).toBe("P0002");
  });

  it("closes the whole-base protocol once a head exists (KB003)", async () => {
    const { client, id } = await signedInUser("moved");
    const kb = new TextEncoder().encode(JSON.stringify({ version: 2, nodes: [] }));
    expect((await client.from("sync_state").upsert({ user_id: id, version: 0 }, { onConflict: "user_id", ignoreDuplicates: true })).error).toBeNull();
    expect((await client.storage.from("backups").upload(`${id}/kb.json`, kb, { contentType: "application/json", upsert: true })).error).toBeNull();
    const { parts } = await uploadParts(client, id, "p");
    expect((await commit(client, id, 0, parts)).error).toBeNull();

    const bump = await client.from("sync_state").update({ version: 1 }).eq("user_id", id).eq("version", 0).select("version");
    expect(bump.error?.code).toBe("KB003");
    const upload = await client.storage.from("backups").upload(`${id}/kb.json`, kb, { contentType: "application/json", upsert: true });
    expect(upload.error?.message).toMatch(/\bKB003\b/);
    expect((await client.from("sync_state").select("version").eq("user_id", id).single()).data).toEqual({ version: 0 });
  });
});

describe("the backups bucket", () => {
  it("answers a second upload of a name with 409 and keeps the first bytes", async () => {
    const { client, id } = await signedInUser("dup");
    const name = `${id}/g-${hashOf("dup")}.json.gz`;
    const first = await client.storage.from("backups").upload(name, new TextEncoder().encode("first"), { contentType: "application/gzip" });
    expect(first.error).toBeNull();
    expect(first.data?.fullPath).toBe(`backups/${name}`);
    const second = await client.storage.from("backups").upload(name, new TextEncoder().encode("second"), { contentType: "application/gzip" });
    expect(second.error).toMatchObject({ status: 409, message: "The resource already exists" });
    const signed = await client.storage.from("backups").createSignedUrl(name, 60);
    expect(await (await fetch(signed.data!.signedUrl)).text()).toBe("first");
  });

  // The whole-base copy and published snapshots go up as JSON text: kept as given, not as a parse of it.
  const JSON_TEXT = '{"a": 1.50, "big": 12345678901234567890, "s": "x",  "a": 2}';
  it.each([
    { name: "a Blob (sent as a form)", body: () => new Blob([new Uint8Array([0, 1, 2, 250])], { type: "application/gzip" }), type: "application/gzip", bytes: [0, 1, 2, 250] },
    { name: "raw bytes", body: () => new Uint8Array([0, 1, 2, 250]), type: "application/gzip", bytes: [0, 1, 2, 250] },
    { name: "a JSON text with spacing, a duplicate key and a 20-digit integer", body: () => JSON_TEXT, type: "application/json", bytes: [...Buffer.from(JSON_TEXT)] },
    { name: "the same JSON text as a Blob", body: () => new Blob([JSON_TEXT], { type: "application/json" }), type: "application/json", bytes: [...Buffer.from(JSON_TEXT)] },
  ])("stores $name byte for byte with its content type", async ({ body, type, bytes }) => {
    const { client, id } = await signedInUser("blob");
    const name = `${id}/g-${hashOf(String(Math.random()))}.json.gz`;
    expect((await client.storage.from("backups").upload(name, body(), { contentType: type, cacheControl: "31536000" })).error).toBeNull();
    const signed = await client.storage.from("backups").createSignedUrl(name, 60);
    const response = await fetch(signed.data!.signedUrl);
    expect(response.headers.get("content-type")).toBe(type);
    expect(response.headers.get("cache-control")).toBe("max-age=31536000");
    expect([...new Uint8Array(await response.arrayBuffer())]).toEqual(bytes);
  });

  it("overwrites with x-upsert, racing overwrites land on one object, and no stray bytes stay behind", async () => {
    const { client, id } = await signedInUser("upsert");
    const name = `${id}/kb.json`;
    const put = (text: string) => client.storage.from("backups").upload(name, text, { contentType: "application/json", upsert: true, cacheControl: "0" });
    const results = await Promise.all(["one", "two", "three"].map((t) => put(JSON.stringify({ t }))));
    expect(results.map((r) => r.error)).toEqual([null, null, null]);
    const listed = await client.storage.from("backups").list(id, { search: "kb.json" });
    expect(listed.data?.map((e) => e.name)).toEqual(["kb.json"]);
    const signed = await client.storage.from("backups").createSignedUrl(name, 60);
    expect(["one", "two", "three"]).toContain(((await (await fetch(signed.data!.signedUrl)).json()) as { t: string }).t);
    const files = readdirSync(join(cloud().storageRoot, "objects"), { recursive: true, withFileTypes: true }).filter((e) => e.isFile()).length;
    const rows = (await pool.query("select count(*)::int as n from storage.objects")).rows[0].n;
    expect(files).toBe(rows);
  });

  it("signs addresses one and a hundred at a time, and the bytes come back whole", async () => {
    const { client, id } = await signedInUser("sign");
    const { names } = await uploadParts(client, id, "s", 3);
    const one = await client.storage.from("backups").createSignedUrl(names[1]!, 60);
    const response = await fetch(`${one.data!.signedUrl}&cb=abc123`, { cache: "no-store" });
    expect(response.status).toBe(200);
    expect(response.headers.get("content-type")).toBe("application/gzip");
    expect(JSON.parse(gunzipSync(Buffer.from(await response.arrayBuffer())).toString())).toMatchObject({ treeId: "t_0001" });

    const batch = await client.storage.from("backups").createSignedUrls([...names, `${id}/g-ffffffffffffffff.json.gz`], 60);
    expect(batch.data?.map((e) => e.error === null)).toEqual([...names.map(() => true), false]);
    for (const entry of batch.data!.slice(0, -1)) expect((await fetch(entry.signedUrl!)).status).toBe(200);

    const missing = await client.storage.from("backups").createSignedUrl(`${id}/g-ffffffffffffffff.json.gz`, 60);
    expect(missing.error?.message).toMatch(/not found/i);
    const tampered = one.data!.signedUrl.replace(names[1]!, names[0]!);
    expect((await fetch(tampered)).status).toBe(400);
  });

  it("lists a folder past a hundred entries, a page at a time, with folders and sizes", async () => {
    const { client, id } = await signedInUser("page");
    const names = Array.from({ length: 130 }, (_, i) => `${id}/g-${hashOf(`p${i}`)}.json.gz`);
    for (let i = 0; i < names.length; i += 10) {
      await Promise.all(names.slice(i, i + 10).map((n) => client.storage.from("backups").upload(n, new Uint8Array([1, 2, 3]), { contentType: "application/gzip" })));
    }
    await client.storage.from("backups").upload(`${id}/v/t_0001/meta-${hashOf("m")}.json.gz`, new Uint8Array([1]), { contentType: "application/gzip" });
    const seen: { name: string; id: string | null; metadata: Record<string, unknown> | null }[] = [];
    for (let offset = 0; ; offset += 100) {
      const { data, error } = await client.storage.from("backups").list(id, { limit: 100, offset, sortBy: { column: "name", order: "asc" } });
      expect(error).toBeNull();
      seen.push(...(data as typeof seen));
      if (data!.length < 100) break;
    }
    expect(seen).toHaveLength(131);
    expect(seen.map((e) => e.name)).toEqual([...seen.map((e) => e.name)].sort());
    expect(seen.find((e) => e.name === "v")).toMatchObject({ id: null });
    expect(seen.find((e) => e.name.startsWith("g-"))?.metadata).toMatchObject({ size: 3, mimetype: "application/gzip" });
    const searched = await client.storage.from("backups").list(id, { limit: 100, search: "v" });
    expect(searched.data?.map((e) => e.name)).toEqual(["v"]);
  });

  it.each([
    { what: "a limit of 1.5", page: { limit: 1.5 } },
    { what: "an offset of 0.5", page: { offset: 0.5 } },
    { what: "an offset past a bigint", page: { offset: 1e20 } },
    { what: "a limit in words", page: { limit: "ten" } },
  ])("refuses a list page with $what (400), signed in or not", async ({ page }) => {
    const { id, token } = await signedInUser("paged");
    for (const [bucket, bearer] of [["backups", token], ["volumes", cloud().anonKey]]) {
      const response = await fetch(`${cloud().url}/storage/v1/object/list/${bucket}`, {
        method: "POST",
        headers: { apikey: cloud().anonKey, authorization: `Bearer ${bearer}`, "content-type": "application/json" },
        body: JSON.stringify({ prefix: id, ...page }),
      });
      expect(response.status).toBe(400);
      expect(await response.json()).toMatchObject({ error: "InvalidRequest", message: "limit and offset must be whole numbers" });
    }
  });

  it.each([
    { name: "a parent step", path: (id: string) => `${id}/../other/kb.json` },
    { name: "a backslash", path: (id: string) => `${id}/..\\kb.json` },
    { name: "a NUL", path: (id: string) => `${id}/a\u0000b` },
  ])("refuses an object name with $name", async ({ path }) => {
    const { client, id } = await signedInUser("names");
    const { error } = await client.storage.from("backups").upload(path(id), new Uint8Array([1]), { contentType: "application/gzip" });
    expect(error).toBeTruthy();
    const list = await client.storage.from("backups").list(id);
    expect(list.data).toEqual([]);
  });

  it.each([
    { name: "the bucket's file size limit", setup: "bucket", message: "The object exceeded the maximum allowed size" },
    { name: "the account folder's quota", setup: "quota", message: "backup quota exceeded: a total of 1503 bytes exceeds the 1500 byte limit" },
  ])("answers 413 over $name", async ({ setup, message }) => {
    const { client, id } = await signedInUser("big");
    const upload = (n: string, size: number) => client.storage.from("backups").upload(`${id}/${n}`, new Uint8Array(size), { contentType: "application/gzip" });
    const run = async () => {
      expect((await upload("a.json.gz", 1000)).error).toBeNull();
      return upload("b.json.gz", 503);
    };
    const { error } = setup === "bucket"
      ? await (async () => {
          await pool.query("update storage.buckets set file_size_limit = 1200 where id = 'backups'");
          try {
            expect((await upload("a.json.gz", 1000)).error).toBeNull();
            return await upload("b.json.gz", 1201);
          } finally {
            await pool.query("update storage.buckets set file_size_limit = 104857600 where id = 'backups'");
          }
        })()
      : await withSetting(pool, "backup_folder_byte_limit", 1500, run);
    expect(error).toMatchObject({ status: 413, message });
    const list = await client.storage.from("backups").list(id);
    expect(list.data?.map((e) => e.name)).toEqual(["a.json.gz"]);
  });

  it.each([
    { name: "raw bytes of unstated length", form: false },
    { name: "the library's form", form: true },
  ])("refuses $name over the quota as they stream, and keeps nothing of them", async ({ form }) => {
    const { client, id } = await signedInUser("stream");
    const total = 64 * 1024 * 1024;
    const piece = new Uint8Array(256 * 1024).fill(7);
    let pulled = 0;
    let pulledAtAnswer = 0;
    const body = new ReadableStream<Uint8Array>({
      pull(controller) {
        if (pulled >= total) return controller.close();
        pulled += piece.length;
        controller.enqueue(piece);
      },
    });
    const { access_token } = (await client.auth.getSession()).data.session!;
    const send = async () => {
      if (form) {
        const { error } = await client.storage.from("backups").upload(`${id}/big.json`, new Blob([new Uint8Array(total)]), { contentType: "application/json" });
        return { status: (error as { status?: number } | null)?.status, message: error?.message };
      }
      const response = await fetch(`${cloud().url}/storage/v1/object/backups/${id}/big.json`, {
        method: "POST",
        body,
        duplex: "half",
        headers: { authorization: `Bearer ${access_token}`, apikey: cloud().anonKey, "content-type": "application/json" },
      } as RequestInit);
      pulledAtAnswer = pulled;
      return { status: response.status, message: ((await response.json()) as { message: string }).message };
    };
    const refused = await withSetting(pool, "backup_folder_byte_limit", 1024 * 1024, send);
    expect(refused.status).toBe(413);
    expect(refused.message).toMatch(/^backup quota exceeded: /);
    // Answered while the body was still on its way.
    if (!form) expect(pulledAtAnswer).toBeLessThan(total / 2);
    expect((await client.storage.from("backups").list(id)).data).toEqual([]);
    expect(readdirSync(join(cloud().storageRoot, "tmp"))).toEqual([]);
  });
});
