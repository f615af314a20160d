// A cloud store in memory for unit tests of the engine's own rules (repeats,
// re-reads): objects by name, one head moved by compare-and-set, and a hook
// that answers a commit with a refusal of the test's choosing. What the real
// service does is checked against the real service in the cloud tests.

import type { CloudStore, CommitRequest } from '../cloudStore';
import type { SyncHead } from '../head';
import { cloudErrorFrom } from '../syncErrors';

export interface MemoryCloudStore extends CloudStore {
  objects: Map<string, Uint8Array>;
  head: SyncHead | null;
  account: string;
  /** Refuses the next commits with these service codes, one each, before any is run. */
  refuseCommits: string[];
  /** Runs before a download; may change the objects or the head. */
  beforeDownload: ((name: string) => void) | null;
  commits: CommitRequest[];
}

export function memoryCloudStore(account: string): MemoryCloudStore {
  const store: MemoryCloudStore = {
    objects: new Map(),
    head: null,
    account,
    refuseCommits: [],
    beforeDownload: null,
    commits: [],
    signedInAccount: async () => store.account,
    async upload(name, bytes) {
      if (store.objects.has(name)) return 'exists';
      store.objects.set(name, bytes);
      return 'created';
    },
    async download(name) {
      store.beforeDownload?.(name);
      return store.objects.get(name) ?? null;
    },
    prepareDownloads: async () => {},
    list: async () => [],
    async remove(names) {
      for (const name of names) store.objects.delete(name);
    },
    readHead: async () => store.head,
    async commit(request) {
      store.commits.push(request);
      const refusal = store.refuseCommits.shift();
      if (refusal) throw cloudErrorFrom('kb_commit: ', { message: `refused (${refusal})`, code: refusal });
      const version = store.head?.version ?? 0;
      if (version !== request.baseVersion) return { ok: false, version };
      store.head = { uid: account, version: version + 1, activeTreeId: request.activeTreeId, parts: request.parts };
      return { ok: true, version: version + 1, bytesUsed: 0, outlineWritten: request.outline !== null };
    },
  };
  return store;
}
