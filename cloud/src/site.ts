/**
 * The service's own pages, where mail links land: "/" (a password reset) and "/ingest" (a
 * confirmed sign-up). The session arrives in the address fragment; the page sets the password
 * with it (a new one after a reset; after a confirmation the account's first, chosen by whoever
 * proved the mailbox), shows a link's error, and takes the tokens out of the address at once.
 * And "/oauth/consent", where the authorization server sends an assistant's browser: it hands the
 * request to the program's consent page through the program's "zemro:" address, which the
 * program registers with the desktop. Script and style are fixed texts allowed by hash alone.
 */
import { createHash } from "node:crypto";
import type { FastifyInstance, FastifyReply } from "fastify";

const STYLE = `body{font:16px/1.5 system-ui,sans-serif;max-width:28rem;margin:4rem auto;padding:0 1rem;color:#222}
h1{font-size:1.4rem}input{display:block;width:100%;margin:.3rem 0 .8rem;padding:.4rem;box-sizing:border-box}
button,.button{padding:.4rem 1rem}.error{color:#b00020}.note{color:#555}[hidden]{display:none}`;

const SCRIPT = `(() => {
  const params = new URLSearchParams(location.hash.slice(1));
  history.replaceState(null, "", location.pathname);
  const show = (id) => { document.getElementById(id).hidden = false; };
  const say = (id, text) => { const el = document.getElementById(id); el.textContent = text; el.hidden = false; };
  if (params.get("error")) return say("failed", params.get("error_description") || "This link does not work any more.");
  const token = params.get("access_token");
  const type = params.get("type");
  if (!token || (type !== "signup" && type !== "recovery")) return show("plain");
  const confirmed = type === "signup";
  show(confirmed ? "confirmed" : "resetting");
  show("reset");
  document.getElementById("reset").addEventListener("submit", async (event) => {
    event.preventDefault();
    const password = document.getElementById("password").value;
    if (password.length < 8) return say("problem", "Password must be at least 8 characters.");
    if (password !== document.getElementById("again").value) return say("problem", "Passwords do not match.");
    const response = await fetch("/auth/v1/user", {
      method: "PUT",
      headers: { authorization: "Bearer " + token, "content-type": "application/json" },
      body: JSON.stringify({ password }),
    }).catch(() => null);
    if (!response || !response.ok) {
      const body = response ? await response.json().catch(() => ({})) : {};
      return say("problem", body.msg || "Something went wrong. Please try again.");
    }
    document.getElementById("reset").hidden = true;
    show(confirmed ? "set" : "updated");
  });
})();`;

const PAGE = `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width,initial-scale=1">
<title>Zemro</title><style>${STYLE}</style></head><body>
<h1>Zemro</h1>
<p id="plain" hidden>This is the Zemro cloud service. Use it from the Zemro program.</p>
<p id="confirmed" hidden>Your email address is confirmed. Choose the password you will sign in to Zemro with.</p>
<p id="resetting" hidden>Set a new password for your Zemro account.</p>
<p id="failed" class="error" hidden></p>
<form id="reset" hidden>
<label>New password<input id="password" type="password" autocomplete="new-password" required></label>
<label>Confirm password<input id="again" type="password" autocomplete="new-password" required></label>
<p id="problem" class="error" hidden></p>
<button type="submit">Set password</button>
</form>
<p id="updated" hidden>Password updated. Go back to Zemro and sign in with your new password.</p>
<p id="set" hidden>Password set. Go back to Zemro and sign in with it.</p>
<script>${SCRIPT}</script>
</body></html>
`;

/** The program's consent page for one request, as the desktop hands it to the running program. */
export const programConsentAddress = (authorizationId: string) => `zemro://localhost/oauth/consent?authorization_id=${authorizationId}`;
const AUTHORIZATION_ID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

// Opens the program once on arrival; the button opens it again.
const CONSENT_SCRIPT = `(() => { const open = document.getElementById("open"); if (open) location.href = open.href; })();`;

function consentPage(address: string | null): string {
  const body = address
    ? `<p>An assistant asks to connect to your Zemro account. Zemro opens to ask whether you allow it.</p>
<p><a id="open" class="button" href="${address}">Open Zemro</a></p>
<p class="note">If Zemro does not open, start it and press the button again.</p>`
    : `<p class="error">This authorization link is invalid or has expired.</p>`;
  return `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width,initial-scale=1">
<title>Continue in Zemro</title><style>${STYLE}</style></head><body>
<h1>Continue in Zemro</h1>
${body}
<script>${CONSENT_SCRIPT}</script>
</body></html>
`;
}

const hash = (text: string) => `'sha256-${createHash("sha256").update(text).digest("base64")}'`;
const POLICY = `default-src 'none'; script-src ${hash(SCRIPT)}; style-src ${hash(STYLE)}; connect-src 'self'; form-action 'none'; frame-ancestors 'none'; base-uri 'none'`;
const CONSENT_POLICY = `default-src 'none'; script-src ${hash(CONSENT_SCRIPT)}; style-src ${hash(STYLE)}; form-action 'none'; frame-ancestors 'none'; base-uri 'none'`;

const page = (reply: FastifyReply, policy: string, html: string) =>
  reply
    .header("content-type", "text/html; charset=utf-8")
    .header("content-security-policy", policy)
    .header("referrer-policy", "no-referrer")
    .header("cache-control", "no-store")
    .send(html);

export function registerSite(app: FastifyInstance): void {
  for (const path of ["/", "/ingest"]) app.get(path, async (_request, reply) => page(reply, POLICY, PAGE));
  app.get("/oauth/consent", async (request, reply) => {
    const id = (request.query as Record<string, unknown>).authorization_id;
    const valid = typeof id === "string" && AUTHORIZATION_ID.test(id);
    return page(reply.code(valid ? 200 : 400), CONSENT_POLICY, consentPage(valid ? programConsentAddress(id) : null));
  });
}
