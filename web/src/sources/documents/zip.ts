// A minimal ZIP reader for Office and OpenDocument packages: the central
// directory, stored and deflated entries, inflated by the web view's own
// DecompressionStream. Failures are `ReaderProblem`s: "encrypted" for Office's
// compound-file wrapping, "damaged" for anything unreadable (an entry that
// inflates past the size its directory declares too), "tooLarge" when an entry,
// or one archive's entries together, would pass their limit: told from the
// declared sizes before anything inflates, so a crafted archive fails at once.
import { ReaderProblem } from './rowCursor';

export interface ZipArchive {
  /** Entry names in central-directory order. */
  names: string[];
  /** The inflated size the central directory declares for an entry; none for a missing one. */
  size(name: string): number | undefined;
  read(name: string): Promise<Uint8Array | undefined>;
  text(name: string): Promise<string | undefined>;
  /** The entry's bytes as they inflate, so a reader can stop early; none for a missing entry. */
  chunks(name: string): AsyncGenerator<Uint8Array> | undefined;
}

export const ENTRY_LIMIT = 268_435_456;
/** One archive's entries together; a crafted file of many large entries stops here. */
export const ARCHIVE_LIMIT = 1_073_741_824;

const EOCD_SCAN = 65_535;
const INPUT_SLICE = 65_536;

interface Entry {
  method: number;
  compressedSize: number;
  size: number;
  localOffset: number;
}

function hasSignature(bytes: Uint8Array, at: number, b2: number, b3: number): boolean {
  return bytes[at] === 0x50 && bytes[at + 1] === 0x4b && bytes[at + 2] === b2 && bytes[at + 3] === b3;
}

export interface ZipLimits {
  entry: number;
  archive: number;
}

export function openZip(bytes: Uint8Array, limits: ZipLimits = { entry: ENTRY_LIMIT, archive: ARCHIVE_LIMIT }): ZipArchive {
  if (bytes[0] === 0xd0 && bytes[1] === 0xcf && bytes[2] === 0x11 && bytes[3] === 0xe0) throw new ReaderProblem('encrypted');
  if (bytes[0] !== 0x50 || bytes[1] !== 0x4b) throw new ReaderProblem('damaged');
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let eocd = -1;
  const start = bytes.length - 22;
  for (let at = start; at >= 0 && at >= start - EOCD_SCAN; at--) {
    if (hasSignature(bytes, at, 0x05, 0x06)) {
      eocd = at;
      break;
    }
  }
  if (eocd < 0) throw new ReaderProblem('damaged');
  const count = view.getUint16(eocd + 10, true);
  let at = view.getUint32(eocd + 16, true);
  const entries = new Map<string, Entry>();
  const names: string[] = [];
  const utf8 = new TextDecoder('utf-8');
  for (let n = 0; n < count; n++) {
    if (at + 46 > bytes.length || !hasSignature(bytes, at, 0x01, 0x02)) throw new ReaderProblem('damaged');
    const nameLength = view.getUint16(at + 28, true);
    const extraLength = view.getUint16(at + 30, true);
    const commentLength = view.getUint16(at + 32, true);
    if (at + 46 + nameLength > bytes.length) throw new ReaderProblem('damaged');
    const name = utf8.decode(bytes.subarray(at + 46, at + 46 + nameLength));
    if (!entries.has(name)) names.push(name);
    entries.set(name, {
      method: view.getUint16(at + 10, true),
      compressedSize: view.getUint32(at + 20, true),
      size: view.getUint32(at + 24, true),
      localOffset: view.getUint32(at + 42, true),
    });
    at += 46 + nameLength + extraLength + commentLength;
  }

  let inflatedTotal = 0;
  const chunks = (name: string): AsyncGenerator<Uint8Array> | undefined => {
    const entry = entries.get(name);
    if (!entry) return undefined;
    return entryChunks(entry);
  };
  async function* entryChunks(entry: Entry): AsyncGenerator<Uint8Array> {
    const local = entry.localOffset;
    if (local + 30 > bytes.length || !hasSignature(bytes, local, 0x03, 0x04)) throw new ReaderProblem('damaged');
    const dataStart = local + 30 + view.getUint16(local + 26, true) + view.getUint16(local + 28, true);
    const dataEnd = dataStart + entry.compressedSize;
    if (dataEnd > bytes.length) throw new ReaderProblem('damaged');
    const data = bytes.subarray(dataStart, dataEnd);
    if (entry.method === 0) {
      yield data;
      return;
    }
    if (entry.method !== 8) throw new ReaderProblem('damaged');
    if (entry.size > limits.entry || inflatedTotal + entry.size > limits.archive) throw new ReaderProblem('tooLarge');
    yield* inflate(data, (chunk, entrySize) => {
      // Past its declared size the entry lied; what the limits allowed for it is not its whole.
      if (entrySize > entry.size) throw new ReaderProblem('damaged');
      inflatedTotal += chunk;
      return inflatedTotal <= limits.archive;
    });
  }
  const read = async (name: string): Promise<Uint8Array | undefined> => {
    const parts = chunks(name);
    if (!parts) return undefined;
    const collected: Uint8Array[] = [];
    for await (const part of parts) collected.push(part);
    return joined(collected);
  };
  return {
    names,
    size: (name) => entries.get(name)?.size,
    read,
    chunks,
    async text(name) {
      const data = await read(name);
      return data === undefined ? undefined : new TextDecoder('utf-8').decode(data);
    },
  };
}

function joined(parts: Uint8Array[]): Uint8Array {
  if (parts.length === 1) return parts[0];
  const out = new Uint8Array(parts.reduce((n, part) => n + part.length, 0));
  let offset = 0;
  for (const part of parts) {
    out.set(part, offset);
    offset += part.length;
  }
  return out;
}

/**
 * Inflates raw deflate data as a stream, chunk by chunk; `take` is told each
 * chunk's size and the running size of this entry, and answers false to stop
 * with "tooLarge" (or throws a problem of its own). A consumer that stops early cancels the stream.
 */
async function* inflate(data: Uint8Array, take: (chunk: number, entrySize: number) => boolean): AsyncGenerator<Uint8Array> {
  // Fed in slices on demand, so that a reader that stops early stops the inflating too.
  let fed = 0;
  const source = new ReadableStream<Uint8Array>({
    pull(controller) {
      if (fed >= data.length) {
        controller.close();
        return;
      }
      controller.enqueue(data.subarray(fed, fed + INPUT_SLICE));
      fed += INPUT_SLICE;
    },
  });
  const stream = source.pipeThrough(new DecompressionStream('deflate-raw') as ReadableWritablePair<Uint8Array, Uint8Array>);
  const reader = stream.getReader();
  let size = 0;
  let finished = false;
  try {
    for (;;) {
      let step: ReadableStreamReadResult<Uint8Array>;
      try {
        step = await reader.read();
      } catch {
        throw new ReaderProblem('damaged');
      }
      if (step.done) break;
      size += step.value.length;
      if (!take(step.value.length, size)) throw new ReaderProblem('tooLarge');
      yield step.value;
    }
    finished = true;
  } finally {
    if (!finished) void reader.cancel().catch(() => undefined);
  }
}
