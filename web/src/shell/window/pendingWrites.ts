// The window's registry of background file writes: writes to one path run one
// after another, a failed save can leave its text behind for the next tab on
// that file, renames and deletions invalidate what is still queued for the old
// paths, open editors register a "save now", and a write gate holds every new
// write back while the workspace is being switched. Paths are workspace-relative
// with "/" between segments.

export type WriteTask<T> = () => Promise<T>;

export const WRITE_GATE_LIMIT_MS = 10_000;

export interface WriteRegistry {
  queueWrite<T>(path: string, write: WriteTask<T>): Promise<T>;
  waitForPath(path: string): Promise<void>;
  waitForFolder(path: string): Promise<void>;
  settledWriteCount(path: string): number;
  pathGeneration(path: string): number;
  invalidatePath(path: string): void;
  keepUnsavedText(path: string, text: string): void;
  unsavedText(path: string): string | undefined;
  dropUnsavedText(path: string): void;
  registerFlusher(flush: () => Promise<unknown>): () => void;
  flushAllWrites(): Promise<boolean>;
  closeWriteGate(limitMs?: number): () => void;
}

/** Whether `path` is `folder` itself or lies below it. */
export function isUnder(path: string, folder: string): boolean {
  return path === folder || path.startsWith(`${folder}/`);
}

interface Gate {
  opened: Promise<void>;
}

export function createWriteRegistry(): WriteRegistry {
  const writeChains = new Map<string, Promise<void>>();
  const failedPaths = new Set<string>();
  const flushers = new Set<() => Promise<unknown>>();
  const unsavedTexts = new Map<string, string>();
  const pathInvalidations = new Map<string, number>();
  const settledWrites = new Map<string, number>();
  let writeGate: Gate | null = null;

  const countSettled = (path: string) => settledWrites.set(path, (settledWrites.get(path) ?? 0) + 1);

  return {
    queueWrite<T>(path: string, write: WriteTask<T>): Promise<T> {
      const before = writeChains.get(path) ?? Promise.resolve();
      const outcome = before
        .then(() => writeGate?.opened)
        .then(() => write())
        .then(
          (value) => {
            countSettled(path);
            failedPaths.delete(path);
            return value;
          },
          (error: unknown) => {
            countSettled(path);
            failedPaths.add(path);
            throw error;
          },
        );
      const chain = outcome.then(
        () => {},
        () => {},
      );
      writeChains.set(path, chain);
      void chain.then(() => {
        if (writeChains.get(path) === chain) writeChains.delete(path);
      });
      return outcome;
    },

    waitForPath(path) {
      return writeChains.get(path) ?? Promise.resolve();
    },

    async waitForFolder(path) {
      await Promise.all([...writeChains].filter(([key]) => isUnder(key, path)).map(([, chain]) => chain));
    },

    settledWriteCount: (path) => settledWrites.get(path) ?? 0,

    pathGeneration(path) {
      let total = 0;
      const parts = path.split('/');
      for (let n = parts.length; n > 0; n--) total += pathInvalidations.get(parts.slice(0, n).join('/')) ?? 0;
      return total;
    },

    invalidatePath(path) {
      pathInvalidations.set(path, (pathInvalidations.get(path) ?? 0) + 1);
      for (const key of [...unsavedTexts.keys()]) if (isUnder(key, path)) unsavedTexts.delete(key);
      for (const key of [...failedPaths]) if (isUnder(key, path)) failedPaths.delete(key);
    },

    keepUnsavedText: (path, text) => void unsavedTexts.set(path, text),
    unsavedText: (path) => unsavedTexts.get(path),
    dropUnsavedText: (path) => void unsavedTexts.delete(path),

    registerFlusher(flush) {
      // Each registration is its own entry, so one editor registering twice unregisters cleanly.
      const entry = () => flush();
      flushers.add(entry);
      return () => void flushers.delete(entry);
    },

    async flushAllWrites() {
      await Promise.allSettled(
        [...flushers].map(async (flush) => {
          await flush();
        }),
      );
      await Promise.all([...writeChains.values()]);
      return failedPaths.size === 0 && unsavedTexts.size === 0;
    },

    closeWriteGate(limitMs = WRITE_GATE_LIMIT_MS) {
      let open!: () => void;
      const gate: Gate = { opened: new Promise<void>((resolve) => (open = resolve)) };
      writeGate = gate;
      let timer: ReturnType<typeof setTimeout> | undefined;
      const release = () => {
        if (timer !== undefined) clearTimeout(timer);
        timer = undefined;
        open();
        if (writeGate === gate) writeGate = null;
      };
      timer = setTimeout(release, limitMs);
      return release;
    },
  };
}

// ---- This window's registry ----

const registry = createWriteRegistry();

/** This window's registry, for code that hands it on (the window services). */
export const windowWrites: WriteRegistry = registry;

export const queueWrite = registry.queueWrite;
export const waitForPath = registry.waitForPath;
export const waitForFolder = registry.waitForFolder;
export const settledWriteCount = registry.settledWriteCount;
export const pathGeneration = registry.pathGeneration;
export const invalidatePath = registry.invalidatePath;
export const keepUnsavedText = registry.keepUnsavedText;
export const unsavedText = registry.unsavedText;
export const dropUnsavedText = registry.dropUnsavedText;
export const registerFlusher = registry.registerFlusher;
export const flushAllWrites = registry.flushAllWrites;
export const closeWriteGate = registry.closeWriteGate;
