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

/**
 * Follows a confirmation or reset link as a browser does and sets `password` with the session it
 * lands with, as the service's page does; answers the address fragment it landed with.
 */
export async function landAndSetPassword(link: string, password: string): Promise<URLSearchParams> {
  const landed = new URL((await fetch(link, { redirect: "manual" })).headers.get("location") ?? "about:blank");
  const fragment = new URLSearchParams(landed.hash.slice(1));
  const token = fragment.get("access_token");
  if (!token) throw new Error(`the link landed without a session: ${landed.hash}`);
  const set = await fetch(new URL("/auth/v1/user", link), {
    method: "PUT",
    headers: { authorization: `Bearer ${token}`, "content-type": "application/json" },
    body: JSON.stringify({ password }),
  });
  if (!set.ok) throw new Error(`the password was not set: ${set.status} ${await set.text()}`);
  return fragment;
}
