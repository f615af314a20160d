/**
 * What the uploads in flight hold of each account: how many run, and how many bytes of each
 * bucket's quota they have taken so far. An upload reserves its bytes as they arrive (all of them
 * at once when its body states its length), so that the temporary files of one account's uploads
 * never pass what its quota has left; the database's own check still decides when the rows
 * commit. Kept in this process's memory, as the throttling counters are.
 */

/** One upload's share of its account's quota and of its uploads in flight. */
export type HeldUpload = {
  /** Whether `size` bytes fit beside what the account's other uploads hold: reserves them if so, else gives back all it held. */
  fits(size: number): boolean;
  /** What the account's objects and uploads would take with `size` bytes of this one. */
  totalWith(size: number): number;
  end(): void;
};

export class UploadsInFlight {
  private readonly running = new Map<string, number>();
  private readonly held = new Map<string, number>();

  /**
   * Starts an upload of `account` into `bucket`, whose quota has `room` bytes left beside the
   * account's stored objects (`used` bytes are stored; no quota when `room` is null). Null when the
   * account already runs `cap` uploads.
   */
  start(account: string, bucket: string, used: number, room: number | null, cap: number | null): HeldUpload | null {
    const running = this.running.get(account) ?? 0;
    if (cap !== null && running >= cap) return null;
    this.running.set(account, running + 1);
    const key = `${bucket}/${account}`;
    let mine = 0;
    let ended = false;
    const others = () => (this.held.get(key) ?? 0) - mine;
    return {
      fits: (size) => {
        // Refused, the upload keeps nothing: what it held is free for the others at once.
        if (room !== null && others() + size > room) {
          this.held.set(key, others());
          mine = 0;
          return false;
        }
        if (size > mine) {
          this.held.set(key, others() + size);
          mine = size;
        }
        return true;
      },
      totalWith: (size) => used + others() + size,
      end: () => {
        if (ended) return;
        ended = true;
        adjust(this.running, account, -1);
        adjust(this.held, key, -mine);
      },
    };
  }
}

function adjust(counts: Map<string, number>, key: string, by: number) {
  const left = (counts.get(key) ?? 0) + by;
  if (left > 0) counts.set(key, left);
  else counts.delete(key);
}
