// The chat of each panel connection: the conversation a bridge connection
// works for, registered when it says `initialize`. Tools that record where a
// save came from read it back. Kept for the most recently used connections
// (KEPT_CONNECTIONS), since connections come and go for the life of the page.
import { keepForConnection } from './protocol';

const chats = new Map<number, string | null>();

/** Records (or replaces) the chat of a connection; null when it has none. */
export function registerConnectionChat(conn: number, chat: string | null): void {
  keepForConnection(chats, conn, chat);
}

/** The chat a connection registered; undefined when it never did (or was long unused). */
export function connectionChat(conn: number): string | null | undefined {
  const chat = chats.get(conn);
  if (chat !== undefined) keepForConnection(chats, conn, chat);
  return chat;
}
