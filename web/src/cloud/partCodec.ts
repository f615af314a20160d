// The text, hash and bytes of a sync part. A part's name carries the hash of
// its content, with its top-level lists read as sets, so any device that holds
// the same records in any order names the part alike, and a body that does not
// hash to its name is never taken for the part.

import { ShardFormatError } from './syncErrors';

const HASH_DIGITS = 16;

/**
 * The canonical text of a value, written straight out (no rebuilt copy): a
 * part holds thousands of records, and this runs on every one of them.
 * Undefined, functions and symbols give undefined, as in `JSON.stringify`.
 */
function canonicalText(value: unknown, convert = true): string | undefined {
  if (value === null) return 'null';
  switch (typeof value) {
    case 'string':
      return JSON.stringify(value);
    case 'number':
      return Number.isFinite(value) ? JSON.stringify(value) : 'null';
    case 'boolean':
      return value ? 'true' : 'false';
    case 'object':
      break;
    case 'bigint':
      return JSON.stringify(value);
    default:
      return undefined;
  }
  if (Array.isArray(value)) {
    let out = '[';
    for (let i = 0; i < value.length; i++) out += (i > 0 ? ',' : '') + (canonicalText(value[i]) ?? 'null');
    return `${out}]`;
  }
  const withToJson = value as { toJSON?: unknown };
  // As the serialiser does: toJSON is asked once, and its result taken as it is.
  if (convert && typeof withToJson.toJSON === 'function') return canonicalText((withToJson.toJSON as () => unknown)(), false);
  const record = value as Record<string, unknown>;
  let out = '{';
  // Own entries even for a key like "__proto__".
  for (const key of Object.keys(record).sort()) {
    const text = canonicalText(record[key]);
    if (text === undefined) continue;
    out += `${out.length > 1 ? ',' : ''}${JSON.stringify(key)}:${text}`;
  }
  return `${out}}`;
}

/**
 * Adds the keys of every object in the values to `keys`; false when some
 * object is not a plain record (another prototype, a toJSON, a "__proto__"
 * key), which the serialiser's key list would not read alike.
 */
function collectPlainKeys(values: readonly unknown[], keys: Set<string>): boolean {
  const stack = [...values];
  while (stack.length > 0) {
    const value = stack.pop();
    if (value === null || typeof value !== 'object') continue;
    if (Array.isArray(value)) {
      for (const item of value) stack.push(item);
      continue;
    }
    const prototype = Object.getPrototypeOf(value);
    if (prototype !== Object.prototype && prototype !== null) return false;
    for (const key in value as Record<string, unknown>) {
      if (key === '__proto__' || key === 'toJSON') return false;
      keys.add(key);
      stack.push((value as Record<string, unknown>)[key]);
    }
  }
  return true;
}

/**
 * The canonical texts of several values. Plain records go through the
 * native serialiser with the sorted union of their keys as its key list,
 * which writes every object's keys in that order; anything else is written
 * out by hand.
 */
export function canonicalTexts(values: readonly unknown[]): string[] {
  const keys = new Set<string>();
  if (!collectPlainKeys(values, keys)) return values.map(canonicalJson);
  const list = [...keys].sort();
  return values.map((value) => JSON.stringify(value, list) ?? 'null');
}

/** JSON with every object's keys in code-unit order and lists in their order; undefined gives "null". */
export function canonicalJson(value: unknown): string {
  return canonicalText(value) ?? 'null';
}

const HEX = Array.from({ length: 256 }, (_, i) => i.toString(16).padStart(2, '0'));

async function sha256Hex(text: string, digits: number): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text)));
  let hex = '';
  for (let i = 0; i < digits / 2; i++) hex += HEX[digest[i]];
  return hex;
}

/** The text a part is hashed as: its keys sorted, each top-level list as a sorted set of canonical texts. */
export function partHashText(part: Record<string, unknown>): string {
  if (part === null || typeof part !== 'object' || Array.isArray(part)) return canonicalJson(part);
  const entries: string[] = [];
  for (const key of Object.keys(part).sort()) {
    const value = part[key];
    if (value === undefined) continue;
    const text = Array.isArray(value) ? `[${canonicalTexts(value).sort().join(',')}]` : canonicalJson(value);
    entries.push(`${JSON.stringify(key)}:${text}`);
  }
  return `{${entries.join(',')}}`;
}

/** 16 lower-case hexadecimal digits of SHA-256 over the part's hash text. */
export function partHash(part: object): Promise<string> {
  return sha256Hex(partHashText(part as Record<string, unknown>), HASH_DIGITS);
}

// ---- Bytes ----

export const NO_GZIP_MESSAGE = 'gzip is not available in this runtime (no CompressionStream)';

function requireStreams(): void {
  if (typeof CompressionStream === 'undefined' || typeof DecompressionStream === 'undefined') throw new Error(NO_GZIP_MESSAGE);
}

async function through(bytes: Uint8Array, stream: CompressionStream | DecompressionStream): Promise<Uint8Array> {
  const body = new Blob([bytes as BlobPart]).stream().pipeThrough(stream);
  return new Uint8Array(await new Response(body).arrayBuffer());
}

export async function gzipText(text: string): Promise<Uint8Array> {
  requireStreams();
  return through(new TextEncoder().encode(text), new CompressionStream('gzip'));
}

export async function gunzipText(bytes: Uint8Array): Promise<string> {
  requireStreams();
  return new TextDecoder('utf-8', { fatal: true }).decode(await through(bytes, new DecompressionStream('gzip')));
}

/** Limits on what a pulled part may expand to, in bytes of UTF-8. */
export interface PartLimits {
  decoded: number;
  pageBody: number;
}

/** A pulled part is outside input: 256 MiB decoded, 16 MiB for one page's body. */
export const PULLED_PART_LIMITS: PartLimits = { decoded: 256 * 1024 * 1024, pageBody: 16 * 1024 * 1024 };

/** A part past one of its limits; the caller names the object. */
export class PartLimitError extends Error {
  constructor(readonly reason: string) {
    super(reason);
    this.name = 'PartLimitError';
  }
}

/** Reads a byte stream whole, raising `tooLarge()` as soon as it passes `limit` bytes, never holding more. */
export async function readCapped(stream: ReadableStream<Uint8Array>, limit: number, tooLarge: () => Error): Promise<Uint8Array> {
  const reader = stream.getReader();
  const chunks: Uint8Array[] = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.byteLength;
    if (total > limit) {
      await reader.cancel().catch(() => {});
      throw tooLarge();
    }
    chunks.push(value);
  }
  if (chunks.length === 1) return chunks[0];
  const whole = new Uint8Array(total);
  let at = 0;
  for (const chunk of chunks) {
    whole.set(chunk, at);
    at += chunk.byteLength;
  }
  return whole;
}

/** Inflates the bytes, stopping as soon as the output passes `limit` bytes. */
async function gunzipCapped(bytes: Uint8Array, limit: number): Promise<string> {
  requireStreams();
  const inflated = new Blob([bytes as BlobPart]).stream().pipeThrough(new DecompressionStream('gzip'));
  const whole = await readCapped(inflated, limit, () => new PartLimitError(`it expands to more than ${limit} bytes`));
  return new TextDecoder('utf-8', { fatal: true }).decode(whole);
}

/** UTF-8 length of a text, counted only when it could pass `limit` (a UTF-16 unit is at most three bytes). */
function passesUtf8(text: string, limit: number): boolean {
  if (text.length * 3 <= limit) return false;
  if (text.length > limit) return true;
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    bytes += unit < 0x80 ? 1 : unit < 0x800 || (unit >= 0xd800 && unit < 0xe000) ? 2 : 3;
  }
  return bytes > limit;
}

/** Refuses a part holding a page whose body passes the limit. */
function checkPageBodies(part: unknown, limit: number): void {
  const nodes = (part as { nodes?: unknown } | null)?.nodes;
  if (!Array.isArray(nodes)) return;
  for (const node of nodes) {
    const body = (node as { bodyMd?: unknown } | null)?.bodyMd;
    if (typeof body === 'string' && passesUtf8(body, limit)) {
      throw new PartLimitError(`page ${String((node as { id?: unknown }).id)} has a body of more than ${limit} bytes`);
    }
  }
}

/** The object body of a part: its ordinary JSON text (keys as built), UTF-8, gzip. */
export function encodePart(part: object): Promise<Uint8Array> {
  return gzipText(JSON.stringify(part));
}

/**
 * The hash and object body of a part given as its ordinary JSON text: the
 * text parses back to values that hash as the part itself, so this runs
 * wherever only the text can travel (a worker).
 */
export async function encodePartText(text: string): Promise<{ hash: string; body: Uint8Array }> {
  const [hash, body] = await Promise.all([partHash(JSON.parse(text) as object), gzipText(text)]);
  return { hash, body };
}

/**
 * Unpacks and parses an object body; with an expected hash, refuses content
 * that hashes otherwise. A body expanding past the decoded limit, or holding
 * a page body past its limit, raises `PartLimitError` before it is hashed or
 * used. Broken gzip, UTF-8 or JSON raise their own errors.
 */
export async function decodePart(bytes: Uint8Array, expectedHash?: string, limits: PartLimits = PULLED_PART_LIMITS): Promise<unknown> {
  const part: unknown = JSON.parse(await gunzipCapped(bytes, limits.decoded));
  checkPageBodies(part, limits.pageBody);
  if (expectedHash !== undefined) {
    const computed = await partHash(part as object);
    if (computed !== expectedHash) throw new ShardFormatError(`part content hashes to ${computed}, expected ${expectedHash}`);
  }
  return part;
}
