// The chat of each panel connection: the conversation a bridge connection
// works for, registered when it says `initialize`. Tools that record where a
// save came from read it back. Kept for the life of the page.

const chats = new Map<number, string | null>();

/** Records (or replaces) the chat of a connection; null when it has none. */
export function registerConnectionChat(conn: number, chat: string | null): void {
  chats.set(conn, chat);
}

/** The chat a connection registered; undefined when it never did. */
export function connectionChat(conn: number): string | null | undefined {
  return chats.get(conn);
}
