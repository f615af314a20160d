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

/** The service role's client, for the admin paths. */
export function adminClient(): SupabaseClient {
  const { url, serviceRoleKey } = cloud();
  return createClient(url, serviceRoleKey, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    realtime: { transport: NoRealtime as never },
  });
}

/** A new confirmed account (made by the service role, since sign-up waits for the mailed link), signed in on a client of its own. */
export async function signedInUser(tag = "user"): Promise<{ client: SupabaseClient; id: string; email: string }> {
  const email = freshEmail(tag);
  const made = await adminClient().auth.admin.createUser({ email, password: PASSWORD, email_confirm: true, user_metadata: { display_name: tag } });
  if (made.error || !made.data.user) throw new Error(`account not made: ${made.error?.message}`);
  const client = newClient();
  const { data, error } = await client.auth.signInWithPassword({ email, password: PASSWORD });
  if (error || !data.session) throw new Error(`sign-in failed: ${error?.message}`);
  return { client, id: made.data.user.id, email };
}

export function ownerPool(): pg.Pool {
  return new pg.Pool({ host: cloud().socketDir, user: "postgres", database: "postgres", max: 2 });
}
