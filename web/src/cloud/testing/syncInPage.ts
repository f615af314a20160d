// For end-to-end tests: the sync engine with a store over the program's
// desktop repository and a supabase-js client, built into a script the test
// injects into the program's page. Besides the pieces, whole steps a test
// drives: one round as the cycle runs it, a pull that can be held at a page
// file operation of its apply (so the program can be killed there), the
// test's part of the knowledge base, and putting a base and the sync state back.
import { createClient } from '@supabase/supabase-js';

import type { KnowledgeBaseBackup } from '../../model/types';
import { createAppStore } from '../../store/appStore';
import { DesktopRepository } from '../../store/desktop/repository';
import { hostPlatform, type RepositoryFs } from '../../store/desktop/platform';
import { canonicalBackup, exportBackup } from '../backup';
import { firstShardPush, pullAndApply, pushWithRetries } from '../engine';
import { shardSyncContext, storeSyncContext } from '../shardContext';

export { createClient, createAppStore, DesktopRepository, firstShardPush, pushWithRetries, shardSyncContext, storeSyncContext };

interface Account {
  url: string;
  anonKey: string;
  email: string;
  password: string;
}

/** State of the held pull, for the test to poll. */
interface PullWatch {
  /** Milliseconds since 1970 when the apply began and ended. */
  applyStarted: number | null;
  applyEnded: number | null;
  /** Page file operations of the apply so far, and whether the one it is held at was reached. */
  operations: number;
  held: boolean;
  /** "applied", "unchanged", "no-head" or "error: " and the message, once it ended. */
  ended: string | null;
}

declare global {
  interface Window {
    zemroPull?: PullWatch;
    zemroSyncClients?: Map<string, Promise<SignedClient>>;
  }
}

interface SignedClient {
  client: ReturnType<typeof createClient>;
  userId: string;
}

/**
 * The page's client signed in to the account, once per page as the program
 * signs in: a sign-in every round would run into the service's limit of
 * sign-ins from one address within a long test.
 */
function signedClient(account: Account): Promise<SignedClient> {
  const clients = (window.zemroSyncClients ??= new Map());
  const key = `${account.url} ${account.email}`;
  let signing = clients.get(key);
  if (!signing) {
    signing = (async () => {
      const client = createClient(account.url, account.anonKey, { auth: { persistSession: false, autoRefreshToken: true } });
      const signed = await client.auth.signInWithPassword({ email: account.email, password: account.password });
      if (signed.error) throw new Error(signed.error.message);
      return { client, userId: signed.data.user.id };
    })();
    clients.set(key, signing);
    signing.catch(() => clients.delete(key));
  }
  return signing;
}

/** A store over a fresh desktop repository, loaded, and the engine's contexts for the account. */
async function openDevice(account: Account, repo = new DesktopRepository()) {
  const store = createAppStore({ repository: () => repo });
  await store.getState().hydrate();
  await store.getState().settleWrites();
  const { client, userId } = await signedClient(account);
  const shard = shardSyncContext({ account: userId, client, appStore: store, repository: () => repo });
  const ctx = storeSyncContext(store, () => repo, shard.state);
  return { repo, store, shard, ctx };
}

/** One sync round as the cycle runs it; answers the head's version after it. */
export async function syncRound(account: Account): Promise<number> {
  return roundOf(await openDevice(account));
}

async function roundOf({ shard, ctx }: Awaited<ReturnType<typeof openDevice>>): Promise<number> {
  const head = await shard.store.readHead(shard.account);
  if (head) await pushWithRetries(ctx, shard, head);
  else await firstShardPush(ctx, shard);
  shard.reclaim.dispose();
  const after = await shard.store.readHead(shard.account);
  if (!after) throw new Error('no head after the round');
  return after.version;
}

async function pullOf({ shard, ctx }: Awaited<ReturnType<typeof openDevice>>): Promise<number> {
  await pullAndApply(ctx, shard);
  shard.reclaim.dispose();
  const after = await shard.store.readHead(shard.account);
  if (!after) throw new Error('no head after the pull');
  return after.version;
}

/**
 * Bodies and quiz prompts typed into pages, as the page screen's editors store them; chapters added to the
 * active volume and pages moved into a chapter, as the contents page does it.
 */
interface Typed {
  bodies?: Record<string, string>;
  prompts?: Record<string, string>;
  newChapters?: string[];
  /** Chapter paths by page id. */
  moves?: Record<string, string>;
}

/** Where a typing round stands, for a test that kills the program at its bookkeeping point. */
interface TypingWatch {
  /** The apply is done and what was typed has reached the database; the round goes no further. */
  killPoint: boolean;
}

declare global {
  interface Window {
    zemroTyping?: TypingWatch;
  }
}

/** The repository calls through which the store writes an edit (the apply writes through its batch). */
const STORE_WRITES = ['upsertNode', 'replaceNodeQuizzes', 'upsertTree', 'putTombstone'] as const;

/** Holds the store's writes back until released: an edit made meanwhile has not reached the database. */
function holdStoreWrites(repo: DesktopRepository): () => void {
  let release!: () => void;
  const gate = new Promise<void>((resolve) => (release = resolve));
  const calls = repo as unknown as Record<string, (...args: unknown[]) => Promise<unknown>>;
  const originals = STORE_WRITES.map((name) => [name, calls[name]] as const);
  for (const [name, original] of originals) {
    calls[name] = async (...args: unknown[]) => {
      await gate;
      return original.apply(repo, args);
    };
  }
  return () => {
    for (const [name, original] of originals) calls[name] = original;
    release();
  };
}

/**
 * One sync round in which the pages are typed on through the same store while
 * the apply of its pull runs: as the apply begins ("start"), as it begins with
 * the store's writes held back until it has read its rows ("pending"), or
 * while its batch is being written ("batch"); answers the head's version after
 * it. With `pullOnly` the round is a pull as the cycle runs one on its own,
 * with no push after it.
 */
export function syncRoundTyping(account: Account, at: TypingMoment, typed: Typed, pullOnly = false): Promise<number> {
  return typingRound(account, at, typed, false, pullOnly);
}

/**
 * The same round started without waiting for it, which stops for good at the
 * apply's bookkeeping point: once the apply is done and what was typed has
 * reached the database, before the round's bookkeeping after it.
 * `window.zemroTyping` tells when it got there, for the program to be killed.
 */
export function startRoundTypingToKill(account: Account, at: TypingMoment, typed: Typed): true {
  window.zemroTyping = { killPoint: false };
  void typingRound(account, at, typed, true).catch((error: unknown) => console.error('[test] the typing round failed', error));
  return true;
}

type TypingMoment = 'start' | 'pending' | 'batch';

async function typingRound(account: Account, at: TypingMoment, typed: Typed, kill: boolean, pullOnly = false): Promise<number> {
  const device = await openDevice(account);
  const { store, repo, ctx } = device;
  const bodies = Object.entries(typed.bodies ?? {});
  const prompts = Object.entries(typed.prompts ?? {});
  const chapters = typed.newChapters ?? [];
  const moves = Object.entries(typed.moves ?? {});
  await store.getState().ensureBodies(bodies.map(([id]) => id));
  const edits: Promise<unknown>[] = [];
  let moved = false;
  const shown = () =>
    bodies.every(([id, body]) => store.getState().nodes.some((page) => page.id === id && page.bodyMd === body)) &&
    prompts.every(([id, prompt]) => store.getState().quizzes.some((quiz) => quiz.id === id && quiz.prompt === prompt)) &&
    chapters.every((path) => store.getState().trees.some((volume) => volume.emptyCategories?.includes(path))) &&
    (moved || moves.length === 0);
  // Starts the edits; a write of a row the batch holds waits for the batch, so only the edits in memory are waited for.
  const type = async () => {
    for (const [id, body] of bodies) edits.push(store.getState().updateBody(id, body));
    for (const [id, prompt] of prompts) {
      const quiz = store.getState().quizzes.find((entry) => entry.id === id);
      if (!quiz) throw new Error(`no quiz ${id}`);
      edits.push(store.getState().updateQuiz({ ...quiz, prompt }));
    }
    for (const path of chapters) edits.push(store.getState().createEmptyCategory(path));
    for (const [id, path] of moves) store.getState().moveNode(id, path, { kind: 'end' });
    moved = true;
    for (let tries = 0; !shown(); tries++) {
      if (tries > 500) throw new Error('the typed text never reached the store');
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
  };
  let applying = false;
  const write = repo.writeBatch.bind(repo);
  repo.writeBatch = async (batch) => {
    if (applying && at === 'batch') {
      applying = false;
      await type();
    }
    return write(batch);
  };
  // Lets the store's held writes go; the apply's end does too, should it read no rows.
  let release = () => {};
  const apply = ctx.apply;
  ctx.apply = async (...args) => {
    ctx.apply = apply;
    if (at === 'start') await type();
    if (at === 'pending') {
      release = holdStoreWrites(repo);
      // An apply that waits for the writes queued before it reads nothing until they land: they go a moment later.
      setTimeout(() => release(), 1000);
      const read = repo.loadRowsById.bind(repo);
      repo.loadRowsById = async (request) => {
        repo.loadRowsById = read;
        try {
          return await read(request);
        } finally {
          release();
        }
      };
      await type();
    }
    applying = true;
    const answer = await apply(...args).finally(() => release());
    if (kill) {
      await Promise.all(edits);
      await store.getState().settleWrites();
      window.zemroTyping = { killPoint: true };
      return new Promise<never>(() => {});
    }
    return answer;
  };
  const version = pullOnly ? await pullOf(device) : await roundOf(device);
  await Promise.all(edits);
  await store.getState().settleWrites();
  if (!shown()) throw new Error('the typed text is not in the store after the round');
  return version;
}

/**
 * Starts a pull without waiting for it. With `holdAt`, the page file operation
 * of its apply of that number (writes, moves and removals counted from 1)
 * never ends; `window.zemroPull` tells how far it got.
 */
export async function startPull(account: Account, holdAt: number | null): Promise<true> {
  const watch: PullWatch = { applyStarted: null, applyEnded: null, operations: 0, held: false, ended: null };
  window.zemroPull = watch;
  const fs = hostPlatform.fs;
  const counted =
    (run: (...args: never[]) => Promise<void>) =>
    async (...args: never[]): Promise<void> => {
      if (watch.applyStarted !== null && ++watch.operations >= (holdAt ?? Infinity)) {
        watch.held = true;
        await new Promise(() => {});
      }
      return run(...args);
    };
  const held: RepositoryFs = {
    ...fs,
    writeTextFile: counted(fs.writeTextFile as (...args: never[]) => Promise<void>),
    rename: counted(fs.rename as (...args: never[]) => Promise<void>),
    remove: counted(fs.remove as (...args: never[]) => Promise<void>),
  };
  const none = undefined;
  const repo = new DesktopRepository(none, none, none, none, none, none, none, { fs: held });
  const { shard, ctx } = await openDevice(account, repo);
  const apply = ctx.apply;
  ctx.apply = async (merged, base, sync) => {
    watch.applyStarted = Date.now();
    const answer = await apply(merged, base, sync);
    watch.applyEnded = Date.now();
    return answer;
  };
  void pullAndApply(ctx, shard).then(
    (result) => (watch.ended = result),
    (error: unknown) => (watch.ended = `error: ${error instanceof Error ? error.message : String(error)}`),
  );
  return true;
}

/** The records of the knowledge base whose ids (or whose page's id) match the pattern, in canonical form, as JSON text. */
export async function knowledgeBaseText(pattern: string): Promise<string> {
  const match = new RegExp(pattern);
  const kb = canonicalBackup(await exportBackup(new DesktopRepository()));
  const ours = <T extends { id?: string; nodeId?: string }>(list: readonly T[] | undefined) =>
    (list ?? []).filter((record) => match.test(record.id ?? '') || match.test(record.nodeId ?? ''));
  return JSON.stringify({
    nodes: ours(kb.nodes),
    trees: ours(kb.trees),
    sources: ours(kb.sources),
    quizzes: ours(kb.quizzes),
    reviewLog: ours(kb.reviewLog),
    tombstones: ours(kb.tombstones),
    translations: ours(kb.translations),
    annotations: ours(kb.annotations),
  });
}

/** What `editInStore` changes, each as the page screen or the volume page does it. */
interface StoreEdits {
  /** Page bodies by page id. */
  bodies?: Record<string, string>;
  /** Quiz prompts by quiz id. */
  prompts?: Record<string, string>;
  /** Page titles by page id. */
  titles?: Record<string, string>;
  /** Chapters of the active volume renamed: path → new name. */
  chapters?: Record<string, string>;
  /** Chapters added to the active volume. */
  newChapters?: string[];
  /** Volume names by volume id. */
  volumes?: Record<string, string>;
}

/** Edits through a store over the page's desktop repository. */
export async function editInStore({ bodies = {}, prompts = {}, titles = {}, chapters = {}, newChapters = [], volumes = {} }: StoreEdits): Promise<true> {
  const repo = new DesktopRepository();
  const store = createAppStore({ repository: () => repo });
  await store.getState().hydrate();
  await store.getState().ensureBodies(Object.keys(bodies));
  for (const [id, body] of Object.entries(bodies)) await store.getState().updateBody(id, body);
  for (const [id, prompt] of Object.entries(prompts)) {
    const quiz = store.getState().quizzes.find((entry) => entry.id === id);
    if (!quiz) throw new Error(`no quiz ${id}`);
    await store.getState().updateQuiz({ ...quiz, prompt });
  }
  for (const [id, title] of Object.entries(titles)) await store.getState().renameNode(id, title);
  for (const [path, name] of Object.entries(chapters)) {
    const answer = await store.getState().renameCategory(path, name);
    if (answer !== 'ok') throw new Error(`chapter ${path} not renamed: ${answer}`);
  }
  for (const path of newChapters) await store.getState().createEmptyCategory(path);
  for (const [id, name] of Object.entries(volumes)) await store.getState().renameTree(id, name);
  await store.getState().settleWrites();
  return true;
}

/** The whole knowledge base as its backup text. */
export async function backupText(): Promise<string> {
  return JSON.stringify(await exportBackup(new DesktopRepository()));
}

/** Replaces the whole knowledge base with the backup text, as a restore does. */
export async function replaceBase(text: string): Promise<true> {
  await new DesktopRepository().replaceKnowledgeBase(JSON.parse(text) as KnowledgeBaseBackup);
  return true;
}

/** The page's sync keys in local storage ("zemro." and more), for putting them back later. */
export function syncKeys(): Record<string, string> {
  const keys: Record<string, string> = {};
  for (let i = 0; i < localStorage.length; i++) {
    const key = localStorage.key(i);
    if (key !== null && key.startsWith('zemro.')) keys[key] = localStorage.getItem(key) ?? '';
  }
  return keys;
}

/** Puts the sync keys back as they were: those not among them go. */
export function restoreSyncKeys(keys: Record<string, string>): true {
  for (const key of Object.keys(syncKeys())) if (!(key in keys)) localStorage.removeItem(key);
  for (const [key, value] of Object.entries(keys)) localStorage.setItem(key, value);
  return true;
}
