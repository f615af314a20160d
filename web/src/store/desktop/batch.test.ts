import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { NodeVersion, Quiz, Source } from '../../model/types';
import { PageRestorePendingError } from './batch';
import type { DesktopRepository } from './repository';
import type { ChangeNotice, RepositoryFs } from './platform';
import { SqlScript } from '../sqlScript';
import { addJsonRows } from './batch';
import type { RepositoryBatch } from '../repository';
import { contractPage } from '../testing/repositoryContract';
import { disposeTemplate, nodeRepositoryFs, openTestVault, type TestVault } from '../testing/nodeVault';
import { FILE_POOL_SIZE } from './pool';
import { BodyNotLoadedError, unloadedCopy } from '../bodyMark';

vi.setConfig({ testTimeout: 60_000, hookTimeout: 60_000 });
afterAll(() => disposeTemplate());

const A = 'n_0001_aaaa';
const B = 'n_0002_bbbb';
const C = 'n_0003_cccc';
const T1 = '2024-06-01T08:00:00.000Z';

let vault: TestVault;
let notices: ChangeNotice[];

beforeEach(async () => {
  vault = await openTestVault();
  notices = [];
});
afterEach(() => {
  vault.dispose();
  vi.restoreAllMocks();
});

function watched(fs?: RepositoryFs): DesktopRepository {
  const repo = vault.repository(fs ? { fs } : {});
  repo.onWrite = (notice) => notices.push(notice);
  return repo;
}

function quiz(nodeId: string, n: number, prompt = `Claim ${n}`): Quiz {
  return { id: `${nodeId}_q${n}`, nodeId, kind: 'mcq', prompt, answer: 'b', options: ['a', 'b', 'c'] };
}

const source: Source = { id: 's_0001_aaaa', importedAt: T1, updatedAt: T1, title: 'A chat', summaryMd: 'What was said.' };

function version(nodeId: string, at: number): NodeVersion {
  return { id: `${nodeId}_v${at}`, nodeId, title: 'Then', summary: '', bodyMd: `Text at ${at}`, createdAt: new Date(at).toISOString() };
}

/** Every row of every table, and every file of the vault with its text. */
function everything(): { tables: Record<string, unknown[]>; files: Record<string, string> } {
  const names = vault.db.query<{ name: string }>("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
  const tables = Object.fromEntries(names.map(({ name }) => [name, vault.db.query(`SELECT * FROM "${name}" ORDER BY rowid`)]));
  const files: Record<string, string> = {};
  const walk = (dir: string, prefix: string) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      if (entry.isDirectory()) walk(join(dir, entry.name), `${prefix}${entry.name}/`);
      else files[`${prefix}${entry.name}`] = readFileSync(join(dir, entry.name), 'utf8');
    }
  };
  walk(vault.wikiRoot, '');
  return { tables, files };
}

/** An existing page A with quizzes, and a batch that rewrites A and adds B and C with their quizzes, a source and a version. */
async function batchOverA(repo: DesktopRepository): Promise<RepositoryBatch> {
  await repo.upsertNode(contractPage(A, { bodyMd: 'A as it was.' }));
  await repo.replaceNodeQuizzes(A, [quiz(A, 0)]);
  await repo.loadBodies([A]);
  return {
    sources: [source],
    nodes: [
      contractPage(A, { bodyMd: 'A as it was.\n\n## Added\n\nMore.', sourceIds: [source.id], updatedAt: T1 }),
      contractPage(B, { bodyMd: 'B is new.', sourceIds: [source.id] }),
      contractPage(C, { bodyMd: 'C is new.', sourceIds: [source.id] }),
    ],
    quizzes: [
      { nodeId: A, quizzes: [quiz(A, 0), quiz(A, 1)] },
      { nodeId: B, quizzes: [quiz(B, 0, "It's \"quoted\" and 'single'")] },
    ],
    versions: [version(A, Date.parse(T1))],
  };
}

describe('a batch of writes', () => {
  it('stores pages, files, source, quiz lists and versions, and announces the pages and quiz lists once', async () => {
    const repo = watched();
    const batch = await batchOverA(repo);
    notices = [];
    await repo.writeBatch(batch);

    const pages = await vault.repository({ pageLoad: 'lagain' }).loadNodes();
    expect(pages.map((page) => [page.id, page.bodyMd, page.sourceIds])).toEqual([
      [A, 'A as it was.\n\n## Added\n\nMore.', [source.id]],
      [B, 'B is new.', [source.id]],
      [C, 'C is new.', [source.id]],
    ]);
    expect(await repo.loadSources()).toEqual([source]);
    expect((await repo.loadQuizzes()).map((q) => [q.id, q.prompt])).toEqual([
      [`${A}_q0`, 'Claim 0'],
      [`${A}_q1`, 'Claim 1'],
      [`${B}_q0`, "It's \"quoted\" and 'single'"],
    ]);
    expect(await repo.listNodeVersions(A)).toEqual([version(A, Date.parse(T1))]);
    // The files are the program's own now: no outside edit is found in them.
    expect(vault.db.query('SELECT id FROM page_stat ORDER BY id')).toEqual([{ id: A }, { id: B }, { id: C }]);
    expect(await repo.markExternalEdits()).toBe(0);
    expect(notices).toEqual([{ nodes: [A, B, C], quizzes: [A, B] }]);
  });

  it('keeps only the 10 newest versions of a page, with the batch\'s among them', async () => {
    const repo = watched();
    await repo.upsertNode(contractPage(A));
    for (let i = 0; i < 10; i++) await repo.addNodeVersion(version(A, Date.parse(T1) + i));
    await repo.writeBatch({ versions: [version(A, Date.parse(T1) + 100)] });
    const kept = await repo.listNodeVersions(A);
    expect(kept).toHaveLength(10);
    expect(kept[0].id).toBe(`${A}_v${Date.parse(T1) + 100}`);
    expect(kept.at(-1)?.id).toBe(`${A}_v${Date.parse(T1) + 1}`);
  });

  it('removes pages with their rows and files and a volume with its folder, and stores the other kinds, in calls that grow with the pages only by the check of each file just before it goes', async () => {
    const repo = watched();
    await repo.upsertTree({ id: 't_0002_gone', name: 'Gone', status: 'archived', createdAt: T1, archivedAt: T1, updatedAt: T1 });
    const idOf = (n: number) => `n_${String(n).padStart(4, '0')}_gone`;
    async function seed(count: number): Promise<string[]> {
      const ids = Array.from({ length: count }, (_, i) => idOf(i));
      await repo.writeBatch({
        nodes: ids.map((id, i) => contractPage(id, { treeId: i === 0 ? 't_0002_gone' : 't_0001' })),
        quizzes: ids.map((id) => ({ nodeId: id, quizzes: [quiz(id, 1)] })),
        reviewLog: ids.map((id) => ({ nodeId: id, entries: [{ nodeId: id, quizId: `${id}_q1`, reviewedAt: T1, correct: true }] })),
        translations: ids.map((id) => ({ id: `${id}:de`, nodeId: id, lang: 'de', summary: '', bodyMd: 'Text', createdAt: T1, updatedAt: T1 })),
        annotations: ids.map((id) => ({ id: `a_${id}`, nodeId: id, lang: null, quote: 'q', prefix: '', suffix: '', note: '', color: null, createdAt: T1, updatedAt: T1 })),
        internalizedEvents: [{ id: 'e_old', nodeId: A, treeId: 't_0001', at: T1, kind: 'entered' }],
        tombstones: [{ id: 's_0009_old', kind: 'source', deletedAt: T1 }],
      });
      await repo.upsertNode(contractPage(A));
      return ids;
    }
    const db = await repo.db();
    const calls = () => (vi.mocked(db.execute).mock?.calls.length ?? 0) + (vi.mocked(db.select).mock?.calls.length ?? 0);
    const counted: number[] = [];
    for (const count of [3, 120]) {
      const ids = await seed(count);
      notices = [];
      vi.spyOn(db, 'execute');
      vi.spyOn(db, 'select');
      await repo.writeBatch({
        nodes: [contractPage(A, { bodyMd: 'A kept.', updatedAt: T1 })],
        translations: [{ id: `${A}:fr`, nodeId: A, lang: 'fr', summary: '', bodyMd: 'Texte', createdAt: T1, updatedAt: T1 }],
        annotations: [{ id: 'a_new', nodeId: A, lang: null, quote: 'kept', prefix: '', suffix: '', note: '', color: null, createdAt: T1, updatedAt: T1 }],
        dailyStats: [{ id: `2024-06-01|t_0001`, date: '2024-06-01', treeId: 't_0001', totalPages: 1, internalizedPages: 0, meanIntervalDays: 0, updatedAt: T1 }],
        internalizedEvents: [{ id: 'e_new', nodeId: A, treeId: 't_0001', at: T1, kind: 'entered' }],
        tombstones: ids.map((id) => ({ id, kind: 'node' as const, deletedAt: T1 })),
        removed: {
          nodes: ids,
          trees: ['t_0002_gone'],
          translations: [`${idOf(0)}:de`],
          annotations: [`a_${idOf(0)}`],
          internalizedEvents: ['e_old'],
          tombstones: [{ kind: 'source', id: 's_0009_old' }],
        },
      });
      counted.push(calls());
      vi.restoreAllMocks();

      expect(vault.db.query('SELECT id FROM nodes')).toEqual([{ id: A }]);
      for (const table of ['quiz', 'review_log', 'node_translations', 'annotations']) {
        expect(vault.db.query(`SELECT count(*) AS n FROM ${table} WHERE node_id <> '${A}'`), table).toEqual([{ n: 0 }]);
      }
      expect(readdirSync(vault.wikiRoot)).toEqual(['t_0001']);
      expect(readdirSync(join(vault.wikiRoot, 't_0001'))).toEqual([`${A}.md`]);
      expect(readFileSync(vault.file('t_0001', `${A}.md`), 'utf8')).toMatch(/A kept\.\n$/);
      expect((await repo.loadTrees()).map((v) => v.id)).toEqual(['t_0001']);
      expect((await repo.loadTranslations()).map((t) => t.id)).toEqual([`${A}:fr`]);
      expect((await repo.loadAnnotations()).map((a) => a.id)).toEqual(['a_new']);
      expect((await repo.loadDailyStats()).map((d) => d.id)).toEqual(['2024-06-01|t_0001']);
      expect((await repo.loadInternalizedEvents()).map((e) => e.id)).toEqual(['e_new']);
      expect((await repo.loadTombstones()).map((t) => `${t.kind}:${t.id}`).sort()).toEqual(ids.map((id) => `node:${id}`).sort());
      expect(vault.db.query('SELECT count(*) AS n FROM restore_run')).toEqual([{ n: 0 }]);
      expect(notices).toEqual([
        {
          nodes: [A, ...ids],
          translations: [`${A}:fr`, `${idOf(0)}:de`],
          annotations: ['a_new', `a_${idOf(0)}`],
          reviewLog: ids,
          trees: true,
        },
      ]);
      await repo.upsertTree({ id: 't_0002_gone', name: 'Gone', status: 'archived', createdAt: T1, archivedAt: T1, updatedAt: T1 });
      await repo.writeBatch({ removed: { tombstones: ids.map((id) => ({ kind: 'node' as const, id })) } });
    }
    // One look per removed page file at whether a page write took its step over.
    expect(counted[1] - counted[0]).toBe(120 - 3);
  });

  it('keeps the file of a page written while the batch removes it: the write took its removal over', async () => {
    // One page more than the pool runs at once, the written one last: its removal starts only once another's ends.
    const ids = Array.from({ length: FILE_POOL_SIZE + 1 }, (_, i) => `n_${String(i).padStart(4, '0')}_gone`);
    const typed = ids[FILE_POOL_SIZE];
    let holding = false;
    let release = () => {};
    const released = new Promise<void>((resolve) => (release = resolve));
    let arrived = () => {};
    const reached = new Promise<void>((resolve) => (arrived = resolve));
    const repo = watched({
      ...nodeRepositoryFs,
      async remove(path) {
        if (holding && !path.endsWith(`${typed}.md`)) {
          arrived();
          await released;
        }
        return nodeRepositoryFs.remove(path);
      },
    });
    await repo.writeBatch({ nodes: ids.map((id) => contractPage(id)) });

    holding = true;
    const removing = repo.writeBatch({ removed: { nodes: ids } });
    await reached;
    // The user typed in a page that a pull deletes.
    await repo.upsertNode(contractPage(typed, { bodyMd: 'Typed while it went.' }));
    release();
    await removing;

    expect(readdirSync(join(vault.wikiRoot, 't_0001'))).toEqual([`${typed}.md`]);
    expect(readFileSync(vault.file('t_0001', `${typed}.md`), 'utf8')).toMatch(/\nTyped while it went\.\n$/);
    expect(vault.db.query('SELECT id FROM nodes')).toEqual([{ id: typed }]);
    expect(vault.db.query('SELECT count(*) AS n FROM restore_step')).toEqual([{ n: 0 }]);
  });

  it('binds a few values however many rows it writes', async () => {
    const script = new SqlScript();
    addJsonRows(script, 'INSERT INTO t (a, b) VALUES ($1, $2) ON CONFLICT(a) DO UPDATE SET b = excluded.b', [
      [1, 'x'],
      [2, undefined],
    ]);
    expect(script.statements).toEqual([
      "INSERT INTO t (a, b) SELECT json_extract(value, '$[0]'), json_extract(value, '$[1]') FROM json_each($1) WHERE 1 ON CONFLICT(a) DO UPDATE SET b = excluded.b",
    ]);
    expect(script.values).toEqual(['[[1,"x"],[2,null]]']);
  });
});

describe('a batch that fails', () => {
  it('leaves every row and every file as before when a statement fails after the first page row', async () => {
    const repo = watched();
    const batch = await batchOverA(repo);
    vault.db.query(`CREATE TRIGGER fail_b BEFORE INSERT ON nodes WHEN NEW.id = '${B}' BEGIN SELECT RAISE(ABORT, 'injected failure'); END`);
    const before = everything();
    notices = [];

    await expect(repo.writeBatch(batch)).rejects.toThrow('injected failure');
    expect(everything()).toEqual(before);
    expect(notices).toEqual([]);
    expect(repo.writing(A)).toBe(false);

    // Nothing was left open: the same batch goes through once the fault is gone.
    vault.db.query('DROP TRIGGER fail_b');
    await repo.writeBatch(batch);
    expect(vault.db.query('SELECT COUNT(*) AS n FROM nodes')).toEqual([{ n: 3 }]);
  });

  it('keeps the files of pages it was to remove when its transaction fails', async () => {
    const repo = watched();
    const batch = await batchOverA(repo);
    await repo.writeBatch(batch);
    vault.db.query("CREATE TRIGGER fail_t BEFORE INSERT ON tombstones BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
    const before = everything();
    notices = [];
    await expect(
      repo.writeBatch({ tombstones: [{ id: B, kind: 'node', deletedAt: T1 }], removed: { nodes: [B, C], trees: ['t_0001'] } }),
    ).rejects.toThrow('injected failure');
    expect(everything()).toEqual(before);
    expect(notices).toEqual([]);
  });

  it('puts back the files already written when a later page file cannot be written', async () => {
    const failing: RepositoryFs = {
      ...nodeRepositoryFs,
      async writeTextFile(path, text) {
        // The page's text, whether written in place or staged beside it first.
        if (path.endsWith(`${C}.md`) || path.includes(`.${C}.md.`)) throw new Error('disk full');
        return nodeRepositoryFs.writeTextFile(path, text);
      },
    };
    const repo = watched(failing);
    const batch = await batchOverA(repo);
    const before = everything();

    await expect(repo.writeBatch(batch)).rejects.toThrow('disk full');
    expect(everything()).toEqual(before);
    expect(existsSync(vault.file('t_0001', `${B}.md`))).toBe(false);
  });

  it('refuses, naming it, a batch that would replace a page file the user may not write', async () => {
    const locked = vault.file('t_0001', `${A}.md`);
    const repo = watched({
      ...nodeRepositoryFs,
      stat: async (path) => ({ ...(await nodeRepositoryFs.stat(path)), readonly: path === locked }),
    });
    const batch = await batchOverA(repo);
    const before = everything();
    notices = [];

    await expect(repo.writeBatch(batch)).rejects.toMatchObject({
      name: 'ReadOnlyPageFileError',
      file: locked,
      pageId: A,
      textKey: 'desktop.restore.readOnly',
      textValues: { page: batch.nodes!.find((page) => page.id === A)!.title },
    });
    expect(everything()).toEqual(before);
    expect(notices).toEqual([]);
    expect(repo.writing(A)).toBe(false);
  });

  it('refuses a blind body, a bad id and a page a restore still holds, before touching anything', async () => {
    const repo = watched();
    await repo.upsertNode(contractPage(A));
    vault.db.query(
      `INSERT INTO restore_run VALUES ('r1', 'committed', '${T1}', '', '', '[]', '[]');
       INSERT INTO restore_step (run_id, kind, src, dst, page_id) VALUES ('r1', 'move', '/tmp/x', '/tmp/y', '${A}');`,
    );
    const before = everything();
    await expect(repo.writeBatch({ nodes: [contractPage(B), unloadedCopy(contractPage(C))] })).rejects.toBeInstanceOf(BodyNotLoadedError);
    await expect(repo.writeBatch({ nodes: [contractPage('../escape')] })).rejects.toThrow();
    await expect(repo.writeBatch({ nodes: [contractPage(B), contractPage(A, { bodyMd: 'New' })] })).rejects.toBeInstanceOf(PageRestorePendingError);
    expect(everything()).toEqual(before);
  });
});
