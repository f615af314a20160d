// The text, hash and bytes of a sync part. A part's name carries the hash of
// its content, with its top-level lists read as sets, so any device that holds
// the same records in any order names the part alike, and a body that does not
// hash to its name is never taken for the part.

import { ShardFormatError } from './syncErrors';

const HASH_DIGITS = 16;

function rebuilt(value: unknown, convert = true): unknown {
  if (value === null || typeof value !== 'object') return value;
  if (Array.isArray(value)) return value.map((item) => rebuilt(item));
  const withToJson = value as { toJSON?: unknown };
  // As the serialiser does: toJSON is asked once, and its result taken as it is.
  if (convert && typeof withToJson.toJSON === 'function') return rebuilt((withToJson.toJSON as () => unknown)(), false);
  const record = value as Record<string, unknown>;
  // Own entries even for a key like "__proto__".
  return Object.fromEntries(Object.keys(record).sort().map((key) => [key, rebuilt(record[key])]));
}

/** JSON with every object's keys in code-unit order and lists in their order; undefined gives "null". */
export function canonicalJson(value: unknown): string {
  return JSON.stringify(rebuilt(value)) ?? 'null';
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
    const text = Array.isArray(value) ? `[${value.map((item) => canonicalJson(item)).sort().join(',')}]` : canonicalJson(value);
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

/** The object body of a part: its ordinary JSON text (keys as built), UTF-8, gzip. */
export function encodePart(part: object): Promise<Uint8Array> {
  return gzipText(JSON.stringify(part));
}

/**
 * Unpacks and parses an object body; with an expected hash, refuses content
 * that hashes otherwise. Broken gzip, UTF-8 or JSON raise their own errors.
 */
export async function decodePart(bytes: Uint8Array, expectedHash?: string): Promise<unknown> {
  const part: unknown = JSON.parse(await gunzipText(bytes));
  if (expectedHash !== undefined) {
    const computed = await partHash(part as object);
    if (computed !== expectedHash) throw new ShardFormatError(`part content hashes to ${computed}, expected ${expectedHash}`);
  }
  return part;
}
