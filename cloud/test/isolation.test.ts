import { randomUUID } from "node:crypto";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { SupabaseClient } from "@supabase/supabase-js";
import { commit, uploadParts } from "./parts.js";
import { newClient, ownerPool, signedInUser } from "./service.js";

// Account A owns a row in every table and objects in its folder; account B (and a caller with only
// the anon key) try to read, change, remove and write them.
const pool = ownerPool();
let a: Awaited<ReturnType<typeof signedInUser>>;
let b: Awaited<ReturnType<typeof signedInUser>>;
let anon: SupabaseClient;
let objectNames: string[];
const volumeId = randomUUID();
let versionId: string;

beforeAll(async () => {
  a = await signedInUser("owner");
  b = await signedInUser("intruder");
  anon = newClient();
  expect((await a.client.from("sync_state").insert({ user_id: a.id, version: 5 })).error).toBeNull();
  const { parts, names } = await uploadParts(a.client, a.id, "mine");
  objectNames = names;
  expect((await commit(a.client, a.id, 0, parts, [{ title: "Secret", categoryPath: "A" }])).error).toBeNull();
  await a.client.from("client_seen").upsert({ user_id: a.id, device_id: "d", client_kind: "desktop", sync_protocol: 2, build_id: "b" });
  await pool.query("insert into public.backups (user_id, data) values ($1, '{\"nodes\": []}')", [a.id]);
  await a.client.from("ingest_inbox").insert({ user_id: a.id, source: "claude", payload: { type: "ingest", nodes: [] } });
  await a.client.from("volumes").insert({ id: volumeId, owner_id: a.id, slug: `draft-${volumeId}`, title: "Draft", status: "unpublished" });
  const v = await a.client.from("volume_versions").insert({ volume_id: volumeId, version_no: 1, content_ref: `${volumeId}/v1.json` }).select("id").single();
  versionId = v.data!.id;
});
afterAll(() => pool.end());

const TABLES = [
  { table: "profiles", key: "user_id", change: { display_name: "Mallory" } },
  { table: "kb_head", key: "user_id", change: { version: 99 } },
  { table: "client_seen", key: "user_id", change: { build_id: "evil" } },
  { table: "sync_state", key: "user_id", change: { version: 99 } },
  { table: "wiki_outline", key: "user_id", change: { outline: [] } },
  { table: "backups", key: "user_id", change: { data: {} } },
  { table: "ingest_inbox", key: "user_id", change: { status: "discarded" } },
  { table: "volumes", key: "owner_id", change: { title: "Stolen" } },
  { table: "volume_versions", key: "volume_id", change: { content_ref: "x" } },
] as const;

const keyOf = (key: string) => (key === "volume_id" ? volumeId : a.id);

async function ownerView(table: string, key: string) {
  return (await pool.query(`select to_jsonb(t) as row from public.${table} t where ${key} = $1`, [keyOf(key)])).rows.map((r) => r.row);
}

describe.each([
  { who: "another account", caller: () => b.client },
  { who: "the anon key", caller: () => anon },
])("$who against account A's data", ({ caller }) => {
  it.each(TABLES)("sees, changes and removes nothing of $table", async ({ table, key, change }) => {
    const before = await ownerView(table, key);
    expect(before).toHaveLength(1);
    const read = await caller().from(table).select("*").eq(key, keyOf(key));
    expect(read.data ?? []).toEqual([]);
    const updated = await caller().from(table).update(change).eq(key, keyOf(key)).select("*");
    expect(updated.data ?? []).toEqual([]);
    const removed = await caller().from(table).delete().eq(key, keyOf(key)).select("*");
    expect(removed.data ?? []).toEqual([]);
    expect(await ownerView(table, key)).toEqual(before);
  });

  it.each([
    { table: "ingest_inbox", row: () => ({ user_id: a.id, payload: { type: "ingest", nodes: [] } }) },
    { table: "client_seen", row: () => ({ user_id: a.id, device_id: "x", client_kind: "desktop", sync_protocol: 2 }) },
    { table: "volumes", row: () => ({ owner_id: a.id, slug: `fake-${randomUUID()}`, title: "Fake" }) },
    { table: "volume_versions", row: () => ({ volume_id: volumeId, version_no: 2, content_ref: "x" }) },
    { table: "wiki_outline", row: () => ({ user_id: a.id, outline: [] }) },
    { table: "kb_head", row: () => ({ user_id: a.id, version: 5, parts: {} }) },
  ])("cannot write a row of A's into $table", async ({ table, row }) => {
    const { error } = await caller().from(table).insert(row() as Record<string, unknown>);
    expect(error?.code).toBe("42501");
  });

  it("sees, signs, downloads, overwrites and removes none of A's objects", async () => {
    const storage = caller().storage.from("backups");
    expect((await storage.list(a.id)).data ?? []).toEqual([]);
    expect((await storage.createSignedUrl(objectNames[0]!, 60)).error).toBeTruthy();
    expect((await storage.createSignedUrls(objectNames, 60)).data?.every((e) => e.signedUrl === null)).toBe(true);
    expect((await storage.download(objectNames[0]!)).error).toBeTruthy();
    expect((await storage.upload(`${a.id}/g-0123456789abcdef.json.gz`, new Uint8Array([1]))).error).toBeTruthy();
    expect((await storage.upload(`${a.id}/kb.json`, "{}", { upsert: true })).error).toBeTruthy();
    expect((await storage.remove(objectNames)).data ?? []).toEqual([]);
    const still = await a.client.storage.from("backups").createSignedUrls(objectNames, 60);
    expect(still.data?.every((e) => e.signedUrl !== null)).toBe(true);
    expect((await caller().storage.from("volumes").upload(`${volumeId}/v9-evil.json`, "{}")).error).toBeTruthy();
  });

  it("cannot move A's head, nor record an import of A's unpublished volume", async () => {
    const { parts } = await uploadParts(a.client, a.id, randomUUID());
    const moved = await caller().rpc("kb_commit", { p_expected_uid: a.id, p_base_version: 1, p_parts: parts, p_active_tree_id: null, p_outline: null });
    expect(moved.error?.code).toMatch(/^(KB001|42501)$/);
    const counted = await caller().rpc("record_volume_import", { p_volume_id: volumeId, p_version_id: versionId });
    expect(counted.error?.code).toMatch(/^(P0002|42501)$/);
    expect((await a.client.from("kb_head").select("version").eq("user_id", a.id).single()).data).toEqual({ version: 1 });
  });
});
