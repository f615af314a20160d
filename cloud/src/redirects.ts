/**
 * Where the service may send a browser: the program's loopback sign-in listener on any port, the
 * service's own pages, and the exact addresses of registered clients. Anything else is refused,
 * never followed, so no link or sign-in can carry a code or token to someone else's site.
 */
import type { ServiceSettings } from "./settings.js";

const LOOPBACK = new Set(["127.0.0.1", "localhost", "[::1]"]);

function parse(address: string): URL | null {
  try {
    return new URL(address);
  } catch {
    return null;
  }
}

export function isAllowedRedirect(address: string, settings: Pick<ServiceSettings, "siteUrl" | "oauthClients">): boolean {
  const url = parse(address);
  if (!url || url.username || url.password) return false;
  if (url.protocol === "http:" && LOOPBACK.has(url.hostname) && url.pathname === "/auth/callback") return true;
  const site = parse(settings.siteUrl);
  if (site && url.origin === site.origin && (url.protocol === "http:" || url.protocol === "https:")) return true;
  return settings.oauthClients.some((c) => c.redirectUris.includes(address));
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
