// The checked download of one sync part: from the cache when the cached text
// still hashes to the name, else up to three downloads. A part is taken only
// when its content hashes to its name and it has the shape its name says. A
// part past its size limits is refused at once, without further tries.

import { decodePart, PartLimitError, partHash } from './partCodec';
import type { PartCache } from './partCache';
import type { PartStorage } from './partStore';
import { ShardCorruptError, ShardMissingError, ShardTooLargeError } from './syncErrors';

const ATTEMPTS = 3;
export const WRONG_SHAPE = 'not the part its name says';

function parsed(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

function messageOf(error: unknown): string {
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === 'string' && message !== '' ? message : String(error);
}

/** The cached part under the object name when its text still hashes to `expectedHash` and has the shape; else null. */
export async function cachedPart<T>(cache: PartCache, name: string, expectedHash: string, isShape: (value: unknown) => value is T): Promise<T | null> {
  const text = cache.get(name);
  if (text === undefined) return null;
  const part = parsed(text);
  return isShape(part) && (await partHash(part as object)) === expectedHash ? part : null;
}

/**
 * The part stored under `name`, whose content hashes to `expectedHash` and
 * passes `isShape`. Raises `ShardMissingError` (phase "download") when the last
 * of three tries found no object, `ShardTooLargeError` as soon as the object
 * passes a size limit, else `ShardCorruptError` with the last reason.
 */
export async function downloadPart<T>(
  storage: Pick<PartStorage, 'download'>,
  cache: PartCache,
  name: string,
  expectedHash: string,
  isShape: (value: unknown) => value is T,
): Promise<T> {
  const cached = await cachedPart(cache, name, expectedHash, isShape);
  if (cached !== null) return cached;

  let missing = false;
  let reason = '';
  for (let attempt = 0; attempt < ATTEMPTS; attempt++) {
    try {
      const bytes = await storage.download(name, attempt > 0);
      missing = bytes === null;
      if (bytes === null) continue;
      const part = await decodePart(bytes, expectedHash);
      if (!isShape(part)) throw new Error(WRONG_SHAPE);
      cache.set(name, JSON.stringify(part));
      return part;
    } catch (error) {
      if (error instanceof PartLimitError) throw new ShardTooLargeError(name, error.reason);
      missing = false;
      reason = messageOf(error);
    }
  }
  if (missing) throw new ShardMissingError([name], 'download');
  throw new ShardCorruptError(name, reason);
}
