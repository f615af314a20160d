/**
 * Whether the session an access token names still exists, for the data calls (`/rest/v1`,
 * `/storage/v1`), which otherwise read the token alone: a session ended by sign-out, a password
 * change, a followed reset link, a revoked grant or the account's removal stops reading and
 * writing at once, not when its token expires. A live answer is kept for a few seconds, so a
 * burst of data calls asks the database once; every end of a session in this process forgets all
 * of them, so what this process ended is never taken for live again (another process's ends take
 * at most `LIVE_FOR_MS` to be seen).
 */
import type pg from "pg";

const LIVE_FOR_MS = 5000;
// Past this many, the whole cache goes: a spray of made-up sessions cannot grow it.
const KEPT = 50_000;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

export class LiveSessions {
  private readonly live = new Map<string, number>();
  // Raised by every end, so a lookup that raced one does not store what it read before it.
  private generation = 0;

  constructor(private readonly pool: pg.Pool) {}

  /** Whether the account's session exists (a token of a deleted account has none). */
  async isLive(userId: string, sessionId: string): Promise<boolean> {
    if (!UUID.test(userId) || !UUID.test(sessionId)) return false;
    const key = `${userId}/${sessionId}`;
    const seen = this.live.get(key);
    if (seen !== undefined && Date.now() - seen < LIVE_FOR_MS) return true;
    const before = this.generation;
    const { rowCount } = await this.pool.query("select 1 from auth.sessions where id = $1 and user_id = $2", [sessionId, userId]);
    if (!rowCount) {
      this.live.delete(key);
      return false;
    }
    if (before === this.generation) {
      if (this.live.size >= KEPT) this.live.clear();
      this.live.set(key, Date.now());
    }
    return true;
  }

  /** Called once sessions were ended (after their transaction committed). */
  ended(): void {
    this.generation++;
    this.live.clear();
  }
}
