/**
 * Where a provider sign-in may send a browser with a code or a session: the program's loopback
 * sign-in listener as the program addresses it, on any port, and the service's own two pages.
 * Mail links land on those two pages alone, by their kind (`mailLanding`): whoever asks for a mail
 * never chooses where its link sends the mailbox's owner. Nothing else of the service's origin:
 * any other path there (a stored object, say) could be a page someone else wrote, and the token in
 * the address would be theirs. A registered client's addresses are not among them: they take only
 * that client's codes, after the user's consent (oauth.ts), never a session of the user's own.
 * Anything else is refused, never followed.
 */
import type { ServiceSettings } from "./settings.js";

function parse(address: string): URL | null {
  try {
    return new URL(address);
  } catch {
    return null;
  }
}

/** `http://127.0.0.1:<port>/auth/callback`, with at most the listener's `s` in its query. */
function isLoopbackCallback(url: URL): boolean {
  if (url.protocol !== "http:" || url.hostname !== "127.0.0.1" || url.port === "" || url.pathname !== "/auth/callback" || url.hash) return false;
  return [...url.searchParams.keys()].every((key) => key === "s");
}

/** The site's address with a closing slash, below which its confirmation page (`ingest`) lies. */
function siteBase(siteUrl: string): URL | null {
  const site = parse(siteUrl);
  if (!site || (site.protocol !== "http:" && site.protocol !== "https:")) return null;
  site.search = "";
  site.hash = "";
  return new URL(site.href.endsWith("/") ? site.href : `${site.href}/`);
}

/** The site's reset page (the site's address itself) and its confirmation page (`/ingest` below it). */
function sitePages(siteUrl: string): Set<string> {
  const base = siteBase(siteUrl);
  return base ? new Set([base.href.slice(0, -1), base.href, new URL("ingest", base).href]) : new Set();
}

/** Whether the address is one of the service's two pages, as the program names them for its mails. */
export function isSitePage(address: string, settings: Pick<ServiceSettings, "siteUrl">): boolean {
  const url = parse(address);
  return !!url && !url.username && !url.password && !url.search && !url.hash && sitePages(settings.siteUrl).has(url.href);
}

export function isAllowedRedirect(address: string, settings: Pick<ServiceSettings, "siteUrl">): boolean {
  const url = parse(address);
  if (!url || url.username || url.password) return false;
  return isLoopbackCallback(url) || isSitePage(address, settings);
}

/** The page a mail link of this kind lands on: the confirmation page, or the site itself for a reset. */
export function mailLanding(kind: "confirmation" | "recovery", settings: Pick<ServiceSettings, "siteUrl">): string {
  const base = siteBase(settings.siteUrl);
  if (!base) return settings.siteUrl;
  return kind === "confirmation" ? new URL("ingest", base).href : settings.siteUrl;
}

/** The address with parameters added to its query (`where` "query") or fragment. */
export function withParams(address: string, params: Record<string, string>, where: "query" | "fragment"): string {
  const url = new URL(address);
  if (where === "query") {
    for (const [k, v] of Object.entries(params)) url.searchParams.set(k, v);
    return url.toString();
  }
  url.hash = new URLSearchParams(params).toString();
  return url.toString();
}
