// The inbox: messages waiting for the user from the local agent inbox, the
// cloud inbox of the signed-in account and the starter message. A pull puts
// them together, drops what was already applied, lets the newest proposal for
// a page field win, and imports new messages by itself when review is off.
// Every message is resolved, rewritten or reopened where it lives, which
// follows from its id.

import i18n from 'i18next';
import {
  applySupersedePlan,
  envelopeType,
  isFromEarlierVolume,
  itemTitle,
  planSupersede,
  readIngestEnvelope,
  type ChangeEnvelope,
  type InboxItem,
  type SupersedePlan,
} from '../../model/change';
import {
  claimAutoImport,
  dropConsumedOps,
  forgetReopened,
  listReopened,
  pruneConsumedOps,
  pruneKeptInInbox,
  pruneResolveIntents,
  readKeptInInbox,
  readResolveIntent,
  releaseAutoImport,
  rememberReopened,
  setInboxScope,
  staleAutoImportClaims,
} from '../../model/changeInbox';
import { getDesktopBridge } from '../../shell/bridge';
import { inboxCloudClient } from '../inbox/cloud';
import { checkEnvelope, refusalReason } from '../inbox/payload';
import {
  LOCAL_AGENT_PREFIX,
  LOCAL_PREFIX,
  STARTER_ITEM_ID,
  type AutoImportNotice,
  type AutoImportReason,
  type CloudInboxRow,
  type InboxBridge,
  type InboxCloudClient,
  type InboxHome,
  type InboxSlice,
  type SetAsideMessage,
} from '../inbox/types';
import { offersStarterItem, STARTER_INBOX_KEY, starterInboxItem } from '../starter/onboarding';
import type { StoreContext } from './context';
import { clampChapterPath } from '../../model/chapterPath';
import { IngestRefusedError } from './errors';
import { isPlainObject, sameJson } from '../../model/values';
import { writeStored } from '../../model/localStore';

export type { InboxSlice } from '../inbox/types';

export const PULL_TIMEOUT_MS = 20_000;
/** Remote supersedes and rewrites still open after this are left for the next pull. */
export const REMOTE_WRITE_WINDOW_MS = 1_500;
/** Resolve attempts per fully applied message in one run of the program. */
export const MAX_RESOLVE_ATTEMPTS = 3;

/** The starter message's time: when this front end started. */
const FRONT_END_STARTED = new Date().toISOString();

export function inboxHome(id: string): InboxHome {
  if (id === STARTER_ITEM_ID) return 'starter';
  if (id.startsWith(LOCAL_AGENT_PREFIX)) return 'agent';
  return 'cloud';
}

export const isLocalInboxId = (id: string): boolean => id.startsWith(LOCAL_PREFIX);

/** "consumed" also when storage cannot be read: better no starter message than one offered twice. */
function readStarterSetting(): string | null {
  try {
    return localStorage.getItem(STARTER_INBOX_KEY);
  } catch {
    return 'consumed';
  }
}

function writeStarterSetting(value: string | null): void {
  // Without storage the setting reads as consumed anyway.
  writeStored(STARTER_INBOX_KEY, value);
}

function desktop() {
  const bridge = getDesktopBridge();
  return {
    inbox: (bridge?.inbox ?? null) as InboxBridge | null,
    reviewSetting: bridge?.reviewSetting ?? null,
    secondary: bridge?.secondaryWindow === true,
  };
}

function rowItem(row: CloudInboxRow): InboxItem {
  const item: InboxItem = {
    id: String(row.id),
    source: typeof row.source === 'string' ? row.source : '',
    createdAt: String(row.created_at ?? ''),
    payload: row.payload as ChangeEnvelope,
  };
  if (isPlainObject(row.original_payload)) item.originalPayload = row.original_payload as unknown as ChangeEnvelope;
  if (row.consumed_at) item.handledBefore = true;
  return item;
}

const timeOf = (item: Pick<InboxItem, 'createdAt'>): number => Date.parse(item.createdAt);

/** Oldest first; equal times by id. */
function oldestFirst(a: InboxItem, b: InboxItem): number {
  const d = (timeOf(a) || 0) - (timeOf(b) || 0);
  return d !== 0 ? d : a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
}

/** Settles with whether the write succeeded, giving up (and aborting it) after the window. */
async function withinWindow(run: (signal: AbortSignal) => Promise<void>, outer: AbortSignal): Promise<boolean> {
  const controller = new AbortController();
  const stop = () => controller.abort();
  outer.addEventListener('abort', stop);
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<boolean>((resolve) => {
    timer = setTimeout(() => {
      controller.abort();
      resolve(false);
    }, REMOTE_WRITE_WINDOW_MS);
  });
  try {
    return await Promise.race([
      run(controller.signal).then(
        () => !controller.signal.aborted,
        () => false,
      ),
      late,
    ]);
  } finally {
    clearTimeout(timer);
    outer.removeEventListener('abort', stop);
  }
}

/** What the inbox reads of an apply result. */
interface ApplyView {
  outcome?: string;
  lockedBodyPages?: string[];
  lockedBodyRetryable?: boolean;
}
type ApplyChangeset = (item: InboxItem) => Promise<ApplyView>;

type ImportResult = { ok: true; lockedPages: string[] } | { ok: false; reason: AutoImportReason; lockedPages: string[] };

export function createInboxSlice(ctx: StoreContext): InboxSlice {
  const { get, set } = ctx;
  let running: Promise<void> | null = null;
  /** Failed resolves per fully applied message in this run. */
  const failures = new Map<string, number>();
  let cloudImportRunning = false;
  let localImportRunning = false;
  /** Raised by a change of account, so that a pull of the old account changes nothing. */
  let account = 0;
  /** The account whose ledgers are in use. */
  let scopeUser: string | null = null;

  const language = () => (typeof i18n.language === 'string' && i18n.language ? i18n.language : 'en');

  function checked(items: readonly InboxItem[], setAside: SetAsideMessage[]): InboxItem[] {
    const out: InboxItem[] = [];
    for (const item of items) {
      try {
        checkEnvelope(item.payload);
        out.push(item);
      } catch (error) {
        const reason = refusalReason(error);
        console.warn(`[inbox] message ${item.id} set aside: ${reason}`);
        setAside.push({ id: item.id, source: item.source, reason });
      }
    }
    return out;
  }

  function starterMessage(signedIn: boolean): InboxItem | null {
    const state = get();
    const offered = offersStarterItem({
      starterInbox: readStarterSetting(),
      livePages: state.nodes,
      pageIds: [...state.nodes, ...state.trashedNodes].map((page) => page.id),
      signedIn,
      cloudSyncSettled: state.cloudSyncSettled,
      language: language(),
    });
    return offered ? starterInboxItem(language(), FRONT_END_STARTED) : null;
  }

  function underReview(id: string): boolean {
    const state = get();
    if (state.pendingChangeset?.item.id === id) return true;
    if (state.pendingImport?.item.id === id || state.pendingTranslation?.item.id === id) return true;
    const review = state.pendingReview;
    return isPlainObject(review) && review.inboxId === id;
  }

  /** Marks a listed message as handled before, adding it at the front when it is missing. */
  function markHandled(item: InboxItem): void {
    set((s) => {
      const at = s.inboxItems.findIndex((i) => i.id === item.id);
      if (at < 0) return { inboxItems: [{ ...item, handledBefore: true }, ...s.inboxItems] };
      const inboxItems = [...s.inboxItems];
      inboxItems[at] = { ...inboxItems[at], handledBefore: true };
      return { inboxItems };
    });
  }

  const dropFromList = (id: string) => set((s) => ({ inboxItems: s.inboxItems.filter((i) => i.id !== id) }));

  function recordNotice(item: InboxItem, result: ImportResult): void {
    const title = itemTitle(item, '', '');
    set((s) => {
      if (result.ok) {
        const notices: AutoImportNotice[] =
          result.lockedPages.length > 0
            ? [...s.autoImportNotices, { id: item.id, title, held: false, lockedPages: result.lockedPages, reason: 'locked' }]
            : s.autoImportNotices;
        return { autoImportedCount: s.autoImportedCount + 1, autoImportNotices: notices };
      }
      const notice: AutoImportNotice = { id: item.id, title, held: true, lockedPages: result.lockedPages, reason: result.reason };
      return { autoImportNotices: [...s.autoImportNotices.filter((n) => n.id !== item.id), notice] };
    });
  }

  /** Imports one message without review. */
  async function importOne(item: InboxItem, client: InboxCloudClient): Promise<ImportResult> {
    const state = get();
    if (isFromEarlierVolume(item, state.trees, state.activeTreeId)) return { ok: false, reason: 'volume', lockedPages: [] };
    try {
      const type = envelopeType(item.payload);
      if (type === 'changeset') {
        const result = (await (get().applyChangeset as unknown as ApplyChangeset)(item)) ?? {};
        const locked = result.lockedBodyPages ?? [];
        if (result.lockedBodyRetryable) return { ok: false, reason: 'locked', lockedPages: locked };
        if (result.outcome === 'blocked' || result.outcome === 'nothing') {
          return { ok: false, reason: locked.length > 0 ? 'locked' : 'failed', lockedPages: locked };
        }
        return { ok: true, lockedPages: locked };
      }
      const payload = item.payload as unknown as Record<string, unknown>;
      const { candidates, conversation } = readIngestEnvelope({
        nodes: payload.nodes,
        conversation: payload.conversation,
        trace: isLocalInboxId(item.id) ? payload.trace : undefined,
      });
      const clamped = candidates.map((c) => ({ ...c, category_path: clampChapterPath(c.category_path) }));
      const result = await get().commitIngest(clamped, conversation, { overwriteUpdates: true, item });
      if (result.persisted.length === 0 && result.lockedPages.length > 0) return { ok: false, reason: 'locked', lockedPages: result.lockedPages };
      dropFromList(item.id);
      if (inboxHome(item.id) === 'cloud') client.requestInboxSync();
      return { ok: true, lockedPages: result.lockedPages };
    } catch (error) {
      if (error instanceof IngestRefusedError) return { ok: false, reason: 'full', lockedPages: [] };
      console.error('[inbox] automatic import failed; the message goes back to the inbox', error);
      return { ok: false, reason: 'failed', lockedPages: [] };
    }
  }

  /** Whether a message may import by itself: new since the switch, never handled, not a volume or a translation. */
  function eligible(item: InboxItem, sinceMs: number): boolean {
    const type = envelopeType(item.payload);
    return !item.handledBefore && type !== 'import' && type !== 'translation' && timeOf(item) > sinceMs;
  }

  function sinceMs(): number | null {
    const since = get().autoImportSince;
    if (!since) return null;
    const ms = Date.parse(since);
    return Number.isFinite(ms) ? ms : null;
  }

  function listedUnhandled(id: string): InboxItem | undefined {
    const item = get().inboxItems.find((i) => i.id === id);
    return item && !item.handledBefore ? item : undefined;
  }

  async function importCloud(): Promise<void> {
    if (cloudImportRunning) return;
    cloudImportRunning = true;
    try {
      const client = inboxCloudClient();
      for (const id of staleAutoImportClaims(ctx.now())) {
        const item = get().inboxItems.find((i) => i.id === id);
        if (item) {
          rememberReopened(item);
          markHandled(item);
        }
        await client.reopen(id).catch(() => {});
        releaseAutoImport(id);
      }
      const since = sinceMs();
      if (since === null) return;
      const queue = get()
        .inboxItems.filter((item) => inboxHome(item.id) === 'cloud' && eligible(item, since))
        .sort(oldestFirst);
      for (const next of queue) {
        if (sinceMs() === null) break;
        const item = listedUnhandled(next.id);
        if (!item || underReview(item.id)) continue;
        claimAutoImport(item.id, ctx.now());
        let taken: boolean;
        try {
          taken = await client.claim(item.id);
        } catch (error) {
          // The claim stays: after five minutes the message is given back.
          console.warn('[inbox] automatic import could not claim a message', error);
          continue;
        }
        if (!taken) {
          releaseAutoImport(item.id);
          dropFromList(item.id);
          continue;
        }
        const result = await importOne(item, client);
        if (result.ok) dropFromList(item.id);
        else {
          rememberReopened(item);
          await client.reopen(item.id).catch(() => {});
          markHandled(item);
        }
        recordNotice(item, result);
        releaseAutoImport(item.id);
      }
    } finally {
      cloudImportRunning = false;
    }
  }

  // Oldest first, like the cloud import: a newer change to a page must land last.
  async function importLocal(): Promise<void> {
    if (localImportRunning) return;
    localImportRunning = true;
    try {
      const inbox = desktop().inbox;
      const since = sinceMs();
      if (!inbox || since === null) return;
      const client = inboxCloudClient();
      const queue = get()
        .inboxItems.filter((item) => inboxHome(item.id) === 'agent' && eligible(item, since))
        .sort(oldestFirst);
      for (const next of queue) {
        if (sinceMs() === null) break;
        const item = listedUnhandled(next.id);
        if (!item || underReview(item.id)) continue;
        const result = await importOne(item, client);
        if (result.ok) {
          dropFromList(item.id);
          await inbox.resolve(item.id, 'merged').catch((error: unknown) => console.warn('[inbox] could not resolve an imported message', error));
        } else {
          await inbox.reopen(item.id).catch((error: unknown) => console.warn('[inbox] could not reopen a message', error));
          markHandled(item);
        }
        recordNotice(item, result);
      }
    } finally {
      localImportRunning = false;
    }
  }

  async function pull(signal: AbortSignal): Promise<void> {
    const { inbox, reviewSetting, secondary } = desktop();
    const client = inboxCloudClient();
    const setAside: SetAsideMessage[] = [];

    const userId = await client.userId();
    if (signal.aborted) return;
    if (userId !== scopeUser) get().switchInboxAccount(userId);
    const mine = account;
    const stale = () => signal.aborted || mine !== account;
    let local = checked(inbox?.items() ?? [], setAside);
    setAside.push(...(inbox?.setAside?.() ?? []));
    const starter = starterMessage(userId !== null);
    if (starter) local.push(starter);

    let cloud: InboxItem[] = [];
    let since: { value: string | null } | null = null;
    if (userId === null) {
      if (reviewSetting) since = { value: reviewSetting.get() || null };
    } else {
      const [rows, stored] = await Promise.all([
        client.pullPending(signal),
        client.readAutoImportSince(signal).then(
          (value) => ({ value }),
          () => null,
        ),
      ]);
      if (stale()) return;
      cloud = checked(rows.map(rowItem), setAside);
      since = stored;
    }
    if (since && since.value !== get().autoImportSince) {
      set(since.value === null ? { autoImportSince: null, autoImportNotices: [] } : { autoImportSince: since.value });
    }

    const pulledIds = new Set([...local, ...cloud, ...setAside].map((item) => item.id));
    // Ops already applied here leave their message; a message with none left is resolved below.
    const localLeft = dropConsumedOps(local);
    const cloudLeft = dropConsumedOps(cloud);
    local = localLeft.items;
    cloud = cloudLeft.items;
    const fullyApplied = [...localLeft.fullyConsumed, ...cloudLeft.fullyConsumed];

    // Reopened messages show until the pull holds them again.
    const reopened = listReopened();
    const waitingReopened = new Set<string>();
    for (const item of reopened) {
      if (pulledIds.has(item.id)) {
        forgetReopened(item.id);
        continue;
      }
      const home = inboxHome(item.id);
      if (home === 'cloud' && userId === null) continue;
      const [shown] = checked([item], setAside);
      if (!shown) continue;
      waitingReopened.add(item.id);
      const list = home === 'cloud' ? cloud : local;
      if (!list.some((i) => i.id === item.id)) list.unshift({ ...shown, handledBefore: true });
      void reopenWhereItLives(item.id).catch(() => {});
    }

    if (userId !== null) {
      let plan: SupersedePlan = { supersede: [], rewrite: [] };
      try {
        const state = get();
        const pages = state.nodes.filter((page) => page.treeId === state.activeTreeId);
        const protectedIds = reopened.map((item) => item.id);
        const reviewed = state.pendingChangeset?.item.id;
        if (reviewed) protectedIds.push(reviewed);
        plan = planSupersede(cloud, pages, protectedIds);
      } catch (error) {
        console.warn('[inbox] changeset supersede plan failed; inbox left as pulled', error);
      }
      const byId = new Map(cloud.map((item) => [item.id, item]));
      const [superseded, rewritten] = await Promise.all([
        Promise.all(plan.supersede.map((entry) => withinWindow((s) => client.supersede(entry.id, entry.by, s), signal))),
        Promise.all(
          plan.rewrite.map((entry) => {
            const item = byId.get(entry.id);
            const original = item && !item.originalPayload ? item.payload : undefined;
            return withinWindow((s) => client.rewritePayload(entry.id, entry.payload, original, s), signal);
          }),
        ),
      ]);
      if (stale()) return;
      cloud = applySupersedePlan(cloud, {
        supersede: plan.supersede.filter((_, i) => superseded[i]),
        rewrite: plan.rewrite.filter((_, i) => rewritten[i]),
      });
    }

    const listed = [...local, ...cloud];
    set({ inboxItems: listed, inboxSetAside: setAside });
    const reviewed = get().pendingChangeset;
    if (reviewed) {
      const now = listed.find((item) => item.id === reviewed.item.id);
      if (now && !sameJson(now.payload, reviewed.item.payload)) set({ pendingChangeset: { item: now } });
      else if (!now && !waitingReopened.has(reviewed.item.id)) set({ pendingChangeset: null });
    }

    // Imports go into a loaded knowledge base only.
    if (!secondary && get().hydrated && !get().hydrateError) {
      void get()
        .runAutoImport()
        .catch((error: unknown) => console.warn('[inbox] automatic import stopped', error));
    }

    await Promise.all(
      fullyApplied
        .filter((id) => (failures.get(id) ?? 0) < MAX_RESOLVE_ATTEMPTS)
        .map(async (id) => {
          try {
            await resolveWhereItLives(id, readResolveIntent(id));
            failures.delete(id);
          } catch (error) {
            failures.set(id, (failures.get(id) ?? 0) + 1);
            console.warn('[inbox] could not resolve a fully applied message; retried at the next pull', error);
          }
        }),
    );
    if (mine !== account) return;

    const keep = new Set([...pulledIds, ...listed.map((item) => item.id)]);
    for (const id of [...failures.keys()]) if (!keep.has(id)) failures.delete(id);
    // A secondary window never sees the local agent messages, so only the main window prunes the shared ledgers.
    if (!secondary) {
      pruneConsumedOps(keep);
      pruneResolveIntents(keep);
      pruneKeptInInbox(keep);
    }
    set({ keptInInbox: readKeptInInbox() });
  }

  async function resolveWhereItLives(id: string, status: 'merged' | 'discarded'): Promise<void> {
    switch (inboxHome(id)) {
      case 'starter':
        writeStarterSetting('consumed');
        return;
      case 'agent': {
        const inbox = desktop().inbox;
        if (!inbox) throw new Error('agent_inbox_unavailable');
        await inbox.resolve(id, status);
        return;
      }
      case 'cloud': {
        const client = inboxCloudClient();
        await client.setStatus(id, status);
        if (status === 'merged') client.requestInboxSync();
      }
    }
  }

  async function reopenWhereItLives(id: string): Promise<void> {
    switch (inboxHome(id)) {
      case 'starter':
        writeStarterSetting(null);
        return;
      case 'agent': {
        const inbox = desktop().inbox;
        if (!inbox) throw new Error('agent_inbox_unavailable');
        await inbox.reopen(id);
        return;
      }
      case 'cloud':
        await inboxCloudClient().reopen(id);
    }
  }

  return {
    inboxItems: [],
    autoImportSince: null,
    autoImportedCount: 0,
    autoImportNotices: [],
    keptInInbox: readKeptInInbox(),
    inboxSetAside: [],

    loadInbox() {
      if (running) return running;
      const controller = new AbortController();
      let timer: ReturnType<typeof setTimeout> | undefined;
      const timeout = new Promise<never>((_, reject) => {
        timer = setTimeout(() => {
          controller.abort();
          reject(new Error('inbox_pull_timeout'));
        }, PULL_TIMEOUT_MS);
      });
      const current: Promise<void> = Promise.race([pull(controller.signal), timeout]).finally(() => {
        clearTimeout(timer);
        if (running === current) running = null;
      });
      running = current;
      return current;
    },

    async setReviewBeforeImport(review) {
      let value: string | null = null;
      if (!review) {
        // Nothing already listed imports by itself.
        let from = ctx.now();
        for (const item of get().inboxItems) {
          const at = timeOf(item);
          if (Number.isFinite(at) && at > from) from = at;
        }
        value = new Date(from).toISOString();
      }
      const client = inboxCloudClient();
      const { reviewSetting } = desktop();
      if ((await client.userId()) !== null) await client.writeAutoImportSince(value);
      else if (reviewSetting) reviewSetting.set(value ?? '');
      else throw new Error('signin_required');
      set({ autoImportSince: value, autoImportedCount: 0, autoImportNotices: [] });
    },

    async resolveInboxItem(id, status) {
      await resolveWhereItLives(id, status);
      dropFromList(id);
      set((s) => (s.inboxSetAside.some((m) => m.id === id) ? { inboxSetAside: s.inboxSetAside.filter((m) => m.id !== id) } : {}));
    },

    async rewriteInboxPayload(id, payload, options = {}) {
      if (inboxHome(id) !== 'cloud') return;
      await inboxCloudClient().rewritePayload(id, payload, options.originalPayload, options.signal);
    },

    reopenInboxMessage: reopenWhereItLives,

    switchInboxAccount(userId) {
      if (userId === scopeUser) return;
      scopeUser = userId;
      setInboxScope(userId);
      account++;
      running = null;
      failures.clear();
      set({
        inboxItems: [],
        inboxSetAside: [],
        pendingReview: null,
        pendingChangeset: null,
        pendingImport: null,
        pendingTranslation: null,
        autoImportSince: null,
        autoImportedCount: 0,
        autoImportNotices: [],
        keptInInbox: readKeptInInbox(),
      });
    },

    async runAutoImport() {
      await Promise.all([importCloud(), importLocal()]);
    },
  };
}
