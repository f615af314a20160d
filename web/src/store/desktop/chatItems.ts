// A chat's transcript saved item by item (table agent_chat_item): a save
// writes only the items that are new or changed since this page last saved or
// loaded that chat, so a turn's save costs what the turn added, however long
// the replies before it were. Items are told apart by their id (the n-th of a
// repeated id by the id and n) and changed ones by identity, as the agent
// store replaces an item it changes and keeps the others.
import { executeScript, SqlScript, type SqlConnection } from '../sqlScript';

interface Saved {
  pos: number;
  item: unknown;
}

function keysOf(items: readonly unknown[]): string[] {
  const seen = new Map<string, number>();
  return items.map((item, pos) => {
    const id = (item as { id?: unknown } | null)?.id;
    if (typeof id !== 'string') return `#${pos}`;
    const n = seen.get(id) ?? 0;
    seen.set(id, n + 1);
    return n === 0 ? id : `${id}#${n}`;
  });
}

export class ChatItemRows {
  /** What the database holds of each chat this page saved or loaded. */
  private saved = new Map<string, Map<string, Saved>>();
  /** Saves of one chat run one after the other, each comparing with what the last one left. */
  private queue = new Map<string, Promise<void>>();

  /**
   * The chat's items in order, or null when it has none saved apart (an older
   * record holds them in its own row). The objects handed out count as saved.
   */
  async load(db: SqlConnection, chatId: string): Promise<unknown[] | null> {
    await this.queue.get(chatId);
    const rows = await db.select<{ item: string }>('SELECT item FROM agent_chat_item WHERE chat_id = $1 ORDER BY pos', [chatId]);
    if (rows.length === 0) {
      this.saved.delete(chatId);
      return null;
    }
    const items: unknown[] = [];
    for (const row of rows) {
      try {
        items.push(JSON.parse(row.item));
      } catch {
        // An unreadable item is left out; the next save writes the chat whole again.
      }
    }
    if (items.length === rows.length) this.remember(chatId, items);
    else this.saved.delete(chatId);
    return items;
  }

  /** Adds to `script` what brings the chat's saved items to `items`, and answers how to record it once the script ran. */
  private plan(script: SqlScript, chatId: string, items: readonly unknown[]): Map<string, Saved> {
    const before = this.saved.get(chatId);
    if (!before) script.add('DELETE FROM agent_chat_item WHERE chat_id = $1', [chatId]);
    const after = new Map<string, Saved>();
    keysOf(items).forEach((key, pos) => {
      const item = items[pos];
      const was = before?.get(key);
      if (was && was.item === item) {
        if (was.pos !== pos) script.add('UPDATE agent_chat_item SET pos = $3 WHERE chat_id = $1 AND key = $2', [chatId, key, pos]);
      } else {
        script.add(
          'INSERT INTO agent_chat_item (chat_id, key, pos, item) VALUES ($1, $2, $3, $4) ON CONFLICT(chat_id, key) DO UPDATE SET pos = excluded.pos, item = excluded.item',
          [chatId, key, pos, JSON.stringify(item)],
        );
      }
      after.set(key, { pos, item });
    });
    for (const key of before?.keys() ?? []) if (!after.has(key)) script.add('DELETE FROM agent_chat_item WHERE chat_id = $1 AND key = $2', [chatId, key]);
    return after;
  }

  /**
   * Saves the chat's row (`row` adds its statement to the script) and its
   * items in one transaction, after any save of the same chat still running.
   */
  save(db: SqlConnection, chatId: string, items: readonly unknown[], row: (script: SqlScript) => void): Promise<void> {
    const run = async () => {
      const script = new SqlScript().add('BEGIN IMMEDIATE');
      row(script);
      const after = this.plan(script, chatId, items);
      script.add('COMMIT');
      try {
        await executeScript(db, script);
        this.saved.set(chatId, after);
      } catch (error) {
        // Unknown what was written: the next save writes the chat whole.
        this.saved.delete(chatId);
        throw error;
      }
    };
    const next = (this.queue.get(chatId) ?? Promise.resolve()).then(run, run);
    const settled = next.catch(() => {});
    this.queue.set(chatId, settled);
    void settled.then(() => {
      if (this.queue.get(chatId) === settled) this.queue.delete(chatId);
    });
    return next;
  }

  /** Removes the chat's items, after any save of it still running. */
  async remove(db: SqlConnection, chatId: string): Promise<void> {
    await this.queue.get(chatId);
    this.saved.delete(chatId);
    await db.execute('DELETE FROM agent_chat_item WHERE chat_id = $1', [chatId]);
  }

  private remember(chatId: string, items: readonly unknown[]): void {
    this.saved.set(chatId, new Map(keysOf(items).map((key, pos) => [key, { pos, item: items[pos] }])));
  }

}
