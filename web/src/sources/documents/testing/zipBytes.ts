// Builds ZIP archives byte by byte for reader tests, with room to break them.
import { deflateRawSync } from 'node:zlib';

export interface ZipEntrySpec {
  name: string;
  data: string | Uint8Array;
  /** 0 stored, 8 deflated (default), anything else written as given. */
  method?: number;
  /** Replaces the compressed bytes (to write broken deflate data). */
  raw?: Uint8Array;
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
    put([...u32(body.length), ...u32(data.length), ...u16(name.length), ...u16(0), ...name]);
    put(body);
    directory.push(0x50, 0x4b, 0x01, 0x02, ...u16(20), ...u16(20), ...u16(0), ...u16(method), ...u32(0), ...u32(0));
    directory.push(...u32(body.length), ...u32(data.length), ...u16(name.length), ...u16(0), ...u16(0));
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
