// The host's file-system facility. Every path must lie inside the scope the host
// grants at start-up (the wiki root and the sources root, with everything below);
// any other path, a missing path or a failed operation rejects with the host's
// error text.
import { invoke } from './ipc';

export interface FileInfo {
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  size: number;
  // Milliseconds since 1970, or null when the platform has none.
  mtime: number | null;
  atime: number | null;
  birthtime: number | null;
  // The program's user may not write it (made read-only, or another's); a link described by `lstat` never is.
  readonly: boolean;
  mode: number;
}

export interface DirEntry {
  name: string;
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
}

export function exists(path: string): Promise<boolean> {
  return invoke<boolean>('plugin:fs|exists', { path });
}

export async function mkdir(path: string, options: { recursive?: boolean } = {}): Promise<void> {
  await invoke('plugin:fs|mkdir', { path, options });
}

export async function readFile(path: string): Promise<Uint8Array> {
  const bytes = await invoke<ArrayBuffer>('plugin:fs|read_file', { path });
  return new Uint8Array(bytes);
}

// The file's bytes decoded as UTF-8 (invalid sequences become U+FFFD).
export async function readTextFile(path: string): Promise<string> {
  const bytes = await invoke<ArrayBuffer>('plugin:fs|read_text_file', { path });
  return new TextDecoder().decode(bytes);
}

// Creates or replaces the file with the text in UTF-8 (or appends with `append`).
export async function writeTextFile(path: string, data: string, options: { append?: boolean } = {}): Promise<void> {
  await invoke('plugin:fs|write_text_file', { path, data, options });
}

export async function writeFile(path: string, data: Uint8Array, options: { append?: boolean } = {}): Promise<void> {
  await invoke('plugin:fs|write_file', data, {
    headers: { path: encodeURIComponent(path), options: encodeURIComponent(JSON.stringify(options)) },
  });
}

// A file, or a folder only when it is empty (everything below it with `recursive`).
export async function remove(path: string, options: { recursive?: boolean } = {}): Promise<void> {
  await invoke('plugin:fs|remove', { path, options });
}

// Moves a file or folder, replacing a file that exists at the new path; one the user may not write
// (see `readonly`) is refused, as a write of it would be.
export async function rename(oldPath: string, newPath: string): Promise<void> {
  await invoke('plugin:fs|rename', { oldPath, newPath });
}

export async function copyFile(fromPath: string, toPath: string): Promise<void> {
  await invoke('plugin:fs|copy_file', { fromPath, toPath });
}

// Follows symbolic links; `lstat` describes the link itself.
export function stat(path: string): Promise<FileInfo> {
  return invoke<FileInfo>('plugin:fs|stat', { path });
}

export function lstat(path: string): Promise<FileInfo> {
  return invoke<FileInfo>('plugin:fs|lstat', { path });
}

export function readDir(path: string): Promise<DirEntry[]> {
  return invoke<DirEntry[]>('plugin:fs|read_dir', { path });
}

export async function truncate(path: string, len = 0): Promise<void> {
  await invoke('plugin:fs|truncate', { path, len });
}
