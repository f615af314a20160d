/**
 * The service's tokens: access tokens of a session, the anon and service-role keys, and the
 * short-lived tokens inside signed object addresses. All are HS256 JWTs under the one secret that
 * never leaves the service. Verifying never throws: a bad token is null.
 */
import { SignJWT, jwtVerify, type JWTPayload } from "jose";

export type Claims = JWTPayload & {
  role: "anon" | "authenticated" | "service_role";
  sub?: string;
  session_id?: string;
  email?: string;
};

export const ACCESS_TOKEN_SECONDS = 3600;

/** Signs claims as they stand; `exp` and `iat` must be in them. */
export async function signToken(secret: string, claims: JWTPayload): Promise<string> {
  return new SignJWT(claims).setProtectedHeader({ alg: "HS256", typ: "JWT" }).sign(new TextEncoder().encode(secret));
}

export async function verifyToken(secret: string, token: string): Promise<JWTPayload | null> {
  try {
    const { payload } = await jwtVerify(token, new TextEncoder().encode(secret), { algorithms: ["HS256"] });
    return payload;
  } catch {
    return null;
  }
}

/** The claims a request runs under, or null when its key or token does not check out. */
export async function requestClaims(secret: string, token: string): Promise<Claims | null> {
  const payload = await verifyToken(secret, token);
  if (!payload) return null;
  const role = payload.role;
  if (role !== "anon" && role !== "authenticated" && role !== "service_role") return null;
  if (role === "authenticated" && typeof payload.sub !== "string") return null;
  return payload as Claims;
}

/**
 * A project key in the hosted form: {iss, ref, role, iat, exp}. The anon key comes out at 208
 * characters, as the program's configuration expects.
 */
export async function projectKey(secret: string, ref: string, role: "anon" | "service_role"): Promise<string> {
  const iat = 1765670400;
  return signToken(secret, { iss: "supabase", ref, role, iat, exp: iat + 10 * 365 * 86400 });
}
