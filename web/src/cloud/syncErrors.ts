// The errors of the sync layer, each a type of its own with a fixed message
// shape, so that callers can tell a broken part from a missing one, a size
// refusal or a failed call to the service.

import { errorText } from '../model/values';

/** A part, head or object name that breaks the part format. */
export class ShardFormatError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'ShardFormatError';
  }
}

/** Who turned out to be someone else than the account the sync acts for. */
export type AccountWitness = 'signed-in account' | 'base head' | 'known head' | 'head' | 'account kb_commit ran as';

export class ShardAccountMismatchError extends Error {
  constructor(
    readonly expected: string,
    readonly who: AccountWitness,
    readonly actual: string | null,
  ) {
    super(`shard sync refused: expected ${expected}, ${who} is ${actual ?? 'nobody'}`);
    this.name = 'ShardAccountMismatchError';
  }
}

export type QuotaScope = 'folder' | 'head';

const QUOTA_NUMBERS = /of (\d+) bytes exceeds the (\d+) byte/;

/** The service refused a size: an upload into the folder or a commit of the head. */
export class ShardQuotaError extends Error {
  readonly bytes: number | null;
  readonly capBytes: number | null;

  constructor(
    message: string,
    readonly scope: QuotaScope,
  ) {
    super(message);
    this.name = 'ShardQuotaError';
    const numbers = QUOTA_NUMBERS.exec(message);
    this.bytes = numbers ? Number(numbers[1]) : null;
    this.capBytes = numbers ? Number(numbers[2]) : null;
  }
}

export type MissingPhase = 'download' | 'commit';

export class ShardMissingError extends Error {
  constructor(
    readonly names: readonly string[],
    readonly phase: MissingPhase,
  ) {
    super(`shard sync: ${names.length > 0 ? names.join(', ') : 'referenced objects'} missing (${phase})`);
    this.name = 'ShardMissingError';
  }
}

/** A part that stayed unreadable after three downloads. */
export class ShardCorruptError extends Error {
  constructor(
    readonly objectName: string,
    readonly reason: string,
  ) {
    super(`shard sync: ${objectName} is corrupt (${reason})`);
    this.name = 'ShardCorruptError';
  }
}

const CODE_IN_MESSAGE = /code:\s*([A-Za-z0-9_]+)/;

/**
 * A failed call to the cloud service. `code` is the word after "code:" in the
 * service's message, else the service's own code when it gave one, else the
 * HTTP status as text; `httpStatus` is the status, null when none was seen.
 */
/** A pulled part past a size limit (outside input); nothing of the round is applied. */
export class ShardTooLargeError extends Error {
  constructor(
    readonly objectName: string,
    readonly reason: string,
  ) {
    super(`shard sync: ${objectName} is refused (${reason})`);
    this.name = 'ShardTooLargeError';
  }
}

export class CloudError extends Error {
  readonly code: string;
  readonly httpStatus: number | null;

  constructor(message: string, details: { serviceMessage?: string; code?: string | null; httpStatus?: number | null } = {}) {
    super(message);
    this.name = 'CloudError';
    this.httpStatus = details.httpStatus ?? null;
    const inMessage = CODE_IN_MESSAGE.exec(details.serviceMessage ?? message);
    this.code = inMessage?.[1] ?? details.code ?? (this.httpStatus === null ? '' : String(this.httpStatus));
  }
}

/** The message of a refusal as the service or the client library gave it. */
export function serviceMessage(error: unknown): string {
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === 'string' && message !== '' ? message : String(error);
}

/** The HTTP status of a client library's refusal: its `status`, else its numeric `statusCode`. */
export function serviceStatus(error: unknown): number | null {
  const { status, statusCode } = (error ?? {}) as { status?: unknown; statusCode?: unknown };
  if (typeof status === 'number' && Number.isInteger(status)) return status;
  const parsed = typeof statusCode === 'string' ? Number(statusCode) : statusCode;
  return typeof parsed === 'number' && Number.isInteger(parsed) ? parsed : null;
}

/** A `CloudError` whose message is `prefix` followed by the refusal's message. */
export function cloudErrorFrom(prefix: string, error: unknown): CloudError {
  const message = serviceMessage(error);
  const code = (error as { code?: unknown } | null)?.code;
  return new CloudError(`${prefix}${message}`, {
    serviceMessage: message,
    code: typeof code === 'string' && code !== '' ? code : null,
    httpStatus: serviceStatus(error),
  });
}

// ---- Errors of the rounds, and what callers make of a failure ----

export const TOO_LARGE_MESSAGE = 'Your knowledge base is too large for the cloud backup.';
export const PROBE_UNSURE_MESSAGE = "Could not check this account's cloud copy. Nothing was lost; sync will try again.";

/** The service refused the account's copy for its size, even after old parts were reclaimed. */
export class CloudBackupTooLargeError extends Error {
  constructor(cause?: unknown) {
    super(TOO_LARGE_MESSAGE, { cause });
    this.name = 'CloudBackupTooLargeError';
  }
}

/** The account's cloud copy moved to parts and this round could not reach it. */
export class CloudFormatMovedError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'CloudFormatMovedError';
  }
}

/** Whether the account still holds a whole-base copy could not be told. */
export class CloudProbeUnsureError extends Error {
  constructor() {
    super(PROBE_UNSURE_MESSAGE);
    this.name = 'CloudProbeUnsureError';
  }
}

/** The service's code of a refusal: a `CloudError`'s code, else the word after "code:", else the refusal's own `code`. */
export function serviceCode(error: unknown): string {
  if (error instanceof CloudError) return error.code;
  const inMessage = CODE_IN_MESSAGE.exec(serviceMessage(error));
  if (inMessage) return inMessage[1];
  const code = (error as { code?: unknown } | null)?.code;
  return typeof code === 'string' ? code : '';
}

/** The text the service puts in front of a refused size of the account's folder. */
export const BACKUP_QUOTA_MARKER = 'backup quota exceeded';
const SIZE_REFUSAL = /payload too large|exceeded the maximum|maximum allowed size|backup quota exceeded/i;

/** A refusal for size: code 54000, or one of the service's size texts. */
export function isSizeRefusal(error: unknown): boolean {
  return serviceCode(error) === '54000' || SIZE_REFUSAL.test(serviceMessage(error));
}

export type SyncFailureClass = 'moved' | 'tooLarge' | 'generic' | 'other';

const SYNC_ERROR_NAMES = new Set([
  'ShardMissingError',
  'ShardCorruptError',
  'ShardAccountMismatchError',
  'ShardFormatError',
  'CloudProbeUnsureError',
  'CloudError',
]);
const KNOWN_CODE = /^(KB\d{3}|P0002|54000|22023|42501|40P01)$/;
const DATABASE_CODE = /database error, code:\s*([A-Za-z0-9_]+)/i;

/** What kind of failure a sync round met, for the status and the caller's next step. */
export function classifySyncError(error: unknown): SyncFailureClass {
  const name = (error as { name?: unknown } | null)?.name;
  const message = serviceMessage(error);
  const code = serviceCode(error);
  const databaseCode = DATABASE_CODE.exec(message)?.[1];
  if (error instanceof CloudFormatMovedError || name === 'CloudFormatMovedError' || /\bKB003\b/.test(message)) return 'moved';
  if (error instanceof CloudBackupTooLargeError || error instanceof ShardQuotaError || code === '54000' || databaseCode === '54000') {
    return 'tooLarge';
  }
  if ((typeof name === 'string' && SYNC_ERROR_NAMES.has(name)) || KNOWN_CODE.test(code) || databaseCode !== undefined) return 'generic';
  return 'other';
}

export const CLOUD_UNREACHABLE_TEXT = 'The cloud service could not be reached. Sync tries again on its own; your changes on this device are kept.';

// How the web engines word a request that got no answer (WebKit, Chromium, Firefox, Node), as a
// TypeError of fetch or as a client library passes it on ("kb_commit: TypeError: Load failed").
const NO_ANSWER = /\bTypeError: (?:Load failed|Failed to fetch|NetworkError when attempting to fetch resource\.?|fetch failed)$/;

/** Whether the failure is a request that got no answer from the service (offline, refused, cut off). */
export function isNetworkFailure(error: unknown): boolean {
  for (let at: unknown = error, depth = 0; at !== null && at !== undefined && depth < 4; depth++) {
    if ((at as { name?: unknown }).name === 'AuthRetryableFetchError') return true;
    const message = serviceMessage(at);
    if (NO_ANSWER.test(at instanceof TypeError ? `TypeError: ${message}` : message)) return true;
    const { cause, originalError } = at as { cause?: unknown; originalError?: unknown };
    at = cause ?? originalError;
  }
  return false;
}

/** The sync status's text for a failed round: a plain sentence when the service could not be reached, else the message. */
export function syncFailureText(error: unknown): string {
  return isNetworkFailure(error) ? CLOUD_UNREACHABLE_TEXT : errorText(error);
}
