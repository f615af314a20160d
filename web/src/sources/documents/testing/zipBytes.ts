// Builds ZIP archives byte by byte for reader tests, with room to break them.
import { deflateRawSync } from 'node:zlib';

export interface ZipEntrySpec {
  name: string;
  data: string | Uint8Array;
  /** 0 stored, 8 deflated (default), anything else written as given. */
  method?: number;
  /** Replaces the compressed bytes (to write broken deflate data). */
  raw?: Uint8Array;
  /** Replaces the inflated size the directory declares (the data's length by default). */
  size?: number;
}

export interface ZipOptions {
  /** Bytes written after the end-of-central-directory record. */
  trailing?: number;
  /** Added to every local header offset in the directory. */
  shiftLocal?: number;
}

const u16 = (n: number) => [n & 0xff, (n >> 8) & 0xff];
const u32 = (n: number) => [n & 0xff, (n >> 8) & 0xff, (n >> 16) & 0xff, (n >>> 24) & 0xff];

export function zipBytes(entries: ZipEntrySpec[], options: ZipOptions = {}): Uint8Array {
  const encoder = new TextEncoder();
  const out: Uint8Array[] = [];
  let length = 0;
  const put = (part: number[] | Uint8Array) => {
    const bytes = part instanceof Uint8Array ? part : new Uint8Array(part);
    out.push(bytes);
    length += bytes.length;
  };
  const directory: number[] = [];
  for (const entry of entries) {
    const name = encoder.encode(entry.name);
    const data = typeof entry.data === 'string' ? encoder.encode(entry.data) : entry.data;
    const method = entry.method ?? 8;
    const body = entry.raw ?? (method === 8 ? new Uint8Array(deflateRawSync(data)) : data);
    const offset = length;
    put([0x50, 0x4b, 0x03, 0x04, ...u16(20), ...u16(0), ...u16(method), ...u32(0), ...u32(0)]);
    const size = entry.size ?? data.length;
    put([...u32(body.length), ...u32(size), ...u16(name.length), ...u16(0), ...name]);
    put(body);
    directory.push(0x50, 0x4b, 0x01, 0x02, ...u16(20), ...u16(20), ...u16(0), ...u16(method), ...u32(0), ...u32(0));
    directory.push(...u32(body.length), ...u32(size), ...u16(name.length), ...u16(0), ...u16(0));
    directory.push(...u16(0), ...u16(0), ...u32(0), ...u32(offset + (options.shiftLocal ?? 0)), ...name);
  }
  const directoryOffset = length;
  put(directory);
  put([0x50, 0x4b, 0x05, 0x06, ...u16(0), ...u16(0), ...u16(entries.length), ...u16(entries.length)]);
  put([...u32(directory.length), ...u32(directoryOffset), ...u16(0)]);
  const bytes = new Uint8Array(length + (options.trailing ?? 0));
  let at = 0;
  for (const part of out) {
    bytes.set(part, at);
    at += part.length;
  }
  return bytes;
}

const DISTANCE_BASES = [1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577];

/**
 * Raw deflate data that inflates to `head`, then `pattern` repeated to `count`
 * bytes, then `tail`, written by hand in one fixed-Huffman block (the pattern
 * once, then copies of 258 bytes at its own distance), so that a test holds a
 * 250 MiB entry in about 1.6 MB without inflating anything.
 */
export function repeatedDeflated(pattern: Uint8Array, count: number, head = new Uint8Array(), tail = new Uint8Array()): Uint8Array {
  const out: number[] = [];
  let byte = 0;
  let used = 0;
  const bits = (value: number, length: number) => {
    for (let i = 0; i < length; i++) {
      byte |= ((value >> i) & 1) << used;
      if (++used === 8) {
        out.push(byte);
        byte = 0;
        used = 0;
      }
    }
  };
  // Huffman codes go out from their highest bit.
  const code = (value: number, length: number) => {
    for (let i = length - 1; i >= 0; i--) bits((value >> i) & 1, 1);
  };
  const literal = (b: number) => (b < 144 ? code(0x30 + b, 8) : code(0x190 + b - 144, 9));
  bits(1, 1); // the last block
  bits(1, 2); // fixed codes
  head.forEach(literal);
  const distance = pattern.length;
  const slot = DISTANCE_BASES.findLastIndex((base) => base <= distance);
  let at = 0;
  for (; at < Math.min(count, distance); at++) literal(pattern[at]);
  for (; count - at >= 258; at += 258) {
    code(0xc5, 8); // length 258
    code(slot, 5);
    bits(distance - DISTANCE_BASES[slot], Math.max(0, (slot >> 1) - 1));
  }
  for (; at < count; at++) literal(pattern[at % distance]);
  tail.forEach(literal);
  code(0, 7); // end of block
  if (used > 0) out.push(byte);
  return new Uint8Array(out);
}

/** Raw deflate data that inflates to `count` zero bytes (see `repeatedDeflated`). */
export const zerosDeflated = (count: number): Uint8Array => repeatedDeflated(new Uint8Array([0]), count);
