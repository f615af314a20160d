// What one read may ask of the data interface and what it may answer: each column once, logic
// trees a few levels deep, an answer's bytes within the caller's budget; the service answers on
// after each refusal. The select lists and filters the program sends are all served.
import { randomUUID } from "node:crypto";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { ANONYMOUS_ANSWER_BYTES, ANSWER_BYTES } from "../src/rest/routes.js";
import { MAX_LOGIC_DEPTH } from "../src/rest/query.js";
import { cloud, ownerPool, signedInUser } from "./service.js";

const pool = ownerPool();
afterAll(() => pool.end());

type User = Awaited<ReturnType<typeof signedInUser>>;
const health = () => fetch(`${cloud().url}/auth/v1/health`).then((r) => r.status);

/** A read of the data interface, anonymous unless a user is given; its status and body. */
async function read(path: string, user?: User, init: RequestInit = {}) {
  const headers = { apikey: cloud().anonKey, ...(user ? { authorization: `Bearer ${user.token}` } : {}), ...(init.headers as Record<string, string>) };
  const response = await fetch(`${cloud().url}/rest/v1/${path}`, { ...init, headers });
  const text = await response.text();
  return { status: response.status, text, json: () => JSON.parse(text) };
}

/** A published volume of `author` with a first version; answers its id. */
async function published(author: User): Promise<string> {
  const id = randomUUID();
  expect((await author.client.from("volumes").insert({ id, owner_id: author.id, slug: `r-${id.slice(0, 8)}`, title: "Read", status: "published" })).error).toBeNull();
  return id;
}

describe("select lists", () => {
  it.each([
    ["the same column under many aliases", Array.from({ length: 100 }, (_, i) => `o${i}:title`).join(",")],
    ["a column and an alias of it", "id,other:id"],
    ["* beside a column", "*,id"],
  ])("naming %s are refused with 400, and the service answers on", async (_, select) => {
    const answer = await read(`volumes?select=${select}&limit=5`);
    expect({ status: answer.status, code: answer.json().code }).toEqual({ status: 400, code: "PGRST100" });
    expect(await health()).toBe(200);
  });
});

describe("logic trees", () => {
  it("nested 2,000 deep are refused with 400 before their items are read, and the service answers on", async () => {
    // Its innermost item names a column that does not exist: the refusal names the depth instead.
    const deep = `${"or(".repeat(1999)}nope.eq.1${")".repeat(1999)}`;
    const answer = await read(`volumes?select=id&or=(${deep})`);
    expect({ status: answer.status, code: answer.json().code }).toEqual({ status: 400, code: "PGRST100" });
    expect(answer.json().message).toContain(`at most ${MAX_LOGIC_DEPTH} levels`);
    expect(await health()).toBe(200);
    const atTheBound = `${"or(".repeat(MAX_LOGIC_DEPTH - 1)}id.eq.${randomUUID()}${")".repeat(MAX_LOGIC_DEPTH - 1)}`;
    expect((await read(`volumes?select=id&or=(${atTheBound})`)).text).toBe("[]");
  });
});

describe("what a read costs", () => {
  // Each would have the database read every row's text against a pattern, or every row's document
  // whole: a 2,500-character pattern over 200 published descriptions took 3 s, a sort by 200
  // published outlines 10 s.
  it.each([
    ["a pattern", "volumes?select=id&description=like.*aaaa*", false],
    ["a pattern in any case", "volume_versions?select=id&changelog=ilike.*a*", false],
    ["a pattern in a logic tree", "volumes?select=id&or=(title.eq.x,description.like.*a*)", false],
    ["a document compared", "volume_versions?select=id&outline=eq.{}", false],
    ["a document among others", "volume_versions?select=id&outline=in.({},[])", false],
    ["a sort by a document", "volume_versions?select=id&order=outline.desc", false],
    ["a signed-in account's own documents compared", "ingest_inbox?select=id&payload=neq.{}", true],
  ] as [string, string, boolean][])("asking for %s are refused with 400, and the service answers on", async (_, path, signedIn) => {
    const answer = await read(path, signedIn ? await signedInUser("costly") : undefined);
    expect({ status: answer.status, code: answer.json().code }).toEqual({ status: 400, code: "PGRST100" });
    expect(await health()).toBe(200);
  });

  it("filtering a document by whether it is there is served", async () => {
    const author = await signedInUser("outlined");
    const volume = await published(author);
    expect((await author.client.from("volume_versions").insert({ volume_id: volume, version_no: 1, content_ref: `${volume}/v1.json`, outline: { nodes: [] } })).error).toBeNull();
    expect((await read(`volume_versions?select=version_no&volume_id=eq.${volume}&outline=not.is.null&order=version_no.desc`)).json()).toEqual([{ version_no: 1 }]);
  });
});

describe("an answer's bytes", () => {
  // A published volume with versions whose outlines (a megabyte each) come to more than a
  // session's budget: the anon key's budget is passed by nine of them.
  const OUTLINE = 1_040_000;
  let author: User;
  let volume: string;
  beforeAll(async () => {
    author = await signedInUser("outlines");
    volume = await published(author);
    await pool.query(
      `insert into public.volume_versions (volume_id, version_no, content_ref, outline)
       select $1::uuid, g, $1::text || '/v' || g || '.json', jsonb_build_object('nodes', jsonb_build_array(repeat('x', $2::int))) from generate_series(1, $3::int) g`,
      [volume, OUTLINE, Math.ceil(ANSWER_BYTES / OUTLINE) + 1],
    );
  });
  const versions = async () => (await pool.query("select count(*)::int as n from public.volume_versions where volume_id = $1", [volume])).rows[0].n as number;
  const overBudget = (answer: Awaited<ReturnType<typeof read>>) => ({ status: answer.status, code: answer.json().code });

  it("past the anon key's budget are refused, one version less is answered, and the service answers on", async () => {
    const fit = Math.floor(ANONYMOUS_ANSWER_BYTES / (OUTLINE + 100));
    expect(overBudget(await read(`volume_versions?select=outline&volume_id=eq.${volume}&limit=${fit + 1}`))).toEqual({ status: 400, code: "54000" });
    expect(await health()).toBe(200);
    expect((await read(`volume_versions?select=outline&volume_id=eq.${volume}&limit=${fit}`)).json()).toHaveLength(fit);
  });

  it("past the budget end the database's work at the first row past it, however small the rows before it were", async () => {
    // Ten versions without an outline, then 120 with one: after the small rows a fetch asks for a
    // thousand, which the database would make whole, 120 MB of them, before any was turned away.
    const small = await published(author);
    await pool.query(
      `insert into public.volume_versions (volume_id, version_no, content_ref, outline)
       select $1::uuid, g, $1::text || '/v' || g || '.json', case when g > 10 then jsonb_build_object('nodes', jsonb_build_array(repeat('x', $2::int))) end
         from generate_series(1, 130) g`,
      [small, OUTLINE],
    );
    const fit = Math.floor(ANONYMOUS_ANSWER_BYTES / (OUTLINE + 100));
    // The reference: as many outlines as fit and one more, the first of them large.
    const timed = async (path: string) => {
      let fastest = Infinity;
      for (let i = 0; i < 2; i++) {
        const started = performance.now();
        expect(overBudget(await read(path))).toEqual({ status: 400, code: "54000" });
        fastest = Math.min(fastest, performance.now() - started);
      }
      return fastest;
    };
    const reference = await timed(`volume_versions?select=outline&volume_id=eq.${volume}&order=version_no&limit=${fit + 1}`);
    const smallFirst = await timed(`volume_versions?select=outline&volume_id=eq.${small}&order=version_no&limit=1000`);
    expect(smallFirst).toBeLessThan(4 * reference + 100);
  });

  it("past a session's budget are refused, a write's answer taking the write back, and the service answers on", async () => {
    expect(overBudget(await read(`volume_versions?select=outline&volume_id=eq.${volume}&limit=1000`, author))).toEqual({ status: 400, code: "54000" });
    expect(await health()).toBe(200);
    const removal = await read(`volume_versions?select=outline&volume_id=eq.${volume}`, author, { method: "DELETE", headers: { prefer: "return=representation" } });
    expect(overBudget(removal)).toEqual({ status: 400, code: "54000" });
    expect(await versions()).toBe(Math.ceil(ANSWER_BYTES / OUTLINE) + 1);
    expect(await health()).toBe(200);
  });
});

describe("what the program reads", () => {
  // Every select list and filter of web/src/cloud, each answered without an error.
  it("is served: each select list, the `or` of its own volumes, and the reads of a write", async () => {
    const user = await signedInUser("program");
    const { client, id } = user;
    const volumeId = await published(user);
    const version = await client.from("volume_versions").insert({ volume_id: volumeId, version_no: 1, content_ref: `${volumeId}/v1.json`, outline: { nodes: [] } }).select("id").single();
    expect(version.error).toBeNull();
    await client.from("ingest_inbox").insert({ user_id: id, source: "claude", payload: { type: "ingest", nodes: [] } });
    const localIds = Array.from({ length: 50 }, (_, i) => `t_${i}`);
    const reads = [
      client.from("kb_head").select("version, active_tree_id, parts").eq("user_id", id).maybeSingle(),
      client.from("kb_head").select("bytes_used, updated_at").eq("user_id", id).maybeSingle(),
      client.from("sync_state").select("version").eq("user_id", id).maybeSingle(),
      client.from("backups").select("updated_at").eq("user_id", id).maybeSingle(),
      client.from("backups").select("data").eq("user_id", id).maybeSingle(),
      client.from("ingest_inbox").select("id, source, payload, created_at, original_payload, consumed_at").eq("user_id", id).eq("status", "pending").order("created_at", { ascending: false }),
      client.from("profiles").select("inbox_auto_import_since").eq("user_id", id),
      client.from("profiles").select("display_name").eq("user_id", id).maybeSingle(),
      client.from("volumes").select("id, source_tree_id, status").eq("owner_id", id).or(`source_tree_id.in.(${localIds.join(",")}),id.in.(${volumeId},${randomUUID()})`),
      client.from("volumes").select("discipline, title, description, language").eq("id", volumeId).maybeSingle(),
      client.from("volume_versions").select("version_no").eq("volume_id", volumeId).order("version_no", { ascending: false }).limit(1),
      client.from("volume_versions").select("content_ref").eq("id", version.data!.id).maybeSingle(),
      client.from("ingest_inbox").update({ status: "merged", consumed_at: new Date().toISOString() }).eq("user_id", id).eq("status", "pending").select("id"),
      client.from("profiles").update({ inbox_auto_import_since: null }).eq("user_id", id).select("user_id"),
      client.from("volumes").update({ title: "Read again" }).eq("id", volumeId).select("slug").maybeSingle(),
    ];
    const answers = await Promise.all(reads);
    expect(answers.map((a) => a.error)).toEqual(answers.map(() => null));
    expect((answers[8]!.data as { id: string }[]).map((r) => r.id)).toEqual([volumeId]);
  });
});
