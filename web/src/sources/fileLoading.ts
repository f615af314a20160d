// Reading a tab's file for display: texts are read again until no save of the
// path landed during the read (so a viewer never shows a text older than a save
// it started), images become data URLs.
import { settledWriteCount, waitForPath } from '../shell/window/pendingWrites';
import { readWorkspaceFile, readWorkspaceImage } from './commands';
import { extensionOf } from './fileKinds';

export const STABLE_READ_TRIES = 5;

export interface StableReadDeps {
  waitForPath(path: string): Promise<void>;
  settledWriteCount(path: string): number;
  read(path: string): Promise<string>;
}

const windowDeps: StableReadDeps = { waitForPath, settledWriteCount, read: readWorkspaceFile };

/**
 * Up to five reads: each waits for the path's queued writes, notes the write
 * count, reads, and answers when the count did not move meanwhile (or on the
 * fifth). A read error passes on.
 */
export async function readFileStable(path: string, deps: StableReadDeps = windowDeps): Promise<{ text: string; written: number }> {
  for (let attempt = 1; ; attempt++) {
    await deps.waitForPath(path);
    const written = deps.settledWriteCount(path);
    const text = await deps.read(path);
    if (deps.settledWriteCount(path) === written || attempt >= STABLE_READ_TRIES) return { text, written };
  }
}

const IMAGE_TYPES: Record<string, string> = {
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  webp: 'image/webp',
  bmp: 'image/bmp',
  svg: 'image/svg+xml',
};

export const imageMimeType = (path: string): string => IMAGE_TYPES[extensionOf(path)] ?? 'application/octet-stream';

const BASE64_CHUNK = 32_768;

/** Base64 of the bytes, built in chunks so that a large image does not overflow the call stack. */
export function base64Of(bytes: Uint8Array): string {
  let binary = '';
  for (let at = 0; at < bytes.length; at += BASE64_CHUNK) {
    binary += String.fromCharCode(...bytes.subarray(at, at + BASE64_CHUNK));
  }
  return btoa(binary);
}

export function imageDataUrl(path: string, bytes: ArrayBuffer | Uint8Array): string {
  const view = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  return `data:${imageMimeType(path)};base64,${base64Of(view)}`;
}

export async function readImageDataUrl(path: string, read: (path: string) => Promise<ArrayBuffer> = readWorkspaceImage): Promise<string> {
  return imageDataUrl(path, await read(path));
}
