// A Storage kept in memory for tests that run without a browser's local storage.

export function memoryStorage(initial: Record<string, string> = {}): Storage {
  const kept = new Map<string, string>(Object.entries(initial));
  return {
    getItem: (key) => kept.get(key) ?? null,
    setItem: (key, value) => void kept.set(key, String(value)),
    removeItem: (key) => void kept.delete(key),
    clear: () => kept.clear(),
    key: (i) => [...kept.keys()][i] ?? null,
    get length() {
      return kept.size;
    },
  };
}
