// The community page of published volumes: what it lists, in which language, and that row texts stay text.
import { createHash } from "node:crypto";
import Fastify from "fastify";
import { describe, expect, it, vi } from "vitest";
import { REMAKE_MS, registerCommunity } from "../src/community.js";
import type { Db } from "../src/db.js";
import { adminClient, cloud, signedInUser } from "./service.js";

async function publish(title: string, extra: Record<string, unknown> = {}, withVersion = true): Promise<string> {
  const { client, id } = await signedInUser("author");
  const volumeId = crypto.randomUUID();
  const slug = `${title.toLowerCase().replace(/[^a-z0-9]+/g, "-")}-${volumeId.slice(0, 8)}`;
  const made = await client.from("volumes").insert({ id: volumeId, owner_id: id, slug, title, tags: ["t1"], author_name: "Ada", ...extra });
  if (made.error) throw made.error;
  if (withVersion) {
    const version = await client
      .from("volume_versions")
      .insert({ volume_id: volumeId, version_no: 1, content_ref: `${volumeId}/v1-abcdefgh.json`, node_count: 3 })
      .select("id")
      .single();
    if (version.error) throw version.error;
    const linked = await client.from("volumes").update({ latest_version_id: version.data.id }).eq("id", volumeId);
    if (linked.error) throw linked.error;
  }
  return volumeId;
}

const page = async (path: string) => {
  const response = await fetch(`${cloud().url}${path}`);
  return { response, text: await response.text() };
};

/** The page once it shows `title`: it is made again at most every few seconds. */
const pageShowing = (path: string, title: string) =>
  vi.waitFor(async () => {
    const shown = await page(path);
    if (!shown.text.includes(title)) throw new Error(`${path} does not show ${title} yet`);
    return shown;
  }, { timeout: 15000, interval: 500 });

describe("the community page", () => {
  it("lists published volumes with a version and leaves out withdrawn and unfinished ones", async () => {
    const hidden = await publish("Withdrawn Volume");
    await adminClient().from("volumes").update({ status: "unpublished" }).eq("id", hidden);
    await publish("Unfinished Volume", {}, false);
    // Published last: a page that shows it was made after every write above.
    await publish("Listed Volume");
    const { response, text } = await pageShowing("/community", "Listed Volume");
    expect(response.status).toBe(200);
    expect(response.headers.get("content-type")).toContain("text/html");
    expect(text).toContain("Listed Volume");
    expect(text).toContain("by Ada");
    expect(text).toContain("3 pages");
    expect(text).not.toContain("Withdrawn Volume");
    expect(text).not.toContain("Unfinished Volume");
    const style = /<style>([^]*?)<\/style>/.exec(text)![1]!;
    expect(response.headers.get("content-security-policy")).toContain(`style-src 'sha256-${createHash("sha256").update(style).digest("base64")}'`);
    expect(text).not.toContain("<script");
  });

  it.each([
    ["/zh/community", 'lang="zh"', "社区卷"],
    ["/de/community", 'lang="de"', "Bände der Community"],
    ["/community", 'lang="en"', "Community volumes"],
  ])("%s speaks its language", async (path, lang, heading) => {
    const { response, text } = await page(path);
    expect(response.status).toBe(200);
    expect(text).toContain(lang);
    expect(text).toContain(heading);
  });

  it("shows row texts as text", async () => {
    await publish('<img src=x onerror="alert(1)">', { description: "<b>bold</b> & more", tags: ["<i>t</i>"] });
    const { text } = await pageShowing("/community", "onerror");
    expect(text).toContain("&#60;img src=x onerror=&#34;alert(1)&#34;&#62;");
    expect(text).toContain("&#60;b&#62;bold&#60;/b&#62; &#38; more");
    expect(text).not.toContain("<img");
    expect(text).not.toContain("<b>");
  });
});

describe("making the pages", () => {
  it(`happens at most every ${REMAKE_MS} ms while the published volumes change all the time`, async () => {
    // A database whose stamp moves at every read: every write changes a published volume.
    let stamp = 0;
    let made = 0;
    const db = {
      owner: {
        query: async (sql: string) => {
          if (sql.includes("community_stamp")) return { rows: [{ stamp: ++stamp }] };
          made++;
          return { rows: [] };
        },
      },
    } as unknown as Db;
    let clock = 0;
    const app = Fastify();
    const community = registerCommunity(app, db, undefined, () => clock);
    const ask = async (method: "GET" | "HEAD" = "GET") => expect((await app.inject({ method, url: "/community" })).statusCode).toBe(200);
    try {
      // A HEAD is served from the same pages: it makes them no more often than a GET.
      for (const [at, method] of [[0, "GET"], [1000, "HEAD"], [2000, "GET"], [REMAKE_MS - 1, "HEAD"]] as const) {
        clock = at;
        community.changed();
        await ask(method);
      }
      expect({ stampRead: stamp, made }).toEqual({ stampRead: 4, made: 1 });
      clock = REMAKE_MS;
      await ask();
      expect(made).toBe(2);
    } finally {
      await app.close();
    }
  });
});
