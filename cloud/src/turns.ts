/**
 * Waiting work by key, taken in turns: each key's oldest first, the keys round in the order they
 * came, one served going to the end of the round. What waits is bounded as a whole: past it the
 * key waiting with the most gives up its newest, so a key that asks for much waits behind its own
 * work and never pushes another's out, while a newcomer waits for one turn of each key ahead.
 */
export class Turns<T> {
  private readonly keys = new Map<string, T[]>();
  size = 0;

  constructor(private readonly most: number) {}

  /** How many items `key` has waiting. */
  count(key: string): number {
    return this.keys.get(key)?.length ?? 0;
  }

  /**
   * Adds `item` for `key`; answers what is refused to keep the bound, or null: when full, the
   * newest item of the key that waits with the most, or the item itself when every key waits with
   * as much as its key would.
   */
  add(key: string, item: T): T | null {
    const own = this.keys.get(key) ?? [];
    let refused: T | null = null;
    if (this.size >= this.most) {
      let largest: T[] | undefined;
      for (const items of this.keys.values()) if (!largest || items.length > largest.length) largest = items;
      if (!largest || largest.length <= own.length + 1) return item;
      refused = largest.pop()!;
      this.size--;
    }
    own.push(item);
    if (own.length === 1) this.keys.set(key, own);
    this.size++;
    return refused;
  }

  /**
   * The oldest item of the first key in the round whose oldest item is `eligible`; that key goes
   * to the end of the round if it has more, and a key passed over keeps its place.
   */
  next(eligible: (item: T) => boolean = () => true): T | undefined {
    for (const [key, items] of this.keys) {
      if (!eligible(items[0]!)) continue;
      const item = items.shift()!;
      this.keys.delete(key);
      if (items.length > 0) this.keys.set(key, items);
      this.size--;
      return item;
    }
    return undefined;
  }

  /** Takes `item` of `key` out of the line (its work is no longer wanted); false when it was not in it. */
  remove(key: string, item: T): boolean {
    const items = this.keys.get(key);
    const at = items?.indexOf(item) ?? -1;
    if (at < 0) return false;
    items!.splice(at, 1);
    if (items!.length === 0) this.keys.delete(key);
    this.size--;
    return true;
  }

  /** Takes every item out, each key's in order. */
  drain(): T[] {
    const all = [...this.keys.values()].flat();
    this.keys.clear();
    this.size = 0;
    return all;
  }
}
