// The window's local storage behind one guard: where storage is missing or
// blocked (a sandboxed frame, a test without a DOM) it reads as absent, and
// no access here ever throws.

/** Prefix of every new storage key; keys named before it keep their names, since users' stored data relies on them. */
export const STORAGE_KEY_PREFIX = 'zemro.';

/** A new storage key: the prefix and the name. */
export function storageKey(name: string): string {
  return STORAGE_KEY_PREFIX + name;
}

/** The window's local storage, or undefined where it cannot be reached. */
export function localStore(): Storage | undefined {
  try {
    return globalThis.localStorage ?? undefined;
  } catch {
    return undefined;
  }
}

/** The stored text of a key; null when absent or unreadable. */
export function readStored(key: string): string | null {
  try {
    return localStore()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Stores a text, or removes the key for null; false when storage refused (full, blocked or missing). */
export function writeStored(key: string, value: string | null): boolean {
  const store = localStore();
  if (!store) return false;
  try {
    if (value === null) store.removeItem(key);
    else store.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}
