// The mark on a page whose body was not read, and the guard that keeps a
// marked page from being written with a body it never saw.

import type { WikiNode } from '../model/types';

/**
 * Marks a page whose body was not read. A symbol key, so that copies made by
 * spreading carry it while JSON (storage, backups, sync) never sees it.
 */
export const BODY_UNLOADED: unique symbol = Symbol.for('zemro.bodyUnloaded');

type Marked = { [BODY_UNLOADED]?: true };

export function isBodyUnloaded(page: WikiNode): boolean {
  return (page as WikiNode & Marked)[BODY_UNLOADED] === true;
}

/** A copy with an empty body and the mark. */
export function unloadedCopy(page: WikiNode): WikiNode {
  return { ...page, bodyMd: '', [BODY_UNLOADED]: true } as WikiNode;
}

/** Marks a record just made, that nothing else holds yet, in place: a read of many pages is spared a copy of each. */
export function markUnloaded(page: WikiNode): WikiNode {
  page.bodyMd = '';
  (page as WikiNode & Marked)[BODY_UNLOADED] = true;
  return page;
}

/** A copy with the body set and the mark removed. */
export function withBody(page: WikiNode, body: string): WikiNode {
  const copy: WikiNode & Marked = { ...page, bodyMd: body };
  delete copy[BODY_UNLOADED];
  return copy;
}

/** The record without the mark, for writers that store it. */
export function withoutMark(page: WikiNode): WikiNode {
  if (!isBodyUnloaded(page)) return page;
  const copy: WikiNode & Marked = { ...page };
  delete copy[BODY_UNLOADED];
  return copy;
}

export class BodyNotLoadedError extends Error {
  readonly pageId: string;

  constructor(pageId: string) {
    super(`Refusing to write page ${pageId}: its body was never loaded, so the new body would replace it blind`);
    this.name = 'BodyNotLoadedError';
    this.pageId = pageId;
  }
}

/** Throws `BodyNotLoadedError` for a marked page that carries a body. */
export function assertBodyWritable(page: WikiNode): void {
  if (isBodyUnloaded(page) && page.bodyMd !== '') throw new BodyNotLoadedError(page.id);
}
