// The key that names a workspace folder in source traces without naming the
// folder: a hash of this installation's salt and the folder's path, so a trace
// only matches on the computer and in the workspace where it was made.

export const TRACE_SALT_KEY = 'zemro.desktop.traceSalt';

const hex = (bytes: Uint8Array) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');

/** The installation's salt, made on first use. */
export function traceSalt(storage: Pick<Storage, 'getItem' | 'setItem'> = localStorage): string {
  const stored = storage.getItem(TRACE_SALT_KEY);
  if (stored && /^[0-9a-f]{32}$/.test(stored)) return stored;
  const salt = hex(crypto.getRandomValues(new Uint8Array(16)));
  storage.setItem(TRACE_SALT_KEY, salt);
  return salt;
}

/** Back slashes as "/", no trailing slash, lower case for a drive path. */
export function keyedFolder(folder: string): string {
  let path = folder.replace(/\\/g, '/');
  while (path.length > 1 && path.endsWith('/')) path = path.slice(0, -1);
  return /^[A-Za-z]:/.test(path) ? path.toLowerCase() : path;
}

/** 32 lower-case hexadecimal digits: the first 16 bytes of SHA-256 over the salt, a line break and the folder. */
export async function workspaceKeyOf(folder: string, salt: string = traceSalt()): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(`${salt}\n${keyedFolder(folder)}`));
  return hex(new Uint8Array(digest).slice(0, 16));
}
