import { randomUUID } from "node:crypto";
import { existsSync } from "node:fs";
import { join } from "node:path";
import type { SupabaseClient } from "@supabase/supabase-js";
import { afterAll, describe, expect, it } from "vitest";
import { commit, uploadParts } from "./parts.js";
import { PASSWORD, adminClient, cloud, freshEmail, newClient, ownerPool, signedInUser } from "./service.js";

const pool = ownerPool();
afterAll(() => pool.end());

/** An account with something in every place an account keeps things: head and parts, outline, devices, inbox, a published volume with its snapshot, an assistant. */
async function furnished(tag: string) {
  const user = await signedInUser(tag);
  const { client, id } = user;
  const { parts } = await uploadParts(client, id, tag);
  expect((await commit(client, id, 0, parts, { categories: [] })).error).toBeNull();
  await client.from("sync_state").upsert({ user_id: id, version: 0 }, { onConflict: "user_id", ignoreDuplicates: true });
  await client.from("client_seen").upsert({ user_id: id, device_id: "d1", client_kind: "desktop", sync_protocol: 2, build_id: "b" }, { onConflict: "user_id,device_id,sync_protocol" });
  expect((await client.from("ingest_inbox").insert({ user_id: id, payload: { type: "ingest", nodes: [] } })).error).toBeNull();
  const volumeId = randomUUID();
  expect(
    (await client.from("volumes").insert({
      id: volumeId, owner_id: id, author_name: tag, slug: `v-${volumeId.slice(0, 8)}`, title: "T", description: "", language: "English", tags: [], discipline: "Science", status: "published", source_tree_id: "t_0001",
    })).error,
  ).toBeNull();
  const ref = `${volumeId}/v1-a.json`;
  expect((await client.storage.from("volumes").upload(ref, "{}", { contentType: "application/json" })).error).toBeNull();
  expect((await client.from("volume_versions").insert({ volume_id: volumeId, version_no: 1, content_ref: ref, outline: {}, node_count: 0, size_bytes: 2, changelog: null })).error).toBeNull();
  await pool.query("insert into zemro_private.mcp_connections (user_id, client_name) values ($1, 'Claude')", [id]);
  await pool.query("insert into auth.oauth_consents (user_id, client_id) values ($1, 'assistant-test')", [id]);
  await pool.query("insert into zemro_private.feedback (user_id, message) values ($1, $2)", [id, `from ${id}`]);
  return { ...user, volumeId };
}

/** Every row of the account in every table that names an account or a volume, and the files of its objects. */
async function holdings(id: string, volumeId: string) {
  const { rows: columns } = await pool.query(`
    select table_schema, table_name, column_name from information_schema.columns
     where table_schema in ('public', 'auth', 'storage', 'zemro_private')
       and column_name in ('user_id', 'owner_id', 'volume_id')
       and table_name in (select table_name from information_schema.tables where table_type = 'BASE TABLE')`);
  const counts: Record<string, number> = {};
  for (const c of columns) {
    const value = c.column_name === "volume_id" ? volumeId : id;
    const { rows } = await pool.query(`select count(*)::int as n from ${c.table_schema}.${c.table_name} where ${c.column_name}::text = $1`, [value]);
    counts[`${c.table_schema}.${c.table_name}.${c.column_name}`] = rows[0].n;
  }
  counts["auth.users"] = (await pool.query("select count(*)::int as n from auth.users where id = $1", [id])).rows[0].n;
  counts["feedback"] = (await pool.query("select count(*)::int as n from zemro_private.feedback where message = $1", [`from ${id}`])).rows[0].n;
  const objects = await pool.query(
    "select version from storage.objects where (bucket_id = 'backups' and name like $1) or (bucket_id = 'volumes' and name like $2)",
    [`${id}/%`, `${volumeId}/%`],
  );
  const files = objects.rows.map((r) => join(cloud().storageRoot, "objects", String(r.version).slice(0, 2), r.version));
  return { counts, files };
}

const tokenOf = async (client: SupabaseClient) => (await client.auth.getSession()).data.session!.access_token;
const deleteAccount = (token?: string) =>
  fetch(`${cloud().url}/api/delete-account`, { method: "POST", headers: { origin: "zemro://localhost", ...(token ? { authorization: `Bearer ${token}` } : {}) } });

describe("removing an account", () => {
  it.each([
    { by: "the user's own session", remove: async (a: { client: SupabaseClient }) => (await deleteAccount(await tokenOf(a.client))).status },
    { by: "the service role", remove: async (a: { id: string }) => ((await adminClient().auth.admin.deleteUser(a.id)).error ? 500 : 200) },
  ])("by $by takes every row and object file of that account and nothing of another", async ({ remove }) => {
    const a = await furnished("leaving");
    const b = await furnished("staying");
    const before = { a: await holdings(a.id, a.volumeId), b: await holdings(b.id, b.volumeId) };
    // Something of each kind is there to be removed.
    for (const key of ["public.kb_head.user_id", "public.ingest_inbox.user_id", "public.volumes.owner_id", "public.volume_versions.volume_id", "auth.sessions.user_id", "zemro_private.mcp_connections.user_id"]) {
      expect(before.a.counts[key], key).toBeGreaterThan(0);
    }
    expect(before.a.files.length).toBeGreaterThan(3);
    expect(before.a.files.every(existsSync)).toBe(true);

    expect(await remove(a)).toBe(200);

    const after = await holdings(a.id, a.volumeId);
    expect(Object.entries(after.counts).filter(([, n]) => n > 0)).toEqual([]);
    expect(after.files).toEqual([]);
    expect(before.a.files.filter(existsSync)).toEqual([]);
    expect(await holdings(b.id, b.volumeId)).toEqual(before.b);
    expect(before.b.files.every(existsSync)).toBe(true);
    expect((await newClient().auth.signInWithPassword({ email: a.email, password: PASSWORD })).error?.code).toBe("invalid_credentials");
  });

  it.each([
    { name: "no session", token: async () => undefined },
    { name: "the anon key", token: async () => cloud().anonKey },
    { name: "an ended session", token: async () => {
      const { client } = await signedInUser("ended");
      const token = await tokenOf(client);
      await client.auth.signOut({ scope: "local" });
      return token;
    } },
  ])("refuses deletion with $name", async ({ token }) => {
    expect((await deleteAccount(await token())).status).toBe(401);
  });
});

describe("the service role's account paths", () => {
  it("lists, reads, makes confirmed and unconfirmed accounts, and deletes them", async () => {
    const admin = adminClient().auth.admin;
    const confirmed = freshEmail("admin-made");
    const pending = freshEmail("admin-pending");
    const made = await admin.createUser({ email: confirmed, password: PASSWORD, email_confirm: true, user_metadata: { display_name: "Made" } });
    expect(made.error).toBeNull();
    expect(made.data.user).toMatchObject({ email: confirmed, user_metadata: { display_name: "Made" } });
    expect(made.data.user!.email_confirmed_at).toBeTruthy();
    expect((await admin.createUser({ email: pending, password: PASSWORD })).error).toBeNull();
    expect((await newClient().auth.signInWithPassword({ email: confirmed, password: PASSWORD })).error).toBeNull();
    expect((await newClient().auth.signInWithPassword({ email: pending, password: PASSWORD })).error?.code).toBe("email_not_confirmed");
    expect((await admin.createUser({ email: confirmed, password: PASSWORD })).error).toMatchObject({ status: 422, code: "email_exists" });

    const total = Number((await pool.query("select count(*) from auth.users")).rows[0].count);
    const page = await admin.listUsers({ page: 1, perPage: 1000 });
    expect(page.error).toBeNull();
    expect((page.data as { total: number }).total).toBe(total);
    expect(page.data.users.map((u) => u.email)).toEqual(expect.arrayContaining([confirmed, pending]));
    expect((await admin.getUserById(made.data.user!.id)).data.user?.email).toBe(confirmed);

    expect((await admin.deleteUser(made.data.user!.id)).error).toBeNull();
    expect((await admin.getUserById(made.data.user!.id)).error?.status).toBe(404);
    expect((await admin.deleteUser(made.data.user!.id)).error?.status).toBe(404);
  });

  it.each([
    { name: "the anon key", key: () => cloud().anonKey },
    { name: "a user's session", key: async () => tokenOf((await signedInUser("not-admin")).client) },
  ])("refuses $name", async ({ key }) => {
    const token = await key();
    for (const [method, path] of [["GET", "/admin/users"], ["POST", "/admin/users"], ["DELETE", `/admin/users/${randomUUID()}`]] as const) {
      const response = await fetch(`${cloud().url}/auth/v1${path}`, {
        method,
        headers: { apikey: cloud().anonKey, authorization: `Bearer ${token}`, "content-type": "application/json" },
        body: method === "POST" ? JSON.stringify({ email: freshEmail("sneak"), password: PASSWORD, email_confirm: true }) : undefined,
      });
      expect(response.status, `${method} ${path}`).toBe(403);
    }
  });
});
