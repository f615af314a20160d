/**
 * Sign-in with Google (OpenID Connect) or GitHub (OAuth 2) as supabase-js starts it: `/authorize`
 * sends the browser to the provider with a state, a nonce and a PKCE challenge of our own;
 * `/callback` checks them, reads who signed in, links that identity to one account (by provider
 * account, else by verified email; an address the provider does not vouch for is never an
 * account's), and sends the browser to the program's return address with a
 * single-use code, which `POST /token?grant_type=pkce` exchanges for a session against the
 * program's verifier (S256 only). The return address must pass the allow-list before anything else.
 */
import { createHash } from "node:crypto";
import type { FastifyInstance, FastifyReply, FastifyRequest } from "fastify";
import * as client from "openid-client";
import type pg from "pg";
import { asOwner } from "./db.js";
import { authError } from "./http.js";
import { perAddress, tooManyRequests } from "./limits.js";
import { isAllowedRedirect, withParams } from "./redirects.js";
import { GITHUB_DEFAULTS, GOOGLE_ISSUER, type ProviderSettings } from "./settings.js";
import {
  SIGNUP_CAP_MESSAGE,
  claimAddress,
  confirmationOpen,
  countConfirmation,
  hashToken,
  lockSignUps,
  underSignUpLock,
  newSession,
  randomToken,
  refuseRedirect,
  returnAddress,
  sessionFragment,
  sessionJson,
  text,
  type AuthContext,
  type UserRow,
} from "./auth.js";

const PROVIDERS = ["google", "github"] as const;
type Provider = (typeof PROVIDERS)[number];
/** How long the browser may spend at the provider, and how long the program has to exchange the code. */
const FLOW_SECONDS = 600;
export const CODE_SECONDS = 300;

type Profile = { providerId: string; email: string | null; emailVerified: boolean; data: Record<string, unknown> };

export const s256 = (verifier: string) => createHash("sha256").update(verifier).digest("base64url");

const isLoopback = (address: string) => ["127.0.0.1", "localhost", "[::1]"].includes(new URL(address).hostname);

/** Plain http is taken only from a provider on this machine (a stand-in in tests). */
function insecureIfLocal(config: client.Configuration, address: string) {
  if (new URL(address).protocol === "http:" && isLoopback(address)) client.allowInsecureRequests(config);
}

async function configure(name: Provider, s: ProviderSettings): Promise<client.Configuration> {
  if (name === "google") {
    const issuer = s.issuer ?? GOOGLE_ISSUER;
    const local = new URL(issuer).protocol === "http:" && isLoopback(issuer);
    return client.discovery(new URL(issuer), s.clientId, s.clientSecret, undefined, local ? { execute: [client.allowInsecureRequests] } : undefined);
  }
  const authorizationUrl = s.authorizationUrl ?? GITHUB_DEFAULTS.authorizationUrl;
  const config = new client.Configuration(
    { issuer: new URL(authorizationUrl).origin, authorization_endpoint: authorizationUrl, token_endpoint: s.tokenUrl ?? GITHUB_DEFAULTS.tokenUrl },
    s.clientId,
    s.clientSecret,
  );
  insecureIfLocal(config, authorizationUrl);
  return config;
}

async function readJson(config: client.Configuration, token: string, url: string): Promise<unknown> {
  const response = await client.fetchProtectedResource(config, token, new URL(url), "GET", undefined, new Headers({ accept: "application/json" }));
  if (!response.ok) throw new Error(`${url} answered ${response.status}`);
  return response.json();
}

async function profileOf(name: Provider, s: ProviderSettings, config: client.Configuration, tokens: Awaited<ReturnType<typeof client.authorizationCodeGrant>>): Promise<Profile> {
  if (name === "google") {
    const claims = tokens.claims();
    if (!claims) throw new Error("the provider sent no ID token");
    return {
      providerId: String(claims.sub),
      email: typeof claims.email === "string" ? claims.email.toLowerCase() : null,
      emailVerified: claims.email_verified === true,
      data: { full_name: claims.name, name: claims.name, avatar_url: claims.picture, provider_id: claims.sub },
    };
  }
  const user = (await readJson(config, tokens.access_token, s.userUrl ?? GITHUB_DEFAULTS.userUrl)) as Record<string, unknown>;
  if (user.id === undefined || user.id === null) throw new Error("the provider named no user");
  const emails = (await readJson(config, tokens.access_token, s.emailsUrl ?? GITHUB_DEFAULTS.emailsUrl)) as { email?: string; primary?: boolean; verified?: boolean }[];
  const primary = Array.isArray(emails) ? emails.find((e) => e.primary && e.verified && typeof e.email === "string") : undefined;
  return {
    providerId: String(user.id),
    email: primary?.email?.toLowerCase() ?? null,
    emailVerified: !!primary,
    data: { full_name: user.name ?? undefined, name: user.name ?? user.login, user_name: user.login, avatar_url: user.avatar_url, provider_id: String(user.id) },
  };
}

/**
 * The account this provider account signs in as: linked before, else the one with the verified
 * email, else a new one, which takes the email only when the provider vouches for it (an address
 * it does not stays free for whoever owns the mailbox).
 */
async function accountFor(c: pg.ClientBase, ctx: AuthContext, request: FastifyRequest, provider: Provider, p: Profile): Promise<UserRow | "full"> {
  const data = Object.fromEntries(Object.entries(p.data).filter(([, v]) => v !== undefined && v !== null));
  // The linked account's row before its identity's, as the account's removal takes them (the row,
  // then its cascade): taking the identity first, a sign-in crossing the removal deadlocked (500).
  await c.query("select from auth.users where id = (select user_id from auth.identities where provider = $1 and provider_id = $2) for key share", [provider, p.providerId]);
  const linked = await c.query("update auth.identities set identity_data = $3, email = $4, updated_at = now() where provider = $1 and provider_id = $2 returning user_id", [
    provider,
    p.providerId,
    data,
    p.email,
  ]);
  let userId = linked.rows[0]?.user_id as string | undefined;
  if (!userId) {
    await lockSignUps(c);
    const email = p.email && p.emailVerified ? p.email : null;
    const existing = email ? (await c.query("select id, email_confirmed_at from auth.users where email = $1 for update", [email])).rows[0] : undefined;
    if (existing?.email_confirmed_at) userId = existing.id as string;
    else {
      // A new confirmed account, or one whose address nobody had proven: the cap and the pace apply.
      if (!(await confirmationOpen(c, ctx, request))) return "full";
      if (existing) {
        userId = existing.id as string;
        // Whatever someone attached to the address without proving it (a password, an identity) goes.
        await claimAddress(c, userId, data);
      } else {
        const { rows } = await c.query(
          `insert into auth.users (email, email_confirmed_at, raw_app_meta_data, raw_user_meta_data)
           values ($1, case when $1::text is not null then now() end, $2, $3) returning id`,
          [email, { provider, providers: [provider] }, data],
        );
        userId = rows[0].id as string;
      }
      await countConfirmation(c, request);
    }
  }
  if (!linked.rowCount) {
    await c.query("insert into auth.identities (user_id, provider, provider_id, email, identity_data) values ($1, $2, $3, $4, $5)", [userId, provider, p.providerId, p.email, data]);
  }
  const { rows } = await c.query(
    `update auth.users set last_sign_in_at = now(), updated_at = now(),
            raw_user_meta_data = $2::jsonb || raw_user_meta_data,
            raw_app_meta_data = jsonb_set(raw_app_meta_data, '{providers}',
              (select coalesce(jsonb_agg(distinct p), '[]') from jsonb_array_elements_text(coalesce(raw_app_meta_data -> 'providers', '[]') || jsonb_build_array($3::text)) p))
      where id = $1 returning *`,
    [userId, data, provider],
  );
  return rows[0] as UserRow;
}

export function registerProviders(app: FastifyInstance, ctx: AuthContext): void {
  const configs = new Map<Provider, Promise<client.Configuration>>();
  const configOf = (name: Provider): Promise<client.Configuration> => {
    let found = configs.get(name);
    if (!found) {
      found = configure(name, ctx.settings.providers[name]!);
      // A provider that could not be reached is asked again next time.
      found.catch(() => configs.delete(name));
      configs.set(name, found);
    }
    return found;
  };
  const callbackUrl = `${ctx.issuer}/callback`;

  // Each start stores a flow row until it is an hour old, so starts are limited per address as an
  // assistant's authorization requests are. Neither the start nor the provider's return answers a
  // HEAD (a link checker's), which would store a flow or take one, and count apart from the GETs.
  const starts = perAddress(ctx.settings.rateLimits?.authorizePerAddress, tooManyRequests("provider sign-ins from this address"));
  app.get("/auth/v1/authorize", { ...starts, exposeHeadRoute: false }, async (request, reply) => {
    const query = request.query as Record<string, unknown>;
    const name = text(query.provider) as Provider;
    if (!PROVIDERS.includes(name) || !ctx.settings.providers[name]) return authError(reply, 400, "validation_failed", "Unsupported provider: provider is not enabled");
    const redirectTo = returnAddress(ctx, request);
    if (redirectTo === null) return refuseRedirect(reply);
    const challenge = text(query.code_challenge);
    if (challenge && text(query.code_challenge_method).toLowerCase() !== "s256") return authError(reply, 400, "validation_failed", "Only the S256 code challenge method is supported");
    if (challenge && !/^[A-Za-z0-9_-]{43,128}$/.test(challenge)) return authError(reply, 400, "validation_failed", "code_challenge is malformed");
    let config: client.Configuration;
    try {
      config = await configOf(name);
    } catch (err) {
      console.error(`[auth] ${name} sign-in unavailable: ${(err as Error).message}`);
      return authError(reply, 502, "provider_unreachable", `The ${name} sign-in could not be reached`);
    }
    const state = client.randomState();
    const nonce = client.randomNonce();
    const verifier = client.randomPKCECodeVerifier();
    await ctx.db.owner.query("delete from auth.flow_state where created_at < now() - interval '1 hour'");
    await ctx.db.owner.query(
      "insert into auth.flow_state (provider, state_hash, nonce, provider_verifier, code_challenge, redirect_to) values ($1, $2, $3, $4, $5, $6)",
      [name, hashToken(state), nonce, verifier, challenge || null, redirectTo],
    );
    const parameters: Record<string, string> = {
      redirect_uri: callbackUrl,
      state,
      code_challenge: await client.calculatePKCECodeChallenge(verifier),
      code_challenge_method: "S256",
      scope: name === "google" ? "openid email profile" : "read:user user:email",
    };
    if (name === "google") parameters.nonce = nonce;
    return reply.redirect(client.buildAuthorizationUrl(config, parameters).href, 302);
  });

  app.get("/auth/v1/callback", { exposeHeadRoute: false }, async (request, reply: FastifyReply) => {
    const query = request.query as Record<string, unknown>;
    const state = text(query.state);
    // The flow is taken at once: a state works once, and only while fresh.
    const flow = state
      ? (
          await ctx.db.owner.query(
            `delete from auth.flow_state where state_hash = $1 and auth_code_hash is null
             returning *, created_at > now() - make_interval(secs => $2) as live`,
            [hashToken(state), FLOW_SECONDS],
          )
        ).rows[0]
      : undefined;
    if (!flow || !flow.live) return authError(reply, 400, "bad_oauth_state", "OAuth state is invalid or has expired");
    // A flow begun before the allow-list changed is not followed off it.
    if (!isAllowedRedirect(flow.redirect_to, ctx.settings)) return refuseRedirect(reply);
    const name = flow.provider as Provider;
    const back = (params: Record<string, string>) => reply.redirect(withParams(flow.redirect_to, params, flow.code_challenge ? "query" : "fragment"), 302);
    if (query.error !== undefined) {
      return back({ error: text(query.error).slice(0, 100) || "server_error", error_description: text(query.error_description).slice(0, 500) || "The provider refused the sign-in" });
    }
    const settings = ctx.settings.providers[name];
    if (!settings) return back({ error: "server_error", error_description: "Unsupported provider: provider is not enabled" });
    let profile: Profile;
    try {
      const config = await configOf(name);
      const current = new URL(callbackUrl);
      for (const [k, v] of Object.entries(query)) if (typeof v === "string") current.searchParams.set(k, v);
      const tokens = await client.authorizationCodeGrant(config, current, {
        pkceCodeVerifier: flow.provider_verifier,
        expectedState: state,
        ...(name === "google" ? { expectedNonce: flow.nonce, idTokenExpected: true } : {}),
      });
      profile = await profileOf(name, settings, config, tokens);
    } catch (err) {
      console.error(`[auth] ${name} sign-in failed: ${(err as Error).message}`);
      return back({ error: "server_error", error_description: "The provider's answer could not be checked" });
    }
    const sign = async (c: pg.PoolClient) => {
      const user = await accountFor(c, ctx, request, name, profile);
      if (user === "full") return "full" as const;
      if (flow.code_challenge) {
        const code = randomToken();
        await c.query(
          `insert into auth.flow_state (id, provider, state_hash, nonce, provider_verifier, code_challenge, redirect_to, auth_code_hash, user_id, code_expires_at)
           values ($1, $2, $3, '', '', $4, $5, $6, $7, now() + make_interval(secs => $8))`,
          [flow.id, name, flow.state_hash, flow.code_challenge, flow.redirect_to, hashToken(code), user.id, CODE_SECONDS],
        );
        return { code };
      }
      return { user, ...(await newSession(c, user.id)) };
    };
    // A provider account not linked yet makes or claims an account: under the sign-up lock.
    const linked = (await ctx.db.owner.query("select 1 from auth.identities where provider = $1 and provider_id = $2", [name, profile.providerId])).rowCount;
    const outcome = linked ? await asOwner(ctx.db, sign) : await underSignUpLock(ctx, sign);
    if (outcome === "full") return back({ error: "signup_disabled", error_description: SIGNUP_CAP_MESSAGE });
    if ("code" in outcome) return back({ code: outcome.code! });
    const session = await sessionJson(ctx, outcome.user, outcome.sessionId, outcome.refreshToken, "oauth");
    return back(sessionFragment(session, { provider_token: "" }));
  });
}

/** `POST /token?grant_type=pkce`: the code once, within its time, against the verifier of its challenge. */
export async function exchangeCode(ctx: AuthContext, body: Record<string, unknown>, reply: FastifyReply) {
  const code = text(body.auth_code);
  const verifier = text(body.code_verifier);
  const outcome = await asOwner(ctx.db, async (c) => {
    // The account's row before the code's, as its removal takes them (the row, then its cascade):
    // taking the code first, an exchange crossing the removal deadlocked (500).
    await c.query("select from auth.users where id = (select user_id from auth.flow_state where auth_code_hash = $1) for key share", [hashToken(code)]);
    const { rows } = await c.query("delete from auth.flow_state where auth_code_hash = $1 returning user_id, code_challenge, code_expires_at > now() as live", [hashToken(code)]);
    const row = rows[0];
    if (!code || !row) return "unknown" as const;
    if (!row.live) return "expired" as const;
    if (!verifier || s256(verifier) !== row.code_challenge) return "mismatch" as const;
    const user = (await c.query("select * from auth.users where id = $1", [row.user_id])).rows[0] as UserRow;
    return { user, ...(await newSession(c, user.id)) };
  });
  if (outcome === "unknown") return authError(reply, 404, "flow_state_not_found", "invalid flow state, no valid flow state found");
  if (outcome === "expired") return authError(reply, 400, "flow_state_expired", "invalid flow state, flow state has expired");
  if (outcome === "mismatch") return authError(reply, 400, "bad_code_verifier", "code challenge does not match previously saved code verifier");
  return reply.send(await sessionJson(ctx, outcome.user, outcome.sessionId, outcome.refreshToken, "oauth"));
}
