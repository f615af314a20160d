/**
 * What every service test starts from: supabase-js clients for the service under test, fresh
 * accounts, and a direct owner connection for looking at the catalog.
 */
import { randomUUID } from "node:crypto";
import pg from "pg";
import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import { inject } from "vitest";

export const cloud = () => inject("cloud");

// Node 20 has no WebSocket; the service serves no realtime channel, so none is ever opened.
class NoRealtime {
  constructor() {
    throw new Error("realtime is not served");
  }
}

/** A client as the program makes one: no session kept between tests, no timers left running. */
export function newClient(): SupabaseClient {
  const { url, anonKey } = cloud();
  return createClient(url, anonKey, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    realtime: { transport: NoRealtime as never },
  });
}

export const freshEmail = (tag = "user") => `${tag}-${randomUUID().slice(0, 8)}@example.com`;
export const PASSWORD = "correct horse battery";

/** A new account, signed in on a client of its own. */
export async function signedInUser(tag = "user"): Promise<{ client: SupabaseClient; id: string; email: string }> {
  const client = newClient();
  const email = freshEmail(tag);
  const { data, error } = await client.auth.signUp({ email, password: PASSWORD, options: { data: { display_name: tag } } });
  if (error || !data.session || !data.user) throw new Error(`sign-up failed: ${error?.message}`);
  return { client, id: data.user.id, email };
}

export function ownerPool(): pg.Pool {
  return new pg.Pool({ host: cloud().socketDir, user: "postgres", database: "postgres", max: 2 });
}
