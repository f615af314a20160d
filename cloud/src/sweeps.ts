/**
 * What the accounts leave behind, removed beside the requests rather than inside one: sign-ups
 * whose every link expired unconfirmed (their addresses free again) and refresh tokens used long
 * enough ago. Each batch is its own short transaction of the owner pool, taken outside the sign-up
 * lock and skipping rows another transaction holds, so no sign-up, sign-in or health check waits
 * for a sweep, however much there is to remove. A sweep runs every minute and when `kick`ed (a
 * sign-up may have left an expired one behind); kicks while one runs make one more run after it.
 */
import type pg from "pg";
import { asOwner, type Db } from "./db.js";

/**
 * How long a used refresh token is kept: presented again within it, it ends its whole session (it
 * was copied); past it, it is unknown, as on the hosted auth service. A day covers a device that
 * was off overnight coming back with the token a copier rotated before it.
 */
export const USED_TOKEN_KEPT_SECONDS = 24 * 3600;
const EVERY_MS = 60_000;

/** A sign-up whose every link expired unconfirmed: `u` an account of `auth.users`. */
const EXPIRED_SIGN_UP = `u.email_confirmed_at is null
  and exists (select from auth.one_time_tokens t where t.user_id = u.id and t.kind = 'confirmation')
  and not exists (select from auth.one_time_tokens t where t.user_id = u.id and t.expires_at > now())`;

/**
 * Removes the account of `email` when it is an expired sign-up, so a new sign-up of the address
 * starts afresh. Its row is the one the sign-up takes; run under the sign-up lock.
 */
export async function removeExpiredSignUp(c: pg.ClientBase, email: string): Promise<void> {
  await c.query(`delete from auth.users u where u.email = $1 and ${EXPIRED_SIGN_UP}`, [email]);
}

/**
 * One batch of expired sign-ups: found through their expired links and locked (those another
 * transaction holds are left for the next sweep), then removed after a look with a new snapshot,
 * so a link mailed to one while it was found keeps it. Answers how many were found.
 */
async function removeExpiredSignUps(c: pg.ClientBase, most: number): Promise<number> {
  const { rows } = await c.query(
    `select u.id from auth.users u
      where u.id in (select t.user_id from auth.one_time_tokens t where t.kind = 'confirmation' and t.expires_at <= now())
        and ${EXPIRED_SIGN_UP}
      limit $1 for update of u skip locked`,
    [most],
  );
  if (rows.length) await c.query(`delete from auth.users u where u.id = any($1) and ${EXPIRED_SIGN_UP}`, [rows.map((r) => r.id)]);
  return rows.length;
}

/** One batch of refresh tokens used more than `USED_TOKEN_KEPT_SECONDS` ago; answers how many went. */
async function removeUsedTokens(c: pg.ClientBase, most: number): Promise<number> {
  const { rowCount } = await c.query(
    `delete from auth.refresh_tokens where id in (
       select id from auth.refresh_tokens where revoked and updated_at < now() - make_interval(secs => $1)
        order by updated_at limit $2 for update skip locked)`,
    [USED_TOKEN_KEPT_SECONDS, most],
  );
  return rowCount ?? 0;
}

/** What a sweep removes, each in batches of at most `most` rows until one comes back short. */
const BATCHES = [
  { remove: removeExpiredSignUps, most: 100 },
  { remove: removeUsedTokens, most: 1000 },
];

export class Sweeps {
  private running: Promise<void> | null = null;
  private again = false;
  private stopped = false;
  private readonly timer: NodeJS.Timeout;

  constructor(private readonly db: Db) {
    this.timer = setInterval(() => this.kick(), EVERY_MS).unref();
  }

  /** Starts a sweep, or one more after the one running. */
  kick(): void {
    if (this.stopped) return;
    if (this.running) {
      this.again = true;
      return;
    }
    this.running = this.sweep()
      .catch((err) => console.warn(`[sweeps] ${(err as Error).message}`))
      .finally(() => {
        this.running = null;
        if (this.again) {
          this.again = false;
          this.kick();
        }
      });
  }

  /** Resolves once no sweep runs (for tests, and to stop). */
  async idle(): Promise<void> {
    while (this.running) await this.running;
  }

  /** No more sweeps; resolves once the running one ended. */
  async close(): Promise<void> {
    this.stopped = true;
    clearInterval(this.timer);
    await this.idle();
  }

  private async sweep(): Promise<void> {
    for (const { remove, most } of BATCHES) {
      while (!this.stopped && (await asOwner(this.db, (c) => remove(c, most))) === most);
    }
  }
}
