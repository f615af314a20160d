// Generated sync scenarios between simulated devices on one account of the
// real cloud service: a kind of edit made on device A and pushed, a kind of
// edit typed on device B at a moment of the apply that pulls A's, B killed or
// not at the apply's bookkeeping point, two or three devices (the third edits
// a page of its own). After rounds until quiet every device holds every text
// of every side, one conflict copy per real conflict, one active volume, the
// same base, and in memory what its rows hold.
//
// It runs when ZEMRO_SYNC_SCENARIOS asks: "all", a number (that many, spread
// over the whole set), or ids ("#12,#340"), each scenario's reproducer; the
// counts by kind, moment, kill and device count are printed at the end, and
// written as JSON to ZEMRO_SYNC_SCENARIOS_REPORT when it is set.
import { writeFileSync } from 'node:fs';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

import type { Volume, WikiNode } from '../model/types';
import { DesktopRepository } from '../store/desktop/repository';
import { disposeTemplate } from '../store/testing/nodeVault';
import { canonicalBackup, exportBackup } from './backup';
import { firstShardPush, pushWithRetries } from './engine';
import { startCloudService, type CloudService } from './testing/cloudService';
import { openSyncDevice, type SyncDevice } from './testing/syncDevice';
import { page, quiz, volume } from './testing/syncBase';

vi.setConfig({ testTimeout: 180_000, hookTimeout: 120_000 });

let service: CloudService;
beforeAll(async () => {
  if (SCENARIOS.length > 0) service = await startCloudService();
});
afterAll(async () => {
  await service?.stop();
  disposeTemplate();
});

const opened: SyncDevice[] = [];
afterEach(() => {
  for (const device of opened.splice(0)) device.dispose();
});

// ---- The knowledge base every scenario starts from ----

const id = (n: number) => `n_${String(n).padStart(4, '0')}_scen`;
/** The page both sides' page edits target; one moved into the chapter; one trashed; the third device's; two in the chapter. */
const [TARGET, MOVER, TRASHED, THIRDS, IN_CHAPTER_1, IN_CHAPTER_2] = [0, 1, 2, 3, 4, 5].map(id);
const CH = 'Chapter';
const SEED: WikiNode[] = [
  ...[TARGET, MOVER, TRASHED, THIRDS].map((p) => page(p, 't_0001')),
  ...[IN_CHAPTER_1, IN_CHAPTER_2].map((p) => page(p, 't_0001', { categoryPath: `${CH}/Section` })),
  page('n_0010_beta', 't_0002_beta'),
];
const SEED_VOLUMES: Volume[] = [volume('t_0001', { name: 'Main', status: 'active' }), volume('t_0002_beta', { name: 'Second', archivedAt: null })];

// ---- Kinds of edit ----

type Side = 'A' | 'B' | 'C';
const KINDS = [
  'body',
  'quiz',
  'title',
  'answer',
  'volume name',
  'new chapter',
  'chapter renamed',
  'page moved into the chapter',
  'page added in the chapter',
  'page trashed',
  'volume shelved',
] as const;
type Kind = (typeof KINDS)[number];
/** Kinds that change a page's text: both sides changing one page's text, the bodies differing, is a real conflict, kept as one copy. */
const TEXT_KINDS: readonly Kind[] = ['body', 'title'];
/** Kinds of one value that both sides may set: one side's value holds (a title too, where the bodies agree). */
const ONE_VALUE: readonly Kind[] = ['title', 'volume name', 'chapter renamed', 'page moved into the chapter', 'volume shelved'];
/** What the third device may do: edits of its own page. */
const THIRD_KINDS: readonly Kind[] = ['body', 'quiz', 'title', 'answer'];

/** What an edit must leave on every device: texts (or patterns) among `texts` below. */
type Expected = (string | RegExp)[];

/** Makes the edit through the device's store; `done` ends with the store's call (not always with its write). */
function makeEdit(d: SyncDevice, kind: Kind, side: Side, on = TARGET): { done: Promise<unknown>; expected: () => Expected } {
  const state = d.store.getState();
  const quizOn = (n: number) => state.quizzes.find((q) => q.id === `${on}_q${n}`)!;
  const n = side === 'A' ? 1 : 2;
  switch (kind) {
    case 'body':
      return { done: state.updateBody(on, `${side} wrote the body`), expected: () => [`${side} wrote the body`] };
    case 'quiz':
      return { done: state.updateQuiz({ ...quizOn(n), prompt: `${side} wrote quiz ${n}` }), expected: () => [`${side} wrote quiz ${n}`] };
    case 'title':
      // The losing title stays on the conflict copy, which is named by it.
      return { done: state.renameNode(on, `${side} titled it`), expected: () => [new RegExp(`^${side} titled it( \\(conflict copy\\))?$`)] };
    case 'answer': {
      state.gradeReview(on, side !== 'B', quizOn(n).id);
      const entry = d.store.getState().reviewLog.filter((e) => e.nodeId === on).at(-1)!;
      return { done: Promise.resolve(), expected: () => [answerText(entry)] };
    }
    case 'volume name':
      return { done: state.renameTree('t_0001', `Volume named on ${side}`), expected: () => [`volume Volume named on ${side}`] };
    case 'new chapter':
      return { done: state.createEmptyCategory(`Chapter made on ${side}`), expected: () => [`chapter Chapter made on ${side}`] };
    case 'chapter renamed':
      return {
        done: state.renameCategory(CH, `Chapter renamed on ${side}`),
        expected: () => [IN_CHAPTER_1, IN_CHAPTER_2].map((p) => `Title ${p} in Chapter renamed on ${side}/Section`),
      };
    case 'page moved into the chapter': {
      state.moveNode(MOVER, `${CH}/Moved on ${side}`, { kind: 'end' });
      return { done: Promise.resolve(), expected: () => [new RegExp(`^Title ${MOVER} in [^/]+/Moved on ${side}$`)] };
    }
    case 'page added in the chapter':
      return {
        done: state.createNode({ title: `Added on ${side}`, categoryPath: `${CH}/Section`, bodyMd: `Made on ${side}.` }),
        expected: () => [new RegExp(`^Added on ${side} in [^/]+/Section$`)],
      };
    case 'page trashed':
      return { done: state.deleteNode(TRASHED), expected: () => [`trashed ${TRASHED}`] };
    case 'volume shelved':
      return { done: state.reloadTree('t_0002_beta'), expected: () => ['t_0001 is archived'] };
  }
}

const answerText = (entry: { nodeId: string; quizId: string; reviewedAt: string; correct: boolean }) =>
  `answer ${entry.nodeId} ${entry.quizId} ${entry.reviewedAt} ${entry.correct}`;
const placeOf = (p: WikiNode) => `${p.title} in ${p.categoryPath}`;
const chaptersIn = (v: Volume) => [...(v.emptyCategories ?? []), ...Object.keys(v.categoryOrder ?? {})];

/** Every text a device's rows and files hold: bodies, titles, places, prompts, answers, volumes, chapters, the trash. */
async function texts(d: SyncDevice): Promise<string[]> {
  const pages = await d.repo.loadNodes();
  return [
    ...pages.flatMap((p) => [p.bodyMd, p.title, placeOf(p), ...(p.deletedAt ? [`trashed ${p.id}`] : [])]),
    ...(await d.repo.loadQuizzes()).map((q) => q.prompt),
    ...(await d.repo.loadReviewLog()).map(answerText),
    ...(await d.repo.loadTrees()).flatMap((v) => [`volume ${v.name}`, `${v.id} is ${v.status}`, ...chaptersIn(v).map((c) => `chapter ${c}`)]),
  ];
}

/**
 * What memory holds against the rows: the active volume's pages (a body not loaded left out) with their
 * quizzes and answers, and the volumes whole.
 */
async function memoryAgainstRows(d: SyncDevice): Promise<{ memory: string[]; rows: string[] }> {
  const { nodes, trashedNodes, quizzes, reviewLog, trees, activeTreeId } = d.store.getState();
  const loaded = [...nodes, ...trashedNodes];
  const ids = new Set(loaded.filter((p) => p.treeId === activeTreeId).map((p) => p.id));
  const pageTexts = (p: WikiNode, body: boolean) => [...(body ? [p.bodyMd] : []), p.title, placeOf(p), ...(p.deletedAt ? [`trashed ${p.id}`] : [])];
  const side = (pages: WikiNode[], quizList: typeof quizzes, answers: typeof reviewLog, volumes: Volume[]) => [
    ...pages.filter((p) => ids.has(p.id)).flatMap((p) => pageTexts(p, loaded.find((m) => m.id === p.id)?.bodyMd !== '')),
    ...quizList.filter((q) => ids.has(q.nodeId)).map((q) => q.prompt),
    ...answers.filter((e) => ids.has(e.nodeId)).map(answerText),
    ...volumes.flatMap((v) => [`volume ${v.name}`, `${v.id} is ${v.status}`, ...chaptersIn(v).map((c) => `chapter ${c}`)]),
  ];
  return {
    memory: side(loaded, quizzes, reviewLog, trees).sort(),
    rows: side(await d.repo.loadNodes(), await d.repo.loadQuizzes(), await d.repo.loadReviewLog(), await d.repo.loadTrees()).sort(),
  };
}

/** Every text the device shows now, for telling when a typed edit reached memory. */
function shown(d: SyncDevice): string[] {
  const { nodes, trashedNodes, quizzes, reviewLog, trees } = d.store.getState();
  return [
    ...[...nodes, ...trashedNodes].flatMap((p) => [p.bodyMd, p.title, placeOf(p), ...(p.deletedAt ? [`trashed ${p.id}`] : [])]),
    ...quizzes.map((q) => q.prompt),
    ...reviewLog.map(answerText),
    ...trees.flatMap((v) => [`volume ${v.name}`, `${v.id} is ${v.status}`, ...chaptersIn(v).map((c) => `chapter ${c}`)]),
  ];
}

const holds = (all: readonly string[], wanted: string | RegExp) => all.some((text) => (typeof wanted === 'string' ? text === wanted : wanted.test(text)));

// ---- Moments of B's apply, and the kill ----

const MOMENTS = [
  'written before the apply',
  'pending as the apply begins',
  'inside its first reads',
  'while its batch writes',
  'before its read-back',
] as const;
type Moment = (typeof MOMENTS)[number];
/**
 * Where B's program is killed: right after the apply's batch (what was typed may not have landed, and then is
 * lost with the program, as any unsaved typing), or once the apply is done and what was typed has reached the
 * database, before the round's bookkeeping after it.
 */
const KILLS = ['none', 'after its batch', 'after the apply'] as const;
type Kill = (typeof KILLS)[number];

interface Scenario {
  id: string;
  a: Kind;
  b: Kind;
  moment: Moment;
  kill: Kill;
  devices: 2 | 3;
  /** The third device's edit of its own page. */
  c: Kind | null;
}

const ALL: Scenario[] = (() => {
  const list: Scenario[] = [];
  for (const devices of [2, 3] as const)
    for (const kill of KILLS)
      for (const moment of MOMENTS)
        for (const a of KINDS)
          for (const b of KINDS) {
            const c = devices === 3 ? THIRD_KINDS[list.length % THIRD_KINDS.length] : null;
            list.push({ id: `#${list.length}`, a, b, moment, kill, devices, c });
          }
  return list;
})();

/** A sample spread over the whole set: every kind on each side, every moment and kill, both device counts. */
function spread(count: number): Scenario[] {
  const step = ALL.length / count;
  // A step coprime with the kinds' count walks the pairs of kinds as it walks the moments.
  return Array.from({ length: count }, (_, i) => ALL[Math.floor(i * step + (i * 7) % Math.max(1, Math.floor(step)))]);
}

function chosen(): Scenario[] {
  const asked = process.env.ZEMRO_SYNC_SCENARIOS?.trim() ?? '';
  if (asked === 'all') return ALL;
  if (asked.startsWith('#')) return asked.split(',').map((name) => ALL.find((s) => s.id === name.trim())!).filter(Boolean);
  const count = Number(asked);
  return Number.isInteger(count) && count > 0 ? spread(Math.min(count, ALL.length)) : [];
}

// ---- Devices and rounds ----

async function sync(d: SyncDevice): Promise<void> {
  const now = await d.shard.store.readHead(d.shard.account);
  if (now) await pushWithRetries(d.ctx, d.shard, now);
  else await firstShardPush(d.ctx, d.shard);
}

async function round(d: SyncDevice): Promise<void> {
  await sync(d);
  await d.store.getState().enforceActiveVolumeInvariant();
  await d.store.getState().settleWrites();
}

async function untilQuiet(devices: SyncDevice[]): Promise<void> {
  for (let pass = 0; pass < 8; pass++) {
    const commits = devices.reduce((n, d) => n + d.calls.commits.length, 0);
    for (const d of devices) await round(d);
    if (pass > 0 && devices.reduce((n, d) => n + d.calls.commits.length, 0) === commits) return;
  }
  throw new Error('the devices never went quiet');
}

/** The device as its program starts again over the same data folder and local storage after a kill. */
const restart = (d: SyncDevice) => openSyncDevice(d.client, d.shard.account, { vault: d.vault, storage: d.storage });

/** A killed program writes nothing more: every call of its repository from now on never ends. */
function freeze(d: SyncDevice): void {
  const repo = d.repo as unknown as Record<string, unknown>;
  for (let proto = Object.getPrototypeOf(d.repo); proto && proto !== Object.prototype; proto = Object.getPrototypeOf(proto)) {
    for (const name of Object.getOwnPropertyNames(proto)) {
      if (name !== 'constructor' && typeof repo[name] === 'function') repo[name] = () => new Promise(() => {});
    }
  }
}

const until = async (test: () => boolean, what: string) => {
  for (let tries = 0; !test(); tries++) {
    if (tries > 400) throw new Error(`${what} never happened`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
};

/** Rows a store writes for an edit: held back, they have not landed. */
const ROW_WRITES = ['upsertNode', 'replaceNodeQuizzes', 'upsertTree', 'appendReviewLog', 'deleteNode', 'putTombstone'] as const;

/** Holds B's store writes back until released: the write of an edit made meanwhile has not reached the database. */
function holdWrites(d: SyncDevice): () => void {
  const repo = d.repo as unknown as Record<string, (...args: unknown[]) => Promise<unknown>>;
  let release!: () => void;
  const gate = new Promise<void>((resolve) => (release = resolve));
  const originals = new Map<string, (...args: unknown[]) => Promise<unknown>>();
  for (const name of ROW_WRITES) {
    const original = repo[name];
    if (typeof original !== 'function') continue;
    originals.set(name, original);
    repo[name] = async (...args: unknown[]) => {
      await gate;
      return original.apply(d.repo, args);
    };
  }
  return () => {
    for (const [name, original] of originals) repo[name] = original;
    release();
  };
}

interface Outcome {
  scenario: Scenario;
  ok: boolean;
  /** Whether B's moment was reached in its apply: a moment the apply no longer passes says nothing. */
  reached: boolean;
  error?: string;
}
const outcomes: Outcome[] = [];

async function agreeing(tag: string, count: number): Promise<SyncDevice[]> {
  const { id: account, email } = await service.signedIn(tag);
  const a = await openSyncDevice(await service.signIn(email), account, {
    seed: async (repo) => {
      for (const v of SEED_VOLUMES) await repo.upsertTree(v);
      for (const p of SEED) {
        await repo.upsertNode(p);
        await repo.replaceNodeQuizzes(p.id, [quiz(p.id, 1), quiz(p.id, 2)]);
      }
    },
  });
  opened.push(a);
  await round(a);
  const devices = [a];
  for (let i = 1; i < count; i++) {
    const d = await openSyncDevice(await service.signIn(email), account);
    opened.push(d);
    devices.push(d);
  }
  await untilQuiet(devices);
  for (const d of devices) {
    await d.store.getState().ensureBodies(SEED.map((p) => p.id));
    await d.store.getState().settleWrites();
  }
  return devices;
}

async function run(scenario: Scenario, progress: { reached: boolean }): Promise<void> {
  const devices = await agreeing(`scenario-${scenario.id.slice(1)}`, scenario.devices);
  const [a, b] = devices;
  const c = devices[2];
  const settle = (d: SyncDevice) => d.store.getState().settleWrites();

  const byA = makeEdit(a, scenario.a, 'A');
  await byA.done;
  await settle(a);
  await round(a);
  const byC = c && scenario.c ? makeEdit(c, scenario.c, 'C', THIRDS) : null;
  if (c && byC) {
    await byC.done;
    await settle(c);
    await round(c);
  }

  // B's edit at its moment. Inside the apply only memory is waited for: the store's write may wait for the apply.
  let byB: ReturnType<typeof makeEdit> | null = null;
  const memory = () => JSON.stringify(shown(b));
  const type = async (whole: boolean) => {
    progress.reached = true;
    const was = memory();
    byB = makeEdit(b, scenario.b, 'B');
    if (whole) {
      await byB.done;
      await settle(b);
    } else await until(() => memory() !== was, 'the typed edit reaching memory');
  };
  /** Runs `around` once, at the next call of the repository's `name`, in place of it. */
  const at = (name: 'loadRowsById' | 'writeBatch', around: (call: () => Promise<unknown>) => Promise<unknown>) => {
    const repo = b.repo as unknown as Record<string, (...args: unknown[]) => Promise<unknown>>;
    const original = repo[name];
    repo[name] = (...args: unknown[]) => {
      repo[name] = original;
      return around(() => original.apply(b.repo, args));
    };
  };
  let killed!: () => void;
  const kill = new Promise<void>((resolve) => (killed = resolve));
  const dies = () => {
    freeze(b);
    killed();
    return new Promise<never>(() => {});
  };
  let release: () => void = () => {};
  const apply = b.ctx.apply;
  b.ctx.apply = async (merged, local, bookkeeping, ...rest) => {
    b.ctx.apply = apply;
    if (scenario.moment === 'written before the apply') await type(true);
    if (scenario.moment === 'pending as the apply begins') {
      release = holdWrites(b);
      // An apply that waits for the writes queued before it reads nothing until they land: they go a moment later.
      setTimeout(() => release(), 1000);
      await type(false);
      // Released once the apply has read the rows it applies over.
      at('loadRowsById', async (call) => {
        const rows = await call();
        release();
        return rows;
      });
    }
    if (scenario.moment === 'inside its first reads') {
      at('loadRowsById', async (call) => {
        const rows = await call();
        await type(false);
        return rows;
      });
    }
    const batchMoment = scenario.moment === 'while its batch writes';
    if (batchMoment || scenario.kill === 'after its batch') {
      at('writeBatch', async (call) => {
        if (batchMoment) await type(false);
        const written = await call();
        return scenario.kill === 'after its batch' ? dies() : written;
      });
    }
    const answer = await apply(merged, local, bookkeeping, ...rest);
    if (scenario.kill === 'after the apply') {
      // What was typed has reached the database: the kill loses nothing of it.
      await byB?.done;
      await settle(b);
      return dies();
    }
    return answer;
  };
  const readBack = b.store.getState().syncReadBack;
  b.store.setState({
    syncReadBack: async (request) => {
      b.store.setState({ syncReadBack: readBack });
      if (scenario.moment === 'before its read-back') await type(false);
      return readBack(request);
    },
  });

  let next = b;
  const ended = await Promise.race([sync(b).then(() => 'ended' as const), kill.then(() => 'killed' as const)]);
  release();
  if (ended === 'killed') {
    next = await restart(b);
    opened.push(next);
    devices[1] = next;
  } else {
    await byB?.['done'];
    await settle(b);
  }
  // A kill the round never came to, and a moment it passed before the kill, say nothing of that scenario.
  progress.reached &&= scenario.kill === 'none' || ended === 'killed';
  // Killed before it landed, what was typed is gone with the program: only what its rows hold counts.
  const rowsAfter = ended === 'killed' ? await texts(next) : [];
  const typedKept = byB !== null && (ended !== 'killed' || (byB as ReturnType<typeof makeEdit>).expected().every((w) => holds(rowsAfter, w)));
  await untilQuiet(devices);

  const typed = typedKept ? [(byB as unknown as ReturnType<typeof makeEdit>).expected()] : [];
  const expectations: Expected[] = [byA.expected(), ...typed, ...(byC ? [byC.expected()] : [])];
  const bothOneValue = scenario.a === scenario.b && ONE_VALUE.includes(scenario.a) && typedKept;
  const conflicts = typedKept && TEXT_KINDS.includes(scenario.a) && TEXT_KINDS.includes(scenario.b) && !bothOneValue ? 1 : 0;
  for (const d of devices) {
    const all = await texts(d);
    if (bothOneValue) {
      const [mine, theirs] = expectations;
      expect(mine.every((w) => holds(all, w)) || theirs.every((w) => holds(all, w)), `one of ${JSON.stringify([mine, theirs])}`).toBe(true);
      for (const rest of expectations.slice(2)) for (const wanted of rest) expect(holds(all, wanted), String(wanted)).toBe(true);
    } else {
      for (const wanted of expectations.flat()) expect(holds(all, wanted), `${wanted} on a device`).toBe(true);
    }
    const copies = (await d.repo.loadNodes()).filter((p) => p.id.includes('__conflict_')).map((p) => p.title);
    expect(copies, 'conflict copies').toHaveLength(conflicts);
    const active = (await d.repo.loadTrees()).filter((v) => v.status === 'active').map((v) => v.id);
    expect(active, 'active volumes').toEqual([d.store.getState().activeTreeId]);
    const { memory, rows } = await memoryAgainstRows(d);
    expect(memory, 'memory against rows').toEqual(rows);
  }
  const [first, ...others] = devices;
  const baseOf = async (d: SyncDevice) => canonicalBackup(await exportBackup(d.repo as DesktopRepository));
  for (const d of others) expect(await baseOf(d)).toEqual(await baseOf(first));
}

const SCENARIOS = chosen();

describe.skipIf(SCENARIOS.length === 0)('generated sync scenarios: an edit on A, one typed on B during its apply, B killed or not, two or three devices', () => {
  it.each(SCENARIOS)('$id: A $a, B $b $moment, kill $kill, $devices devices (C: $c)', async (scenario) => {
    const progress = { reached: false };
    try {
      await run(scenario, progress);
      outcomes.push({ scenario, ok: true, reached: progress.reached });
    } catch (error) {
      outcomes.push({ scenario, ok: false, reached: progress.reached, error: error instanceof Error ? error.message.split('\n')[0] : String(error) });
      throw error;
    }
  });

  afterAll(() => {
    const tally = (key: (o: Outcome) => string) => {
      const rows = new Map<string, { ran: number; failed: number; unreached: number }>();
      for (const o of outcomes) {
        const row = rows.get(key(o)) ?? { ran: 0, failed: 0, unreached: 0 };
        row.ran++;
        if (!o.ok) row.failed++;
        if (!o.reached) row.unreached++;
        rows.set(key(o), row);
      }
      return Object.fromEntries(rows);
    };
    const report = {
      ran: outcomes.length,
      failed: outcomes.filter((o) => !o.ok).length,
      unreached: outcomes.filter((o) => !o.reached).length,
      byA: tally((o) => o.scenario.a),
      byB: tally((o) => o.scenario.b),
      byMoment: tally((o) => o.scenario.moment),
      byKill: tally((o) => o.scenario.kill),
      byDevices: tally((o) => String(o.scenario.devices)),
      failures: outcomes.filter((o) => !o.ok).map((o) => ({ ...o.scenario, error: o.error })),
    };
    console.log(`[scenarios] ${report.ran} ran, ${report.failed} failed, ${report.unreached} with the moment not reached`);
    if (process.env.ZEMRO_SYNC_SCENARIOS_REPORT) writeFileSync(process.env.ZEMRO_SYNC_SCENARIOS_REPORT, JSON.stringify(report, null, 2));
  });
});
