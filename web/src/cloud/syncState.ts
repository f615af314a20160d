// What the sync remembers per account between rounds, in the window's local
// storage: the head this device last agreed with, the parts that must be
// pushed again, the last finished sync, and the three marks of the older
// whole-base protocol. All of it goes through one small storage interface, so
// that tests give each simulated device a storage of its own.

import { readStored, storageKey, writeStored } from '../model/localStore';
import type { KnowledgeBaseBackup, Volume } from '../model/types';
import type { SyncAgreement, SyncBaseRecord, SyncBookkeeping } from '../store/repository';
import { parseSyncHead, type SyncHead } from './head';
import { GLOBAL_PART_NAME, parsePartName, shardPartName } from './parts';

/**
 * Where the known head and the re-push list are kept with the rows they stand
 * for (the local database). `load` answers undefined when the store keeps
 * none, null when it keeps nothing for the account; `loadBase` the kept
 * extracts of the agreed copy's parts with these names.
 */
export interface DurableSyncStore {
  load(account: string): Promise<SyncAgreement | null | undefined>;
  save(entry: SyncBookkeeping): Promise<void>;
  loadBase(parts: readonly string[]): Promise<SyncBaseRecord[]>;
}

/** Text by key; a value of null removes the key. Never throws. */
export interface SyncStorage {
  get(key: string): string | null;
  set(key: string, value: string | null): void;
}

/** The window's local storage. */
export const windowSyncStorage: SyncStorage = {
  get: readStored,
  set: (key, value) => void writeStored(key, value),
};

/** A storage in memory, as a second device has its own. */
export function memorySyncStorage(): SyncStorage & { entries: Map<string, string> } {
  const entries = new Map<string, string>();
  return {
    entries,
    get: (key) => entries.get(key) ?? null,
    set: (key, value) => void (value === null ? entries.delete(key) : entries.set(key, value)),
  };
}

/** Set once the durable store has held the account's head on this device. */
const HELD_KEY = 'kbHeadHeld';

const headText = (head: SyncHead) => JSON.stringify({ version: head.version, activeTreeId: head.activeTreeId, parts: head.parts });

const accountKey = (name: string, account: string) => `${storageKey(name)}.${account}`;

function parsed(text: string | null): unknown {
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

/**
 * Whether the agreed copy's kept extracts are those of `head`: the global
 * part's at its hash, and no part's at another. A data folder put back from an
 * older copy keeps the extracts of an older head for what changed since.
 */
async function baseStandsFor(durable: DurableSyncStore, head: SyncHead): Promise<boolean> {
  const hashes = new Map([[GLOBAL_PART_NAME, head.parts.global]]);
  for (const [volume, entry] of Object.entries(head.parts.volumes)) entry.shards.forEach((hash, k) => hashes.set(shardPartName(volume, k), hash));
  const rows = await durable.loadBase([...hashes.keys()]);
  return rows.some((row) => row.part === GLOBAL_PART_NAME) && rows.every((row) => hashes.get(row.part) === row.hash);
}

/** Pages by id with every record of theirs, and volume records by id, as a merge left them. */
export type PagesLeftOut = { ids: ReadonlySet<string>; volumes: ReadonlySet<string>; trees: Volume[] } & Pick<
  KnowledgeBaseBackup,
  'nodes' | 'quizzes' | 'reviewLog' | 'translations' | 'annotations'
>;

export interface PushedMark {
  version: number;
  localHash: string;
  localLen: number;
}

export interface PullMark extends PushedMark {
  blobTag: string;
}

/**
 * A view of a storage whose writes stop once `dropWrites` answers true: a
 * round the queue gave up waiting for keeps running, but must not overwrite
 * the bookkeeping of the rounds after it.
 */
export function fencedSyncStorage(storage: SyncStorage, dropWrites: () => boolean): SyncStorage {
  return {
    get: (key) => storage.get(key),
    set: (key, value) => {
      if (!dropWrites()) storage.set(key, value);
    },
  };
}

/** A durable store whose writes stop once `dropWrites` answers true, as the fenced storage's do. */
export function fencedDurableStore(durable: DurableSyncStore, dropWrites: () => boolean): DurableSyncStore {
  return {
    load: (account) => durable.load(account),
    save: async (entry) => {
      if (!dropWrites()) await durable.save(entry);
    },
    loadBase: (parts) => durable.loadBase(parts),
  };
}

/**
 * The per-account keys of one account. The local storage keys are read
 * synchronously; where a durable store is given, it holds the known head and
 * the re-push list: `load` copies them over the storage's (which the web
 * engine writes lazily, so a crash can leave it a round behind the database).
 */
export class AccountSyncState {
  constructor(
    readonly storage: SyncStorage,
    readonly account: string,
    readonly durable: DurableSyncStore | null = null,
  ) {}

  /**
   * Parts of the known head whose local copy is behind it (a shard of a page left out, the global part of a
   * volume record held), each with the hash whose agreed copy still counts; kept with the durable agreement only.
   */
  behind: Record<string, string> = {};

  /**
   * The pages behind those parts as the last pull of this state merged them
   * (their files could not be written, or a change to them was held), or
   * null when no pull here said so: kept in memory only, as a push pulls
   * first while parts are behind.
   */
  leftOut: PagesLeftOut | null = null;

  /** The rows of those pages as that pull found them: while they still are, the pages stand as it merged them. */
  leftOutFrom: PagesLeftOut | null = null;

  /**
   * Takes the durable head and re-push list over the storage's; without a kept
   * head there is none. A database that has never held this account's head
   * (kept by a build before it held any) leaves the storage's where the agreed
   * copy kept beside the rows stands for it, until it holds one: from then on
   * a missing row means the data folder was put back, and its rows stand for
   * no head the storage knows.
   */
  async load(): Promise<void> {
    if (!this.durable) return;
    const kept = await this.durable.load(this.account);
    if (kept === undefined) return;
    if (kept === null && this.storage.get(this.key(HELD_KEY)) === null) {
      const head = this.knownHead();
      if (head && !(await baseStandsFor(this.durable, head))) this.setKnownHead(null);
      return;
    }
    if (kept) this.markHeld();
    const before = this.agreement();
    const head = kept?.head ? this.parseHead(kept.head) : null;
    this.setKnownHead(head);
    if (kept) this.setRepushList(kept.repush);
    this.behind = head && kept ? { ...kept.behind } : {};
    // What a pull here left out still holds while the stored agreement is the one it made.
    if (before.head !== kept?.head || JSON.stringify(before.behind) !== JSON.stringify(this.behind)) this.forgetLeftOut();
  }

  private forgetLeftOut(): void {
    this.leftOut = null;
    this.leftOutFrom = null;
  }

  /**
   * The head to pull against: the known head with each part that is behind
   * named by the hash its local copy still stands for, so that the part is
   * pulled and merged again.
   */
  pullFrom(): SyncHead | null {
    const known = this.knownHead();
    if (!known || Object.keys(this.behind).length === 0) return known;
    const volumes = { ...known.parts.volumes };
    let global = known.parts.global;
    for (const [name, hash] of Object.entries(this.behind)) {
      if (name === GLOBAL_PART_NAME) global = hash;
      const part = parsePartName(name);
      if (part?.kind !== 'shard' || !Object.hasOwn(volumes, part.volume) || part.k >= volumes[part.volume].K) continue;
      const entry = volumes[part.volume];
      volumes[part.volume] = { ...entry, shards: entry.shards.map((old, k) => (k === part.k ? hash : old)) };
    }
    return { ...known, parts: { ...known.parts, global, volumes } };
  }

  /** The agreement as it stands now, or with `head` as the known head, to be written to the durable store (then `markHeld`). */
  agreement(head: SyncHead | null = this.knownHead()): SyncAgreement {
    return { account: this.account, head: head ? headText(head) : null, repush: this.repushList(), behind: { ...this.behind } };
  }

  /** Stores the agreement as it stands now with the rest of `entry`, in one transaction; nothing without a durable store. */
  async save(entry: Omit<SyncBookkeeping, 'agreement'> = {}): Promise<void> {
    if (!this.durable) return;
    await this.durable.save({ ...entry, agreement: this.agreement() });
    this.markHeld();
  }

  /** Notes that the durable store holds this account's head: only once a write of it has landed. */
  markHeld(): void {
    if (this.storage.get(this.key(HELD_KEY)) === null) this.storage.set(this.key(HELD_KEY), '1');
  }

  private parseHead(text: string): SyncHead | null {
    const value = parsed(text) as { version?: unknown; activeTreeId?: unknown; parts?: unknown } | undefined;
    if (!value || typeof value !== 'object') return null;
    try {
      return parseSyncHead(this.account, { version: value.version, active_tree_id: value.activeTreeId ?? null, parts: value.parts });
    } catch {
      return null;
    }
  }

  private key(name: string): string {
    return accountKey(name, this.account);
  }

  /** The head this device last agreed with; a text that fails the head checks counts as none. */
  knownHead(): SyncHead | null {
    const text = this.storage.get(this.key('kbHead'));
    return text === null ? null : this.parseHead(text);
  }

  setKnownHead(head: SyncHead | null): void {
    this.storage.set(this.key('kbHead'), head ? headText(head) : null);
    if (!head) {
      this.behind = {};
      this.forgetLeftOut();
    }
  }

  /** Part names to push even though no change mark names them; unreadable content counts as none. */
  repushList(): string[] {
    const value = parsed(this.storage.get(this.key('kbRepush')));
    return Array.isArray(value) ? [...new Set(value.filter((name): name is string => typeof name === 'string'))] : [];
  }

  setRepushList(names: readonly string[]): void {
    const unique = [...new Set(names)];
    this.storage.set(this.key('kbRepush'), unique.length > 0 ? JSON.stringify(unique) : null);
  }

  addRepush(names: Iterable<string>): void {
    this.setRepushList([...this.repushList(), ...names]);
  }

  removeRepush(names: Iterable<string>): void {
    const done = new Set(names);
    this.setRepushList(this.repushList().filter((name) => !done.has(name)));
  }

  lastSyncedAt(): string | null {
    const value = this.storage.get(this.key('lastSyncedAt'));
    return value ? value : null;
  }

  setLastSyncedAt(at: string): void {
    this.storage.set(this.key('lastSyncedAt'), at);
  }

  /** The hash of the last whole base uploaded or found equal in the cloud; empty when unknown. */
  lastBackupHash(): string {
    return this.storage.get(this.key('lastBackupHash')) ?? '';
  }

  setLastBackupHash(hash: string): void {
    this.storage.set(this.key('lastBackupHash'), hash);
  }

  /** The version row and local snapshot after which nothing was left to push; a mark lacking a field counts as none. */
  pushedMark(): PushedMark | null {
    const value = parsed(this.storage.get(this.key('pushedMark'))) as Partial<PushedMark> | undefined;
    if (!value || typeof value !== 'object') return null;
    const { version, localHash, localLen } = value;
    return typeof version === 'number' && typeof localHash === 'string' && typeof localLen === 'number' ? { version, localHash, localLen } : null;
  }

  setPushedMark(mark: PushedMark | null): void {
    this.storage.set(this.key('pushedMark'), mark ? JSON.stringify(mark) : null);
  }

  /** The version row, blob tag and local snapshot right after a whole-base pull; a mark lacking a field counts as none. */
  pullMark(): PullMark | null {
    const value = parsed(this.storage.get(this.key('pullMark'))) as Partial<PullMark> | undefined;
    if (!value || typeof value !== 'object') return null;
    const { version, blobTag, localHash, localLen } = value;
    const whole = typeof version === 'number' && typeof blobTag === 'string' && blobTag !== '' && typeof localHash === 'string' && typeof localLen === 'number';
    return whole ? { version, blobTag, localHash, localLen } : null;
  }

  setPullMark(mark: PullMark | null): void {
    this.storage.set(this.key('pullMark'), mark ? JSON.stringify(mark) : null);
  }

  /** The whole-base protocol's marks: the pushed hash emptied, the pushed and pull marks removed. */
  clearLegacyMarks(): void {
    this.storage.set(this.key('lastBackupHash'), '');
    this.storage.set(this.key('pushedMark'), null);
    this.storage.set(this.key('pullMark'), null);
  }
}
