import { randomUUID } from "node:crypto";
import { afterAll, describe, expect, it, vi } from "vitest";
import { ownerPool, signedInUser } from "./service.js";

const pool = ownerPool();
afterAll(() => pool.end());

const envelope = (title: string) => ({ type: "ingest", nodes: [{ title, body_md: "Body" }] });

describe("the cloud inbox and the profile", () => {
  it("lists pending items newest first and lets exactly one device claim an item", async () => {
    const { client, id } = await signedInUser("inbox");
    const filed = await client.from("ingest_inbox").insert([
      { user_id: id, source: "claude", payload: envelope("Old"), created_at: "2026-01-01T00:00:00Z" },
      { user_id: id, source: "claude", payload: envelope("New"), created_at: "2026-02-01T00:00:00Z" },
    ]).select("id");
    expect(filed.error).toBeNull();
    const pending = await client.from("ingest_inbox")
      .select("id, source, payload, created_at, original_payload, consumed_at")
      .eq("user_id", id).eq("status", "pending").order("created_at", { ascending: false });
    expect(pending.data?.map((r) => r.payload.nodes[0].title)).toEqual(["New", "Old"]);
    expect(pending.data?.[0]).toMatchObject({ source: "claude", original_payload: null, consumed_at: null });

    const itemId = pending.data![0]!.id;
    const claim = () => client.from("ingest_inbox").update({ status: "merged", consumed_at: new Date().toISOString() })
      .eq("id", itemId).eq("status", "pending").select("id");
    const [first, second] = await Promise.all([claim(), claim()]);
    expect([first.data?.length, second.data?.length].sort()).toEqual([0, 1]);

    // Rewrite and supersede touch only pending rows; reopening brings a handled one back.
    const rewrite = await client.from("ingest_inbox").update({ payload: envelope("Changed"), original_payload: envelope("New") }).eq("id", itemId).eq("status", "pending");
    expect(rewrite.error).toBeNull();
    await client.from("ingest_inbox").update({ status: "pending", consumed_at: new Date().toISOString() }).eq("id", itemId);
    const reopened = await client.from("ingest_inbox").select("payload, consumed_at").eq("id", itemId).single();
    expect(reopened.data?.payload.nodes[0].title).toBe("New");
    expect(reopened.data?.consumed_at).not.toBeNull();
    const older = pending.data![1]!.id;
    await client.from("ingest_inbox").update({ status: "superseded", superseded_by: itemId, consumed_at: new Date().toISOString() }).eq("id", older).eq("status", "pending");
    const left = await client.from("ingest_inbox").select("id").eq("user_id", id).eq("status", "pending");
    expect(left.data).toEqual([{ id: itemId }]);
    const neverHandled = await client.from("ingest_inbox").select("id").eq("user_id", id).is("superseded_by", null).neq("id", itemId);
    expect(neverHandled.data).toEqual([]);
    const handled = await client.from("ingest_inbox").select("id").eq("user_id", id).not("consumed_at", "is", null).order("created_at");
    expect(handled.data).toEqual([{ id: older }, { id: itemId }]);
  });

  it("writes the automatic-import time and says when no profile row changed", async () => {
    const { client, id } = await signedInUser("profile");
    const at = "2026-03-01T10:00:00.000Z";
    const written = await client.from("profiles").update({ inbox_auto_import_since: at }).eq("user_id", id).select("user_id");
    expect(written.data).toEqual([{ user_id: id }]);
    const read = await client.from("profiles").select("inbox_auto_import_since").eq("user_id", id).maybeSingle();
    expect(new Date(read.data!.inbox_auto_import_since).toISOString()).toBe(at);
    await pool.query("delete from public.profiles where user_id = $1", [id]);
    const none = await client.from("profiles").update({ inbox_auto_import_since: null }).eq("user_id", id).select("user_id");
    expect(none).toMatchObject({ error: null, data: [] });
    expect((await client.from("profiles").select("inbox_auto_import_since").eq("user_id", id).maybeSingle()).data).toBeNull();
  });

  it("keeps one device report per account, device and protocol, and the version row's compare-and-set", async () => {
    const { client, id } = await signedInUser("device");
    const report = (build: string) => client.from("client_seen").upsert(
      { user_id: id, device_id: "d-1", client_kind: "desktop", sync_protocol: 2, build_id: build },
      { onConflict: "user_id,device_id,sync_protocol" },
    );
    expect((await report("b1")).error).toBeNull();
    expect((await report("b2")).error).toBeNull();
    expect((await client.from("client_seen").select("build_id").eq("user_id", id)).data).toEqual([{ build_id: "b2" }]);
    expect((await report("x".repeat(65))).error?.code).toBe("23514");

    const ensure = () => client.from("sync_state").upsert({ user_id: id, version: 0 }, { onConflict: "user_id", ignoreDuplicates: true });
    expect((await ensure()).error).toBeNull();
    expect((await ensure()).error).toBeNull();
    const cas = (v: number) => client.from("sync_state").update({ version: v + 1, updated_at: new Date().toISOString() }).eq("user_id", id).eq("version", v).select("version");
    const [a, b] = await Promise.all([cas(0), cas(0)]);
    expect([a.data?.length, b.data?.length].sort()).toEqual([0, 1]);
    expect((await client.from("sync_state").select("version").eq("user_id", id).maybeSingle()).data).toEqual({ version: 1 });
  });
});

describe("rows of defaults", () => {
  it("inserts a row of column defaults for each empty object, as PostgREST does, and answers 201", async () => {
    const { client, id } = await signedInUser("defaults");
    // A table whose every column has a default, made for this test alone.
    await pool.query(`create table public.defaults_probe (n bigint generated always as identity primary key, owner uuid not null default auth.uid(), note text not null default 'none');
      alter table public.defaults_probe enable row level security;
      create policy "own rows" on public.defaults_probe for all to authenticated using (owner = auth.uid()) with check (owner = auth.uid());
      grant select, insert on public.defaults_probe to authenticated`);
    try {
      // The service finds a new table once its catalog reload comes round.
      await vi.waitFor(async () => expect((await client.from("defaults_probe").select("n")).error).toBeNull(), { timeout: 5000, interval: 200 });
      const one = await client.from("defaults_probe").insert({});
      expect(one).toMatchObject({ status: 201, error: null });
      const two = await client.from("defaults_probe").insert([{}, {}]).select("owner, note");
      expect(two).toMatchObject({ status: 201, error: null, data: [{ owner: id, note: "none" }, { owner: id, note: "none" }] });
      // A table whose columns want values refuses in the database's words, as a client's fault.
      const wanting = await client.from("client_seen").insert({});
      expect(wanting.status).toBeGreaterThanOrEqual(400);
      expect(wanting.status).toBeLessThan(500);
      expect(wanting.error?.code).toMatch(/^(23502|42501)$/);
    } finally {
      await pool.query("drop table public.defaults_probe");
    }
  });
});

describe("community volumes", () => {
  async function publish(client: Awaited<ReturnType<typeof signedInUser>>["client"], owner: string, sourceTreeId: string) {
    const id = randomUUID();
    const inserted = await client.from("volumes").insert({
      id, owner_id: owner, author_name: "Ada", slug: `linear-algebra-${id.slice(0, 8)}`, title: "Linear Algebra",
      description: "Vectors", language: "English", tags: ["math", "algebra"], discipline: "Science", status: "published", source_tree_id: sourceTreeId,
    });
    expect(inserted.error).toBeNull();
    return id;
  }

  it("publishes versions with unique numbers, reads them back and counts an import once per account", async () => {
    const author = await signedInUser("author");
    const volumeId = await publish(author.client, author.id, "t_0002");
    const snapshot = JSON.stringify({ schema: 1, title: "Linear Algebra", nodes: [{ title: "Vectors" }], categories: [] });
    const ref = `${volumeId}/v1-${randomUUID().slice(0, 8)}.json`;
    expect((await author.client.storage.from("volumes").upload(ref, snapshot, { contentType: "application/json", cacheControl: "3600" })).error).toBeNull();

    const version = (n: number) => author.client.from("volume_versions").insert({
      volume_id: volumeId, version_no: n, content_ref: ref, outline: { categories: [], nodes: [] }, node_count: 1, size_bytes: snapshot.length, changelog: null,
    }).select("id").single();
    const [first, again] = await Promise.all([version(1), version(1)]);
    const ok = [first, again].find((r) => r.error === null)!;
    expect([first, again].map((r) => r.error?.code ?? "ok").sort()).toEqual(["23505", "ok"]);
    expect([first, again].find((r) => r.error)?.status).toBe(409);
    const versionId = ok.data!.id;

    const latest = await author.client.from("volume_versions").select("version_no").eq("volume_id", volumeId).order("version_no", { ascending: false }).limit(1);
    expect(latest.data).toEqual([{ version_no: 1 }]);
    const moved = await author.client.from("volumes").update({ latest_version_id: versionId, updated_at: new Date().toISOString() }).eq("id", volumeId);
    expect(moved.error).toBeNull();
    const slug = await author.client.from("volumes").update({ title: "Linear Algebra II", updated_at: new Date().toISOString() }).eq("id", volumeId).select("slug").maybeSingle();
    expect(slug.data?.slug).toMatch(/^linear-algebra-/);

    // Another account reads the published copy, downloads its snapshot and records the import.
    const reader = await signedInUser("reader");
    const row = await reader.client.from("volume_versions").select("content_ref").eq("id", versionId).single();
    expect(row.data?.content_ref).toBe(ref);
    const blob = await reader.client.storage.from("volumes").download(row.data!.content_ref);
    expect(JSON.parse(await blob.data!.text())).toMatchObject({ title: "Linear Algebra" });
    const meta = await reader.client.from("volumes").select("discipline, title, description, language, tags").eq("id", volumeId).maybeSingle();
    expect(meta.data).toEqual({ discipline: "Science", title: "Linear Algebra II", description: "Vectors", language: "English", tags: ["math", "algebra"] });
    for (let i = 0; i < 2; i++) {
      expect((await reader.client.rpc("record_volume_import", { p_volume_id: volumeId, p_version_id: versionId })).error).toBeNull();
    }
    expect((await pool.query("select import_count::text from public.volumes where id = $1", [volumeId])).rows[0].import_count).toBe("1");
    const unknown = await reader.client.rpc("record_volume_import", { p_volume_id: volumeId, p_version_id: randomUUID() });
    expect(unknown.error?.code).toBe("P0002");
    // The owner cannot set the count itself.
    await author.client.from("volumes").update({ import_count: 1000 }).eq("id", volumeId);
    expect((await pool.query("select import_count::text from public.volumes where id = $1", [volumeId])).rows[0].import_count).toBe("1");
  });

  it("finds the account's volumes by source or id for the reconcile, and withdraws one", async () => {
    const { client, id } = await signedInUser("shelf");
    const a = await publish(client, id, "t_0001");
    const b = await publish(client, id, "t_0009");
    const stranger = await signedInUser("stranger");
    await publish(stranger.client, stranger.id, "t_0001");
    const found = await client.from("volumes").select("id, source_tree_id, status").eq("owner_id", id)
      .or(`source_tree_id.in.(t_0001,"t_0003"),id.in.(${b})`);
    expect(found.data?.map((r) => r.id).sort()).toEqual([a, b].sort());
    expect((await client.from("volumes").delete().eq("id", a)).error).toBeNull();
    const gone = await client.from("volumes").select("id").eq("id", a).maybeSingle();
    expect(gone.data).toBeNull();
  });

  it("answers a single-object read of no row with PGRST116 and an unknown table with a 404", async () => {
    const { client } = await signedInUser("errors");
    const single = await client.from("volume_versions").select("content_ref").eq("id", randomUUID()).single();
    expect(single.error?.code).toBe("PGRST116");
    expect(single.status).toBe(406);
    const table = await client.from("no_such_table").select("*");
    expect(table.error?.code).toBe("PGRST205");
    expect(table.status).toBe(404);
    const column = await client.from("volumes").select("id, no_such_column");
    expect(column.error?.code).toBe("42703");
    const injected = await client.from("volumes").select("id").eq("title", "x'; drop table public.volumes; --");
    expect(injected).toMatchObject({ error: null, data: [] });
  });
});
