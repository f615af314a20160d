/**
 * The community page: the published volumes, read-only, newest change first, at "/community" and
 * in Chinese and German at "/zh/community" and "/de/community" (where the program's "Manage
 * published volumes" lands). Every text from the rows is escaped; the page has no script, and its
 * one style is allowed by hash.
 */
import { createHash } from "node:crypto";
import type { FastifyInstance, FastifyRequest } from "fastify";
import type { Db } from "./db.js";
import { clientKey, keyedLimit, tooManyRequests } from "./limits.js";
import type { RateLimit } from "./settings.js";

type Lang = "en" | "zh" | "de";

const TEXTS: Record<Lang, { title: string; lead: string; empty: string; by: string; version: string; pages: (n: number) => string }> = {
  en: {
    title: "Community volumes",
    lead: "Volumes published by Zemro users. Manage your own from the bookshelf in the Zemro program.",
    empty: "No volume has been published yet.",
    by: "by",
    version: "version",
    pages: (n) => `${n} ${n === 1 ? "page" : "pages"}`,
  },
  zh: {
    title: "社区卷",
    lead: "Zemro 用户发布的卷。在 Zemro 程序的书架上管理你自己发布的卷。",
    empty: "还没有发布任何卷。",
    by: "作者",
    version: "版本",
    pages: (n) => `${n} 页`,
  },
  de: {
    title: "Bände der Community",
    lead: "Von Zemro-Nutzern veröffentlichte Bände. Deine eigenen verwaltest du im Bücherregal des Zemro-Programms.",
    empty: "Noch wurde kein Band veröffentlicht.",
    by: "von",
    version: "Version",
    pages: (n) => `${n} ${n === 1 ? "Seite" : "Seiten"}`,
  },
};

const STYLE = `body{font:16px/1.5 system-ui,sans-serif;max-width:46rem;margin:3rem auto;padding:0 1rem;color:#222}
h1{font-size:1.5rem}article{border-top:1px solid #ddd;padding:.8rem 0}h2{font-size:1.15rem;margin:0}
.meta{color:#666;font-size:.9rem}.tag{display:inline-block;background:#eef;border-radius:1rem;padding:0 .6rem;margin:.2rem .3rem 0 0;font-size:.85rem}`;
const hash = (text: string) => `'sha256-${createHash("sha256").update(text).digest("base64")}'`;
const POLICY = `default-src 'none'; style-src ${hash(STYLE)}; form-action 'none'; frame-ancestors 'none'; base-uri 'none'`;
const LISTED = 200;
// What a row shows of its longer texts: the page is a list, not the volumes themselves.
const SHOWN = { description: 400, tags: 10 };
const shortened = (text: string, most: number) => (text.length > most ? `${text.slice(0, most)}…` : text);

export function escapeHtml(text: unknown): string {
  return String(text ?? "").replace(/[&<>"']/g, (ch) => `&#${ch.charCodeAt(0)};`);
}

interface Row {
  title: string;
  author_name: string | null;
  description: string;
  language: string;
  tags: string[];
  discipline: string;
  version_no: number | null;
  node_count: number | null;
}

export function communityPage(lang: Lang, rows: Row[]): string {
  const t = TEXTS[lang];
  const items = rows.map((row) => {
    const meta = [
      row.author_name ? `${t.by} ${escapeHtml(row.author_name)}` : null,
      escapeHtml(row.discipline),
      escapeHtml(row.language),
      row.node_count === null ? null : t.pages(row.node_count),
      row.version_no === null ? null : `${t.version} ${row.version_no}`,
    ].filter((part) => part !== null);
    const tags = (row.tags ?? []).slice(0, SHOWN.tags).map((tag) => `<span class="tag">${escapeHtml(tag)}</span>`).join("");
    return `<article><h2>${escapeHtml(row.title)}</h2><p class="meta">${meta.join(" · ")}</p>${
      row.description ? `<p>${escapeHtml(shortened(row.description, SHOWN.description))}</p>` : ""
    }${tags ? `<p>${tags}</p>` : ""}</article>`;
  });
  return `<!doctype html>
<html lang="${lang}"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width,initial-scale=1">
<title>${t.title} · Zemro</title><style>${STYLE}</style></head><body>
<h1>${t.title}</h1>
<p>${t.lead}</p>
${items.length > 0 ? items.join("\n") : `<p>${t.empty}</p>`}
</body></html>
`;
}

/** How long a page is served before the database's stamp is read again (a write through this service is seen at once). */
const STAMP_READ_MS = 5000;
/** The least time between two makings of the pages, however often the published volumes change. */
export const REMAKE_MS = 3000;

/**
 * The pages are made once per change of the published volumes (a stamp the database moves when a
 * write changed rows of them) and served from memory until the next, and made at most every
 * `REMAKE_MS`: a change within that time shows once it has passed. The stamp is read at most every
 * `STAMP_READ_MS`, and at once after `changed` (this service wrote to the volumes). One client
 * address asks for the pages only so often (`limit`), all three and GET and HEAD counted together.
 * `now` is the clock, in milliseconds.
 */
export function registerCommunity(app: FastifyInstance, db: Db, limit: RateLimit | undefined, now = () => performance.now()): { changed: () => void } {
  const routes: [string, Lang][] = [
    ["/community", "en"],
    ["/zh/community", "zh"],
    ["/de/community", "de"],
  ];
  let made: { stamp: string; at: number; pages: Map<Lang, Promise<Buffer>> } = { stamp: "", at: -Infinity, pages: new Map() };
  let seen = "";
  let readAt = -Infinity;
  const pageOf = async (lang: Lang): Promise<Buffer> => {
    if (now() - readAt >= STAMP_READ_MS) {
      readAt = now();
      seen = String((await db.owner.query("select stamp from zemro_private.community_stamp")).rows[0]?.stamp ?? "");
    }
    if (made.stamp !== seen && now() - made.at >= REMAKE_MS) made = { stamp: seen, at: now(), pages: new Map() };
    let page = made.pages.get(lang);
    if (!page) {
      // Readers arriving while it is made wait for the same one.
      page = db.owner
        .query<Row>(
          `select v.title, v.author_name, v.description, v.language, v.tags, v.discipline, vv.version_no, vv.node_count
             from public.volumes v left join public.volume_versions vv on vv.id = v.latest_version_id
            where v.status = 'published' and v.latest_version_id is not null
            order by v.updated_at desc, v.id limit ${LISTED}`,
        )
        .then(({ rows }) => Buffer.from(communityPage(lang, rows)));
      const pages = made.pages;
      pages.set(lang, page);
      page.catch(() => pages.delete(lang));
    }
    return page;
  };
  // One count for the three pages and their HEADs (a link checker's), which a limit of each route
  // would count apart: a HEAD is answered as its GET is, from the same pages in memory.
  const readers = keyedLimit(app, limit, tooManyRequests("community page requests from this address"));
  const counted = { onRequest: async (request: FastifyRequest) => readers.take(request, clientKey(request)) };
  for (const [path, lang] of routes) {
    app.get(path, counted, async (_request, reply) =>
      reply
        .header("content-type", "text/html; charset=utf-8")
        .header("content-security-policy", POLICY)
        .header("referrer-policy", "no-referrer")
        .header("cache-control", "no-store")
        .send(await pageOf(lang)),
    );
  }
  return { changed: () => void (readAt = -Infinity) };
}
