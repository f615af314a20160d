// The inbox members that the apply and the page decisions call: resolving,
// rewriting and reopening a message where it lives, and the list in memory.
// The inbox slice owns the routing; a window whose inbox is not installed
// refuses with a clear error instead of changing the list alone.

import type { ChangeEnvelope, ChangesetEnvelope, InboxItem } from '../../model/change';
import type { InboxResolveStatus, InboxSlice } from '../inbox/types';
import type { StoreContext } from './context';
import { InboxNotInstalledError } from './errors';

type Routing = Pick<InboxSlice, 'resolveInboxItem' | 'rewriteInboxPayload' | 'reopenInboxMessage'>;

function routing(ctx: StoreContext): Partial<Routing> {
  return ctx.get() as unknown as Partial<Routing>;
}

export async function resolveWhereItLives(ctx: StoreContext, id: string, status: InboxResolveStatus): Promise<void> {
  const resolve = routing(ctx).resolveInboxItem;
  if (typeof resolve !== 'function') throw new InboxNotInstalledError('resolveInboxItem');
  await resolve(id, status);
}

export async function rewriteWhereItLives(ctx: StoreContext, id: string, payload: ChangeEnvelope, originalPayload?: ChangeEnvelope): Promise<void> {
  const rewrite = routing(ctx).rewriteInboxPayload;
  if (typeof rewrite !== 'function') throw new InboxNotInstalledError('rewriteInboxPayload');
  await rewrite(id, payload, originalPayload ? { originalPayload } : undefined);
}

export async function reopenWhereItLives(ctx: StoreContext, id: string): Promise<void> {
  const reopen = routing(ctx).reopenInboxMessage;
  if (typeof reopen !== 'function') throw new InboxNotInstalledError('reopenInboxMessage');
  await reopen(id);
}

/** The message with this id as listed now. */
export function listedItem(ctx: StoreContext, id: string): InboxItem | undefined {
  return ctx.get().inboxItems.find((item) => item.id === id);
}

/** Takes a message out of the list (and out of a changeset review of it). */
export function dropFromList(ctx: StoreContext, id: string): void {
  ctx.set((state) => {
    const inboxItems = state.inboxItems.filter((item) => item.id !== id);
    const reviewed = state.pendingChangeset?.item.id === id;
    if (inboxItems.length === state.inboxItems.length && !reviewed) return {};
    return reviewed ? { inboxItems, pendingChangeset: null } : { inboxItems };
  });
}

/** Puts a changeset's new ops into the listed message, remembering the first payload. */
export function rewriteInList(ctx: StoreContext, id: string, payload: ChangesetEnvelope): void {
  ctx.set((state) => {
    let hit = false;
    const inboxItems = state.inboxItems.map((item) => {
      if (item.id !== id) return item;
      hit = true;
      return { ...item, payload, originalPayload: item.originalPayload ?? item.payload };
    });
    if (!hit) return {};
    const review = state.pendingChangeset;
    const pendingChangeset = review?.item.id === id ? { item: inboxItems.find((item) => item.id === id)! } : review;
    return { inboxItems, pendingChangeset };
  });
}

/** Whether a message lives only on this machine (its rewrites stay in memory). */
export const isLocalMessage = (id: string): boolean => id.startsWith('local_');
