/**
 * Reading the service's outbox as a person reads their mail: the .eml files addressed to someone,
 * their subject and the link in their text part.
 */
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

export type Letter = { file: string; to: string; subject: string; text: string; link: string | null };

const decodeQuotedPrintable = (s: string) =>
  Buffer.from(s.replace(/=\r?\n/g, "").replace(/=([0-9A-F]{2})/g, (_, h: string) => String.fromCharCode(parseInt(h, 16))), "latin1").toString("utf8");

function read(file: string): Letter {
  const raw = readFileSync(file, "utf8");
  const header = (name: string) => new RegExp(`^${name}: (.*)$`, "mi").exec(raw)?.[1]?.trim() ?? "";
  // The plain-text part: after its own headers, up to the next boundary.
  const part = /Content-Type: text\/plain[^]*?\r?\n\r?\n([^]*?)\r?\n--/i.exec(raw);
  const encoded = part ? part[1]! : raw;
  const text = /Content-Transfer-Encoding: quoted-printable/i.test(raw) ? decodeQuotedPrintable(encoded) : encoded;
  return { file, to: header("To"), subject: header("Subject"), text, link: /https?:\/\/\S+/.exec(text)?.[0] ?? null };
}

export function lettersTo(outbox: string, email: string): Letter[] {
  if (!existsSync(outbox)) return [];
  return readdirSync(outbox)
    .filter((f) => f.endsWith(".eml"))
    .sort()
    .map((f) => read(join(outbox, f)))
    .filter((l) => l.to.toLowerCase().includes(email.toLowerCase()));
}

/** Waits until `count` letters to the address are there (reset mail leaves after the answer). */
export async function waitForLetters(outbox: string, email: string, count = 1, timeoutMs = 5000): Promise<Letter[]> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const letters = lettersTo(outbox, email);
    if (letters.length >= count || Date.now() > deadline) return letters;
    await new Promise((r) => setTimeout(r, 25));
  }
}

/** Opens a mail link as a browser, or a mail scanner, does: one GET; answers where it landed and the fragment it carries there. */
export async function openLink(link: string, fetcher: typeof fetch = fetch): Promise<{ status: number; to: URL; fragment: URLSearchParams }> {
  const response = await fetcher(link, { redirect: "manual" });
  const to = new URL(response.headers.get("location") ?? "about:blank");
  return { status: response.status, to, fragment: new URLSearchParams(to.hash.slice(1)) };
}

/**
 * Does what the page a link landed on does once its visitor acts: posts the token the landing
 * carries, with `password` when one is given (answered with the user), or without, as
 * `auth.verifyOtp` does (answered with a session).
 */
export async function redeemLanding(
  landing: { to: URL; fragment: URLSearchParams },
  password?: string,
  fetcher: typeof fetch = fetch,
): Promise<{ status: number; body: Record<string, unknown> }> {
  const response = await fetcher(new URL("/auth/v1/verify", landing.to), {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ token_hash: landing.fragment.get("token_hash"), type: landing.fragment.get("type"), password }),
  });
  return { status: response.status, body: (await response.json()) as Record<string, unknown> };
}

/**
 * Opens a confirmation or reset link and chooses `password` on the page it lands on, as its
 * follower does; answers the address fragment it landed with.
 */
export async function landAndSetPassword(link: string, password: string, fetcher: typeof fetch = fetch): Promise<URLSearchParams> {
  const landing = await openLink(link, fetcher);
  if (!landing.fragment.get("token_hash")) throw new Error(`the link landed without its token: ${landing.to.hash}`);
  const set = await redeemLanding(landing, password, fetcher);
  if (set.status !== 200) throw new Error(`the password was not set: ${set.status} ${JSON.stringify(set.body)}`);
  return landing.fragment;
}

/** Opens a link and redeems it for a session, as the library's `verifyOtp` does. */
export async function sessionFromLink(link: string, fetcher: typeof fetch = fetch): Promise<{ access_token: string; refresh_token: string }> {
  const redeemed = await redeemLanding(await openLink(link, fetcher), undefined, fetcher);
  if (redeemed.status !== 200 || typeof redeemed.body.access_token !== "string") throw new Error(`the link gave no session: ${redeemed.status} ${JSON.stringify(redeemed.body)}`);
  return redeemed.body as { access_token: string; refresh_token: string };
}
