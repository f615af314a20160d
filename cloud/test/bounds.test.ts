import { randomBytes, randomUUID } from "node:crypto";
import { afterAll, describe, expect, it, vi } from "vitest";
import { DEFAULT_RATE_LIMITS, ONE_ADDRESS_RATE_LIMITS } from "../src/settings.js";
import { landAndSetPassword, lettersTo, openLink, redeemLanding } from "./mailbox.js";
import { PASSWORD, cloud, fetchFrom, freshEmail, newClient, ownerPool, ownService, signedInUser, withSetting } from "./service.js";

// What one account keeps in the database, and what anyone can read of it, is bounded.
const pool = ownerPool();
afterAll(() => pool.end());

type User = Awaited<ReturnType<typeof signedInUser>>;
/** Text that does not compress, so its stored size is its length. */
const noise = (bytes: number) => randomBytes(bytes / 2).toString("hex");
const envelope = (bytes = 64) => ({ type: "ingest", nodes: [{ title: noise(bytes) }] });
const file = (u: User, payload = envelope()) => u.client.from("ingest_inbox").insert({ user_id: u.id, source: "claude", payload });

describe("the rows an account keeps", () => {
  it("holds the inbox to its rows, making room from handled rows before refusing a filing", async () => {
    const user = await signedInUser("inbox-rows");
    await withSetting(pool, "inbox_rows_per_account", 4, async () => {
      for (let i = 0; i < 4; i++) expect((await file(user)).error).toBeNull();
      expect((await file(user)).error).toMatchObject({ code: "23514" });
      const { data } = await user.client.from("ingest_inbox").select("id").order("created_at").limit(2);
      await user.client.from("ingest_inbox").update({ status: "merged" }).in("id", data!.map((r) => r.id));
      expect((await file(user)).error).toBeNull();
    });
    const kept = await pool.query("select status, count(*)::int as n from public.ingest_inbox where user_id = $1 group by status order by status", [user.id]);
    expect(kept.rows).toEqual([{ status: "pending", n: 3 }]);
  });

  it("holds the inbox to its bytes, and each envelope to 256 KiB", async () => {
    const user = await signedInUser("inbox-bytes");
    expect((await file(user, envelope(300 * 1024))).error).toMatchObject({ code: "23514" });
    await withSetting(pool, "inbox_bytes_per_account", 40_000, async () => {
      expect((await file(user, envelope(16_000))).error).toBeNull();
      expect((await file(user, envelope(16_000))).error).toBeNull();
      expect((await file(user, envelope(16_000))).error).toMatchObject({ code: "23514" });
      // Renewing a row in place is weighed without its old self.
      const { data } = await user.client.from("ingest_inbox").select("id").limit(1);
      expect((await user.client.from("ingest_inbox").update({ payload: envelope(16_000) }).eq("id", data![0]!.id)).error).toBeNull();
    });
  });

  it("holds device reports to their count, a renewed report not counting again", async () => {
    const user = await signedInUser("devices");
    const report = (device: string) =>
      user.client.from("client_seen").upsert({ user_id: user.id, device_id: device, client_kind: "desktop", sync_protocol: 2 }, { onConflict: "user_id,device_id,sync_protocol" });
    await withSetting(pool, "devices_per_account", 2, async () => {
      expect((await report("a")).error).toBeNull();
      expect((await report("b")).error).toBeNull();
      expect((await report("c")).error).toMatchObject({ code: "23514" });
      expect((await report("a")).error).toBeNull();
    });
  });

  it("holds volumes to their count and texts, and versions to their count and outline", async () => {
    const author = await signedInUser("volumes");
    const volume = (fields: Record<string, unknown> = {}) => {
      const id = randomUUID();
      return author.client.from("volumes").insert({ id, owner_id: author.id, slug: `b-${id.slice(0, 8)}`, title: "T", status: "published", ...fields }).then((r) => ({ id, error: r.error }));
    };
    for (const fields of [{ title: "t".repeat(301) }, { description: "d".repeat(5001) }, { author_name: "a".repeat(201) }, { tags: Array(31).fill("x") }, { tags: ["x".repeat(1001)] }]) {
      expect((await volume(fields)).error).toMatchObject({ code: "23514" });
    }
    const first = await volume({ title: "t".repeat(300), tags: Array(30).fill("x".repeat(33)) });
    expect(first.error).toBeNull();
    await withSetting(pool, "volumes_per_account", 2, async () => {
      expect((await volume()).error).toBeNull();
      expect((await volume()).error).toMatchObject({ code: "23514" });
    });
    const version = (n: number, outline: unknown = null) => author.client.from("volume_versions").insert({ volume_id: first.id, version_no: n, content_ref: `${first.id}/v${n}.json`, outline });
    await withSetting(pool, "outline_byte_limit", 2000, () => withSetting(pool, "versions_per_account", 2, async () => {
      expect((await version(1, { nodes: [noise(3000)] })).error).toMatchObject({ code: "23514" });
      expect((await version(1, { nodes: [] })).error).toBeNull();
      expect((await version(2)).error).toBeNull();
      expect((await version(3)).error).toMatchObject({ code: "23514" });
    }));
  });
});

describe("reads without a limit", () => {
  it("answer a page of rows, not the whole table, and a named limit its rows", async () => {
    const user = await signedInUser("paged");
    await pool.query("insert into public.ingest_inbox (user_id, payload) select $1, '{}' from generate_series(1, 120)", [user.id]);
    const all = await user.client.from("ingest_inbox").select("id", { count: "exact" });
    expect(all.data).toHaveLength(100);
    expect(all.count).toBe(120);
    expect((await user.client.from("ingest_inbox").select("id").limit(110)).data).toHaveLength(110);
    const response = await fetch(`${cloud().url}/rest/v1/ingest_inbox?select=id&limit=100000`, { headers: { apikey: cloud().anonKey, authorization: `Bearer ${user.token}` } });
    expect((await response.json()) as unknown[]).toHaveLength(120);
  });
});

describe("the community page", () => {
  const published = async (author: User, title: string) => {
    const id = randomUUID();
    await author.client.from("volumes").insert({ id, owner_id: author.id, slug: `c-${id.slice(0, 8)}`, title, status: "published" });
    const { data } = await author.client.from("volume_versions").insert({ volume_id: id, version_no: 1, content_ref: `${id}/v1.json` }).select("id").single();
    await author.client.from("volumes").update({ latest_version_id: data!.id }).eq("id", id);
    return id;
  };
  const page = () => fetch(`${cloud().url}/community`).then((r) => r.text());
  /** The page once it shows what `shows` looks for: it is made again at most every few seconds. */
  const pageShowing = (shows: (text: string) => boolean) =>
    vi.waitFor(async () => {
      const text = await page();
      if (!shows(text)) throw new Error("the page does not show the change yet");
      return text;
    }, { timeout: 15000, interval: 500 });

  it("is made again only when a published volume changes", async () => {
    const author = await signedInUser("community");
    const id = await published(author, `First ${randomUUID()}`);
    await pageShowing((text) => text.includes("First"));
    // A change the database does not announce (its triggers held) is not seen: the page is kept.
    const client = await pool.connect();
    try {
      await client.query("set session_replication_role = replica");
      await client.query("update public.volumes set title = 'Quietly renamed' where id = $1", [id]);
    } finally {
      await client.query("set session_replication_role = origin");
      client.release();
    }
    expect(await page()).not.toContain("Quietly renamed");
    expect((await author.client.from("volumes").update({ title: "Openly renamed" }).eq("id", id)).error).toBeNull();
    await pageShowing((text) => text.includes("Openly renamed"));
  });

  it("keeps its stamp through writes that change no row: anonymous updates and deletes, and rows written as they were", async () => {
    const author = await signedInUser("community-stamp");
    const id = await published(author, `Stamped ${randomUUID()}`);
    const stamp = async () => String((await pool.query("select stamp from zemro_private.community_stamp")).rows[0].stamp);
    const before = await stamp();
    const anonymous = (method: string, table: string, body?: object) =>
      fetch(`${cloud().url}/rest/v1/${table}?id=eq.${id}`, { method, headers: { apikey: cloud().anonKey, "content-type": "application/json" }, body: body && JSON.stringify(body) });
    for (const [table, change] of [["volumes", { title: "taken" }], ["volume_versions", { changelog: "taken" }]] as const) {
      expect((await anonymous("PATCH", table, change)).status).toBe(204);
      expect((await anonymous("DELETE", table)).status).toBe(204);
    }
    const { data } = await author.client.from("volumes").select("title").eq("id", id).single();
    expect((await author.client.from("volumes").update({ title: data!.title }).eq("id", id)).error).toBeNull();
    expect((await author.client.from("volumes").delete().eq("id", randomUUID())).error).toBeNull();
    expect(await stamp()).toBe(before);
    expect((await author.client.from("volumes").update({ title: "Changed" }).eq("id", id)).error).toBeNull();
    expect(await stamp()).not.toBe(before);
  });

  it("shows a bounded part of each row's longer texts", async () => {
    const author = await signedInUser("community-long");
    const id = await published(author, "Long one");
    await author.client.from("volumes").update({ description: "&".repeat(5000), tags: Array.from({ length: 30 }, (_, i) => `tag${i}`) }).eq("id", id);
    const text = await pageShowing((shown) => shown.includes("Long one") && shown.slice(shown.indexOf("Long one")).includes("&#38;"));
    const article = text.slice(text.indexOf("Long one"));
    expect(article.match(/&#38;/g)!.length).toBeLessThanOrEqual(400);
    expect(article).not.toContain("tag10<");
  });

  // A HEAD (a link checker's) or another language's page took a count of its own, doubling and
  // tripling what one address could ask.
  it("is limited per client address, the three pages and their HEADs counted together", async () => {
    const service = await ownService({ rateLimits: { ...DEFAULT_RATE_LIMITS, communityPerAddress: { max: 2, windowSeconds: 60 } } }, "community-limit");
    try {
      const from = fetchFrom("127.0.0.31");
      const ask = async (method: string, path: string) => (await from(`${service.url}${path}`, { method })).status;
      const statuses = [];
      for (const [method, path] of [["GET", "/community"], ["HEAD", "/zh/community"], ["HEAD", "/community"], ["GET", "/de/community"], ["GET", "/community"]] as const) {
        statuses.push(await ask(method, path));
      }
      expect(statuses).toEqual([200, 200, 429, 429, 429]);
      // Another address's HEAD is answered as its GET would be, without the page.
      const head = await fetchFrom("127.0.0.32")(`${service.url}/de/community`, { method: "HEAD" });
      expect({ status: head.status, type: head.headers.get("content-type"), body: await head.text() }).toEqual({ status: 200, type: "text/html; charset=utf-8", body: "" });
    } finally {
      await service.close();
    }
  });
});

describe("new accounts in an hour", () => {
  const confirmedThisHour = async () => (await pool.query("select count(*)::int as n from zemro_private.confirmations where confirmed_at > now() - interval '1 hour'")).rows[0].n as number;

  it("are paced before the cap: past the hour's pace sign-up is full, a confirmation link waits, and works once it opens", async () => {
    const email = freshEmail("paced");
    expect((await newClient(cloud(), fetchFrom("127.0.0.33")).auth.signUp({ email, password: PASSWORD })).error).toBeNull();
    const link = lettersTo(cloud().outbox, email)[0]!.link!;
    await withSetting(pool, "confirmed_per_hour", await confirmedThisHour(), async () => {
      expect((await newClient().rpc("signup_open")).data).toBe(false);
      const refused = await newClient(cloud(), fetchFrom("127.0.0.34")).auth.signUp({ email: freshEmail("paced"), password: PASSWORD });
      expect(refused.error).toMatchObject({ status: 403, message: "zemro is full right now" });
      expect(await redeemLanding(await openLink(link), PASSWORD)).toMatchObject({ status: 403, body: { error_code: "signup_disabled" } });
    });
    expect((await landAndSetPassword(link, PASSWORD)).get("type")).toBe("signup");
    expect((await newClient().auth.signInWithPassword({ email, password: PASSWORD })).error).toBeNull();
  });

  it("are shared out by requesting address range: one range takes its share and waits, the next requester gets the rest", async () => {
    const service = await ownService({ rateLimits: { ...ONE_ADDRESS_RATE_LIMITS, confirmationsPerRange: { max: 2, windowSeconds: 3600 } } }, "paced-ranges");
    /** Signs a new address up from `from`: its email, or the status of the refusal. */
    const signUp = async (from: string) => {
      const email = freshEmail("ranged");
      const { error } = await newClient(service, fetchFrom(from)).auth.signUp({ email, password: PASSWORD });
      return error ? { error: error.status } : { email };
    };
    /** Follows the address's link from `from`, choosing a password on its page: "signup", or the error the service answers. */
    const follow = async (email: string, from: string) => {
      const landing = await openLink(lettersTo(service.outbox, email)[0]!.link!, fetchFrom(from));
      const { status, body } = await redeemLanding(landing, PASSWORD, fetchFrom(from));
      return status === 200 ? landing.fragment.get("type") : body.error_code;
    };
    try {
      // The hour's pace leaves room for four more; one stranger's range may take two of them.
      await withSetting(pool, "confirmed_per_hour", (await confirmedThisHour()) + 4, async () => {
        const stranger = [];
        for (let i = 1; i <= 3; i++) stranger.push(await signUp(`127.0.8.${i}`));
        expect(stranger.map((s) => s.error)).toEqual([undefined, undefined, undefined]);
        const followed = [];
        for (const [i, s] of stranger.entries()) followed.push(await follow(s.email!, `127.0.8.${10 + i}`));
        expect(followed).toEqual(["signup", "signup", "signup_disabled"]);
        expect(await signUp("127.0.8.4")).toEqual({ error: 403 });

        // Others, from ranges of their own, still get accounts, until the hour's pace is reached.
        for (const from of ["127.0.9.1", "127.0.10.1"]) {
          const other = await signUp(from);
          expect(await follow(other.email!, from)).toBe("signup");
        }
        expect(await signUp("127.0.11.1")).toEqual({ error: 403 });
      });
    } finally {
      await service.close();
    }
  });
});
