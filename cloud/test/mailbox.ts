/**
 * Reading the service's outbox as a person reads their mail: the .eml files addressed to someone,
 * their subject and the link in their text part; and the pages the links land on, as a browser runs them.
 */
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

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

/** What a test reads and sets of the page's elements. */
type PageElement = { id: string; hidden: boolean; textContent: string | null; value: string; disabled: boolean };
type PageWindow = {
  document: { getElementById(id: string): PageElement | null; querySelector(css: string): PageElement | null; querySelectorAll(css: string): Iterable<PageElement> };
  Event: new (type: string, init: { cancelable: boolean }) => unknown;
  fetch: unknown;
  close(): void;
};
type Jsdom = new (html: string, options: { url: string; runScripts: "dangerously"; beforeParse(window: PageWindow): void }) => { window: PageWindow };

/** jsdom, of the program's own dependencies: the service has no browser of its own to run its pages in. */
function jsdom(): Jsdom {
  for (let dir = dirname(fileURLToPath(import.meta.url)); dir !== dirname(dir); dir = dirname(dir)) {
    const web = join(dir, "web", "package.json");
    if (existsSync(web)) return (createRequire(web)("jsdom") as { JSDOM: Jsdom }).JSDOM;
  }
  throw new Error("jsdom is not installed beside the service");
}

/** The page a mail link landed on, its script run as a browser runs it, and what its visitor does there. */
export type LinkPage = {
  /** Where the link landed, fragment taken out by the page. */
  address: string;
  /** The ids of the messages the page shows now. */
  shown: () => string[];
  /** Their text. */
  text: () => string;
  /** Types the password (and `again` in the second field) and sends the form; resolves once the page answered. */
  choose: (password: string, again?: string) => Promise<void>;
  close: () => void;
};

/** Opens a mail link, following its redirect, in a page whose fetch leaves through `fetcher`. */
export async function openLinkPage(link: string, fetcher: typeof fetch = fetch): Promise<LinkPage> {
  let address = link;
  let response = await fetcher(address, { redirect: "manual" });
  for (let hops = 0; response.status >= 300 && response.status < 400 && response.headers.get("location"); hops++) {
    if (hops === 10) throw new Error(`more than 10 redirects from ${link}`);
    address = new URL(response.headers.get("location")!, address).href;
    response = await fetcher(address, { redirect: "manual" });
  }
  const landed = address;
  const JSDOM = jsdom();
  const { window } = new JSDOM(await response.text(), {
    url: landed,
    runScripts: "dangerously",
    beforeParse(window) {
      window.fetch = (input: unknown, init?: RequestInit) => fetcher(new URL(String(input), landed), init);
    },
  });
  const page = window.document;
  const element = (id: string) => page.getElementById(id)!;
  const visible = () => [...page.querySelectorAll("body > p, #problem")].filter((p) => !p.hidden);
  return {
    address: landed,
    shown: () => visible().map((p) => p.id),
    text: () => visible().map((p) => p.textContent).join(" "),
    async choose(password, again = password) {
      const form = element("choose");
      if (form.hidden) throw new Error(`the page offers no password form: ${visible().map((p) => p.textContent).join(" ")}`);
      element("problem").hidden = true;
      element("password").value = password;
      element("again").value = again;
      (form as unknown as { dispatchEvent(event: unknown): boolean }).dispatchEvent(new window.Event("submit", { cancelable: true }));
      const deadline = Date.now() + 10_000;
      // Answered: the form gone (the password taken, or the link found used) or a problem said.
      while (page.querySelector("#choose button")!.disabled || !(form.hidden || !element("problem").hidden)) {
        if (Date.now() > deadline) throw new Error("the page did not answer");
        await new Promise((r) => setTimeout(r, 20));
      }
    },
    close: () => window.close(),
  };
}
