// Part texts kept in memory between sync rounds, least recently used first
// out. The budget counts characters of the stored texts. Parts are immutable
// under their names, but a cached text is still hashed again on every use
// (downloadPart), so a damaged entry is never taken for the part.

/** Budget of a new cache. */
export const DEFAULT_PART_CACHE_BUDGET = 32 * 1024 * 1024;
/** Budget of the one cache the sync engine keeps per page. */
export const SYNC_PART_CACHE_BUDGET = 8 * 1024 * 1024;

export class PartCache {
  private readonly entries = new Map<string, string>();
  private used = 0;

  constructor(readonly budget: number = DEFAULT_PART_CACHE_BUDGET) {}

  /** The text under the object name, now the most recently used; undefined when not held. */
  get(name: string): string | undefined {
    const text = this.entries.get(name);
    if (text === undefined) return undefined;
    this.entries.delete(name);
    this.entries.set(name, text);
    return text;
  }

  has(name: string): boolean {
    return this.entries.has(name);
  }

  /** Stores the text, dropping the least recently used entries until it fits; a text over the whole budget is not kept. */
  set(name: string, text: string): void {
    this.delete(name);
    if (text.length > this.budget) return;
    for (const [oldest, held] of this.entries) {
      if (this.used + text.length <= this.budget) break;
      this.entries.delete(oldest);
      this.used -= held.length;
    }
    this.entries.set(name, text);
    this.used += text.length;
  }

  delete(name: string): void {
    const held = this.entries.get(name);
    if (held === undefined) return;
    this.entries.delete(name);
    this.used -= held.length;
  }

  /** Characters held now. */
  get size(): number {
    return this.used;
  }

  get count(): number {
    return this.entries.size;
  }
}
