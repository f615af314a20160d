// The errors store actions throw when they refuse: each names what did not
// happen, so a screen can tell the user and a caller can tell them apart.

/** An action refused because the wiki never loaded. */
export class StoreNotLoadedError extends Error {
  constructor(action: string, cause: string) {
    super(`${action}: the wiki did not load (${cause}), so nothing is changed until it loads`);
    this.name = 'StoreNotLoadedError';
  }
}

/** An action this build of the program does not offer. */
export class NotAvailableError extends Error {
  constructor(member: string) {
    super(`${member} is not available in this version of the program`);
    this.name = 'NotAvailableError';
  }
}

/** A purge of a page that is not in the trash. */
export class PageNotInTrashError extends Error {
  constructor(id: string) {
    super(`purgeNode: page ${id} is not in the trash, so it is not deleted`);
    this.name = 'PageNotInTrashError';
  }
}

/** An inbox action in a window without the inbox. */
export class InboxNotInstalledError extends Error {
  constructor(member: string) {
    super(`${member}: the inbox is not available in this window`);
    this.name = 'InboxNotInstalledError';
  }
}

/** A refusal of the whole batch, with its code as the message. */
export class IngestRefusedError extends Error {
  readonly code: 'ingest_batch_too_large' | 'active_volume_cap_exceeded';

  constructor(code: 'ingest_batch_too_large' | 'active_volume_cap_exceeded') {
    super(code);
    this.name = 'IngestRefusedError';
    this.code = code;
  }
}

export type TranslationErrorCode =
  | 'translation_target_unresolved'
  | 'translation_target_ambiguous'
  | 'translation_lang_unrecognized'
  | 'translation_body_missing';

export type ImportErrorCode = 'import_signin_required' | 'import_too_large' | 'import_download_failed' | 'import_snapshot_invalid';

/** A refusal carrying its code as the message. */
export class IncomingRefusedError extends Error {
  readonly code: TranslationErrorCode | ImportErrorCode;
  /** For an unresolved translation: a page with that title lies in another volume. */
  readonly otherVolume: boolean;

  constructor(code: TranslationErrorCode | ImportErrorCode, otherVolume = false) {
    super(code);
    this.name = 'IncomingRefusedError';
    this.code = code;
    this.otherVolume = otherVolume;
  }
}

/** The page whose file a write refused as one the user may not write, or null for any other failure. */
export function readOnlyPageOf(error: unknown): string | null {
  const { name, pageId } = (error ?? {}) as { name?: unknown; pageId?: unknown };
  return name === 'ReadOnlyPageFileError' && typeof pageId === 'string' && pageId !== '' ? pageId : null;
}
