/**
 * The service's own pages, where mail links land: "/" (a password reset) and "/ingest" (a
 * confirmed sign-up). The link's token arrives in the address fragment, which the page takes out
 * of the address at once; nothing happens until the person chooses a password and sends the form,
 * which posts the token with it (`POST /auth/v1/verify`): opening the page, as a mail scanner
 * may, leaves the link as it was. A used or expired link shows that, in the page's own words.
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
  const hide = (id) => { document.getElementById(id).hidden = true; };
  const say = (id, text) => { const el = document.getElementById(id); el.textContent = text; el.hidden = false; };
  const token = params.get("token_hash");
  const type = params.get("type");
  // The link's kind: its type, or for one that landed without its token (used, expired) the page.
  const confirming = type ? type === "signup" : location.pathname.endsWith("/ingest");
  const gone = () => show(confirming ? "gone-confirmation" : "gone-recovery");
  if (params.get("error")) return gone();
  if (!token || (type !== "signup" && type !== "recovery")) return show("plain");
  show(confirming ? "confirming" : "resetting");
  show("choose");
  const form = document.getElementById("choose");
  const button = form.querySelector("button");
  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    if (button.disabled) return;
    const password = document.getElementById("password").value;
    if (password.length < 8) return say("problem", "Password must be at least 8 characters.");
    if (password !== document.getElementById("again").value) return say("problem", "Passwords do not match.");
    hide("problem");
    button.disabled = true;
    const response = await fetch("/auth/v1/verify", {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ token_hash: token, type, password }),
    }).catch(() => null);
    button.disabled = false;
    if (!response || !response.ok) {
      const body = response ? await response.json().catch(() => ({})) : {};
      if (body.error_code === "otp_expired") {
        hide("choose");
        hide(confirming ? "confirming" : "resetting");
        return gone();
      }
      // Refused while new accounts are closed, the link stays as it was.
      if (body.error_code === "signup_disabled") {
        return say("problem", "Zemro takes no new accounts right now, so your address is not confirmed yet. This link keeps working for a day after it was mailed: open it again later.");
      }
      return say("problem", body.msg || "Something went wrong. Please try again.");
    }
    hide("choose");
    hide(confirming ? "confirming" : "resetting");
    show(confirming ? "set" : "updated");
  });
})();`;

const PAGE = `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width,initial-scale=1">
<title>Zemro</title><style>${STYLE}</style></head><body>
<h1>Zemro</h1>
<p id="plain" hidden>This is the Zemro cloud service. Use it from the Zemro program. If a link in a mail from Zemro brought you here, open it from the mail again.</p>
<p id="confirming" hidden>Choose the password you will sign in to Zemro with. Setting it confirms your email address.</p>
<p id="resetting" hidden>Choose a new password for your Zemro account.</p>
<p id="gone-confirmation" class="error" hidden>This link was used already or has expired. If you chose your password with a link of this address, sign in to Zemro with it; otherwise create your account in Zemro again, which mails you a new link.</p>
<p id="gone-recovery" class="error" hidden>This link was used already or has expired. If you chose a new password with it, sign in to Zemro with that; otherwise ask Zemro for a new link with "Forgot password?".</p>
<form id="choose" hidden>
<label>Password<input id="password" type="password" autocomplete="new-password" required></label>
<label>Confirm password<input id="again" type="password" autocomplete="new-password" required></label>
<p id="problem" class="error" hidden></p>
<button type="submit">Set password</button>
</form>
<p id="updated" hidden>Password updated. Go back to Zemro and sign in with your new password.</p>
<p id="set" hidden>Password set: your account is ready. Go back to Zemro and sign in with your email address and this password.</p>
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
